// sshprobe: one SSH session on the library's engine. Connects (optionally through a proxy),
// accepts any host key and prints it, authenticates, prints the negotiated algorithms, and
// either exits or relays standard input and output through one "direct-tcpip" channel until
// both directions are finished (like `ssh -W`).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeOptions.h"
#include "net/ProxySettings.h"
#include "net/QBSocket.h"
#include "net/SocketPlatform.h"
#include "ssh/QBSSHClient.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"

using namespace pelorin;
using namespace pelorin::sshprobe;

namespace {

// Bytes on their way to standard output: one buffer, consumed from the front, compacted
// only when the tail runs out of room (no allocation in steady state).
class TOutputQueue {
 public:
  explicit TOutputQueue(std::size_t capacity) : buffer_(capacity) {}
  std::size_t Size() const { return tail_ - head_; }
  void Append(const void* data, std::size_t n) {
    if (tail_ + n > buffer_.size()) {
      std::memmove(buffer_.data(), buffer_.data() + head_, Size());
      tail_ -= head_;
      head_ = 0;
      if (tail_ + n > buffer_.size()) buffer_.resize(tail_ + n);
    }
    std::memcpy(buffer_.data() + tail_, data, n);
    tail_ += n;
  }
  // Writes what it can to the file `fd`; false on a write error.
  bool WriteTo(int fd) {
#ifdef _WIN32
    const int n = ::_write(fd, buffer_.data() + head_,
                           static_cast<unsigned>(std::min<std::size_t>(Size(), 1u << 20)));
#else
    const ssize_t n = ::write(fd, buffer_.data() + head_, Size());
#endif
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    Consume(static_cast<std::size_t>(n));
    return true;
  }
  // Sends what the socket takes now; false on a socket error.
  bool SendTo(TSocketHandle socket) {
    const long n = sockets::SendNow(socket, buffer_.data() + head_, Size());
    if (n < 0) return sockets::LastError() == winsock::kWouldBlock;
    Consume(static_cast<std::size_t>(n));
    return true;
  }

 private:
  void Consume(std::size_t n) {
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
  }

  std::vector<char> buffer_;
  std::size_t head_ = 0, tail_ = 0;
};

#ifdef _WIN32
// WSAPoll watches only sockets: a thread copies standard input into a loopback socket pair
// whose read end the relay polls. End of input closes the write end (reads as end of file).
// The thread owns the write end and is detached: a read of the console cannot be cancelled.
class TStandardInput {
 public:
  TStandardInput() {
    TSocketHandle pair[2];
    if (!sockets::OpenWakePair(pair))
      throw std::runtime_error("cannot make the standard input pair");
    read_ = pair[0];
    std::thread([write = pair[1]] {
      _setmode(0, _O_BINARY);
      std::vector<char> chunk(64 * 1024);
      for (;;) {
        const int n = ::_read(0, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n <= 0) break;
        int done = 0;
        while (done < n) {
          const long sent =
              sockets::Send(write, chunk.data() + done, static_cast<std::size_t>(n - done));
          if (sent < 0 && sockets::LastError() != winsock::kWouldBlock) {
            sockets::Close(write);
            return;
          }
          if (sent > 0) done += static_cast<int>(sent);
          pollfd w{write, POLLOUT, 0};
          if (done < n) sockets::Poll(&w, 1, 1000);
        }
      }
      ::shutdown(write, kShutSend);
      sockets::Close(write);
    }).detach();
  }
  ~TStandardInput() { sockets::Close(read_); }
  TStandardInput(const TStandardInput&) = delete;
  TStandardInput& operator=(const TStandardInput&) = delete;

  TSocketHandle Handle() const { return read_; }
  long Read(char* buffer, std::size_t size) { return sockets::ReceiveNow(read_, buffer, size); }

 private:
  TSocketHandle read_;
};
#endif

// Keeps only the table entry named `name` enabled; false when no entry has that name.
template <typename Table, typename Names>
bool RestrictTo(Table& table, const Names& names, std::size_t first, const std::string& name) {
  if (name.empty()) return true;
  bool found = false;
  for (std::size_t i = first; i < table.size(); ++i) {
    table[i].Enabled = names(i) == name;
    found = found || table[i].Enabled;
  }
  return found;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "sshprobe: %s\n", message.c_str());
  return 1;
}

class TProbe {
 public:
  explicit TProbe(const TProbeOptions& options) : options_(options), output_(4u << 20) {}

  int Run() {
    if (const int code = Configure(); code != 0) return code;
    if (const int code = ConnectSocket(); code != 0) return code;
    client_.Open();
    if (!Pump([this] { return client_.Active(); }, 60000)) {
      FlushSend();
      return EngineFailure("authentication did not complete");
    }
    PrintNegotiated();
    if (options_.ConnectHost.empty()) {
      client_.Close(false);
      FlushSend();
      return 0;
    }
    return Relay();
  }

