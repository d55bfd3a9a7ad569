// The one dispatch mechanism behind every exported query and control function:
// the checks of initialisation, pointers, handle and record version, the call of
// one backend operation, and the last-error store, with each export a row.
//
// A row names the export and its departures from the standard steps, named by what
// they do; the slot of the same name in the slot list (t20_interface/backend_slots.h)
// gives the arguments:
//
//   QVDEV_DISPATCH(qvdevGetCardSN, none)
//   QVDEV_DISPATCH(qvdevGetProcessInfo, pointers(2, 1) | version_in_arg(2) | version_before_handle)
//   QVDEV_DISPATCH_TO(qvdevGetMaxPCIInfo, qvdevInternalGetPCIInfo, none)   // a slot of another name
//   QVDEV_ALIAS(qvdevInternalSetEccMode, qvdevSetEccMode, (qvdevEccMode_t *, int))
//   QVDEV_CHECKED(qvdevGetCardPartNumber, (qvdevCardPartNumber_t *, int), none, copyPartNumber)
//
// Argument positions count from 1. Unless a row says otherwise,
// every pointer argument is tested in argument order, the version word is the
// first u32 of the first tested pointer, and the device handle is the last plain
// int argument.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/last_error.h"
#include "common/state.h"
#include "qvdev.h"
#include "slot_signatures.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {

namespace dispatch {

// Where the pointer and version steps sit relative to the handle steps.
enum class Order : uint8_t { Standard, VersionBeforeHandle, HandleFirst };

// Which failures go into the calling thread's last-error cell.
enum class Store : uint8_t {
  All,
  Nothing,
  VersionRefusal,           // only the refused record version (QVDEV_ERROR_UNSUPPORTED_API_VERSION)
  VersionRefusalAndResult,  // the refused record version and the operation's result
};

constexpr int kMaxArgs = 8;
constexpr int8_t kAuto = -1;

// A row's departures. Fields left at their defaults mean "as the standard steps".
struct Departures {
  int8_t pointers[kMaxArgs] = {};
  int8_t pointer_count = kAuto;  // kAuto: every pointer argument
  int8_t version = kAuto;        // 1-based argument; 0: no version check; kAuto: first tested pointer
  int8_t handle = kAuto;         // 1-based argument; 0: no handle step; kAuto: the last int argument
  Order order = Order::Standard;
  Store store = Store::All;
  bool low_byte = false;
  bool version_value = false;  // the version is the int argument itself, not a record's word
  bool no_handle_check = false;
};

// Departures combine with |; a word on the right overrides the same field on the left.
constexpr Departures operator|(Departures left, const Departures &right) {
  if (right.pointer_count != kAuto) {
    for (int i = 0; i < kMaxArgs; ++i) left.pointers[i] = right.pointers[i];
    left.pointer_count = right.pointer_count;
  }
  if (right.version != kAuto) left.version = right.version;
  if (right.handle != kAuto) left.handle = right.handle;
  if (right.order != Order::Standard) left.order = right.order;
  if (right.store != Store::All) left.store = right.store;
  if (right.low_byte) left.low_byte = true;
  if (right.version_value) left.version_value = true;
  if (right.no_handle_check) left.no_handle_check = true;
  return left;
}

// The departures, named by what they do.
namespace words {

inline constexpr Departures none{};
inline constexpr Departures no_version_check{.version = 0};
inline constexpr Departures version_before_handle{.order = Order::VersionBeforeHandle};
inline constexpr Departures handle_first{.order = Order::HandleFirst};
inline constexpr Departures no_pointer_check{.pointer_count = 0};
inline constexpr Departures no_last_error_store{.store = Store::Nothing};
// Only a refused record version reaches the last error.
inline constexpr Departures stores_only_version_refusal{.store = Store::VersionRefusal};
// A refused record version and the operation's result reach the last error.
inline constexpr Departures stores_version_refusal_and_result{.store = Store::VersionRefusalAndResult};
// The handle is used through its low byte only: no negative test, no instance
// lookup, the operation runs on the object of the owning device.
inline constexpr Departures low_byte{.low_byte = true};
// The handle is not tested: no range test, no rediscovery; a handle that names no
// backend object gives QVDEV_ERROR_INVALID_DEVICE_ID.
inline constexpr Departures no_handle_check{.no_handle_check = true};

constexpr Departures version_in_arg(int arg) {
  Departures wanted;
  wanted.version = static_cast<int8_t>(arg);
  return wanted;
}

// The operation takes no device handle of the caller's: no handle step.
inline constexpr Departures no_handle_step{.handle = 0};

// The version is a plain int argument rather than the word of a record.
constexpr Departures version_in_int_arg(int arg) {
  Departures wanted;
  wanted.version = static_cast<int8_t>(arg);
  wanted.version_value = true;
  return wanted;
}

constexpr Departures handle_in_arg(int arg) {
  Departures wanted;
  wanted.handle = static_cast<int8_t>(arg);
  return wanted;
}

template <typename... Positions>
constexpr Departures pointers(Positions... positions) {
  static_assert(sizeof...(Positions) > 0 && sizeof...(Positions) <= kMaxArgs);
  Departures wanted;
  int8_t list[] = {static_cast<int8_t>(positions)...};
  for (size_t i = 0; i < sizeof...(Positions); ++i) wanted.pointers[i] = list[i];
  wanted.pointer_count = static_cast<int8_t>(sizeof...(Positions));
  return wanted;
}

}  // namespace words

// Departures resolved against an export's argument types: 0-based positions.
struct Plan {
  int8_t pointers[kMaxArgs] = {};
  int8_t pointer_count = 0;
  int8_t version = -1;  // -1: no version check
  int8_t handle = -1;   // -1: no handle step
  Order order = Order::Standard;
  Store store = Store::All;
  bool low_byte = false;
  bool version_value = false;
  bool no_handle_check = false;
};

template <typename... Args>
constexpr Plan resolve(const Departures &wanted) {
  constexpr bool is_pointer[] = {std::is_pointer_v<Args>...};
  constexpr bool is_int[] = {std::is_same_v<Args, int>...};
  constexpr int count = sizeof...(Args);
  Plan plan;
  plan.order = wanted.order;
  plan.store = wanted.store;
  plan.low_byte = wanted.low_byte;
  plan.version_value = wanted.version_value;
  plan.no_handle_check = wanted.no_handle_check;
  if (wanted.pointer_count == kAuto) {
    for (int i = 0; i < count; ++i)
      if (is_pointer[i]) plan.pointers[plan.pointer_count++] = static_cast<int8_t>(i);
  } else {
    for (int i = 0; i < wanted.pointer_count; ++i) plan.pointers[i] = static_cast<int8_t>(wanted.pointers[i] - 1);
    plan.pointer_count = wanted.pointer_count;
  }
  if (wanted.version == kAuto) {
    int first = count;
    for (int i = 0; i < plan.pointer_count; ++i)
      if (plan.pointers[i] < first) first = plan.pointers[i];
    plan.version = first < count ? static_cast<int8_t>(first) : int8_t{-1};
  } else {
    plan.version = static_cast<int8_t>(wanted.version - 1);
  }
  if (wanted.handle == kAuto) {
    for (int i = 0; i < count; ++i)
      if (is_int[i]) plan.handle = static_cast<int8_t>(i);
  } else if (wanted.handle == 0) {
    plan.handle = -1;
  } else {
    plan.handle = static_cast<int8_t>(wanted.handle - 1);
  }
  return plan;
}

// A version word is a u32: the record must be untyped or at least that large.
template <typename T>
constexpr bool holdsVersionWord() {
  if constexpr (!std::is_pointer_v<T>) {
    return false;
  } else {
    using Record = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_void_v<Record>) {
      return true;
    } else if constexpr (std::is_function_v<Record>) {
      return false;
    } else {
      return sizeof(Record) >= sizeof(uint32_t);
    }
  }
}

