#pragma once
// The Linux back end of the system proxy switch: GSettings org.gnome.system.proxy (read by
// Chromium on GNOME-family desktops and by Firefox's "use system proxy settings"), and on
// KDE also kioslaverc's [Proxy Settings] with KIO's reparse signal.
#include <string>

#include "app/InternetOptions.h"

namespace pelorin {

class TDesktopProxyOptions final : public IInternetOptions {
 public:
  struct TEnvironment {
    bool Kde = false;
    std::string KioslavercPath;  // where kioslaverc lives (used on KDE only)
  };
  // From XDG_CURRENT_DESKTOP and XDG_CONFIG_HOME (or ~/.config).
  static TEnvironment FromProcessEnvironment();

  explicit TDesktopProxyOptions(TEnvironment environment = FromProcessEnvironment());

  bool SetPerConnectionOptions(const TInternetPerConnOptionList& options) override;
  void Refresh() override;          // waits until GSettings has written the change
  void SettingsChanged() override;  // on KDE: asks KIO to re-read kioslaverc

 private:
  bool WriteGSettings(const TInternetPerConnOptionList& options);
  bool WriteKioslaverc(const TInternetPerConnOptionList& options);

  TEnvironment environment_;
};

}  // namespace pelorin
