// Handle lookups: a device's handle from its index, serial number, PCI address,
// slot, UUID or node, the instance handles of a device, and its model name.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "common/last_error.h"
#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "qvdev/dispatch.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {
namespace {

// Caller texts are traced up to this many characters.
constexpr size_t kTracedTextLimit = 256;

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the caller's text equals `candidate` as a whole. At most candidate.size()
// + 1 bytes of it are read, so an unterminated text is never read past what any
// device's value could match. `fold` compares its letters in upper case.
bool textEquals(const char *given, std::string_view candidate, bool fold) {
  for (size_t i = 0; i < candidate.size(); ++i) {
    char c = given[i];
    if (c == '\0') return false;
    if ((fold ? asciiUpper(c) : c) != candidate[i]) return false;
  }
  return given[candidate.size()] == '\0';
}

std::string_view traced(const char *text) { return {text, strnlen(text, kTracedTextLimit)}; }

// The frame of every lookup: a read section over the map, the initialisation check
// (4, stored) and no exception out. The body stores its own failures.
template <typename Body>
int lookup(Body body) noexcept {
  try {
    ReadSection section;
    if (g_init_flag.load(std::memory_order_acquire) == 0) return storedFailure(QVDEV_ERROR_UNINITIALIZED);
    return body();
  } catch (const std::bad_alloc &) {
    return storedFailure(QVDEV_ERROR_MALLOC);
  } catch (...) {
    return storedFailure(QVDEV_ERROR_UNKNOWN);
  }
}

// The map stands for the whole body: the caller is inside a read section.
const DeviceMap &mapOrEmpty() {
  static const DeviceMap kEmpty;
  const DeviceMap *map = currentCardMap();
  return map != nullptr ? *map : kEmpty;
}

// The first entry, in key order, whose formatted value equals the text in upper case.
template <typename Format>
int findByText(const char *text, int *handle, Format format) {
  for (const auto &[key, card] : mapOrEmpty()) {
    char formatted[24];
    format(*card, formatted);
    if (textEquals(text, formatted, true)) {
      *handle = key;
      return QVDEV_SUCCESS;
    }
  }
  return QVDEV_ERROR_NOT_FOUND;
}

}  // namespace
}  // namespace qvdev

using namespace qvdev;

