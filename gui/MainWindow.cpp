/*
 * Builds the main window in Qt Widgets from the layout constants and implements the view interface
 * that the controller drives. The constructor creates every widget, icon, the blink timer and the
 * tray menu. Bind must run after it, connecting each button, timer tick and menu action to a
 * controller handler. Connection rows are kept in rows_ by TConnectionKey, and ended_ decides
 * whether a close is accepted or turned into hiding.
 */
#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <span>

namespace pelorin {

using namespace layout;  // the form's sizes, columns and tray menu

namespace {

// The path is the build-time images folder plus the file name; a missing file yields a null pixmap
// or icon, not an error.
QString Images(const char* name) {
  return QStringLiteral(PELORIN_IMAGES_DIR "/") + QString::fromLatin1(name);
}

// A flat, row-selecting, read-only list; widths are set by index, so the header captions and
// widths both follow the span's order.
QTreeWidget* ReportList(QWidget* parent, std::span<const layout::TColumn> columns) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setIconSize(QSize(16, 16));
  QStringList captions;
  for (const layout::TColumn& column : columns) captions << QString::fromLatin1(column.Caption);
  list->setHeaderLabels(captions);
  for (std::size_t i = 0; i < columns.size(); ++i)
    list->setColumnWidth(static_cast<int>(i), columns[i].Width);
  return list;
}

}  // namespace

TMainWindow::TMainWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QString::fromLatin1(TfrmMain::kCaption));
  setWindowIcon(QIcon(Images("pelorin.png")));
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  setFont(font);
  // The height is fixed; the width may grow to uncover the panel right of the client area.
  setFixedHeight(kClientHeight);
  setMinimumWidth(kClientWidth);
  // The width range runs from the client area alone to the client area plus the panel at
  // kPanelLeft.
  setMaximumWidth(kPanelLeft + kPanelWidth);
  resize(kClientWidth, kClientHeight);

  // Every picture label sits at the origin with the same size, so they overlap and visibility
  // alone decides which one shows.
  auto picture = [this](const char* file) {
    auto* label = new QLabel(this);
    label->setGeometry(0, 0, kPictureWidth, kPictureHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPixmap(QPixmap(Images(file)));  // unscaled, clipped to the label
    return label;
  };
  image3_ = picture("logo-connected.jpg");
  image2_ = picture("logo-connecting.jpg");
  image1_ = picture("logo-idle.jpg");  // made last: on top of the other two
  image1_->setObjectName("Image1");
  image2_->setObjectName("Image2");
  image3_->setObjectName("Image3");

  // Buttons are placed at absolute positions with a fixed 57 x 25 size; the client area uses no
  // layout.
  auto button = [this](const char* caption, int x, int y, const char* name) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setGeometry(x, y, 57, 25);
    b->setObjectName(name);
    return b;
  };
  btnStart_ = button("Start", 208, 16, "btnStart");
  button2_ = button("Hide", 208, 48, "Button2");
  btnHelp_ = button("Help", 208, 80, "btnHelp");
  btnExit_ = button("Exit", 208, 112, "btnExit");
  button1_ = button("setProxy", 24, 344, "Button1");  // below the client area, never seen

  pClient_ = new QWidget(this);
  pClient_->setObjectName("pClient");
  // The panel spans the full height at kPanelLeft and is seen only while the window is wider than
  // kPanelLeft.
  pClient_->setGeometry(kPanelLeft, 0, kPanelWidth, kClientHeight);
  auto* splitter = new QSplitter(Qt::Vertical, pClient_);
  splitter->setObjectName("splitterLogConns");
  splitter->setHandleWidth(kSplitterHeight);
  // The connection list goes straight into the splitter, while the log list is wrapped in pLog
  // through a zero-margin layout.
  lvConnections_ = ReportList(splitter, kConnectionColumns);
  lvConnections_->setObjectName("lvConnections");
  auto* pLog = new QWidget(splitter);
  pLog->setObjectName("pLog");
  auto* logLayout = new QVBoxLayout(pLog);
  logLayout->setContentsMargins(0, 0, 0, 0);
  lvLog_ = ReportList(pLog, kLogColumns);
  lvLog_->setObjectName("lvLog");
  logLayout->addWidget(lvLog_);
  splitter->addWidget(lvConnections_);
  splitter->addWidget(pLog);
  // The log gets kLogHeight, and the connections get what is left after the handle, so the three
  // add up to kClientHeight.
  splitter->setSizes({kClientHeight - kLogHeight - kSplitterHeight, kLogHeight});
  auto* panelLayout = new QVBoxLayout(pClient_);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->addWidget(splitter);

  // Indices come from the log and connection icon kinds; the arrays hold 2 and 3 icons, so a new
  // kind needs a larger array.
  logIcons_[liInformation] = QIcon(Images("log-information.png"));
  logIcons_[liError] = QIcon(Images("log-error.png"));
  connectionIcons_[ciWaiting] = QIcon(Images("conn-waiting.png"));
  connectionIcons_[ciActive] = QIcon(Images("conn-active.png"));
  connectionIcons_[ciFinished] = QIcon(Images("conn-finished.png"));

  // Only the interval is set here; SetBlinkTimerEnabled starts and stops the timer.
  timer1_.setInterval(kBlinkPeriodMs);

  auto item = [this](TTrayMenuItem id, const char* caption, bool enabled) {
    QAction* action = popupMenu_.addAction(QString::fromLatin1(caption));
    action->setEnabled(enabled);
    menuItems_[id] = action;
  };
  // kTrayMenu fixes the menu order, and menuItems_ maps each id to its action for MenuItem. An id
  // absent from kTrayMenu makes MenuItem's at() throw std::out_of_range; a repeated id keeps the
  // last action.
  for (const TTrayMenuEntry& entry : kTrayMenu) {
    if (entry.SeparatorBefore) popupMenu_.addSeparator();
    item(entry.Item, entry.Caption, entry.EnabledAtStart);
  }

  // The log lies outside the fixed window: the context menu widens it to show the panel.
  details_ = new QAction(QStringLiteral("&Details"), this);
  details_->setCheckable(true);
  addAction(details_);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  // Toggling Details in the context menu resizes the window through SetDetailsShown.
  QObject::connect(details_, &QAction::toggled, this, [this](bool on) { SetDetailsShown(on); });
}

