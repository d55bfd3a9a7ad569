// The data a layer keeps for each handle, under the layer's one lock: set a field,
// read one (a handle never set reads as default data), or change the data in place;
// and what a layer forgets of a handle whose instance left its card.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvsim {

// Drops a handle's entries from maps keyed by the handle, or by a pair or tuple that
// begins with it.
template <class... Maps>
void forget_handle(std::uint16_t handle, Maps&... maps) {
  const auto forget_in = [handle](auto& map) {
    if constexpr (std::is_integral_v<typename std::remove_reference_t<decltype(map)>::key_type>) {
      map.erase(handle);
    } else {
      std::erase_if(map, [handle](const auto& entry) { return std::get<0>(entry.first) == handle; });
    }
  };
  (forget_in(maps), ...);
}

// The handles that left, for a layer whose lock is held while instances join and leave
// its cards (the partition and sPXU layers): its forget may run under that very lock,
// or under the other way's, so it only notes the handle here, under a lock that nests
// nothing, and the layer forgets the noted handles each time it takes its own lock,
// before it reads or writes anything.
class LeftHandles {
 public:
  void note(std::uint16_t handle) {
    std::lock_guard lock(mutex_);
    left_.push_back(handle);
  }
  std::vector<std::uint16_t> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(left_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint16_t> left_;
};

// The entry of a handle, or else of the device it belongs to (its low byte), or null.
template <class Data>
const Data* handle_or_device(const std::map<std::uint16_t, Data>& handles, std::uint16_t handle) {
  if (auto found = handles.find(handle); found != handles.end()) return &found->second;
  if (auto found = handles.find(handle & 0xFF); found != handles.end()) return &found->second;
  return nullptr;
}

template <class Data>
struct HandleStore {
  // Runs `change` on the handle's data, made on first use, under the lock; returns
  // what it returns.
  template <class Change>
  decltype(auto) with(std::uint16_t handle, Change&& change) {
    std::lock_guard lock(mutex);
    return std::forward<Change>(change)(handles[handle]);
  }

  // Sets the handle's data whole, or one field of it.
  void set(std::uint16_t handle, Data data) {
    std::lock_guard lock(mutex);
    handles[handle] = std::move(data);
  }
  template <class Field, class Value>
  void set(std::uint16_t handle, Field Data::*field, Value&& value) {
    std::lock_guard lock(mutex);
    handles[handle].*field = std::forward<Value>(value);
  }

  // A copy of the handle's data, or of one field of it; default data for a handle
  // never set.
  Data find_or_default(std::uint16_t handle) const {
    std::lock_guard lock(mutex);
    auto found = handles.find(handle);
    return found == handles.end() ? Data{} : found->second;
  }
  template <class Field>
  Field get(std::uint16_t handle, Field Data::*field) const {
    std::lock_guard lock(mutex);
    auto found = handles.find(handle);
    return found == handles.end() ? Data{}.*field : found->second.*field;
  }

  // The handle's data, or else its device's, or null; with the lock held.
  const Data* find_for(std::uint16_t handle) const { return handle_or_device(handles, handle); }

  // The handle's data gone (its instance left the card): it reads as never set.
  void forget(std::uint16_t handle) {
    std::lock_guard lock(mutex);
    handles.erase(handle);
  }

  // Guards `handles` and whatever else of the layer its state keeps beside them.
  mutable std::mutex mutex;
  std::map<std::uint16_t, Data> handles;
};

}  // namespace qvsim