extern "C" {

QVDEV_API int qvdevGetDeviceHandleByIndex(int index, int *handle) {
  return lookup([&]() -> int {
    if (handle == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    const StartedTrace trace = traceStart("qvdevGetDeviceHandleByIndex", "qvdev get device handle by index",
                                          StartShape::None, {}, StartExtra{"\n    index=", index});
    int result = QVDEV_ERROR_NOT_FOUND;
    int position = 0;
    for (const auto &[key, card] : mapOrEmpty()) {
      if (isInstanceHandle(key)) break;
      if (position++ == index) {
        *handle = key;
        result = QVDEV_SUCCESS;
        break;
      }
    }
    trace.end();
    return result == QVDEV_SUCCESS ? result : storedFailure(result);
  });
}

QVDEV_API int qvdevGetDeviceHandleBySerial(const char *serial, int *handle) {
  return lookup([&]() -> int {
    if (serial == nullptr || handle == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    traceStart("qvdevGetDeviceHandleBySerial", "qvdev get device handle by sn", StartShape::None, {},
               StartExtra{"\n    SN=", traced(serial)});
    // Callers treat a serial number that no device has as an answer, not a failure.
    return findByText(serial, handle, [](const cardFixedInfo &card, char(&out)[24]) {
      std::snprintf(out, sizeof(out), "%012lX", static_cast<unsigned long>(card.card_sn));
    });
  });
}

QVDEV_API int qvdevGetDeviceHandleByPciBusId(const char *pciBusId, int *handle) {
  return lookup([&]() -> int {
    if (pciBusId == nullptr || handle == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    const StartedTrace trace = traceStart("qvdevGetDeviceHandleByPciBusId", "qvdev get device handle by pcie",
                                          StartShape::None, {}, StartExtra{"\n    PCIe=", traced(pciBusId)});
    int result = findByText(pciBusId, handle, [](const cardFixedInfo &card, char(&out)[24]) {
      // The address text is at most 19 characters, as the driver's addresses are.
      constexpr size_t kAddressRoom = 20;
      std::snprintf(out, kAddressRoom, "%04X:%02X:%02X.%X", card.domain, card.bus, card.device, card.func);
    });
    trace.end();
    return result == QVDEV_SUCCESS ? result : storedFailure(result);
  });
}

QVDEV_API int qvdevGetDevIDBySlotId(int slotId, int *handle) {
  return lookup([&]() -> int {
    if (handle == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    QVLOG(10, "qvdevGetDevIDBySlotId") << "qvdev get devID by SlotID " << slotId << "\n";
    int result = QVDEV_ERROR_NOT_FOUND;
    for (const auto &[key, card] : mapOrEmpty()) {
      if (card->slot_id == slotId) {
        *handle = key;
        result = QVDEV_SUCCESS;
        break;
      }
    }
    QVLOG(10, "qvdevGetDevIDBySlotId") << "qvdev get devID by SlotID " << slotId << "ending\n";
    return result == QVDEV_SUCCESS ? result : storedFailure(result);
  });
}

QVDEV_API int qvdevGetDeviceHandleByUUID(const char *uuid, int *handle) {
  return lookup([&]() -> int {
    if (uuid == nullptr || handle == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    const StartedTrace trace = traceStart("qvdevGetDeviceHandleByUUID", "qvdev get device handle by uuid",
                                          StartShape::None, {}, StartExtra{"\n    UUID=", traced(uuid)});
    int result = QVDEV_ERROR_NOT_FOUND;
    for (const auto &entry : mapOrEmpty()) {
      const int key = entry.first;
      qvdevUUID_t record{};
      record.version = kHeadVersion;
      // A device whose UUID cannot be read is passed over; its failure stays in the cell.
      if (qvdevGetUUID(&record, key) != QVDEV_SUCCESS) continue;
      std::string_view text(record.uuidString, strnlen(record.uuidString, sizeof(record.uuidString)));
      if (textEquals(uuid, text, false)) {
        *handle = key;
        result = QVDEV_SUCCESS;
        break;
      }
    }
    trace.end();
    return result == QVDEV_SUCCESS ? result : storedFailure(result);
  });
}

QVDEV_API int qvdevGetDeviceNoByNodeName(const char *nodeName, int *handle, int *driverId) {
  return lookup([&]() -> int {
    if (nodeName == nullptr || handle == nullptr || driverId == nullptr) {
      return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    }
    *handle = -1;
    *driverId = -1;
    bool found = false;
    // Every match overwrites: the last one in key order is the answer.
    for (const auto &[key, card] : mapOrEmpty()) {
      if (textEquals(nodeName, card->node_path, false)) {
        *handle = key;
        *driverId = card->true_id;
        found = true;
      }
    }
    return found ? QVDEV_SUCCESS : storedFailure(QVDEV_ERROR_INVALID_DEVICE_ID);
  });
}

QVDEV_API char *qvdevGetCardNameStringByDevId(int handle) {
  static char kNoName[] = "NULL";
  try {
    ReadSection section;
    if (g_init_flag.load(std::memory_order_acquire) == 0 || !deviceHandleInRange(handle)) return kNoName;
    cardFixedInfo *card = backendFor(handle);
    return card != nullptr ? card->model_name : kNoName;
  } catch (...) {
    return kNoName;
  }
}

}  // extern "C"

QVDEV_API int qvdevInternalGetInstanceHandle(std::vector<int> *handles, int handle) {
  return lookup([&]() -> int {
    if (handles == nullptr) return storedFailure(QVDEV_ERROR_INVALID_ARGUMENT);
    if (checkDeviceHandle(handle) != QVDEV_SUCCESS) return storedFailure(QVDEV_ERROR_INVALID_DEVICE_ID);
    // A rediscovery above has published a new map: read it afresh.
    const cardFixedInfo *owner = backendFor(handle);
    if (owner == nullptr) return storedFailure(QVDEV_ERROR_INVALID_DEVICE_ID);
    const int device_number = owner->true_id;
    for (const auto &[key, card] : mapOrEmpty()) {
      if (isInstanceHandle(card->true_id) && deviceOf(card->true_id) == device_number) {
        QVLOG(10, "qvdevInternalGetInstanceHandle") << "Internal Instance Handle: " << key;
        handles->push_back(key);
      }
    }
    return QVDEV_SUCCESS;
  });
}
