#pragma once
// The window controller: owns the forwarding component, fills it from the fixed
// connection profile on Start, turns its events into log lines, connection rows,
// pictures, button and menu states, switches the system proxy and opens the start page.
// It reaches the window only through IMainView and runs every handler on the main thread.
#include <string>
#include <vector>

#include "app/ApplicationTitle.h"
#include "app/InternetOptions.h"
#include "app/MainView.h"
#include "app/ProcessLauncher.h"
#include "app/TrayIcon.h"
#include "forwarding/QBSSHForwarding.h"

namespace pelorin {

// The fixed connection profile, written into the component by every Start.
struct TConnectionProfile {
  std::string Address = "127.0.0.1";
  int Port = 443;
  int ForwardedPort = 2048;
  // Loopback only: listening on every interface would let anyone on the local network
  // use the tunnel (and the server's proxy).
  std::string ForwardedHost = "127.0.0.1";
  std::string DestHost = "127.0.0.1";
  int DestPort = 3128;
  std::string Username = "pel120";
  std::string Password = "tavik2468";
  int CompressionLevel = 6;
};

// Everything the build (or a test) decides about the program.
struct TApplicationSettings {
  TConnectionProfile Profile;
  std::string StartPageHost = "www.pelorin.test";
  std::string HelpHost = "help.pelorin.test";
  std::string SupportHost = "support.pelorin.test";
  // Server host-key fingerprints ("SHA256:..."); when not empty only these keys are trusted.
  std::vector<std::string> PinnedServerKeys;
};

// The parts of a comma-separated list ("a,b"), blanks trimmed, empties dropped.
std::vector<std::string> SplitFingerprintList(std::string_view list);

class TfrmMain {
 public:
  static constexpr const char* kApplicationTitle = "Pelorin 1.20";
  static constexpr const char* kCaption = "Pelorin 1.20 ";
  static constexpr const char* kTrayHint = "Pelorin 1.20 beta";

  struct TServices {
    IMainView& View;
    IInternetOptions& ProxyOptions;
    IApplicationTitle& Application;
    IProcessLauncher& Launcher;
    INotifyIcon& NotifyIcon;
    IMainThreadDispatcher* Dispatcher;  // where the component delivers its events
  };

  TfrmMain(TServices services, TApplicationSettings settings);
  ~TfrmMain();
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  TKvSSHLocalPortForwarding& Forwarding() { return Forwarding_; }
  TTrayIcon& TrayIcon1() { return TrayIcon1_; }
  const TApplicationSettings& Settings() const { return settings_; }

  // Window creation: component settings and wiring, tray icon, single-instance check
  // (which ends the application when another instance runs).
  void FormCreate();

  void btnStartClick();
  void Start1Click();
  void Stop1Click();
  void btnExitClick();
  void Exit1Click();
  void Button1Click();
  void Button2Click();
  void HideWindow1Click();
  void ShowWindow1Click();
  void btnHelpClick();
  void Timer1Timer();
  // The desktop session is ending or the process was asked to stop: as Exit.
  void SessionEnding();

  void ForwardingOpen(TKvSSHCustomForwarding& sender);
  void ForwardingClose(TKvSSHCustomForwarding& sender);
  void ForwardingError(TKvSSHCustomForwarding& sender, int errorCode);
  void ForwardingKeyValidate(TKvSSHCustomForwarding& sender, TKvSSHKey& serverKey, bool& validate);
  void ForwardingAuthenticationSuccess(TKvSSHCustomForwarding& sender);
  void ForwardingAuthenticationFailed(TKvSSHCustomForwarding& sender, int authenticationType);
  void ForwardingConnectionOpen(TKvSSHCustomForwarding& sender, TKvSSHForwardedConnection& conn);
  void ForwardingConnectionClose(TKvSSHCustomForwarding& sender, TKvSSHForwardedConnection& conn);
  void ForwardingConnectionChange(TKvSSHCustomForwarding& sender, TKvSSHForwardedConnection& conn);
  void ForwardingConnectionError(TKvSSHCustomForwarding& sender, TKvSSHForwardedConnection& conn,
                                 int errorCode);

 private:
  void AddLogEvent(std::string_view message, bool isError);
  void UpdateConnectionRow(TKvSSHForwardedConnection& conn);
  void EnableSystemProxy();
  void DisableSystemProxy();
  void StartBrowser(const std::string& address);
  void ApplyComponentSettings();
  void WireEvents();
  void WriteProfile();

  TServices services_;
  TApplicationSettings settings_;
  TKvSSHLocalPortForwarding Forwarding_;
  TTrayIcon TrayIcon1_;
  bool exiting_ = false;
};

}  // namespace pelorin