// Run once after construction, because each further call adds another connection and every handler
// would then run again. The lambdas hold the form by pointer, so it must stay alive while these
// signals can fire.
void TMainWindow::Bind(TfrmMain& form) {
  TfrmMain* f = &form;
  QObject::connect(btnStart_, &QPushButton::clicked, this, [f] { f->btnStartClick(); });
  QObject::connect(button2_, &QPushButton::clicked, this, [f] { f->Button2Click(); });
  QObject::connect(btnHelp_, &QPushButton::clicked, this, [f] { f->btnHelpClick(); });
  QObject::connect(btnExit_, &QPushButton::clicked, this, [f] { f->btnExitClick(); });
  QObject::connect(button1_, &QPushButton::clicked, this, [f] { f->Button1Click(); });
  QObject::connect(&timer1_, &QTimer::timeout, this, [f] { f->Timer1Timer(); });
  QObject::connect(MenuItem(TTrayMenuItem::ShowWindow1), &QAction::triggered, this,
                   [f] { f->ShowWindow1Click(); });
  QObject::connect(MenuItem(TTrayMenuItem::HideWindow1), &QAction::triggered, this,
                   [f] { f->HideWindow1Click(); });
  QObject::connect(MenuItem(TTrayMenuItem::Start1), &QAction::triggered, this,
                   [f] { f->Start1Click(); });
  QObject::connect(MenuItem(TTrayMenuItem::Stop1), &QAction::triggered, this,
                   [f] { f->Stop1Click(); });
  QObject::connect(MenuItem(TTrayMenuItem::Exit1), &QAction::triggered, this,
                   [f] { f->Exit1Click(); });
}

// A direct call that changes the state checks the action, whose toggled signal calls back here
// once; that second call finds the state equal and stops.
void TMainWindow::SetDetailsShown(bool shown) {
  resize(shown ? kPanelLeft + kPanelWidth : kClientWidth, kClientHeight);
  if (details_->isChecked() != shown) details_->setChecked(shown);
}

