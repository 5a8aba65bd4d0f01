/*
 * A test double for IMainView that stores the effect of each call in public fields. A test drives
 * the controller and then inspects pictures, caption, menu items, timer, log rows and messages
 * directly. Connection rows are kept twice: a map keyed by connection for lookup and update, and
 * rowOrder for insertion order. rowsEverAdded counts every add, including rows later deleted.
 */
#pragma once
// A view that records what the controller shows: pictures, captions, menu enabling,
// timer, log rows and connection rows (in insertion order), window visibility, messages.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/MainView.h"

namespace pelorin::testing {

class RecordingView final : public IMainView {
 public:
  // The view starts with all three pictures visible, Start1 enabled and Stop1 disabled.
  // PictureVisible and TopPicture rely on all three keys being present.
  std::map<TPicture, bool> pictures{
      {TPicture::Image1, true}, {TPicture::Image2, true}, {TPicture::Image3, true}};
  std::string startCaption = "Start";
  std::map<TTrayMenuItem, bool> menu{{TTrayMenuItem::Start1, true}, {TTrayMenuItem::Stop1, false}};
  bool timerEnabled = false;
  std::vector<TLogRow> log;
  std::map<TConnectionKey, TConnectionRowText> connections;
  std::vector<TConnectionKey> rowOrder;
  int rowsEverAdded = 0;
  bool windowVisible = true;
  std::vector<std::string> messages;
  bool ended = false;

  void SetPictureVisible(TPicture picture, bool visible) override { pictures[picture] = visible; }
  bool PictureVisible(TPicture picture) const override { return pictures.at(picture); }
  void SetStartCaption(std::string_view caption) override { startCaption = caption; }
  void SetTrayMenuItemEnabled(TTrayMenuItem item, bool enabled) override { menu[item] = enabled; }
  void SetBlinkTimerEnabled(bool enabled) override { timerEnabled = enabled; }
  void AppendLogRow(const TLogRow& row) override { log.push_back(row); }
  void AddConnectionRow(TConnectionKey key) override {
    connections[key] = {};
    // Adding a key that already has a row resets its text to empty and appends the key to rowOrder
    // a second time.
    rowOrder.push_back(key);
    ++rowsEverAdded;
  }
  bool FindConnectionRow(TConnectionKey key) const override { return connections.count(key) != 0; }
  void SetConnectionRow(TConnectionKey key, const TConnectionRowText& row) override {
    // at() throws std::out_of_range for a key never added, so updating an unbound row raises an
    // error instead of creating the row.
    connections.at(key) = row;
  }
  void DeleteConnectionRow(TConnectionKey key) override {
    connections.erase(key);
    // The erase-remove pair takes every occurrence of the key out of rowOrder, including
    // duplicates from repeated adds.
    rowOrder.erase(std::remove(rowOrder.begin(), rowOrder.end(), key), rowOrder.end());
  }
  void ShowMainWindow() override { windowVisible = true; }
  void HideMainWindow() override { windowVisible = false; }
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  void EndApplication() override { ended = true; }

  // Which picture the user sees: the first visible one of Image1, Image2, Image3
  // (Image1 lies on top).
  std::string TopPicture() const {
    // With all three pictures visible the result is Image1. Hiding only Image1 gives Image2, and
    // hiding all three gives "none".
    if (pictures.at(TPicture::Image1)) return "Image1";
    if (pictures.at(TPicture::Image2)) return "Image2";
    if (pictures.at(TPicture::Image3)) return "Image3";
    return "none";
  }
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> out;
    for (const auto& row : log) out.push_back(row.Message);
    return out;
  }
};

}  // namespace pelorin::testing
