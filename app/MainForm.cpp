/*
 * Runs the main window's logic over the forwarding component and the injected services. FormCreate
 * configures the component, hooks its events to the Forwarding handlers and checks for another
 * instance. Start writes the profile and opens the session, and the open event points the system
 * proxy at the tunnel and starts the browser; stopping or exiting puts the proxy back to direct.
 * The handlers turn component events into log lines, connection rows keyed by the connection's
 * address, picture swaps and button and tray-menu states.
 */
#include "app/MainForm.h"

#include <algorithm>

#include "app/EventLog.h"
#include "app/WIN_IE_PROXY.h"
#include "forwarding/QBSSHForwarding_connection.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin {
namespace {

// The drive taken from the system directory goes in front, and the address is appended directly
// after the two trailing spaces.
constexpr const char* kBrowserPath = "Program Files\\Internet Explorer\\iexplore.exe  ";
// Capacity of a directory buffer including its terminator, so at most 260 characters of the
// directory are used.
constexpr std::size_t kWindowsDirectoryBuffer = 261;

// Without a client socket the address stays empty and HasSocket false, which the row shows as
// "N/A".
TConnectionFigures FiguresOf(const TKvSSHForwardedConnection& conn) {
  TConnectionFigures figures;
  if (const TKvSocket* socket = conn.Socket()) {
    figures.HasSocket = true;
    figures.Address = socket->Address();
  }
  figures.SocketBytesReceived = conn.SocketBytesReceived();
  figures.SocketBytesSent = conn.SocketBytesSent();
  figures.ChannelBytesReceived = conn.ChannelBytesReceived();
  figures.ChannelBytesSent = conn.ChannelBytesSent();
  figures.SocketState = conn.SocketState();
  figures.ChannelState = conn.ChannelState();
  return figures;
}

}  // namespace

// "a, b,,c " gives "a", "b" and "c": only spaces are trimmed, and empty pieces from doubled or
// trailing commas are dropped.
std::vector<std::string> SplitFingerprintList(std::string_view list) {
  std::vector<std::string> parts;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view part = list.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return parts;
}

TfrmMain::TfrmMain(TServices services, TApplicationSettings settings)
    : services_(services),
      settings_(std::move(settings)),
      TrayIcon1_(services.NotifyIcon, services.View) {}

TfrmMain::~TfrmMain() {
  // A running session is closed while the window still exists, so its last events (the
  // closing rows and "SSH connection closed") still reach the view. The handlers stay
  // assigned: the component's threads may be reading them until it is gone.
  exiting_ = true;
  Forwarding_.Close();
}

// Applied once at creation; Port, the forwarded and destination ports and the compression level
// set here are overwritten from the profile by WriteProfile on every Start.
void TfrmMain::ApplyComponentSettings() {
  Forwarding_.AutoAdjustCiphers = false;
  Forwarding_.CompressionLevel = 0;
  Forwarding_.SetDestPort(0);
  Forwarding_.SetForwardedPort(0);
  Forwarding_.Port = 0;
  Forwarding_.ForceCompression = false;
  Forwarding_.KeepAlivePeriod = 0;
  Forwarding_.SoftwareName = "Tarvex.SSHHalvor.7";
  Forwarding_.SynchronizeGUI = true;
  Forwarding_.Versions = TSSHVersions{qbSSH2};
  Forwarding_.SessionTimeout = 0;
  Forwarding_.SocksAuthentication = saNoAuthentication;
  Forwarding_.SocksPort = 0;
  Forwarding_.SocksVersion = kvSocks4;
  Forwarding_.WebTunnelPort = 0;
  Forwarding_.Priority = sfpNormal;
  Forwarding_.CloseIfNoActiveTunnels = true;
  Forwarding_.UseUTF8 = false;
  Forwarding_.RequestPasswordChange = false;
  Forwarding_.AutoAdjustPriority = true;
  Forwarding_.SetAuthAttempts(1);
  Forwarding_.SetSSHAuthOrder(aoDefault);
  Forwarding_.SetDefaultWindowSize(2048000);
  Forwarding_.SetMinWindowSize(2048);
  Forwarding_.SetMaxSSHPacketSize(262144);
  Forwarding_.FlushCachedDataOnClose = true;
  Forwarding_.SetIncomingSpeedLimit(0);
  Forwarding_.SetOutgoingSpeedLimit(0);
  Forwarding_.ReportRealClientLocationToServer = false;
  // Events are handed to this dispatcher, which is how the handlers below run on the main thread.
  Forwarding_.SetMainThreadDispatcher(services_.Dispatcher);
}

