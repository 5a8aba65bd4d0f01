// Packets under session keys, through the crypto facades: every cipher mode and MAC family
// both ways with the scripted peer, split reads, MAC errors with their DISCONNECT, random
// padding, and the wire format checked independently with OpenSSL's libcrypto.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <random>

#include "ssh/QBSSHClient.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/engine/EngineSession.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

ByteString RandomBytes(std::mt19937& rng, std::size_t n) {
  ByteString s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

struct Session : EngineSession {
  TSSHDirectionKeys c2s, s2c;
  std::mt19937 rng{7};

  Session(const std::string& cipher, const std::string& mac) {
    client.AutoAdjustCiphers = false;
    client.CipherAlgorithms[SSH_CIPHER_NONE].Enabled = true;  // the "none" suite is tested too
    client.MacAlgorithms[SSH_MAC_NONE].Enabled = true;
    client.Open();
    peer.Identify();
    TKexInitLists lists;
    lists.CipherC2S = lists.CipherS2C = cipher;
    lists.MacC2S = lists.MacS2C = mac;
    peer.Negotiate(lists);
    c2s = {RandomBytes(rng, 32), RandomBytes(rng, 16), RandomBytes(rng, 32)};
    s2c = {RandomBytes(rng, 32), RandomBytes(rng, 16), RandomBytes(rng, 32)};
    peer.EnterEncryption(client, c2s, s2c);
  }
};

struct Suite {
  const char* cipher;
  const char* mac;
};
const Suite kSuites[] = {
    {"aes128-ctr", "hmac-sha1"},
    {"aes192-ctr", "hmac-sha2-256"},
    {"aes256-ctr", "umac-64@openssh.com"},
    {"aes128-cbc", "hmac-sha2-256-96"},
    {"aes256-cbc", "hmac-md5"},
    {"3des-cbc", "hmac-sha1-96"},
    {"3des-ctr", "hmac-md5-96"},
    {"blowfish-cbc", "umac-128@openssh.com"},
    {"blowfish-ctr", "hmac-ripemd160"},
    {"twofish256-cbc", "umac-32@openssh.com"},
    {"twofish128-ctr", "umac-96@openssh.com"},
    {"serpent192-cbc", "hmac-sha1"},
    {"serpent256-ctr", "hmac-sha1"},
    {"cast128-cbc", "hmac-sha1"},
    {"cast128-ctr", "hmac-sha1"},
    {"des-cbc", "hmac-sha1"},
    {"arcfour", "hmac-sha1"},
    {"arcfour128", "hmac-md5"},
    {"arcfour256", "hmac-sha1"},
    {"none", "hmac-sha1"},
};

TEST(EncryptedPackets, EverySuiteCarriesPacketsBothWays) {
  for (const Suite& suite : kSuites) {
    SCOPED_TRACE(std::string(suite.cipher) + " + " + suite.mac);
    Session s(suite.cipher, suite.mac);
    ASSERT_TRUE(s.errors.empty());
    ASSERT_TRUE(s.client.EncryptionInForce());
    EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Authenticating);
    // The first protected packet: SERVICE_REQUEST "ssh-userauth" (KEXINIT was number 0).
    EXPECT_EQ(s.peer.NextPacket(),
              ByteString(1, char(SSH_MSG_SERVICE_REQUEST)) + WriteString("ssh-userauth"));

    // Server to client, in reads of odd sizes: IGNOREs of many lengths, then a DEBUG.
    s.peer.ReadChunk = 7;
    for (std::size_t n : {1u, 15u, 16u, 17u, 100u, 4000u, 40000u})
      s.peer.SendPacket(ByteString(1, char(SSH_MSG_IGNORE)) + RandomBytes(s.rng, n));
    s.peer.SendPacket(ByteString(1, char(SSH_MSG_DEBUG)) + '\x01' + WriteString("still here") +
                      WriteString(""));
    s.peer.Pump();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.debug, std::vector<ByteString>{"still here"});
    EXPECT_EQ(s.client.IncomingSequence(), s.peer.OutgoingSequence());

    // Client to server: the peer checks framing, block multiple and MAC of each.
    for (std::size_t n : {0u, 10u, 11u, 27u, 1000u, 30000u}) {
      const ByteString body = RandomBytes(s.rng, n);
      TSSHWireWriter w = s.client.BeginPayload(SSH_MSG_IGNORE);
      w.Raw(body);
      s.client.SendPayload(w);
      EXPECT_EQ(s.peer.NextPacket(), ByteString(1, char(SSH_MSG_IGNORE)) + body);
    }
    EXPECT_EQ(s.client.OutgoingSequence(), s.peer.IncomingSequence());
  }
}

