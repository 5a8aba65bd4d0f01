// UMAC against RFC 4418's vectors and, on random keys, messages and nonces, against
// Nettle's umac32/64/96/128 with the nonce set per message as SSH does (8-byte big-endian
// sequence number).
#include "crypto/hash/UMAC.h"

#include <gtest/gtest.h>
#include <nettle/umac.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/Error.h"
#include "crypto/hash/UmacNh.h"
#include "tests/crypto/hash/MessageVectors.h"

namespace pelorin {
namespace {

// Nettle's four UMAC contexts behind one call: tag of `message` under `key` (16 bytes).
ByteString NettleUmac(int tagLength, std::string_view key, std::string_view nonce,
                      std::string_view message) {
  // Byte views for Nettle's uint8_t interface; set_key reads the key as a 16-byte UMAC key.
  const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
  const auto* n = reinterpret_cast<const std::uint8_t*>(nonce.data());
  const auto* m = reinterpret_cast<const std::uint8_t*>(message.data());
  ByteString tag(tagLength, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(tag.data());
  // Tag lengths 4, 8 and 12 pick the 32-, 64- and 96-bit contexts; any other length falls to the
  // 128-bit one.
  switch (tagLength) {
    case 4: {
      umac32_ctx c;
      // The comma operator runs set_key, set_nonce and update in that order, the order Nettle
      // needs.
      umac32_set_key(&c, k), umac32_set_nonce(&c, nonce.size(), n),
          umac32_update(&c, message.size(), m);
      umac32_digest(&c, tagLength, out);
      break;
    }
    case 8: {
      umac64_ctx c;
      umac64_set_key(&c, k), umac64_set_nonce(&c, nonce.size(), n),
          umac64_update(&c, message.size(), m);
      umac64_digest(&c, tagLength, out);
      break;
    }
    case 12: {
      umac96_ctx c;
      umac96_set_key(&c, k), umac96_set_nonce(&c, nonce.size(), n),
          umac96_update(&c, message.size(), m);
      umac96_digest(&c, tagLength, out);
      break;
    }
    default: {
      umac128_ctx c;
      umac128_set_key(&c, k), umac128_set_nonce(&c, nonce.size(), n),
          umac128_update(&c, message.size(), m);
      umac128_digest(&c, tagLength, out);
      break;
    }
  }
  return tag;
}

// Writes the sequence number big-endian into 8 bytes; 0x01020304 gives 00 00 00 00 01 02 03 04.
ByteString SequenceNonce(std::uint64_t sequence) {
  ByteString nonce(8, '\0');
  for (int k = 0; k < 8; ++k) nonce[7 - k] = static_cast<char>(sequence >> (8 * k));
  return nonce;
}

ByteString RandomBytes(std::mt19937& rng, std::size_t length) {
  ByteString bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Pieces of 0 to 1500 bytes include empty updates and cross the 1024-byte chunks.
void ChunkedUpdate(TKvUMAC& umac, std::string_view data, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> piece(0, 1500);
  while (!data.empty()) {
    const std::size_t take = std::min(piece(rng), data.size());
    umac.Update(data.data(), take);
    data.remove_prefix(take);
  }
}

// Lowers the stored hex so the comparison with ToHex output does not depend on the case used in
// the vector file.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

constexpr int kTagLengths[] = {4, 8, 12, 16};

TEST(TKvUMAC, Rfc4418Vectors) {
  // Only the three names are mapped; at() throws on any other algorithm in the file.
  const std::map<std::string, int> tagLengthByName = {{"umac32", 4}, {"umac64", 8}, {"umac96", 12}};
  const std::string key = "abcdefghijklmnop", nonce = "bcdefghi";
  std::mt19937 rng(4418);
  const auto vectors = testing::ReadMessageVectors("umac_rfc4418.txt");
  // The file must hold exactly 24 vectors.
  EXPECT_EQ(vectors.size(), 24u);
  for (const auto& v : vectors) {
    SCOPED_TRACE("umac_rfc4418.txt:" + std::to_string(v.line));
    const int tagLength = tagLengthByName.at(v.algorithm);
    TKvUMAC umac(key, tagLength);
    ChunkedUpdate(umac, v.message, rng);
    EXPECT_EQ(ToHex(umac.Final(nonce)), Lower(v.expectedHex));
    if (tagLength == 12) {  // UMAC-128 extends UMAC-96 by a fourth stream
      // The 16-byte tag is checked twice: its first 12 bytes against the UMAC-96 vector, and the
      // whole tag against Nettle.
      TKvUMAC wide(key, 16);
      wide.Update(v.message.data(), v.message.size());
      const ByteString tag = wide.Final(nonce);
      EXPECT_EQ(ToHex(tag.substr(0, 12)), Lower(v.expectedHex));
      EXPECT_EQ(tag, NettleUmac(16, key, nonce, v.message));
    }
  }
}

// Random keys and messages of 0..5000 bytes (short path, chunk boundaries, polynomial
// layer), several messages per object so each tag also checks the reset after the last,
// and sequence numbers across 2^31 and across the wrap at 2^32.
TEST(TKvUMAC, MatchesNettleAcrossMessagesOnOneObject) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::size_t> length(0, 5000);
  // The first 11 messages take these sizes, around the 32- and 1024-byte boundaries and the empty
  // case; the rest are random.
  const std::vector<std::size_t> edges = {0, 1, 31, 32, 33, 1023, 1024, 1025, 2048, 2049, 3072};
  for (int tagLength : kTagLengths) {
    for (int object = 0; object < 6; ++object) {
      const ByteString key = RandomBytes(rng, 16);
      TKvUMAC umac(key, tagLength);
      std::uint32_t sequence =
          object % 2 ? 0x7FFFFFF0u : 0xFFFFFFF0u;  // SSH's counter wraps at 2^32
      for (int message = 0; message < 30; ++message, ++sequence) {
        const std::size_t size =
            message < static_cast<int>(edges.size()) ? edges[message] : length(rng);
        const ByteString data = RandomBytes(rng, size);
        const ByteString nonce = SequenceNonce(sequence);
        // The sequence is 32-bit, so the nonce's high 4 bytes are always zero.
        ASSERT_EQ(nonce.substr(0, 4), ByteString(4, '\0'));
        ChunkedUpdate(umac, data, rng);
        ByteString tag(tagLength, '\0');  // both forms of Final, in turn
        // Odd messages use the pointer form, writing tagLength bytes into the preallocated buffer.
        if (message % 2) {
          umac.Final(nonce, reinterpret_cast<std::uint8_t*>(tag.data()));
        } else {
          tag = umac.Final(nonce);
        }
        ASSERT_EQ(ToHex(tag), ToHex(NettleUmac(tagLength, key, nonce, data)))
            << "tag " << tagLength << " length " << size << " sequence " << sequence;
      }
    }
  }
}

// Past 2^14 chunks (16 MiB) the second layer switches to POLY128, whose words pair up two
// chunk hashes; odd and even counts end differently.
TEST(TKvUMAC, LongMessagesThroughPoly128MatchNettle) {
  std::mt19937 rng(128);
  const ByteString key = RandomBytes(rng, 16);
  // The buffer is 16 MiB plus 2049 bytes, enough for the largest extra below.
  ByteString message = RandomBytes(rng, (std::size_t{16} << 20) + 2049);
  for (std::size_t extra : {0u, 1u, 1024u, 1025u, 2049u}) {
    const std::string_view data(message.data(), (std::size_t{16} << 20) + extra);
    for (int tagLength : {8, 16}) {
      TKvUMAC umac(key, tagLength);
      // The first 12345 bytes go in random pieces and the rest in one large Update, so both input
      // paths reach the long-message layer.
      ChunkedUpdate(umac, data.substr(0, 12345), rng);
      umac.Update(data.data() + 12345, data.size() - 12345);
      // Each extra gets its own nonce, built from the extra value.
      EXPECT_EQ(ToHex(umac.Final(SequenceNonce(extra))),
                ToHex(NettleUmac(tagLength, key, SequenceNonce(extra), data)))
          << "extra " << extra << " tag " << tagLength;
    }
  }
}

TEST(TKvUMAC, KeyIsCutOrZeroExtendedToSixteenBytes) {
  std::mt19937 rng(16);
  const ByteString longKey = RandomBytes(rng, 40), message = RandomBytes(rng, 700),
                   nonce = SequenceNonce(5);
  for (int tagLength : kTagLengths) {
    // A 40-byte key must match Nettle given only its first 16 bytes.
    TKvUMAC cut(longKey, tagLength);
    cut.Update(message.data(), message.size());
    EXPECT_EQ(cut.Final(nonce), NettleUmac(tagLength, longKey.substr(0, 16), nonce, message));
    // A 5-byte key must match Nettle given the same bytes followed by 11 zeros.
    TKvUMAC extended(longKey.substr(0, 5), tagLength);
    extended.Update(message.data(), message.size());
    EXPECT_EQ(extended.Final(nonce),
              NettleUmac(tagLength, longKey.substr(0, 5) + ByteString(11, '\0'), nonce, message));
  }
}

TEST(TKvUMAC, CopyIsDeepAndCarriesTheRunningMessage) {
  std::mt19937 rng(3);
  const ByteString key = RandomBytes(rng, 16), head = RandomBytes(rng, 1500),
                   tail = RandomBytes(rng, 900);
  TKvUMAC original(key, 8);
  original.Update(head.data(), head.size());
  original.Update(nullptr, 0);  // nothing to add, with a partial block waiting
  TKvUMAC copy(original);
  // Assignment must replace both the key and the tag length; the check on TagLength below confirms
  // 8, not 4.
  TKvUMAC assigned("other key", 4);
  assigned = original;
  original.Update(tail.data(), tail.size());
  EXPECT_EQ(original.Final(SequenceNonce(1)), NettleUmac(8, key, SequenceNonce(1), head + tail));
  // The copy never saw the tail, so its tag covers the head alone.
  EXPECT_EQ(copy.Final(SequenceNonce(2)), NettleUmac(8, key, SequenceNonce(2), head));
  EXPECT_EQ(assigned.TagLength(), 8);
  EXPECT_EQ(assigned.Final(SequenceNonce(2)), NettleUmac(8, key, SequenceNonce(2), head));
}

TEST(TKvUMAC, RejectsBadTagAndNonceSizes) {
  for (int tagLength : {0, 1, 6, 20, -4}) {
    // An exception of any other type escapes the catch and fails the test.
    try {
      TKvUMAC umac("key", tagLength);
      ADD_FAILURE() << "tag length " << tagLength << " accepted";
    } catch (const EHalvorkitError& e) {
      EXPECT_STREQ(e.what(), "Invalid UMAC tag size");
    }
  }
  TKvUMAC umac("key", 8);
  // Empty and 17-byte nonces throw, while a 16-byte nonce is accepted below.
  EXPECT_THROW(umac.Final(""), EHalvorkitError);
  EXPECT_THROW(umac.Final(ByteString(17, 'n')), EHalvorkitError);
  // The 3-byte key is compared as its bytes followed by 13 zeros, on an empty message.
  EXPECT_EQ(umac.Final(ByteString(16, 'n')),
            NettleUmac(8, ByteString("key") + ByteString(13, '\0'), ByteString(16, 'n'), ""));
}

// The vector NH (what UMAC runs here) and the portable one kept for other processors agree,
// also on words that overflow the 32-bit additions.
TEST(UmacNh, VectorAndPortableKernelsAgree) {
  std::mt19937 rng(32);
  // The key holds 256 + 12 words.
  std::vector<std::uint32_t> key(256 + 12);
  // Setting the top bit of every key word makes the 32-bit sums overflow.
  for (auto& word : key) word = static_cast<std::uint32_t>(rng()) | 0x80000000u;
  const ByteString data = RandomBytes(rng, 1024);
  for (int streams = 1; streams <= 4; ++streams) {
    for (std::size_t blocks : {1u, 7u, 32u}) {
      // The accumulators start nonzero, so both kernels must add to them rather than overwrite
      // them.
      std::uint64_t fast[4] = {1, 2, 3, 4}, portable[4] = {1, 2, 3, 4};
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
      hash::umac::NhBlocks(fast, streams, key.data(), bytes, blocks);
      hash::umac::NhBlocksPortable(portable, streams, key.data(), bytes, blocks);
      EXPECT_EQ(std::vector<std::uint64_t>(fast, fast + 4),
                std::vector<std::uint64_t>(portable, portable + 4))
          << streams << " streams, " << blocks << " blocks";
    }
  }
}

}  // namespace
}  // namespace pelorin