// Compile-time proof that a plan fits its argument types, so no row can test a
// non-pointer, read a version through an untested pointer or read past a record.
template <typename... Args>
constexpr bool wellFormed(const Plan &plan) {
  constexpr bool is_pointer[] = {std::is_pointer_v<Args>...};
  constexpr bool is_int[] = {std::is_same_v<Args, int>...};
  constexpr bool has_version_word[] = {holdsVersionWord<Args>()...};
  constexpr int count = sizeof...(Args);
  if (plan.handle >= count || (plan.handle >= 0 && !is_int[plan.handle])) return false;
  bool version_tested = plan.version < 0;
  for (int i = 0; i < plan.pointer_count; ++i) {
    int at = plan.pointers[i];
    if (at < 0 || at >= count || !is_pointer[at]) return false;
    if (at == plan.version) version_tested = true;
  }
  if (plan.version_value) return plan.version >= 0 && plan.version < count && is_int[plan.version];
  if (plan.version >= 0 && (plan.version >= count || !has_version_word[plan.version])) return false;
  return version_tested;
}

enum class Step : uint8_t { Init, Pointer, Handle, Version, Operation };

constexpr bool stores(Store store, Step step) {
  switch (store) {
    case Store::All: return true;
    case Store::Nothing: return false;
    case Store::VersionRefusal: return step == Step::Version;
    case Store::VersionRefusalAndResult: return step == Step::Version || step == Step::Operation;
  }
  return true;
}

