#pragma once
// The main-thread dispatcher over the Win32 message loop: a worker's wake-up is a message
// posted to a window of the main thread, whose procedure runs the waiting calls
// (RunPendingCalls); so does a main thread that blocks outside the loop, as the forwarding
// component's Close does.
#include <windows.h>

#include <atomic>

#include "core/QueuedMainThreadDispatcher.h"

namespace pelorin {

class TWinMainThreadDispatcher final : public TQueuedMainThreadDispatcher {
 public:
  // The message posted to the window when calls are waiting.
  static constexpr UINT kWakeMessage = WM_APP + 1;

  TWinMainThreadDispatcher() = default;  // on the main thread

  // The window whose procedure answers kWakeMessage with RunPendingCalls.
  void SetWindow(HWND window) { window_ = window; }

 protected:
  void Wake() override;

 private:
  std::atomic<HWND> window_ = nullptr;  // set on the main thread, read by waking workers
};

}  // namespace pelorin