// A value outside the three cases falls back to image1_.
QLabel* TMainWindow::Picture(TPicture picture) const {
  switch (picture) {
    case TPicture::Image1:
      return image1_;
    case TPicture::Image2:
      return image2_;
    case TPicture::Image3:
      return image3_;
  }
  return image1_;
}

void TMainWindow::SetPictureVisible(TPicture picture, bool visible) {
  Picture(picture)->setVisible(visible);
}

// isHidden reports the widget's own flag, so a picture still counts as visible while the whole
// window is hidden to the tray.
bool TMainWindow::PictureVisible(TPicture picture) const { return !Picture(picture)->isHidden(); }

void TMainWindow::SetStartCaption(std::string_view caption) {
  // The caption is taken as UTF-8 with its explicit length, so no terminator is needed.
  btnStart_->setText(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

void TMainWindow::SetTrayMenuItemEnabled(TTrayMenuItem item, bool enabled) {
  MenuItem(item)->setEnabled(enabled);
}

void TMainWindow::SetBlinkTimerEnabled(bool enabled) {
  if (enabled) {
    timer1_.start();
  } else {
    timer1_.stop();
  }
}

// Parenting to lvLog_ appends the item at the end; column 0 holds the time and icon, column 1 the
// message.
void TMainWindow::AppendLogRow(const TLogRow& row) {
  auto* item = new QTreeWidgetItem(lvLog_);
  item->setText(0, QString::fromStdString(row.Time));
  item->setText(1, QString::fromStdString(row.Message));
  item->setIcon(0, logIcons_[row.Icon]);
}

void TMainWindow::AddConnectionRow(TConnectionKey key) {
  // The row starts empty; SetConnectionRow fills its text and icon.
  rows_[key] = new QTreeWidgetItem(lvConnections_);
}

bool TMainWindow::FindConnectionRow(TConnectionKey key) const { return rows_.count(key) != 0; }

void TMainWindow::SetConnectionRow(TConnectionKey key, const TConnectionRowText& row) {
  const auto found = rows_.find(key);
  if (found == rows_.end()) return;
  // Updates are paused while seven columns and the icon are set, so the list repaints once.
  lvConnections_->setUpdatesEnabled(false);
  QTreeWidgetItem* item = found->second;
  item->setText(0, QString::fromStdString(row.Host));
  // Host is in column 0, and the six Columns entries fill columns 1 to 6.
  for (int i = 0; i < 6; ++i)
    item->setText(i + 1, QString::fromStdString(row.Columns[static_cast<std::size_t>(i)]));
  item->setIcon(0, connectionIcons_[row.Icon]);
  lvConnections_->setUpdatesEnabled(true);
}

void TMainWindow::DeleteConnectionRow(TConnectionKey key) {
  const auto found = rows_.find(key);
  if (found == rows_.end()) return;
  // Deleting a QTreeWidgetItem also removes it from its list; an unknown key is ignored above.
  delete found->second;
  rows_.erase(found);
}

void TMainWindow::ShowMainWindow() {
  // A minimized window is restored first; raise and activateWindow then bring it to the front.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TMainWindow::HideMainWindow() { hide(); }

void TMainWindow::ShowMessage(std::string_view text) {
  // A parentless modal box titled with the application name; it runs a nested event loop until it
  // is dismissed.
  QMessageBox::information(nullptr, QApplication::applicationName(),
                           QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TMainWindow::EndApplication() {
  // ended_ is set first so that closeEvent accepts the closes that follow. QApplication::exit does
  // nothing before exec runs, so RunPelorin checks Ended after FormCreate.
  ended_ = true;
  QApplication::exit(0);
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // The window has no close button; a close from the window manager hides it to the tray
  // like "Hide" would, and Exit ends the program.
  if (ended_) {
    event->accept();
    return;
  }
  // The window stays open; triggering the action runs the controller's hide handler through the
  // connection made in Bind, the same path as the tray menu.
  event->ignore();
  MenuItem(TTrayMenuItem::HideWindow1)->trigger();
}

}  // namespace pelorin