TEST(EncryptedPackets, RandomPaddingNeverTakes255) {
  Session s("aes128-ctr", "hmac-sha1");
  s.peer.NextPacket();
  std::size_t nonZero = 0;
  for (int i = 0; i < 400; ++i) {
    TSSHWireWriter w = s.client.BeginPayload(SSH_MSG_IGNORE);
    w.Raw(ByteString(std::size_t(i % 33), 'x'));
    s.client.SendPayload(w);
    s.peer.NextPacket();
    const ByteString& plain = s.peer.LastPlainPacket();
    for (char c : plain.substr(plain.size() - s.peer.LastPadding())) {
      EXPECT_NE(std::uint8_t(c), 255);
      nonZero += c != 0;
    }
  }
  EXPECT_GT(nonZero, 1000u);
}

// Keys installed, encryption not yet in force: the server's plain 16-byte NEWKEYS is one
// 16-byte header block of the new cipher and is dispatched without a second read.
TEST(EncryptedPackets, HeaderOnlyPacketInTheNewBlockSize) {
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer(client);
  client.AutoAdjustCiphers = false;
  client.Open();
  peer.Identify();
  peer.Negotiate({});
  client.InstallKeys({ByteString(16, 'a'), ByteString(16, 'b'), ByteString(20, 'c')},
                     {ByteString(16, 'd'), ByteString(16, 'e'), ByteString(20, 'f')});
  peer.SendPacket(ByteString(1, char(SSH_MSG_NEWKEYS)));
  const std::size_t before = peer.ReceiveRequests.size();
  client.DataAvailable();
  EXPECT_EQ(std::vector<int>(peer.ReceiveRequests.begin() + std::ptrdiff_t(before),
                             peer.ReceiveRequests.end()),
            std::vector<int>{16});
  EXPECT_TRUE(client.EncryptionInForce());
  EXPECT_EQ(client.IncomingSequence(), 2u);
}

