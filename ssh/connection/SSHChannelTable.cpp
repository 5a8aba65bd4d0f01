#include "ssh/connection/SSHChannelTable.h"

#include <algorithm>

#include "ssh/QBSSHCommon.h"

namespace pelorin {

TSSHChannelTable::TSSHChannelTable() = default;
TSSHChannelTable::~TSSHChannelTable() = default;

bool TSSHChannelTable::Contains(const TKvSSHTunnelConnection* connection) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [connection](const auto& slot) { return slot.get() == connection; });
}

void TSSHChannelTable::Add(std::unique_ptr<TKvSSHTunnelConnection> connection) {
  if (connection != nullptr) slots_.push_back(std::move(connection));
}

std::unique_ptr<TKvSSHTunnelConnection> TSSHChannelTable::Extract(
    const TKvSSHTunnelConnection& connection) {
  const auto slot = std::find_if(slots_.begin(), slots_.end(), [&connection](const auto& owned) {
    return owned.get() == &connection;
  });
  if (slot == slots_.end()) return nullptr;
  std::unique_ptr<TKvSSHTunnelConnection> owned = std::move(*slot);
  slots_.erase(slot);
  return owned;
}

}  // namespace pelorin
