/*
 * Wraps zlib deflate and inflate streams for SSH payloads. The deflater keeps one z_stream alive
 * across packets and flushes each payload with Z_PARTIAL_FLUSH into a reused output buffer, so
 * each packet's output can be inflated as soon as it arrives. The inflater likewise keeps its
 * stream and inflates each payload into room the caller supplies, treating output that does not
 * fit as an error. Every zlib failure becomes EKvSSHError through the two helpers below.
 */
#include "ssh/transport/SSHCompression.h"

#include <zlib.h>

#include "core/Error.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/SSHError.h"

namespace pelorin {

namespace {

// Output is produced in 64 KiB steps, and the destructor's scratch buffer has the same size.
constexpr std::size_t kDeflateStep = 65536;

[[noreturn]] void DeflateFailed(int rc) { throw EKvSSHError(Format(SCompressionFailed, rc)); }
[[noreturn]] void InflateFailed(int rc) { throw EKvSSHError(Format(SDecompressionFailed, rc)); }

}  // namespace

struct TSSHDeflater::Stream {
  z_stream z{};
};

struct TSSHInflater::Stream {
  z_stream z{};
};

TSSHDeflater::TSSHDeflater(int level) : stream_(std::make_unique<Stream>()) {
  if (level < 1 || level > 9) level = 6;
  const int rc = deflateInit(&stream_->z, level);
  if (rc != Z_OK) DeflateFailed(rc);
  out_.resize(kDeflateStep);
}

TSSHDeflater::~TSSHDeflater() {
  // End the stream properly; the tail goes nowhere.
  unsigned char scratch[kDeflateStep];
  stream_->z.next_in = nullptr;
  stream_->z.avail_in = 0;
  stream_->z.next_out = scratch;
  stream_->z.avail_out = sizeof scratch;
  deflate(&stream_->z, Z_FINISH);
  deflateEnd(&stream_->z);
}

std::string_view TSSHDeflater::Compress(const std::uint8_t* payload, std::size_t length) {
  z_stream& z = stream_->z;
  z.next_in = const_cast<Bytef*>(payload);
  z.avail_in = static_cast<uInt>(length);
  std::size_t produced = 0;
  for (;;) {
    // out_ only grows, so after the first large payload later calls reuse it; a resize may move
    // the data, which is why the returned view is built from out_ only at the end.
    if (out_.size() < produced + kDeflateStep) out_.resize(produced + kDeflateStep);
    z.next_out = reinterpret_cast<Bytef*>(out_.data() + produced);
    z.avail_out = static_cast<uInt>(kDeflateStep);
    const int rc = deflate(&z, Z_PARTIAL_FLUSH);
    // Z_BUF_ERROR only means no progress was possible in this step and is not a failure.
    if (rc != Z_OK && rc != Z_BUF_ERROR) DeflateFailed(rc);
    // Example: 100000 bytes of output fill the first 65536-byte step, and a second step adds 34464
    // and leaves room, so the loop stops with produced at 100000.
    produced += kDeflateStep - z.avail_out;
    if (z.avail_out != 0) break;  // this step did not fill its output: done
  }
  return {out_.data(), produced};
}

TSSHInflater::TSSHInflater() : stream_(std::make_unique<Stream>()) {
  const int rc = inflateInit(&stream_->z);
  if (rc != Z_OK) InflateFailed(rc);
}

TSSHInflater::~TSSHInflater() { inflateEnd(&stream_->z); }

std::size_t TSSHInflater::Decompress(const std::uint8_t* payload, std::size_t length,
                                     std::uint8_t* out, std::size_t room) {
  z_stream& z = stream_->z;
  z.next_in = const_cast<Bytef*>(payload);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  for (;;) {
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR) {
      if (z.avail_out == 0 && z.avail_in != 0) InflateFailed(Z_BUF_ERROR);  // does not fit
      break;                                                                // input used up
    }
    if (rc != Z_OK) InflateFailed(rc);
    // All input is consumed and room is left, so the payload is fully inflated.
    if (z.avail_in == 0 && z.avail_out != 0) break;
    if (z.avail_out == 0) {
      // The room is full: anything more (pending output or unread input) does not fit.
      unsigned char probe;
      z.next_out = &probe;
      z.avail_out = 1;
      const int more = inflate(&z, Z_SYNC_FLUSH);
      if (z.avail_out == 0 || (more != Z_BUF_ERROR && more != Z_OK && more != Z_STREAM_END) ||
          z.avail_in != 0)
        InflateFailed(Z_BUF_ERROR);
      // The probe produced nothing; zeroing avail_out makes the returned length the full room
      // rather than room minus the unused probe byte.
      z.avail_out = 0;
      break;
    }
  }
  return room - z.avail_out;
}

}  // namespace pelorin
