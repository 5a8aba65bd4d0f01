#pragma once
// The notification-area icon over QSystemTrayIcon (XEmbed or StatusNotifierItem, as the
// desktop offers). It watches for the notification area coming and going and tells the
// tray logic, which adds the icon again or keeps the window reachable.
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/TrayIcon.h"

namespace pelorin {

class TQtNotifyIcon final : public INotifyIcon {
 public:
  TQtNotifyIcon(const QIcon& icon, QMenu& menu);

  // Connects double clicks and the area's appearance to the tray logic.
  void Bind(TTrayIcon& tray);

  bool Add(const TNotifyIconData& data) override;
  bool Modify(const TNotifyIconData& data) override;
  bool Delete() override;
  bool Available() const override;

  const QSystemTrayIcon& Icon() const { return icon_; }

 private:
  QSystemTrayIcon icon_;
  QTimer watch_;
  bool available_ = false;
};

}  // namespace pelorin
