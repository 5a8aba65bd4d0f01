#pragma once
// The application's own hidden top-level window, titled with the application title (the
// window another copy's single-instance search finds). It answers the main-thread
// dispatcher's wake-ups and, through the title registry, holds the title's named mutex.
#include <windows.h>

#include "app/ApplicationTitle.h"
#include "gui-win/WinMainThreadDispatcher.h"

namespace pelorin {

class TWinApplicationWindow final : public IApplicationTitle {
 public:
  TWinApplicationWindow(HINSTANCE instance, TWinMainThreadDispatcher& dispatcher);
  ~TWinApplicationWindow() override;
  TWinApplicationWindow(const TWinApplicationWindow&) = delete;
  TWinApplicationWindow& operator=(const TWinApplicationWindow&) = delete;

  HWND Handle() const { return window_; }

  // IApplicationTitle: the registry's title, shown as the hidden window's text.
  std::string Title() const override { return registry_.Title(); }
  void SetTitle(std::string_view title) override;
  bool FindWindow(std::string_view title) override { return registry_.FindWindow(title); }
  std::uintptr_t InstanceHandle() const override {
    return reinterpret_cast<std::uintptr_t>(instance_);
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HINSTANCE instance_;
  TWinMainThreadDispatcher& dispatcher_;
  TApplicationTitleRegistry registry_;
  HWND window_ = nullptr;
};

}  // namespace pelorin
