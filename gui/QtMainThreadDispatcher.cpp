/*
 * Wakes the queued dispatcher by posting RunPendingCalls onto the main thread.
 */
#include "gui/QtMainThreadDispatcher.h"

#include <QMetaObject>

namespace pelorin {

void TQtMainThreadDispatcher::Wake() {
  QMetaObject::invokeMethod(
      &context_, [this] { RunPendingCalls(); }, Qt::QueuedConnection);
}

}  // namespace pelorin