template <Store S>
inline int leave(Step step, int code) {
  if (code != QVDEV_SUCCESS && stores(S, step)) storeLastError(code);
  return code;
}

inline int checkHandle(int dev) { return checkDeviceHandle(dev); }

inline int checkLowByte(int dev) {
  return deviceOf(dev) < g_user_card_count.load(std::memory_order_acquire) ? QVDEV_SUCCESS
                                                                           : QVDEV_ERROR_INVALID_DEVICE_ID;
}

inline bool versionSupported(const void *record) {
  uint32_t version;
  std::memcpy(&version, record, sizeof(version));
  return version >= 1 && version <= 6;
}

template <Plan P, typename Tuple, size_t... K>
bool anyNull(const Tuple &args, std::index_sequence<K...>) {
  return ((std::get<P.pointers[K]>(args) == nullptr) || ...);
}

// Runs the checks of plan P and then body, inside a read section, never letting an
// exception out. Body is invocable as body(cardFixedInfo &, args...), or as
// body(args...) when it needs no backend object.
template <Plan P, typename Body, typename... Args>
int guarded(Body body, Args... args) noexcept {
  static_assert(sizeof...(Args) <= kMaxArgs);
  constexpr Store S = P.store;
  try {
    ReadSection section;
    if (g_init_flag.load(std::memory_order_acquire) == 0) return leave<S>(Step::Init, QVDEV_ERROR_UNINITIALIZED);

    const std::tuple<Args...> all(args...);
    auto handle_step = [&all]() -> int {
      if constexpr (P.handle < 0 || P.no_handle_check) {
        return QVDEV_SUCCESS;
      } else {
        const int dev = std::get<P.handle>(all);
        return P.low_byte ? checkLowByte(dev) : checkHandle(dev);
      }
    };
    auto pointer_step = [&all] {
      return anyNull<P>(all, std::make_index_sequence<P.pointer_count>{}) ? QVDEV_ERROR_INVALID_ARGUMENT
                                                                          : QVDEV_SUCCESS;
    };
    auto version_step = [&all] {
      if constexpr (P.version < 0) {
        return QVDEV_SUCCESS;
      } else if constexpr (P.version_value) {
        const int version = std::get<P.version>(all);
        return version >= 1 && version <= 6 ? QVDEV_SUCCESS : QVDEV_ERROR_UNSUPPORTED_API_VERSION;
      } else {
        return versionSupported(std::get<P.version>(all)) ? QVDEV_SUCCESS : QVDEV_ERROR_UNSUPPORTED_API_VERSION;
      }
    };

    if constexpr (P.order == Order::HandleFirst) {
      if (int code = handle_step()) return leave<S>(Step::Handle, code);
    }
    if (int code = pointer_step()) return leave<S>(Step::Pointer, code);
    if constexpr (P.order == Order::VersionBeforeHandle) {
      if (int code = version_step()) return leave<S>(Step::Version, code);
    }
    if constexpr (P.order != Order::HandleFirst) {
      if (int code = handle_step()) return leave<S>(Step::Handle, code);
    }
    if constexpr (P.order != Order::VersionBeforeHandle) {
      if (int code = version_step()) return leave<S>(Step::Version, code);
    }

    if constexpr (std::is_invocable_r_v<int, Body, Args...>) {
      return leave<S>(Step::Operation, body(args...));
    } else {
      static_assert(P.handle >= 0, "a row without a handle step has a body of its own");
      const int dev = std::get<P.handle>(all);
      cardFixedInfo *backend = backendFor(P.low_byte ? deviceOf(dev) : dev);
      // The check may have found an instance in a map that a rediscovery begun before the
      // instance was made has replaced since: the check's own fallback, once more (rows
      // that never rediscover skip it).
      if (backend == nullptr && !P.no_handle_check && !P.low_byte && isInstanceHandle(dev) && lookupDeviceHandle(dev)) {
        backend = backendFor(dev);
      }
      if (backend == nullptr) return leave<S>(Step::Handle, QVDEV_ERROR_INVALID_DEVICE_ID);
      return leave<S>(Step::Operation, body(*backend, args...));
    }
  } catch (const std::bad_alloc &) {
    return leave<S>(Step::Operation, QVDEV_ERROR_MALLOC);
  } catch (...) {
    return leave<S>(Step::Operation, QVDEV_ERROR_UNKNOWN);
  }
}

template <Departures S, typename... Args>
constexpr Plan planFor() {
  constexpr Plan plan = resolve<Args...>(S);
  static_assert(wellFormed<Args...>(plan), "departures do not fit the export's arguments");
  return plan;
}

