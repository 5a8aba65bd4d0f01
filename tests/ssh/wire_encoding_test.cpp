#include "ssh/wire/WireEncoding.h"

#include <gtest/gtest.h>

#include "core/ByteString.h"
#include "ssh/SSHError.h"

using namespace pelorin;

namespace {

ByteString Hex(std::string_view hex) { return FromHex(hex); }

TEST(WireEncoding, Writers) {
  struct Case {
    ByteString written, expected;
  } cases[] = {
      {WriteUINT32(0x01020304), Hex("01020304")},
      {WriteUINT32(0xFFFFFFFF), Hex("ffffffff")},
      {WriteString("ab"), Hex("000000026162")},
      {WriteString(""), Hex("00000000")},
      {WriteBoolean(true), Hex("01")},
      {WriteBoolean(false), Hex("00")},
      {WriteMPInt(Hex("80")), Hex("000000020080")},
      {WriteMPInt(Hex("00007f")), Hex("000000017f")},
      {WriteMPInt(""), Hex("00000000")},
      {WriteMPInt(Hex("0000")), Hex("00000000")},
      {WriteMPInt(Hex("09a378f9b2e332a7")), Hex("0000000809a378f9b2e332a7")},  // RFC 4251 example
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(c.written), ToHex(c.expected));
}

// Reads one field of each kind from `input`; "error" when the reader raised "Invalid size".
struct ReadCase {
  std::string kind;
  std::string input;
  std::string expected;  // hex of the result, or "error"
  int header = 0;        // mpint header length when expected
};

std::string Read(const ReadCase& c, int& header) {
  ByteString input = Hex(c.input);
  try {
    const std::string& kind = c.kind;
    if (kind == "uint32") return ToHex(WriteUINT32(ReadUINT32(input)));
    if (kind == "string") return ToHex(ReadString(input));
    if (kind == "boolean") return ReadBoolean(input) ? "01" : "00";
    return ToHex(ReadMPInt(input, header));
  } catch (const EKvSSHError& e) {
    EXPECT_STREQ(e.what(), "Invalid size");
    return "error";
  }
}

TEST(WireEncoding, Readers) {
  const std::string a32768(2 * 32768, 'a');
  const std::string big = "00008000" + a32768;
  const std::string tooBig = "00008001" + a32768 + "aa";
  const ReadCase cases[] = {
      {"uint32", "01020304ff", "01020304"},
      {"uint32", "010203", "error"},
      {"string", "0000000361626364", "616263"},
      {"string", "00000000", ""},
      {"string", "000000", "error"},
      {"string", "00000004616263", "error"},  // length larger than what remains
      {"string", big, a32768},
      {"string", tooBig, "error"},  // 32769 refused although present
      {"boolean", "", "00"},
      {"boolean", "00", "00"},
      {"boolean", "01", "01"},
      {"boolean", "02", "01"},
      {"mpint", "000000020080", "80", 5},
      {"mpint", "000000017f", "7f", 4},
      {"mpint", "0000000100", "", 5},
      {"mpint", "00000000", "error"},  // length 0 at the very end: fewer than 5 bytes
      {"mpint", "0000000000", "", 4},  // length 0 followed by more bytes
      {"mpint", "00000003aabb", "error"},
      {"mpint", "00008001", "error"},
  };
  for (const auto& c : cases) {
    int header = -1;
    std::string got = Read(c, header);
    EXPECT_TRUE(got == c.expected)
        << c.kind << " " << c.input.substr(0, 16) << " gave " << got.substr(0, 32);
    if (c.header) {
      EXPECT_EQ(header, c.header) << c.input;
    }
  }
}

TEST(WireEncoding, CursorStepsOverFields) {
  ByteString message = WriteUINT32(7) + WriteString("name") + WriteBoolean(true) +
                       WriteMPInt(Hex("80ff")) + WriteMPInt(Hex("7f"));
  TSSHWireReader reader(message);
  EXPECT_EQ(reader.UINT32(), 7u);
  EXPECT_EQ(reader.String(), "name");
  EXPECT_TRUE(reader.Boolean());
  EXPECT_EQ(ToHex(reader.MPInt()), "80ff");
  EXPECT_EQ(ToHex(reader.MPInt()), "7f");
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_FALSE(reader.Boolean());
  EXPECT_THROW(reader.String(), EKvSSHError);
}

}  // namespace