TEST(EncryptedPackets, DamagedPacketsAreFatal) {
  struct Case {
    const char* cipher;
    std::size_t flip;  // byte to flip, counted from the end
    int error;
    const char* message;
  } cases[] = {
      {"aes128-ctr", 1, 105, "Invalid MAC"},   // in the MAC
      {"aes128-ctr", 25, 105, "Invalid MAC"},  // in the body
      {"aes256-cbc", 25, 105, "Invalid MAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    Session s(c.cipher, "hmac-sha1");
    s.peer.NextPacket();
    ByteString packet =
        s.peer.FramePacket(ByteString(1, char(SSH_MSG_IGNORE)) + ByteString(40, 'i'));
    packet[packet.size() - c.flip] ^= 0x01;
    s.peer.SendRaw(packet);
    s.peer.Pump();
    EXPECT_EQ(s.errors, std::vector<int>{c.error});
    ASSERT_EQ(s.peer.Unread(), 1u);
    const ByteString disconnect = s.peer.NextPacket();  // still protected and verifiable
    TSSHWireReader r(std::string_view(disconnect).substr(1));
    EXPECT_EQ(r.UINT32(), 11u);
    EXPECT_EQ(r.String(), c.message);
    EXPECT_EQ(s.closed, 1);
  }
}

// A decrypted length that cannot be right is not acted on at once (nor by waiting for exactly
// that many bytes): a random amount is read and thrown away, then the session ends as a bad
// MAC ends it, so a man in the middle learns nothing about the plaintext of the length field.
TEST(EncryptedPackets, ImpossibleLengthsReadARandomAmountThenFailAsABadMac) {
  struct Case {
    const char* cipher;
    std::optional<std::size_t> padding;  // packet_length off the block grid
    std::uint32_t forcedLength;          // or a length written over the first block
  } cases[] = {
      {"aes128-cbc", 7, 0},  // packet_length 19: 23 bytes are no whole 16-byte blocks
      {"3des-cbc", 5, 0},
      {"aes128-cbc", {}, 0x7FFFFFF0},
      {"aes128-ctr", {}, 0x00FFFFF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    std::vector<std::size_t> consumed;
    for (int run = 0; run < 3; ++run) {
      Session s(c.cipher, "hmac-sha1");
      s.peer.NextPacket();
      ByteString packet;
      if (c.padding) {
        packet = s.peer.FramePacket(ByteString(1, char(SSH_MSG_IGNORE)) + ByteString(10, 'i'),
                                    *c.padding);
      } else {
        // Replace the encrypted length: with CTR the keystream is known from a real packet.
        const ByteString real =
            s.peer.FramePacket(ByteString(1, char(SSH_MSG_IGNORE)) + ByteString(10, 'i'));
        packet = real;
        const ByteString plainLength = WriteUINT32(std::uint32_t(real.size() - 4 - 20));
        const ByteString wanted = WriteUINT32(c.forcedLength);
        for (int i = 0; i < 4; ++i)
          packet[std::size_t(i)] =
              char(real[std::size_t(i)] ^ plainLength[std::size_t(i)] ^ wanted[std::size_t(i)]);
      }
      // The packet and the junk after it arrive together: the drawn amount may end inside the
      // packet itself, so what the engine does at the packet's end is no fixed fact to test.
      const std::size_t junk = kSSHDiscardLimit + 100;
      s.peer.SendRaw(packet + ByteString(junk, 'j'));
      s.peer.Pump();
      EXPECT_EQ(s.errors, std::vector<int>{105});
      EXPECT_EQ(s.closed, 1);
      ASSERT_EQ(s.peer.Unread(), 1u);
      const ByteString disconnect = s.peer.NextPacket();
      TSSHWireReader r(std::string_view(disconnect).substr(1));
      EXPECT_EQ(r.UINT32(), 11u);
      EXPECT_EQ(r.String(), "Invalid MAC");
      consumed.push_back(packet.size() + junk - s.peer.Queued());
    }
    // The amount read before failing is drawn at random each time.
    EXPECT_FALSE(consumed[0] == consumed[1] && consumed[1] == consumed[2]);
  }
}

// The wire format checked without our own ciphers: OpenSSL decrypts the client's
// SERVICE_REQUEST and recomputes its HMAC over sequence number 1.
TEST(EncryptedPackets, WireFormatMatchesOpenSsl) {
  struct Case {
    const char* cipher;
    const EVP_CIPHER* evp;
    const char* mac;
    const EVP_MD* md;
    std::size_t keyLength, macKeyLength, macLength;
  } cases[] = {
      {"aes128-ctr", EVP_aes_128_ctr(), "hmac-sha1", EVP_sha1(), 16, 20, 20},
      {"aes256-cbc", EVP_aes_256_cbc(), "hmac-sha2-256", EVP_sha256(), 32, 32, 32},
      {"aes192-ctr", EVP_aes_192_ctr(), "hmac-sha2-256-96", EVP_sha256(), 24, 32, 12},
      {"3des-cbc", EVP_des_ede3_cbc(), "hmac-md5-96", EVP_md5(), 24, 16, 12},
      {"aes128-cbc", EVP_aes_128_cbc(), "hmac-sha1-96", EVP_sha1(), 16, 20, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    Session s(c.cipher, c.mac);
    const ByteString wire = s.peer.Sends().back();
    ASSERT_GT(wire.size(), c.macLength);
    const std::size_t length = wire.size() - c.macLength;
    ByteString plain(length + 32, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int outLength = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, c.evp, nullptr,
                                 reinterpret_cast<const unsigned char*>(s.c2s.Key.data()),
                                 reinterpret_cast<const unsigned char*>(s.c2s.IV.data())),
              1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &outLength,
                                reinterpret_cast<const unsigned char*>(wire.data()), int(length)),
              1);
    EVP_CIPHER_CTX_free(ctx);
    plain.resize(length);
    const ByteString payload =
        ByteString(1, char(SSH_MSG_SERVICE_REQUEST)) + WriteString("ssh-userauth");
    EXPECT_EQ(plain.substr(0, 4), WriteUINT32(std::uint32_t(length - 4)));
    EXPECT_EQ(plain.substr(5, payload.size()), payload);
    EXPECT_EQ(std::size_t(std::uint8_t(plain[4])), length - 5 - payload.size());
    const ByteString macInput =
        WriteUINT32(s.client.OutgoingSequence() - 1) + plain;  // the last packet sent
    unsigned char mac[64];
    unsigned int macLength = 0;
    HMAC(c.md, s.c2s.MacKey.data(), int(c.macKeyLength),
         reinterpret_cast<const unsigned char*>(macInput.data()), macInput.size(), mac, &macLength);
    EXPECT_EQ(wire.substr(length), ByteString(reinterpret_cast<const char*>(mac), c.macLength));
  }
}

}  // namespace
