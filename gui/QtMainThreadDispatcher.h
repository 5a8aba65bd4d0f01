#pragma once
// The main-thread dispatcher over Qt's event loop: a worker's wake-up is a call queued to
// an object living on the main thread, which runs the waiting calls there.
#include <QObject>

#include "core/QueuedMainThreadDispatcher.h"

namespace pelorin {

class TQtMainThreadDispatcher final : public TQueuedMainThreadDispatcher {
 public:
  TQtMainThreadDispatcher() = default;  // on the main thread, after the QApplication exists

 protected:
  void Wake() override;

 private:
  QObject context_;  // lives on the main thread; posted wake-ups run there
};

}  // namespace pelorin
