/*
 * Builds and runs the Qt program. The controller is wired to the window and the tray, stop signals
 * and the session's end are routed to SessionEnding, and then FormCreate runs, which may end the
 * program before the window shows.
 */
#include "gui/PelorinApplication.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>

#include "app/ApplicationTitle.h"
#include "gui/DesktopProxyOptions.h"
#include "gui/MainWindow.h"
#include "gui/QtMainThreadDispatcher.h"
#include "gui/QtNotifyIcon.h"

namespace pelorin {
namespace {

// Stop signals are written into a pipe and handled on the main thread's loop.
int signalPipe[2] = {-1, -1};

// Only write() runs here, on a non-blocking pipe; if the pipe is full the byte is dropped, and one
// pending byte already wakes the loop.
void OnStopSignal(int signal) {
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

void InstallStopSignals() {
  // If the pipe cannot be made, no handler is installed and the default signal actions stay.
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART restarts system calls that the signal interrupts.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int RunPelorin(int argc, char** argv, TRunOptions options) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(TfrmMain::kApplicationTitle));
  QApplication::setQuitOnLastWindowClosed(false);  // hidden to the tray is still running

  TApplicationTitleRegistry title;
  title.SetTitle(TfrmMain::kApplicationTitle);
  TQtMainThreadDispatcher dispatcher;
  TDesktopProxyOptions proxy;
  TXdgBrowserLauncher xdgLauncher;
  IProcessLauncher& launcher = options.Launcher != nullptr ? *options.Launcher : xdgLauncher;

  TMainWindow window;
  // The tray icon shares the window's icon and its popup menu.
  TQtNotifyIcon notifyIcon(window.windowIcon(), window.PopupMenu1());
  TfrmMain form({window, proxy, title, launcher, notifyIcon, &dispatcher},
                std::move(options.Settings));
  window.Bind(form);
  notifyIcon.Bind(form.TrayIcon1());

  InstallStopSignals();
  QSocketNotifier stopSignals(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopSignals, &QSocketNotifier::activated, &window, [&form] {
    char byte;
    // Every pending byte is drained, so signals that arrive together cause one SessionEnding per
    // wake; the non-blocking read stops when the pipe is empty.
    while (read(signalPipe[0], &byte, 1) == 1) {
    }
    form.SessionEnding();
  });
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                   [&form](QSessionManager&) { form.SessionEnding(); });

  form.FormCreate();
  // FormCreate may have ended the program; exit had no effect before exec, so return here.
  if (window.Ended()) return 0;
  window.show();
  if (options.Started) options.Started(window, form);
  return QApplication::exec();
}

}  // namespace pelorin
