// A value of the model that requests read on every call and tests change now and
// then: a reader takes no lock and writes nothing that other threads share, so the
// request path of the simulated host scales across threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qvsim {

template <class T>
class ReadMostly {
 public:
  ReadMostly() { current_.store(keep(std::make_unique<T>()), std::memory_order_release); }
  ReadMostly(const ReadMostly&) = delete;
  ReadMostly& operator=(const ReadMostly&) = delete;

  // The value as of the last change; it stays valid while this object lives.
  const T& read() const { return *current_.load(std::memory_order_acquire); }

  // Applies the change to a copy and publishes the copy. Earlier versions are kept
  // (a reader may still hold one), which costs a copy per change: fine for a model
  // that tests set up.
  template <class Change>
  void change(Change&& apply) {
    std::lock_guard lock(mutex_);
    auto next = std::make_unique<T>(read());
    std::forward<Change>(apply)(*next);
    current_.store(keep(std::move(next)), std::memory_order_release);
  }

 private:
  T* keep(std::unique_ptr<T> version) {
    versions_.push_back(std::move(version));
    return versions_.back().get();
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> versions_;
  std::atomic<T*> current_{nullptr};
};

}  // namespace qvsim