void TfrmMain::WireEvents() {
  // Each handler is a lambda capturing this; the component is a member, so it is destroyed
  // together with the form.
  Forwarding_.OnAuthenticationFailed = [this](TKvSSHCustomForwarding& s, int type) {
    ForwardingAuthenticationFailed(s, type);
  };
  Forwarding_.OnAuthenticationSuccess = [this](TKvSSHCustomForwarding& s) {
    ForwardingAuthenticationSuccess(s);
  };
  Forwarding_.OnError = [this](TKvSSHCustomForwarding& s, int code) { ForwardingError(s, code); };
  Forwarding_.OnKeyValidate = [this](TKvSSHCustomForwarding& s, TKvSSHKey& key, bool& validate) {
    ForwardingKeyValidate(s, key, validate);
  };
  Forwarding_.OnOpen = [this](TKvSSHCustomForwarding& s) { ForwardingOpen(s); };
  Forwarding_.OnClose = [this](TKvSSHCustomForwarding& s) { ForwardingClose(s); };
  Forwarding_.OnConnectionOpen = [this](TKvSSHCustomForwarding& s, TKvSSHForwardedConnection& c) {
    ForwardingConnectionOpen(s, c);
  };
  Forwarding_.OnConnectionClose = [this](TKvSSHCustomForwarding& s, TKvSSHForwardedConnection& c) {
    ForwardingConnectionClose(s, c);
  };
  Forwarding_.OnConnectionChange = [this](TKvSSHCustomForwarding& s, TKvSSHForwardedConnection& c) {
    ForwardingConnectionChange(s, c);
  };
  Forwarding_.OnConnectionError = [this](TKvSSHCustomForwarding& s, TKvSSHForwardedConnection& c,
                                         int code) { ForwardingConnectionError(s, c, code); };
}

void TfrmMain::FormCreate() {
  ApplyComponentSettings();
  WireEvents();

  IMainView& view = services_.View;
  // Initial tray menu state: Help disabled, Start enabled, Stop disabled until a session opens.
  view.SetTrayMenuItemEnabled(TTrayMenuItem::Help1, false);
  view.SetTrayMenuItemEnabled(TTrayMenuItem::Start1, true);
  view.SetTrayMenuItemEnabled(TTrayMenuItem::Stop1, false);
  TrayIcon1_.SetHint(kTrayHint);
  TrayIcon1_.OnDblClick = [this] { ShowWindow1Click(); };
  TrayIcon1_.SetIconVisible(true);

  // Single instance. The registry claims the title in the same step as the search, so
  // two instances started together cannot both find it free.
  IApplicationTitle& application = services_.Application;
  // The form first moves to a temporary title, "OnlyOne" plus the decimal instance handle, so its
  // own title is free, then searches for the old one. With the registry, a free title is claimed
  // by FindWindow itself and the following SetTitle finds it already held and returns; a title
  // held elsewhere is remembered, so SetTitle restores the name without claiming it.
  const std::string title = application.Title();
  application.SetTitle("OnlyOne" + std::to_string(application.InstanceHandle()));
  const bool found = application.FindWindow(title);
  application.SetTitle(title);
  // Another instance holds the title: report it and end before the tray icon is loaded.
  if (found) {
    view.ShowMessage("This program is already running!");
    view.EndApplication();
    return;
  }
  TrayIcon1_.Loaded();
}

// Runs before every Open, so each session starts from the profile values.
void TfrmMain::WriteProfile() {
  const TConnectionProfile& p = settings_.Profile;
  Forwarding_.Address = p.Address;
  Forwarding_.Port = p.Port;
  Forwarding_.SetForwardedPort(p.ForwardedPort);
  Forwarding_.SetForwardedHost(p.ForwardedHost);
  Forwarding_.SetDestHost(p.DestHost);
  Forwarding_.SetDestPort(p.DestPort);
  Forwarding_.SetUsername(p.Username);
  Forwarding_.SetPassword(p.Password);
  Forwarding_.CompressionLevel = p.CompressionLevel;
}

