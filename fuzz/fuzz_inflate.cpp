// The packet layer's inflate stream on fuzzer bytes: payloads (two-byte length pieces) go
// through one stream into an output room the first byte picks, as the engine's receive path
// does; a failure ends the stream like the engine ends the session.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzSSHServer.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/SSHError.h"
#include "ssh/transport/SSHCompression.h"

using namespace pelorin;
using namespace pelorin::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFuzzInput input(data, size);
  const std::uint8_t roomByte = input.Byte();
  const std::size_t room = roomByte == 0 ? kSSHPacketBufferSize : roomByte;
  // Exactly `room` bytes (so the sanitizer sees a write past it), not cleared: zeroing the
  // packet-sized room touched every page of a fresh mapping and was most of a run's time.
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  TSSHInflater inflater;
  try {
    while (!input.Empty()) {
      const std::string_view payload = input.Piece();
      const std::size_t n = inflater.Decompress(
          reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), out.get(), room);
      if (n > room) __builtin_trap();
    }
  } catch (const EKvSSHError&) {
  }
  return 0;
}
