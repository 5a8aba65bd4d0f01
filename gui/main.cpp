// pelorin: the tunnel window with the profile this build was configured with.
#include "core/ResourceLimits.h"
#include "gui/PelorinApplication.h"

int main(int argc, char** argv) {
  pelorin::RaiseOpenFileLimit();  // every browser connection is a socket and a wake event
  pelorin::TRunOptions options;
  pelorin::TApplicationSettings& settings = options.Settings;
  settings.Profile.Address = PELORIN_SERVER_HOST;
  settings.StartPageHost = PELORIN_START_PAGE_HOST;
  settings.HelpHost = PELORIN_HELP_HOST;
  settings.SupportHost = PELORIN_SUPPORT_HOST;
  settings.PinnedServerKeys = pelorin::SplitFingerprintList(PELORIN_SERVER_KEY_SHA256);
  return pelorin::RunPelorin(argc, argv, std::move(options));
}
