// pelorin.exe: the tunnel window with the profile this build was configured with.
#include <windows.h>

#include "gui-win/WinPelorinApplication.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  pelorin::TApplicationSettings settings;
  settings.Profile.Address = PELORIN_SERVER_HOST;
  settings.StartPageHost = PELORIN_START_PAGE_HOST;
  settings.HelpHost = PELORIN_HELP_HOST;
  settings.SupportHost = PELORIN_SUPPORT_HOST;
  settings.PinnedServerKeys = pelorin::SplitFingerprintList(PELORIN_SERVER_KEY_SHA256);
  return pelorin::RunPelorin(instance, std::move(settings));
}
