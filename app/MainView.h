#pragma once
// What the window controller needs of its window: pictures, buttons, the tray menu's
// Start/Stop items, the blink timer, the event log and connection table, window
// visibility, a message box and ending the application. The Qt window implements it;
// tests use a recording view.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

enum class TPicture { Image1, Image2, Image3 };

enum class TTrayMenuItem { ShowWindow1, HideWindow1, Help1, Start1, Stop1, Exit1 };

// Small icons of the event log.
enum TLogIcon { liInformation = 0, liError = 1 };

// Small icons of the connection table.
enum TConnectionIcon { ciWaiting = 0, ciActive = 1, ciFinished = 2 };

struct TLogRow {
  std::string Time;     // local time of day, the caption column
  std::string Message;  // the "Event" column
  TLogIcon Icon = liInformation;
};

// One connection-table row: the caption ("Host") and the six further columns.
struct TConnectionRowText {
  std::string Host;
  std::array<std::string, 6> Columns;  // four counters, socket state, channel state
  TConnectionIcon Icon = ciWaiting;
};

// A connection row's key: the forwarded connection it is bound to.
using TConnectionKey = const void*;

class IMainView {
 public:
  virtual ~IMainView() = default;

  virtual void SetPictureVisible(TPicture picture, bool visible) = 0;
  virtual bool PictureVisible(TPicture picture) const = 0;
  virtual void SetStartCaption(std::string_view caption) = 0;
  virtual void SetTrayMenuItemEnabled(TTrayMenuItem item, bool enabled) = 0;
  virtual void SetBlinkTimerEnabled(bool enabled) = 0;  // 500 ms period

  virtual void AppendLogRow(const TLogRow& row) = 0;
  // Connection table: an empty row bound to `key`; the row bound to `key` (searching
  // every row); rewrite a row with repainting suspended; delete a row.
  virtual void AddConnectionRow(TConnectionKey key) = 0;
  virtual bool FindConnectionRow(TConnectionKey key) const = 0;
  virtual void SetConnectionRow(TConnectionKey key, const TConnectionRowText& row) = 0;
  virtual void DeleteConnectionRow(TConnectionKey key) = 0;

  virtual void ShowMainWindow() = 0;
  virtual void HideMainWindow() = 0;
  virtual void ShowMessage(std::string_view text) = 0;  // modal
  virtual void EndApplication() = 0;                    // ends the message loop
};

}  // namespace pelorin
