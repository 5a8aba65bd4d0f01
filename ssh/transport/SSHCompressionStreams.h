#pragma once
// The session's compression streams: one deflate stream for what we send and one inflate
// stream for what we receive, shared by "zlib" (running from the first keys) and
// "zlib@openssh.com" (running from the end of user authentication). New keys for a direction
// start its stream over.
#include <memory>

#include "ssh/QBSSHConstants.h"
#include "ssh/transport/SSHCompression.h"

namespace pelorin {

class TSSHCompressionStreams {
 public:
  // Ends running streams and starts both anew.
  void Start(int level) {
    End();
    deflater_ = std::make_unique<TSSHDeflater>(level);
    inflater_ = std::make_unique<TSSHInflater>();
    active_ = true;
  }
  // Starts one direction's stream anew (the other keeps running).
  void Restart(bool outgoing, int level) {
    if (outgoing)
      deflater_ = std::make_unique<TSSHDeflater>(level);
    else
      inflater_ = std::make_unique<TSSHInflater>();
    active_ = true;
  }
  void End() {
    deflater_.reset();
    inflater_.reset();
    active_ = false;
  }
  bool Active() const { return active_; }

  // The stream a payload of a direction using `method` goes through, or null when it is sent
  // or read as it is.
  TSSHDeflater* Deflater(int method) const { return Applies(method) ? deflater_.get() : nullptr; }
  TSSHInflater* Inflater(int method) const { return Applies(method) ? inflater_.get() : nullptr; }

  static bool Compressed(int method) {
    return method == SSH_CMP_ZLIB || method == SSH_CMP_ZLIB_OPENSSH;
  }

 private:
  bool Applies(int method) const { return active_ && Compressed(method); }

  std::unique_ptr<TSSHDeflater> deflater_;
  std::unique_ptr<TSSHInflater> inflater_;
  bool active_ = false;
};

}  // namespace pelorin
