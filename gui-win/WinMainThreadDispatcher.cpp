#include "gui-win/WinMainThreadDispatcher.h"

namespace pelorin {

void TWinMainThreadDispatcher::Wake() {
  // A failed post (the window is gone) leaves the call to the main thread's next
  // RunPendingCalls, which the component's Close and the dispatcher's destruction both run.
  PostMessageA(window_.load(), kWakeMessage, 0, 0);
}

}  // namespace pelorin
