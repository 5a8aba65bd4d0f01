// pelorin as the desktop tests run it: the same window and controller, with the profile's
// ports and the start-page host taken from the environment (free ports instead of the
// fixed 443/2048/3128), browser launches recorded in a file instead of started, and the
// window's state written to a file after every change so a test can wait for it.
#include <QAction>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "gui/MainWindow.h"
#include "gui/PelorinApplication.h"

namespace {

std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

class RecordingLauncher final : public pelorin::IProcessLauncher {
 public:
  explicit RecordingLauncher(std::string path) : path_(std::move(path)) {}
  std::string WindowsDirectory() override { return "C:\\WINDOWS"; }
  void WinExec(std::string_view commandLine, int showMode) override {
    std::ofstream(path_, std::ios::app) << showMode << " " << commandLine << "\n";
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  pelorin::TRunOptions options;
  auto& s = options.Settings;
  s.Profile.Address = "127.0.0.1";
  s.Profile.Port = std::stoi(Env("PELORIN_TEST_SERVER_PORT", "443"));
  s.Profile.ForwardedPort = std::stoi(Env("PELORIN_TEST_FORWARDED_PORT", "2048"));
  s.Profile.DestPort = std::stoi(Env("PELORIN_TEST_DEST_PORT", "3128"));
  s.StartPageHost = Env("PELORIN_TEST_START_HOST", "www.pelorin.test");
  s.PinnedServerKeys = pelorin::SplitFingerprintList(Env("PELORIN_TEST_PINS", ""));
  RecordingLauncher launcher(Env("PELORIN_TEST_BROWSER_LOG", "/dev/null"));
  options.Launcher = &launcher;

  // No state file unless one is named: the file is replaced by a rename, which must never
  // be aimed at a device such as /dev/null.
  const std::string statePath = Env("PELORIN_TEST_STATE", "");
  QTimer stateTimer;
  int peakRows = 0;
  options.Started = [&](pelorin::TMainWindow& window, pelorin::TfrmMain&) {
    if (statePath.empty()) return;
    // The state file: one "key value" line each, rewritten every 100 ms.
    QObject::connect(&stateTimer, &QTimer::timeout, &window, [&window, &peakRows, statePath] {
      auto* log = window.findChild<QTreeWidget*>("lvLog");
      auto* conns = window.findChild<QTreeWidget*>("lvConnections");
      auto* start = window.findChild<QPushButton*>("btnStart");
      peakRows = std::max(peakRows, conns->topLevelItemCount());
      std::string top = "none";
      for (auto picture :
           {pelorin::TPicture::Image1, pelorin::TPicture::Image2, pelorin::TPicture::Image3}) {
        if (window.PictureVisible(picture)) {
          top = picture == pelorin::TPicture::Image1   ? "Image1"
                : picture == pelorin::TPicture::Image2 ? "Image2"
                                                       : "Image3";
          break;
        }
      }
      std::ofstream out(statePath + ".new", std::ios::trunc);
      out << "caption " << start->text().toStdString() << "\n"
          << "top " << top << "\n"
          << "visible " << (window.isVisible() ? 1 : 0) << "\n"
          << "rows " << conns->topLevelItemCount() << "\n"
          << "peakrows " << peakRows << "\n"
          << "width " << window.width() << "\n";
      for (QAction* action : window.PopupMenu1().actions()) {
        if (action->isSeparator()) continue;
        out << "menu " << action->text().toStdString() << " " << (action->isEnabled() ? 1 : 0)
            << "\n";
      }
      for (int i = 0; i < log->topLevelItemCount(); ++i)
        out << "log " << log->topLevelItem(i)->text(1).toStdString() << "\n";
      out.close();
      std::rename((statePath + ".new").c_str(), statePath.c_str());
    });
    stateTimer.start(100);
  };
  return pelorin::RunPelorin(argc, argv, std::move(options));
}