// The ordinary row: the checks, then one virtual operation with the export's arguments.
template <Departures S, auto Operation, typename... Args>
int call(Args... args) noexcept {
  static_assert(std::is_same_v<decltype(Operation), int (cardFixedInfo::*)(Args...)>,
                "the operation does not take the export's arguments");
  return guarded<planFor<S, Args...>()>(
      [](cardFixedInfo &backend, Args... passed) { return (backend.*Operation)(passed...); }, args...);
}

// A row with a body of its own after the checks.
template <Departures S, typename Body, typename... Args>
int checked(Body body, Args... args) noexcept {
  return guarded<planFor<S, Args...>()>(body, args...);
}

}  // namespace dispatch
}  // namespace qvdev

// Parameter lists from type lists: (T1, T2) -> T1 a1, T2 a2 and a1, a2.
#define QVDEV_DISPATCH_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, n, ...) n
#define QVDEV_DISPATCH_COUNT(...) QVDEV_DISPATCH_COUNT_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QVDEV_DISPATCH_CAT_(a, b) a##b
#define QVDEV_DISPATCH_CAT(a, b) QVDEV_DISPATCH_CAT_(a, b)
#define QVDEV_DISPATCH_P1(t1) t1 a1
#define QVDEV_DISPATCH_P2(t1, t2) t1 a1, t2 a2
#define QVDEV_DISPATCH_P3(t1, t2, t3) t1 a1, t2 a2, t3 a3
#define QVDEV_DISPATCH_P4(t1, t2, t3, t4) t1 a1, t2 a2, t3 a3, t4 a4
#define QVDEV_DISPATCH_P5(t1, t2, t3, t4, t5) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5
#define QVDEV_DISPATCH_P6(t1, t2, t3, t4, t5, t6) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6
#define QVDEV_DISPATCH_P7(t1, t2, t3, t4, t5, t6, t7) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7
#define QVDEV_DISPATCH_P8(t1, t2, t3, t4, t5, t6, t7, t8) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8
#define QVDEV_DISPATCH_A1 a1
#define QVDEV_DISPATCH_A2 a1, a2
#define QVDEV_DISPATCH_A3 a1, a2, a3
#define QVDEV_DISPATCH_A4 a1, a2, a3, a4
#define QVDEV_DISPATCH_A5 a1, a2, a3, a4, a5
#define QVDEV_DISPATCH_A6 a1, a2, a3, a4, a5, a6
#define QVDEV_DISPATCH_A7 a1, a2, a3, a4, a5, a6, a7
#define QVDEV_DISPATCH_A8 a1, a2, a3, a4, a5, a6, a7, a8
#define QVDEV_DISPATCH_PARAMS_(...) QVDEV_DISPATCH_CAT(QVDEV_DISPATCH_P, QVDEV_DISPATCH_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define QVDEV_DISPATCH_ARGS_(...) QVDEV_DISPATCH_CAT(QVDEV_DISPATCH_A, QVDEV_DISPATCH_COUNT(__VA_ARGS__))
#define QVDEV_DISPATCH_PARAMS(types) QVDEV_DISPATCH_PARAMS_ types
#define QVDEV_DISPATCH_ARGS(types) QVDEV_DISPATCH_ARGS_ types

// export(arguments of the slot `operation`) checks as `departures` say, then calls
// the operation. The slot's parameter list comes from the slot list
// (QVDEV_SLOT_SIGNATURE_*, generated from it).
#define QVDEV_DISPATCH_ROW_(params, args, name, operation, departures)                     \
  extern "C" QVDEV_API int name params {                                                   \
    return ::qvdev::dispatch::call<(departures), &::qvdev::cardFixedInfo::operation> args; \
  }
#define QVDEV_DISPATCH_TO(name, operation, departures) \
  QVDEV_SLOT_SIGNATURE_##operation(QVDEV_DISPATCH_ROW_, name, operation, departures)
// An export of the slot of its own name.
#define QVDEV_DISPATCH(name, departures) QVDEV_DISPATCH_TO(name, name, departures)

// export(types) checks as `departures` say, then runs body(backend, args...) or body(args...).
#define QVDEV_CHECKED(name, types, departures, body)                                   \
  extern "C" QVDEV_API int name(QVDEV_DISPATCH_PARAMS(types)) {                        \
    return ::qvdev::dispatch::checked<(departures)>(body, QVDEV_DISPATCH_ARGS(types)); \
  }

// export(types) runs export `target` with its own arguments.
#define QVDEV_ALIAS(name, target, types) \
  extern "C" QVDEV_API int name(QVDEV_DISPATCH_PARAMS(types)) { return target(QVDEV_DISPATCH_ARGS(types)); }
