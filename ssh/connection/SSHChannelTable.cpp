/*
 * Owns the channels: Add lists one, and Release moves it from slots_ to released_, which is freed
 * at once when no dispatch runs, or else when the outermost TDispatchScope ends. FreeReleased
 * hands each freed channel to TKvSSHTunnelConnection::Release.
 */
#include "ssh/connection/SSHChannelTable.h"

#include <algorithm>

#include "ssh/QBSSHCommon.h"

namespace pelorin {

TSSHChannelTable::TSSHChannelTable() = default;
TSSHChannelTable::~TSSHChannelTable() {
  // Channels still running SendData outlive the table (see TKvSSHTunnelConnection).
  for (std::unique_ptr<TKvSSHTunnelConnection>& slot : slots_) released_.push_back(std::move(slot));
  slots_.clear();
  dispatchDepth_ = 0;
  FreeReleased();
}

bool TSSHChannelTable::Contains(const TKvSSHTunnelConnection* connection) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [connection](const auto& slot) { return slot.get() == connection; });
}

void TSSHChannelTable::Add(std::unique_ptr<TKvSSHTunnelConnection> connection) {
  if (connection != nullptr) slots_.push_back(std::move(connection));
}

bool TSSHChannelTable::Release(const TKvSSHTunnelConnection& connection) {
  const auto slot = std::find_if(slots_.begin(), slots_.end(), [&connection](const auto& owned) {
    return owned.get() == &connection;
  });
  // A channel that is not listed, including one already released, is left alone and reported as
  // false.
  if (slot == slots_.end()) return false;
  released_.push_back(std::move(*slot));
  slots_.erase(slot);
  if (dispatchDepth_ == 0) FreeReleased();
  return true;
}

void TSSHChannelTable::FreeReleased() {
  // Taken out first: a destructor may release further channels.
  while (!released_.empty()) {
    // The loop repeats until no destructor released another channel during the pass.
    TSlots freed;
    freed.swap(released_);
    for (std::unique_ptr<TKvSSHTunnelConnection>& connection : freed)
      TKvSSHTunnelConnection::Release(std::move(connection));
  }
}

}  // namespace pelorin
