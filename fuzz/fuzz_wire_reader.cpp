// SSH field readers over arbitrary message bytes: the first byte picks the field sequence,
// the rest is the message. Every reader must stay inside the message or raise EKvSSHError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"

using namespace pelorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t plan = data[0];
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);

  // The free readers on the whole message.
  try {
    ReadUINT32(message);
  } catch (const EKvSSHError&) {
  }
  try {
    const ByteString s = ReadString(message);
    if (s.size() > kMaxWireStringLength || s.size() + 4 > message.size()) __builtin_trap();
  } catch (const EKvSSHError&) {
  }
  try {
    int header = 0;
    const ByteString m = ReadMPInt(message, header);
    if ((header != 4 && header != 5) || m.size() + std::size_t(header) > message.size())
      __builtin_trap();
  } catch (const EKvSSHError&) {
  }
  ReadBoolean(message);

  // The cursor, two bits of the plan per field, until the message is used up or a read fails.
  TSSHWireReader reader(message);
  try {
    for (unsigned step = 0; reader.Remaining() > 0 && step < 64; ++step) {
      const std::size_t before = reader.Remaining();
      switch ((plan >> (2 * (step % 4))) & 3) {
        case 0:
          reader.UINT32();
          break;
        case 1:
          reader.String();
          break;
        case 2:
          reader.MPInt();
          break;
        case 3:
          step % 2 ? (void)reader.Boolean() : (void)reader.Byte();
          break;
      }
      if (reader.Remaining() >= before) __builtin_trap();  // every field consumes bytes
    }
  } catch (const EKvSSHError&) {
  }
  return 0;
}