 private:
  int Configure() {
    client_.UserName = options_.User;
    // A bulk relay: top the receive window up long before it runs out, so the server never
    // waits for an adjustment (the engine's defaults suit many small interactive channels).
    client_.MinWindowSize = 1 << 20;
    client_.DefaultWindowSize = 2 << 20;
    if (const char* password = std::getenv("SSHPROBE_PASSWORD")) client_.Password = password;
    if (options_.Auth == "password") client_.AuthenticationTypes = SSH_AUTH_PASSWORD;
    if (options_.Auth == "keyboard-interactive") client_.AuthenticationTypes = SSH_AUTH_KEYBOARD;
    if (options_.Auth == "publickey") client_.AuthenticationTypes = SSH_AUTH_PUBLICKEY;
    if (!options_.KeyFile.empty()) {
      TKvSSHKey key;
      const char* passphrase = std::getenv("SSHPROBE_PASSPHRASE");
      if (const int result = LoadKeyFile(options_.KeyFile, passphrase ? passphrase : "", key);
          result != SSH_KEY_SUCCESS)
        return Fail(
            "cannot load key " + options_.KeyFile + " (" + std::to_string(result) +
            (result == SSH_KEY_ERROR_ENCODING_FAILED
                 ? ": wrong or missing passphrase (SSHPROBE_PASSPHRASE), or an encryption not supported)"
                 : ")"));
      keys_.Add(key);
      client_.SetKeyStorage(&keys_);
    }
    // Every table entry the engine knows may be offered; an option narrows one category.
    for (std::size_t i = 1; i < client_.KexAlgorithms.size(); ++i)
      client_.KexAlgorithms[i].Enabled = !kSSHKexAlgorithms[i].gss;
    const bool ok =
        RestrictTo(
            client_.KexAlgorithms, [](std::size_t i) { return kSSHKexAlgorithms[i].name; }, 1,
            options_.Kex) &&
        RestrictTo(
            client_.PublicKeyAlgorithms,
            [](std::size_t i) { return kSSHPublicKeyAlgorithms[i].name; }, 0, options_.HostKey) &&
        RestrictTo(
            client_.CipherAlgorithms, [](std::size_t i) { return kSSHCiphers[i].name; }, 0,
            options_.Cipher) &&
        RestrictTo(
            client_.MacAlgorithms, [](std::size_t i) { return kSSHMacs[i].name; }, 0,
            options_.Mac) &&
        RestrictTo(
            client_.CompressionAlgorithms,
            [](std::size_t i) { return kSSHCompressionAlgorithms[i]; }, 0, options_.Compression);
    if (!ok) return Fail("an algorithm option names an algorithm the engine does not have");

    client_.OnSend = [this](TKvSSHClass&, const void* buffer, int size) { Send(buffer, size); };
    client_.OnReceive = [this](TKvSSHClass&, void* buffer, int maxSize, int& written) {
      written = Receive(buffer, maxSize);
    };
    client_.OnError = [this](TKvSSHClass&, int code) {
      if (errorCode_ == 0) errorCode_ = code;
    };
    client_.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey& key, bool& validate) {
      const ByteString blob = key.PublicKeyBlob.empty() ? key.EncodePublicKey() : key.PublicKeyBlob;
      std::fprintf(stderr, "host key %s %s\n", std::string(key.AlgorithmName()).c_str(),
                   SHA256Fingerprint(blob).c_str());
      validate = true;
    };
    client_.OnBanner = [](TKvSSHClass&, const std::string& text, const std::string&) {
      std::fprintf(stderr, "banner: %s\n", text.c_str());
    };
    return 0;
  }

  int ConnectSocket() {
    socket_.SetAddress(options_.Host);
    socket_.SetPort(options_.Port);
    if (!options_.Proxy.empty()) {
      TKvProxySettings proxy;
      if (!ParseProxyUrl(options_.Proxy, proxy)) return Fail("bad proxy URL " + options_.Proxy);
      ApplyProxySettings(socket_, proxy);
    }
    try {
      if (const int result = socket_.Connect(15000); result != 0)
        return Fail("cannot connect to " + options_.Host + ":" + std::to_string(options_.Port) +
                    " (" + std::to_string(result) + ")");
    } catch (const std::exception& e) {
      return Fail(std::string("cannot connect: ") + e.what());
    }
    return 0;
  }

  // Packets are gathered and written in large pieces: one system call for many packets.
  void Send(const void* buffer, int size) {
    pendingOut_.Append(buffer, static_cast<std::size_t>(size));
    if (pendingOut_.Size() >= kSendBatch) FlushSend();
  }

  void FlushSend() {
    while (pendingOut_.Size() > 0 && !socketFailed_) {
      if (!pendingOut_.SendTo(socket_.Handle())) {
        socketFailed_ = true;
        return;
      }
      if (pendingOut_.Size() > 0) {
        pollfd w{socket_.Handle(), POLLOUT, 0};
        sockets::Poll(&w, 1, 1000);
      }
    }
  }

  // Never blocks. The engine asks for a packet header, then for the rest: both are served
  // from one large read of the socket, so a read system call covers many packets.
  int Receive(void* buffer, int maxSize) {
    if (inHead_ == inTail_) {
      inHead_ = inTail_ = 0;
      std::size_t received = 0;
      if (socket_.BufferedBytes() > 0) {  // bytes the proxy traversal read ahead
        socket_.Receive({reinterpret_cast<std::uint8_t*>(input_.data()), input_.size()}, received);
      } else {
        const long n = sockets::ReceiveNow(socket_.Handle(), input_.data(), input_.size());
        if (n == 0 || (n < 0 && sockets::LastError() != winsock::kWouldBlock)) serverGone_ = true;
        if (n <= 0) return 0;
        received = static_cast<std::size_t>(n);
      }
      inTail_ = received;
    }
    const std::size_t n = std::min(inTail_ - inHead_, static_cast<std::size_t>(maxSize));
    std::memcpy(buffer, input_.data() + inHead_, n);
    inHead_ += n;
    return static_cast<int>(n);
  }

  bool InputPending() const { return inHead_ != inTail_ || socket_.BufferedBytes() > 0; }

  bool SessionOver() const {
    return serverGone_ || socketFailed_ || client_.SessionState() == TSSHSessionState::Closed;
  }

  // Feeds the engine everything the socket has; false when the session ended.
  bool Feed() {
    do {
      const std::uint64_t before = client_.TotalBytesReceived();
      client_.DataAvailable();
      if (SessionOver()) return false;
      if (client_.TotalBytesReceived() == before && !InputPending()) break;
    } while (output_.Size() < kOutputHighWater);
    return true;
  }

  template <typename Done>
  bool Pump(Done done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (SessionOver() || std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{socket_.Handle(), POLLIN, 0};
      if (!InputPending() && sockets::Poll(&p, 1, 200) <= 0) continue;
      const bool fed = Feed();
      FlushSend();
      if (!fed) return done();
    }
    return true;
  }

  void PrintNegotiated() {
    const TSSHNegotiatedAlgorithms& n = client_.Negotiated();
    const auto at = [](const auto& table, int index) {
      return index >= 0 && static_cast<std::size_t>(index) < table.size()
                 ? std::string(table[std::size_t(index)].name)
                 : std::string("?");
    };
    const std::string compression =
        n.CompressionOut >= 0 && n.CompressionOut < kSSHCompressionCount
            ? std::string(kSSHCompressionAlgorithms[std::size_t(n.CompressionOut)])
            : "?";
    std::fprintf(
        stderr, "negotiated kex=%s hostkey=%s cipher=%s mac=%s compression=%s\n",
        at(kSSHKexAlgorithms, n.Kex).c_str(), at(kSSHPublicKeyAlgorithms, n.HostKey).c_str(),
        at(kSSHCiphers, n.CipherOut).c_str(), at(kSSHMacs, n.MacOut).c_str(), compression.c_str());
  }

  int EngineFailure(const std::string& what) {
    const int code = errorCode_ != 0 ? errorCode_ : client_.LastError();
    std::string text = client_.ServerCloseReason();
    if (text.empty()) text = client_.ServerErrorText();
    std::fprintf(stderr, "sshprobe: %s: error %d%s%s\n", what.c_str(), code,
                 text.empty() ? "" : ": ", text.c_str());
    return code != 0 ? 2 : 1;
  }

  int Relay() {
    TKvSSHTunnelList list;
    TKvLocalPortForwardSSHTunnel tunnel;
    tunnel.ToHost = options_.ConnectHost;
    tunnel.ToPort = options_.ConnectPort;
    tunnel.SetTunnelList(&list);
    client_.SetTunnelList(&list);
    TKvSSHTunnelConnection* channel = nullptr;
    bool opened = false, refused = false, channelGone = false;
    tunnel.OnOpen = [&](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& c) {
      if (opened) return;
      opened = true;
      channel = &c;
      c.OnData = [this](TKvSSHTunnelConnection&, const void* data, int size) {
        output_.Append(data, static_cast<std::size_t>(size));
      };
      c.OnChannelClose = [&](TKvSSHTunnelConnection&, int) {
        channelGone = true;
        channel = nullptr;
      };
    };
    tunnel.OnError = [&](TKvCustomSSHTunnel&, int reason, void*) {
      refused = true;
      std::fprintf(stderr, "sshprobe: channel refused: reason %d: %s\n", reason,
                   client_.ServerErrorText().c_str());
    };
    tunnel.Open(nullptr);
    FlushSend();

    std::vector<char> input(kInputChunk);
    bool inputDone = false;
#ifdef _WIN32
    // Standard output is written with blocking writes: Windows cannot poll it.
    _setmode(1, _O_BINARY);
    TStandardInput standardInput;
    const TSocketHandle in = standardInput.Handle();
    const int out = 1;
    const bool pollOutput = false;
#else
    const int in = STDIN_FILENO, out = STDOUT_FILENO;
    const bool pollOutput = true;
#endif
    while (!refused) {
      if (channelGone && output_.Size() == 0) break;
      if (SessionOver()) break;
      const bool wantInput =
          opened && !inputDone && channel != nullptr && channel->SendBuffer.size() < kInputChunk;
      pollfd fds[3];
      TPollCount count = 0;
      const TPollCount socketSlot = count;
      fds[count++] = {socket_.Handle(), short(output_.Size() < kOutputHighWater ? POLLIN : 0), 0};
      const TPollCount inputSlot = wantInput ? count : TPollCount(-1);
      if (wantInput) fds[count++] = {in, POLLIN, 0};
      const TPollCount outputSlot = pollOutput && output_.Size() > 0 ? count : TPollCount(-1);
      if (outputSlot != TPollCount(-1))
        fds[count++] = {static_cast<TSocketHandle>(out), POLLOUT, 0};
      const bool buffered = InputPending() && output_.Size() < kOutputHighWater;
      const bool writeNow = !pollOutput && output_.Size() > 0;
      if (sockets::Poll(fds, count, buffered || writeNow ? 0 : 1000) < 0)
        return Fail("poll failed");

      if (buffered || (fds[socketSlot].revents & (POLLIN | POLLHUP | POLLERR))) {
        const bool fed = Feed();
        FlushSend();
        if (!fed) break;
      }
      if (writeNow || (outputSlot != TPollCount(-1) &&
                       (fds[outputSlot].revents & (POLLOUT | POLLERR | POLLHUP)))) {
        if (!output_.WriteTo(out)) return Fail("standard output closed");
      }
      if (inputSlot != TPollCount(-1) && (fds[inputSlot].revents & (POLLIN | POLLHUP | POLLERR)) &&
          channel != nullptr) {
#ifdef _WIN32
        const long n = standardInput.Read(input.data(), input.size());
        if (n < 0 && sockets::LastError() == winsock::kWouldBlock) errno = EAGAIN;
#else
        const ssize_t n = ::read(in, input.data(), input.size());
#endif
        if (n > 0) {
          channel->SendData(input.data(), static_cast<int>(n));
          FlushSend();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          inputDone = true;  // our direction is finished: EOF once the queue has drained
          channel->EOFWhenDrained = true;
          channel->SendData(nullptr, 0);
          FlushSend();
        }
      }
    }
    while (output_.Size() > 0) {
      if (pollOutput) {
        pollfd w{static_cast<TSocketHandle>(out), POLLOUT, 0};
        sockets::Poll(&w, 1, 1000);
      }
      if (!output_.WriteTo(out)) break;
    }
    if (refused) {
      client_.Close(false);
      FlushSend();
      return 3;
    }
    // An engine error ends the session and closes the channel on the way: still a failure.
    if (errorCode_ != 0 || (SessionOver() && !channelGone)) return EngineFailure("session ended");
    client_.Close(false);
    FlushSend();
    return 0;
  }

  static constexpr std::size_t kInputChunk = 256 * 1024;
  static constexpr std::size_t kSocketReadSize = 256 * 1024;
  static constexpr std::size_t kSendBatch = 256 * 1024;
  static constexpr std::size_t kOutputHighWater = 2u << 20;

  const TProbeOptions& options_;
  TKvSSHClient client_;
  TKvSSHMemoryKeyStorage keys_;
  TKvSocket socket_;
  TOutputQueue output_;
  TOutputQueue pendingOut_{1u << 20};  // packets not yet written to the socket
  std::vector<char> input_ = std::vector<char>(kSocketReadSize);
  std::size_t inHead_ = 0, inTail_ = 0;
  int errorCode_ = 0;
  bool serverGone_ = false;
  bool socketFailed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error result, not a kill
#endif
  std::string error;
  const auto options = ParseProbeOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "sshprobe: %s\n%s", error.c_str(), kProbeUsage);
    return 64;
  }
  try {
    TProbe probe(*options);
    return probe.Run();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
