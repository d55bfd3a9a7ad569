// The data a layer keeps for each handle, under the layer's one lock: set a field,
// read one (a handle never set reads as default data), or change the data in place.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace qvsim {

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

  // Guards `handles` and whatever else of the layer its state keeps beside them.
  mutable std::mutex mutex;
  std::map<std::uint16_t, Data> handles;
};

}  // namespace qvsim
