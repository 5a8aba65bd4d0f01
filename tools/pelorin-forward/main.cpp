// pelorin-forward: a local port forward on TKvSSHLocalPortForwarding, like `ssh -N -L`.
// Prints the component's events as log lines (local time, text), runs until SIGINT or
// SIGTERM (Ctrl+C, Ctrl+Break or closing the console on Windows) and then closes the tunnel
// cleanly. Exit status: 0 after a signal, 1 when the session ended by itself (or never came up), 64
// for a bad command line.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ForwardOptions.h"
#include "core/PumpedMainThreadDispatcher.h"
#include "core/ResourceLimits.h"
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_connection.h"
#include "net/ProxySettings.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/keys/QBSSHKeyStorage.h"

using namespace pelorin;
using namespace pelorin::forwardtool;

namespace {

std::mutex logLock;

#ifdef _WIN32
// The console's control handler runs on a thread of its own and takes no context: it reaches
// the stop request through these two.
std::atomic<std::atomic<bool>*> consoleStopRequest{nullptr};
std::atomic<TPumpedMainThreadDispatcher*> consoleDispatcher{nullptr};

BOOL WINAPI OnConsoleControl(DWORD) {
  std::atomic<bool>* stop = consoleStopRequest.load();
  if (stop == nullptr) return FALSE;
  stop->store(true);
  consoleDispatcher.load()->RunOnMainThread([] {});  // wakes the pump
  return TRUE;
}
#endif

void Log(const std::string& text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::lock_guard lock(logLock);
  std::printf("%s.%03d %s\n", stamp, static_cast<int>(ms), text.c_str());
  std::fflush(stdout);
}

// Keeps only the table entry named `name` enabled; false when no entry has that name.
template <typename Table, typename Names>
bool RestrictTo(Table& table, Names names, std::size_t first, const std::string& name) {
  if (name.empty()) return true;
  bool found = false;
  for (std::size_t i = first; i < table.size(); ++i) {
    table[i].Enabled = names(i) == name;
    found = found || table[i].Enabled;
  }
  return found;
}

std::string NameAt(auto const& table, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < table.size()
             ? std::string(table[std::size_t(index)].name)
             : std::string("?");
}

bool Configure(TKvSSHLocalPortForwarding& f, const TForwardOptions& o, std::string& error) {
  f.Address = o.Host;
  f.Port = o.Port;
  f.SetUsername(o.User);
  if (const char* password = std::getenv("PELORIN_PASSWORD")) f.SetPassword(password);
  f.AuthenticationTypes = SSH_AUTH_PASSWORD | SSH_AUTH_KEYBOARD;
  f.SetForwardedHost(o.ListenAddress);
  f.SetForwardedPort(o.ListenPort);
  f.SetDestHost(o.DestHost);
  f.SetDestPort(o.DestPort);
  f.KeepAlivePeriod = o.KeepAliveMs;
  f.CompressionLevel = 6;
  f.SetSocketTimeout(15000);  // connect time-out of the server socket
  // The GSS-API exchanges need a Kerberos set-up this tool does not have.
  for (std::size_t i = 1; i < f.KexAlgorithms.size(); ++i)
    f.KexAlgorithms[i].Enabled = !kSSHKexAlgorithms[i].gss;
  const bool ok =
      RestrictTo(
          f.KexAlgorithms, [](std::size_t i) { return kSSHKexAlgorithms[i].name; }, 1, o.Kex) &&
      RestrictTo(
          f.PublicKeyAlgorithms, [](std::size_t i) { return kSSHPublicKeyAlgorithms[i].name; }, 0,
          o.HostKey) &&
      RestrictTo(
          f.EncryptionAlgorithms, [](std::size_t i) { return kSSHCiphers[i].name; }, 0, o.Cipher) &&
      RestrictTo(
          f.MACAlgorithms, [](std::size_t i) { return kSSHMacs[i].name; }, 0, o.Mac) &&
      RestrictTo(
          f.CompressionAlgorithms, [](std::size_t i) { return kSSHCompressionAlgorithms[i]; }, 0,
          o.Compression);
  if (!ok) {
    error = "an algorithm option names an algorithm the engine does not have";
    return false;
  }
  if (!o.Proxy.empty()) {
    TKvProxySettings proxy;
    if (!ParseProxyUrl(o.Proxy, proxy)) {
      error = "bad proxy URL " + o.Proxy;
      return false;
    }
    if (proxy.Kind == TKvProxyKind::Http) {
      f.SetUseWebTunneling(true);
      f.WebTunnelAddress = proxy.Host;
      f.WebTunnelPort = proxy.Port;
      f.WebTunnelUserId = proxy.User;
      f.WebTunnelPassword = proxy.Password;
      f.WebTunnelAuthentication =
          proxy.User.empty() ? wtaNoAuthentication : wtaRequiresAuthentication;
    } else if (proxy.Kind != TKvProxyKind::None) {
      f.SetUseSocks(true);
      f.SocksServer = proxy.Host;
      f.SocksPort = proxy.Port;
      f.SocksVersion = proxy.Kind == TKvProxyKind::Socks5 ? kvSocks5 : kvSocks4;
      f.SocksResolveAddress = proxy.Kind != TKvProxyKind::Socks4;
      f.SocksUserCode = proxy.User;
      f.SocksPassword = proxy.Password;
      f.SocksAuthentication = proxy.User.empty() ? saNoAuthentication : saUsercode;
    }
  }
  return true;
}

void AttachLog(TKvSSHLocalPortForwarding& f, const TForwardOptions& o, std::atomic<bool>& ended) {
  f.OnKeyValidate = [](TKvSSHCustomForwarding&, TKvSSHKey& key, bool& validate) {
    const ByteString blob = key.PublicKeyBlob.empty() ? key.EncodePublicKey() : key.PublicKeyBlob;
    Log("Server host key " + std::string(key.AlgorithmName()) + " " + SHA256Fingerprint(blob));
    validate = true;
  };
  f.OnBanner = [](TKvSSHCustomForwarding&, const std::string& text, const std::string&) {
    Log("Banner: " + text);
  };
  f.OnAuthenticationSuccess = [](TKvSSHCustomForwarding&) { Log("Authenticated"); };
  f.OnAuthenticationFailed = [](TKvSSHCustomForwarding&, int type) {
    Log("Authentication method " + std::to_string(type) + " failed");
  };
  f.OnAuthenticationKeyboard = [&f](TKvSSHCustomForwarding&,
                                    const std::vector<std::string>& prompts,
                                    const std::vector<bool>&, std::vector<std::string>& responses) {
    responses.assign(prompts.size(), f.Password());
  };
  f.OnError = [](TKvSSHCustomForwarding&, int code) { Log("Error " + std::to_string(code)); };
  f.OnOpen = [o](TKvSSHCustomForwarding& sender) {
    const TSSHNegotiatedAlgorithms& n = sender.NegotiatedAlgorithms();
    Log("Connected to " + o.Host + ":" + std::to_string(o.Port) + " (" +
        sender.ServerSoftwareName() + "), " + NameAt(kSSHKexAlgorithms, n.Kex) + ", " +
        NameAt(kSSHCiphers, n.CipherOut) + ", " + NameAt(kSSHMacs, n.MacOut));
  };
  f.OnTunnelOpen = [](TKvSSHCustomForwarding&, TKvSSHForwardingTunnel& t) {
    Log("Listening on " + (t.ForwardedHost.empty() ? std::string("*") : t.ForwardedHost) + ":" +
        std::to_string(t.BoundPort()) + ", forwarding to " + t.DestHost + ":" +
        std::to_string(t.DestPort));
  };
  f.OnTunnelClose = [](TKvSSHCustomForwarding&, TKvSSHForwardingTunnel& t) {
    Log("Stopped listening on port " + std::to_string(t.BoundPort()));
  };
  f.OnClose = [&ended](TKvSSHCustomForwarding&) {
    Log("Connection closed");
    ended.store(true);
  };
  if (!o.Verbose) return;
  f.OnCiphersNegotiated = [](TKvSSHCustomForwarding&) { Log("Algorithms negotiated"); };
  f.OnConnectionOpen = [](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    Log("Client " +
        (c.Socket() ? c.Socket()->Address() + ":" + std::to_string(c.Socket()->Port())
                    : std::string("?")) +
        " connected to port " + std::to_string(c.BoundPort));
  };
  f.OnConnectionError = [](TKvSSHCustomForwarding&, TKvSSHForwardedConnection&, int code) {
    Log("Channel could not be used: error " + std::to_string(code));
  };
  f.OnConnectionClose = [](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    Log("Client closed: " + std::to_string(c.SocketBytesReceived()) + " bytes in, " +
        std::to_string(c.SocketBytesSent()) + " bytes out");
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = ParseForwardOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "pelorin-forward: %s\n%s", error.c_str(), kForwardUsage);
    return 64;
  }
  if (options->Help) {
    std::fputs(kForwardHelp, stdout);
    return 0;
  }
  if (options->Version) {
    std::fputs("pelorin-forward " PELORIN_VERSION "\n", stdout);
    return 0;
  }
  RaiseOpenFileLimit();  // every forwarded connection is a socket and a wake event
#ifndef _WIN32
  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif

  TPumpedMainThreadDispatcher dispatcher;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> ended{false};
  int status = 0;
  {
    TKvSSHLocalPortForwarding forwarding;
    forwarding.SetMainThreadDispatcher(&dispatcher);
    if (!Configure(forwarding, *options, error)) {
      std::fprintf(stderr, "pelorin-forward: %s\n", error.c_str());
      return 64;
    }
    AttachLog(forwarding, *options, ended);
#ifdef _WIN32
    consoleDispatcher = &dispatcher;
    consoleStopRequest = &stopRequested;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    std::atomic<bool> waiterDone{false};
    std::thread signalWaiter([&] {
      int signal = 0;
      sigwait(&signals, &signal);
      if (!ended.load()) {
        stopRequested.store(true);
        dispatcher.RunOnMainThread([] {});  // wakes the pump
      }
      waiterDone.store(true);
    });
#endif
    try {
      forwarding.Open();
    } catch (const std::exception& e) {
      Log(std::string("Cannot open: ") + e.what());
      ended.store(true);
    }
    while (!stopRequested.load() && !ended.load()) dispatcher.Pump(60000);
    if (stopRequested.load()) {
      Log("Closing");
      forwarding.Close();
      Log("Closed");
    } else {
      status = 1;
#ifndef _WIN32
      pthread_kill(signalWaiter.native_handle(), SIGTERM);  // release the waiter
#endif
    }
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    consoleStopRequest = nullptr;
#else
    while (!waiterDone.load())
      dispatcher.Pump(50);  // a signal that came meanwhile may wait for the pump
    signalWaiter.join();
#endif
    while (dispatcher.Pump(0) > 0) {
    }
  }
  return status;
}
