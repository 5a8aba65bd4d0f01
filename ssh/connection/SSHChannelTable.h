#pragma once
// The channel table of an SSH component: it owns the tunnel connections (one per channel) in
// creation order. Readers see plain pointers to the listed channels. A closed channel is
// unlisted at once but stays allocated while the engine dispatches a received message, so
// that every handler called during that dispatch may still touch any channel it was given;
// it is freed when the dispatch ends (or at once outside a dispatch). A channel whose own
// SendData or Close is running then is freed when that call returns.
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace pelorin {

class TKvSSHTunnelConnection;

class TSSHChannelTable {
  using TSlots = std::vector<std::unique_ptr<TKvSSHTunnelConnection>>;

 public:
  // Iterates the listed channels as plain pointers.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TKvSSHTunnelConnection*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TKvSSHTunnelConnection*;

    const_iterator() = default;
    explicit const_iterator(TSlots::const_iterator slot) : slot_(slot) {}
    TKvSSHTunnelConnection* operator*() const { return slot_->get(); }
    const_iterator& operator++() {
      ++slot_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++slot_;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    TSlots::const_iterator slot_;
  };

  TSSHChannelTable();
  TSSHChannelTable(const TSSHChannelTable&) = delete;
  TSSHChannelTable& operator=(const TSSHChannelTable&) = delete;
  ~TSSHChannelTable();

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  TKvSSHTunnelConnection* operator[](std::size_t index) const { return slots_[index].get(); }
  TKvSSHTunnelConnection* at(std::size_t index) const { return slots_.at(index).get(); }
  TKvSSHTunnelConnection* front() const { return slots_.front().get(); }
  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }

  bool Contains(const TKvSSHTunnelConnection* connection) const;
  // The first listed channel that satisfies `match`, or null.
  template <typename Match>
  TKvSSHTunnelConnection* FindIf(Match match) const {
    for (TKvSSHTunnelConnection* connection : *this)
      if (match(*connection)) return connection;
    return nullptr;
  }
  // Calls `visit` for each channel listed now that is still listed when its turn comes: the
  // calls may close, release or add channels.
  template <typename Visit>
  void ForEachListed(Visit visit) const {
    const std::vector<TKvSSHTunnelConnection*> snapshot(begin(), end());
    for (TKvSSHTunnelConnection* connection : snapshot)
      if (Contains(connection)) visit(*connection);
  }

  void Add(std::unique_ptr<TKvSSHTunnelConnection> connection);
  // Unlists `connection` and frees it: at once outside a dispatch, else when the dispatch
  // ends. False when it is not listed.
  bool Release(const TKvSSHTunnelConnection& connection);

  // Lives for the engine's dispatch of one received message: the channels released meanwhile
  // are freed when the outermost scope ends. Taken and ended under the engine lock.
  class TDispatchScope {
   public:
    explicit TDispatchScope(TSSHChannelTable& table) : table_(table) { ++table_.dispatchDepth_; }
    TDispatchScope(const TDispatchScope&) = delete;
    TDispatchScope& operator=(const TDispatchScope&) = delete;
    ~TDispatchScope() {
      if (--table_.dispatchDepth_ == 0) table_.FreeReleased();
    }

   private:
    TSSHChannelTable& table_;
  };

 private:
  void FreeReleased();

  TSlots slots_;
  TSlots released_;  // unlisted, freed when no dispatch runs
  int dispatchDepth_ = 0;
};

}  // namespace pelorin
