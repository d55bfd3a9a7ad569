// A request of the standard sequence whose record is followed by an array of
// entries in one zeroed heap buffer sized for the room offered; the head offers the
// record alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/heap_array.h"
#include "qvdev.h"
#include "t20_interface/request.h"

namespace qvdev {

template <uint32_t Number, typename Entry>
class ListRequest : public Operation {
  using Record = typename RecordOf<Number>::type;
  static_assert(std::is_trivially_copyable_v<Entry> && alignof(Entry) <= alignof(Record));
  static_assert(sizeof(Record) % alignof(Entry) == 0);

 public:
  // `room` entries: the size is computed in size_t, which no u32 room can wrap.
  ListRequest(const char *trace_name, RecordVersion version, int handle, uint32_t room, const RequestForm &form = {})
      : Operation(trace_name, version, handle, offeringRecord(form)),
        room_(room),
        size_(sizeof(Record) + size_t{room} * sizeof(Entry)),
        buffer_(uninitialisedBytes(size_)) {}

  // The sequence with the room and the entries' address in the record's `count` and
  // `entries`, then the operation's own body fields (`body(record)`);
  // QVDEV_ERROR_MALLOC when the buffer could not be had, with nothing sent.
  template <typename Body = request_detail::NoBody>
  int send(Body &&body = {}) {
    if (!buffer_) return QVDEV_ERROR_MALLOC;
    using BodyType = std::remove_reference_t<Body>;
    struct Context {
      BodyType *body;
      uint32_t room;
      uint64_t entries;
    } context{&body, room_, reinterpret_cast<uintptr_t>(buffer_.get() + sizeof(Record))};
    auto thunk = [](void *target, void *opaque) {
      auto *c = static_cast<Context *>(opaque);
      Record &r = *static_cast<Record *>(target);
      r.count = c->room;
      r.entries = c->entries;
      (*c->body)(r);
    };
    outcome_ = request_detail::run(call(Number, false), buffer_.get(), size_, thunk, &context);
    return outcome_.code;
  }

  const Record &record() const { return *reinterpret_cast<const Record *>(buffer_.get()); }
  // Entry i of the room offered.
  const Entry &entry(size_t i) const { return reinterpret_cast<const Entry *>(buffer_.get() + sizeof(Record))[i]; }
  uint32_t room() const { return room_; }

 private:
  static RequestForm offeringRecord(RequestForm form) {
    form.offered = sizeof(Record);
    return form;
  }

  uint32_t room_;
  size_t size_;
  HeapArray<uint8_t> buffer_;
  RequestOutcome outcome_;
};

}  // namespace qvdev
