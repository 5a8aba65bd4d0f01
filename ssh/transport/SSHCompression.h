#pragma once
// zlib streams of the SSH compression methods "zlib" and "zlib@openssh.com": one deflate
// stream for outgoing payloads (flushed with Z_PARTIAL_FLUSH after every packet) and one
// inflate stream for incoming payloads. Failures raise EKvSSHError with the deflate or
// inflate message; output buffers are reused, so steady-state use allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

class TSSHDeflater {
 public:
  // A level outside 1..9 means 6.
  explicit TSSHDeflater(int level);
  ~TSSHDeflater();  // finishes the stream with Z_FINISH and releases it
  TSSHDeflater(const TSSHDeflater&) = delete;
  TSSHDeflater& operator=(const TSSHDeflater&) = delete;

  // Compressed form of one payload; valid until the next call.
  std::string_view Compress(const std::uint8_t* payload, std::size_t length);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  ByteString out_;
};

class TSSHInflater {
 public:
  TSSHInflater();
  ~TSSHInflater();
  TSSHInflater(const TSSHInflater&) = delete;
  TSSHInflater& operator=(const TSSHInflater&) = delete;

  // Inflates one payload into `out` (at most `room` bytes) and returns the length. Output
  // that would not fit is an error ("Decompression failed, inflate returned [-5]"), never
  // cut silently.
  std::size_t Decompress(const std::uint8_t* payload, std::size_t length, std::uint8_t* out,
                         std::size_t room);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace pelorin
