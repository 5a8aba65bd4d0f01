#include "gui/QtNotifyIcon.h"

namespace pelorin {

TQtNotifyIcon::TQtNotifyIcon(const QIcon& icon, QMenu& menu) {
  icon_.setIcon(icon);
  icon_.setContextMenu(&menu);
  available_ = QSystemTrayIcon::isSystemTrayAvailable();
}

void TQtNotifyIcon::Bind(TTrayIcon& tray) {
  TTrayIcon* t = &tray;
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                   [t](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::DoubleClick) t->DblClick();
                   });
  // No signal tells when a notification area appears (a tray host started or restarted),
  // so its presence is looked at once a second.
  watch_.setInterval(1000);
  QObject::connect(&watch_, &QTimer::timeout, &icon_, [this, t] {
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    if (now == available_) return;
    available_ = now;
    if (now) {
      t->TaskbarCreated();
    } else {
      t->TaskbarRemoved();
    }
  });
  watch_.start();
}

bool TQtNotifyIcon::Add(const TNotifyIconData& data) {
  icon_.setToolTip(QString::fromStdString(data.Tip));
  // Hidden first, so that a host that came back gets the icon docked anew.
  icon_.hide();
  icon_.show();
  return true;
}

bool TQtNotifyIcon::Modify(const TNotifyIconData& data) {
  icon_.setToolTip(QString::fromStdString(data.Tip));
  return true;
}

bool TQtNotifyIcon::Delete() {
  icon_.hide();
  return true;
}

bool TQtNotifyIcon::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace pelorin
