#include "core/Component.h"

#include <algorithm>

namespace pelorin {

TComponent::~TComponent() {
  // Take the list first: observers may unregister while being notified.
  auto observers = std::move(notified_);
  notified_.clear();
  for (TComponent* observer : observers) {
    Unlink(observer->notified_, this);
    observer->Notification(this, opRemove);
  }
}

void TComponent::FreeNotification(TComponent* observer) {
  if (observer == nullptr || observer == this) return;
  if (std::find(notified_.begin(), notified_.end(), observer) == notified_.end())
    notified_.push_back(observer);
  if (std::find(observer->notified_.begin(), observer->notified_.end(), this) ==
      observer->notified_.end())
    observer->notified_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* observer) {
  if (observer == nullptr) return;
  Unlink(notified_, observer);
  Unlink(observer->notified_, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::Unlink(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace pelorin