void TfrmMain::btnStartClick() {
  // One button both stops and starts: a running session is closed and the proxy set back to
  // direct; otherwise the profile is written and the blink timer runs until the open or close
  // event turns it off.
  if (Forwarding_.Active()) {
    Forwarding_.Close();
    DisableSystemProxy();
    return;
  }
  WriteProfile();
  services_.View.SetBlinkTimerEnabled(true);
  Forwarding_.Open();
}

void TfrmMain::Start1Click() {
  ShowWindow1Click();
  btnStartClick();
}

void TfrmMain::Stop1Click() { btnStartClick(); }

void TfrmMain::btnExitClick() {
  DisableSystemProxy();
  services_.View.EndApplication();
}

void TfrmMain::Exit1Click() { btnExitClick(); }

// exiting_ is set first, so a second call does nothing, as does a call after the destructor has
// started.
void TfrmMain::SessionEnding() {
  if (exiting_) return;
  exiting_ = true;
  btnExitClick();
}

// Each tick hides the connected picture and swaps which of Image1 and Image2 is visible.
void TfrmMain::Timer1Timer() {
  IMainView& view = services_.View;
  view.SetPictureVisible(TPicture::Image3, false);
  if (view.PictureVisible(TPicture::Image1)) {
    view.SetPictureVisible(TPicture::Image1, false);
    view.SetPictureVisible(TPicture::Image2, true);
  } else {
    view.SetPictureVisible(TPicture::Image1, true);
    view.SetPictureVisible(TPicture::Image2, false);
  }
}

void TfrmMain::StartBrowser(const std::string& address) {
  // The first three characters of the system directory, e.g. "C:\" from "C:\Windows", are the
  // drive put in front of the fixed path.
  std::string directory = services_.Launcher.WindowsDirectory();
  if (directory.size() > kWindowsDirectoryBuffer - 1) directory.resize(kWindowsDirectoryBuffer - 1);
  const std::string drive = directory.substr(0, 3);
  services_.Launcher.WinExec(drive + kBrowserPath + address, SW_SHOW);
}

void TfrmMain::Button1Click() {
  // Points the system proxy at the tunnel before the start page is opened.
  EnableSystemProxy();
  StartBrowser(settings_.StartPageHost + "/p120/");
}

void TfrmMain::btnHelpClick() {
  StartBrowser("https://" + settings_.HelpHost + "/profiles/pelorinhelp");
}

void TfrmMain::Button2Click() { TrayIcon1_.HideMainWindow(); }
void TfrmMain::HideWindow1Click() { TrayIcon1_.HideMainWindow(); }
void TfrmMain::ShowWindow1Click() { TrayIcon1_.ShowMainWindow(); }

// Runs when the session is up: stops the blinking, shows only Image3, flips the caption and tray
// items, then switches the proxy and opens the start page through Button1Click.
void TfrmMain::ForwardingOpen(TKvSSHCustomForwarding&) {
  IMainView& view = services_.View;
  AddLogEvent("SSH connection established", false);
  view.SetBlinkTimerEnabled(false);
  view.SetPictureVisible(TPicture::Image1, false);
  view.SetPictureVisible(TPicture::Image2, false);
  view.SetPictureVisible(TPicture::Image3, true);
  view.SetStartCaption("Stop");
  view.SetTrayMenuItemEnabled(TTrayMenuItem::Start1, false);
  view.SetTrayMenuItemEnabled(TTrayMenuItem::Stop1, true);
  Button1Click();
}

// Restores the idle picture, the Start caption and the tray items.
void TfrmMain::ForwardingClose(TKvSSHCustomForwarding&) {
  IMainView& view = services_.View;
  AddLogEvent("SSH connection closed", false);
  view.SetBlinkTimerEnabled(false);
  view.SetPictureVisible(TPicture::Image1, true);
  view.SetPictureVisible(TPicture::Image2, false);
  view.SetPictureVisible(TPicture::Image3, false);
  view.SetStartCaption("Start");
  view.SetTrayMenuItemEnabled(TTrayMenuItem::Start1, true);
  view.SetTrayMenuItemEnabled(TTrayMenuItem::Stop1, false);
}

