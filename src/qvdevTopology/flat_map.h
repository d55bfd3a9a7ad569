// A small open-addressing hash map for the name tables and the address index: one
// array of slots, linear probing, no node per entry, no erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace qvdev {

// Key must be equality-comparable; Hash maps it to a well-mixed 64-bit value.
template <typename Key, typename Value, typename Hash>
class FlatMap {
 public:
  // The value of key, or null.
  const Value *find(const Key &key) const {
    if (slots_.empty()) return nullptr;
    for (size_t at = Hash{}(key)&mask_;; at = (at + 1) & mask_) {
      const Slot &slot = slots_[at];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }
  Value *find(const Key &key) { return const_cast<Value *>(std::as_const(*this).find(key)); }

  // Inserts unless the key is present (first one wins); the value in the map, and
  // whether this call put it there. Throws std::bad_alloc when it cannot grow.
  std::pair<Value *, bool> try_emplace(const Key &key, Value value) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    for (size_t at = Hash{}(key)&mask_;; at = (at + 1) & mask_) {
      Slot &slot = slots_[at];
      if (!slot.used) {
        slot = Slot{key, std::move(value), true};
        ++size_;
        return {&slot.value, true};
      }
      if (slot.key == key) return {&slot.value, false};
    }
  }

  size_t size() const { return size_; }

  void reserve(size_t entries) {
    while (entries * 4 > slots_.size() * 3) grow();
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    bool used = false;
  };

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (Slot &slot : old) {
      if (slot.used) try_emplace(slot.key, std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

// A 64-bit mix (the finaliser of MurmurHash3): the keys here are packed ids whose
// low bits alone would cluster.
constexpr uint64_t mixBits(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

struct MixHash {
  size_t operator()(uint64_t key) const { return static_cast<size_t>(mixBits(key)); }
};

}  // namespace qvdev
