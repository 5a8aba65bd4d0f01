#pragma once
// The main form's layout, the same on every desktop: the fixed client area that the three
// stacked pictures fill, the log and connection panel to its right (seen when the window is
// widened), the columns of the panel's two tables, the tray menu and the blink period. The Qt
// and the Win32 window both build themselves from it.
#include <array>

#include "app/MainView.h"

namespace pelorin::layout {

inline constexpr int kClientWidth = 274;
inline constexpr int kClientHeight = 295;
// The pictures are drawn unscaled from the top-left corner, clipped to this area.
inline constexpr int kPictureWidth = 273;
inline constexpr int kPictureHeight = 297;
inline constexpr int kPanelLeft = 361;
inline constexpr int kPanelWidth = 600;
// The panel: the connection table on top, a bar, the event log at the bottom.
inline constexpr int kLogHeight = 148;
inline constexpr int kSplitterHeight = 3;
inline constexpr int kBlinkPeriodMs = 500;

struct TColumn {
  const char* Caption;
  int Width;
};

inline constexpr std::array<TColumn, 7> kConnectionColumns{{
    {"Host", 100},
    {"Incoming (socket)", 85},
    {"Outgoing (socket)", 85},
    {"Incoming (channel)", 85},
    {"Outgoing (channel)", 85},
    {"Socket state", 70},
    {"Channel state", 70},
}};

inline constexpr std::array<TColumn, 2> kLogColumns{{{"Time", 100}, {"Event", 480}}};

// The tray menu from top to bottom.
struct TTrayMenuEntry {
  TTrayMenuItem Item;
  const char* Caption;
  bool EnabledAtStart;
  bool SeparatorBefore;
};

inline constexpr std::array<TTrayMenuEntry, 6> kTrayMenu{{
    {TTrayMenuItem::ShowWindow1, "&Show Window", true, false},
    {TTrayMenuItem::HideWindow1, "Hi&de Window", true, false},
    {TTrayMenuItem::Help1, "&Help", false, true},
    {TTrayMenuItem::Start1, "&Start", true, false},
    {TTrayMenuItem::Stop1, "S&top", false, false},
    {TTrayMenuItem::Exit1, "E&xit", true, true},
}};

}  // namespace pelorin::layout
