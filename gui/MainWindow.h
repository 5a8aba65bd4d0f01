#pragma once
// The main window in Qt Widgets: the three stacked logo pictures and four buttons in a
// fixed 274 x 295 client area, the log and connection panel at x = 361 (seen when the
// user widens the window or picks "Details" from the window's context menu), the blink
// timer and the tray menu. Every user action is passed to the controller.
#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <map>

#include "app/MainForm.h"
#include "app/MainFormLayout.h"
#include "app/MainView.h"

namespace pelorin {

class TMainWindow final : public QWidget, public IMainView {
 public:
  TMainWindow();

  // Connects buttons, menu items and the timer to the controller's handlers.
  void Bind(TfrmMain& form);
  QMenu& PopupMenu1() { return popupMenu_; }
  bool Ended() const { return ended_; }
  // Widens the window to show the log and connection panel, or back.
  void SetDetailsShown(bool shown);

  // IMainView
  void SetPictureVisible(TPicture picture, bool visible) override;
  bool PictureVisible(TPicture picture) const override;
  void SetStartCaption(std::string_view caption) override;
  void SetTrayMenuItemEnabled(TTrayMenuItem item, bool enabled) override;
  void SetBlinkTimerEnabled(bool enabled) override;
  void AppendLogRow(const TLogRow& row) override;
  void AddConnectionRow(TConnectionKey key) override;
  bool FindConnectionRow(TConnectionKey key) const override;
  void SetConnectionRow(TConnectionKey key, const TConnectionRowText& row) override;
  void DeleteConnectionRow(TConnectionKey key) override;
  void ShowMainWindow() override;
  void HideMainWindow() override;
  void ShowMessage(std::string_view text) override;
  void EndApplication() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* Picture(TPicture picture) const;
  QAction* MenuItem(TTrayMenuItem item) const { return menuItems_.at(item); }

  QLabel* image1_;
  QLabel* image2_;
  QLabel* image3_;
  QPushButton* btnStart_;
  QPushButton* button2_;
  QPushButton* btnHelp_;
  QPushButton* btnExit_;
  QPushButton* button1_;
  QWidget* pClient_;
  QTreeWidget* lvLog_;
  QTreeWidget* lvConnections_;
  QTimer timer1_;
  QMenu popupMenu_;
  QAction* details_;
  std::map<TTrayMenuItem, QAction*> menuItems_;
  std::map<TConnectionKey, QTreeWidgetItem*> rows_;
  QIcon logIcons_[2];
  QIcon connectionIcons_[3];
  bool ended_ = false;
};

}  // namespace pelorin
