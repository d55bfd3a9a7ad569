// The driver side of the events of the simulated cards: QUOR_CTRL_DEVICE_EVENT and
// QUOR_INJECT_EVENT_ERROR.
//
// A register request names an eventfd of the caller for an event type of a driver
// handle. Like a driver, which holds the eventfd object, the model keeps a duplicate
// of the caller's eventfd (only of a real eventfd) and signals through it until the
// release request, so a signal never lands on a number the caller has reused. A
// second registration of the same type on a handle is answered with
// `already_registered` 1. An injected error queues one event on every registration
// of the handle and signals it; a wait takes the oldest event queued for its
// registration (EAGAIN when there is none). A forked child's copy holds none of its
// parent's registrations: at the fork it closes their eventfds, and its first use
// drops them with their queued events, so nothing the child asks reaches the parent.
//
//   qvsim::EventModel& events = host.layer<qvsim::EventModel>();
//   events.raise(0, 3, 0x1F);                    // three events, one write of 3
//   events.raise_later(0, std::chrono::milliseconds(20), 1, 0x2A);
//   events.fail_op(qvsim::kEventWait, qvsim::Result::fail(EACCES));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kDeviceEvent = request_number(Dir::both, 64, 'Z', 85);
inline constexpr std::uint32_t kInjectEventError = request_number(Dir::write, 24, 'Z', 87);
static_assert(kDeviceEvent == 0xC0405A55 && kInjectEventError == 0x40185A57);

// Offsets of the event record.
inline constexpr std::size_t kEventOp = 16;
inline constexpr std::size_t kEventFd = 20;
inline constexpr std::size_t kEventType = 24;
inline constexpr std::size_t kEventWaitFlag = 36;
inline constexpr std::size_t kEventAlreadyRegistered = 44;
inline constexpr std::size_t kEventReplyAddress = 56;
inline constexpr std::size_t kEventReplySize = 16;

// The operations of QUOR_CTRL_DEVICE_EVENT.
inline constexpr std::uint32_t kEventRegister = 1;
inline constexpr std::uint32_t kEventWait = 2;
inline constexpr std::uint32_t kEventUnregister = 3;
inline constexpr std::uint32_t kEventRelease = 4;

struct EventRegistration {
  std::uint16_t handle = 0;
  int event_fd = -1;
  std::uint32_t type = 0;
};

struct EventState;
struct LaterRaises;

class EventModel : public Layer {
 public:
  explicit EventModel(Host& host);
  ~EventModel() override;

  // An event for a registration, as if the driver had queued it; its eventfd is
  // signalled when it is registered. Queued whether or not the registration exists.
  EventModel& queue(std::uint16_t handle, int event_fd, std::uint64_t first, std::uint64_t second);
  // n events on every registration of the handle, signalled with one write of n.
  EventModel& raise(std::uint16_t handle, std::uint64_t n, std::uint64_t first, std::uint64_t second = 0);
  // The same from another thread after a delay; the model waits for it when it goes.
  EventModel& raise_later(std::uint16_t handle, std::chrono::milliseconds delay, std::uint64_t n, std::uint64_t first,
                          std::uint64_t second = 0);
  // Signals every registration of the handle with n and queues nothing.
  EventModel& signal_only(std::uint16_t handle, std::uint64_t n);
  // Each later register request queues n events and signals them before it replies.
  EventModel& signal_on_register(std::uint64_t n);
  // The same for the registrations of one handle only, with an event of its own: an
  // error that the card reports to each program that registers for its events.
  EventModel& standing(std::uint16_t handle, std::uint64_t first, std::uint64_t second = 0);
  // The next `times` requests of one operation get this result instead of an answer.
  EventModel& fail_op(std::uint32_t op, Result result, std::uint32_t times = 1);

  std::vector<EventRegistration> registrations() const;
  // Values of QUOR_INJECT_EVENT_ERROR, oldest first.
  std::vector<std::uint64_t> injected(std::uint16_t handle) const;
  // Events still queued for a registration.
  std::size_t queued(std::uint16_t handle, int event_fd) const;
  // Duplicates of eventfds the model holds: registered, or unregistered and not
  // yet released.
  std::size_t held_eventfds() const;

 private:
  std::shared_ptr<EventState> state_;
  std::shared_ptr<LaterRaises> later_;
};

}  // namespace qvsim