// Logs the code, the support lines and, when the server sent one, its software name, all as
// errors.
void TfrmMain::ForwardingError(TKvSSHCustomForwarding& sender, int errorCode) {
  AddLogEvent("SSH protocol error " + std::to_string(errorCode), true);
  AddLogEvent(
      "If you have ensured that all connection parameters are correct and you still can't connect,",
      true);
  AddLogEvent("please contact Tarvex support as described on http://" + settings_.SupportHost +
                  "/hvk/support.php",
              true);
  AddLogEvent("Remember to provide details about the error that happened.", true);
  const std::string software = sender.ServerSoftwareName();
  if (!software.empty()) AddLogEvent("Server software identified itself as: " + software, true);
}

void TfrmMain::ForwardingKeyValidate(TKvSSHCustomForwarding&, TKvSSHKey& serverKey,
                                     bool& validate) {
  AddLogEvent("Server key received", false);
  // With no pinned fingerprints every server key is accepted.
  if (settings_.PinnedServerKeys.empty()) {
    validate = true;
    return;
  }
  // Fingerprints the key's received blob, or its encoding when no blob was kept, and accepts it
  // only on an exact string match with a pin.
  const ByteString blob =
      serverKey.PublicKeyBlob.empty() ? serverKey.EncodePublicKey() : serverKey.PublicKeyBlob;
  const std::string fingerprint = SHA256Fingerprint(blob);
  const auto& pins = settings_.PinnedServerKeys;
  validate = std::find(pins.begin(), pins.end(), fingerprint) != pins.end();
}

void TfrmMain::ForwardingAuthenticationSuccess(TKvSSHCustomForwarding&) {
  AddLogEvent("Authentication succeeded", false);
}

void TfrmMain::ForwardingAuthenticationFailed(TKvSSHCustomForwarding&, int authenticationType) {
  AddLogEvent("Authentication type " + std::to_string(authenticationType) + " failed", true);
}

void TfrmMain::ForwardingConnectionOpen(TKvSSHCustomForwarding&, TKvSSHForwardedConnection& conn) {
  AddLogEvent("New secure channel opened", false);
  // The row is keyed by the connection's address, so the change and close events can find it
  // again.
  services_.View.AddConnectionRow(&conn);
  UpdateConnectionRow(conn);
}

void TfrmMain::ForwardingConnectionChange(TKvSSHCustomForwarding&,
                                          TKvSSHForwardedConnection& conn) {
  UpdateConnectionRow(conn);
}

void TfrmMain::ForwardingConnectionClose(TKvSSHCustomForwarding&, TKvSSHForwardedConnection& conn) {
  AddLogEvent("Secure channel closed", false);
  if (services_.View.FindConnectionRow(&conn)) services_.View.DeleteConnectionRow(&conn);
}

void TfrmMain::ForwardingConnectionError(TKvSSHCustomForwarding&, TKvSSHForwardedConnection&,
                                         int errorCode) {
  AddLogEvent("SSH connection error: " + std::to_string(errorCode), true);
}

void TfrmMain::AddLogEvent(std::string_view message, bool isError) {
  pelorin::AddLogEvent(services_.View, message, isError);
}

void TfrmMain::UpdateConnectionRow(TKvSSHForwardedConnection& conn) {
  pelorin::UpdateConnectionRow(services_.View, &conn, FiguresOf(conn));
}

void TfrmMain::EnableSystemProxy() {
  SetConnectionProxy(services_.ProxyOptions, "", true, "<local>",
                     "127.0.0.1:" + std::to_string(settings_.Profile.ForwardedPort));
}

void TfrmMain::DisableSystemProxy() {
  // Writes a direct setting with the same bypass list and an empty server.
  SetConnectionProxy(services_.ProxyOptions, "", false, "<local>", "");
}

}  // namespace pelorin
