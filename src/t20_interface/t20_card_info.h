// T20CardInfo: the one concrete backend class, the card-info request record it
// is built from, and the PCI slot name lookup of its construction.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/transport.h"
#include "t20_interface/card_fixed_info.h"
#include "t20_interface/card_info_fields.h"

namespace qvdev {

// QUOR_GET_CARD_INFO: the driver fills the record it is given and stores in the
// head how far it filled.
#define QVDEV_REPLY_MEMBER(type, member, offset, threshold, how) CardField<type> member;
#define QVDEV_REPLY_GAP(name, bytes) uint8_t name[bytes];
struct CardInfoRequest {
  driverRequestHead head;
  QVDEV_CARD_INFO_FIELDS(QVDEV_REPLY_MEMBER, QVDEV_REPLY_GAP)
};
#undef QVDEV_REPLY_GAP
#undef QVDEV_REPLY_MEMBER

#define QVDEV_REPLY_OFFSET(type, member, offset, threshold, how) \
  static_assert(offsetof(CardInfoRequest, member) == (offset), #member " is not where the driver puts it");
#define QVDEV_REPLY_NO_GAP(name, bytes)
QVDEV_CARD_INFO_FIELDS(QVDEV_REPLY_OFFSET, QVDEV_REPLY_NO_GAP)
#undef QVDEV_REPLY_NO_GAP
#undef QVDEV_REPLY_OFFSET
static_assert(sizeof(CardInfoRequest) == 296);
static_assert(requestSize(QUOR_GET_CARD_INFO) == sizeof(CardInfoRequest));

// Sends QUOR_GET_CARD_INFO for a driver handle on g_ctl_fd with a zeroed record
// and the given head version; returns the raw request result (-1 on failure).
int requestCardInfo(int true_id, uint32_t version, CardInfoRequest &reply);

// The name of the "/sys/bus/pci/slots" entry whose address file holds this
// address, else "Unknown".
std::string getPciSlotName(uint32_t domain, uint32_t bus, uint32_t device);

// While one lives on a thread, getPciSlotName there answers from a single scan of
// "/sys/bus/pci/slots", made at its first call: a discovery reads the slot directory
// once instead of once per object it constructs (four per device), which made it
// quadratic on hosts with slot entries.
class PciSlotScope {
 public:
  PciSlotScope();
  ~PciSlotScope();
  PciSlotScope(const PciSlotScope &) = delete;
  PciSlotScope &operator=(const PciSlotScope &) = delete;

 private:
  std::optional<std::unordered_map<std::string, std::string>> table_;
  std::optional<std::unordered_map<std::string, std::string>> *outer_;
};

// Pending PURE slots answer QVDEV_ERROR_NOT_SUPPORTED until their subsystem is built; the shared body
// serves slots 33, 34, 40 and 41.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define QVDEV_T20_SLOT_OWN_DTOR(name, ret, params)
#define QVDEV_T20_SLOT_OWN_PURE(name, ret, params) ret name params override;
#define QVDEV_T20_SLOT_OWN_DEFAULT(name, ret, params) ret name params override;
#define QVDEV_T20_SLOT_PENDING_PURE(name, ret, params) \
  ret name params override { return QVDEV_ERROR_NOT_SUPPORTED; }
#define QVDEV_T20_SLOT_PENDING_DEFAULT(name, ret, params)
#define QVDEV_T20_SLOT_SHARED_PURE(name, ret, params) \
  ret name params override { return sharedNotSupported(); }
#define QVDEV_T20_SLOT_BASE_DEFAULT(name, ret, params)
#define QVDEV_T20_SLOT(slot, name, kind, t20, ret, params) QVDEV_T20_SLOT_##t20##_##kind(name, ret, params)

class T20CardInfo : public cardFixedInfo {
 public:
  // Builds the object for a driver handle from a fresh card-info reply; null when
  // the request fails (result -1) or memory runs out. Needs g_ctl_fd open.
  static std::unique_ptr<T20CardInfo> create(int true_id);

  ~T20CardInfo() override;

  QVDEV_BACKEND_SLOTS(QVDEV_T20_SLOT)

  // Whether the driver marks a feature index as supported for the device of a
  // handle; asked afresh each time. Uses only its arguments and the device map.
  static bool qvdevCheckDeviceSupport(int ioctl_enum, int version, int handle);

  // The saved partition configuration of the device of a handle, after a change of
  // its PI instances, PIM or SR-IOV mode (kind 2) or of its sPXU instances (kind 8).
  // The change's caller ignores the result: a configuration that could not be
  // written leaves the change standing.
  int saveVpxuPiConfig(int dev);
  int saveVpxuSPxuConfig(int dev);

  // The mutex of the object, for the fork handlers (fork.h).
  void lockForFork();
  void unlockAfterFork();

  // The XID errors injected per kind. One handle reaches each object, so the
  // counters of the object are those of its handle; they go with the object.
  std::array<std::atomic<uint32_t>, 32> injectedXidCounters{};
  std::mutex card_mutex;  // held while the saved partition configuration is written or read

 private:
  T20CardInfo(int true_id, const CardInfoRequest &reply);

  // The one body of slots 33, 34, 40 and 41.
  static int sharedNotSupported();
};

#undef QVDEV_T20_SLOT
#undef QVDEV_T20_SLOT_BASE_DEFAULT
#undef QVDEV_T20_SLOT_SHARED_PURE
#undef QVDEV_T20_SLOT_PENDING_DEFAULT
#undef QVDEV_T20_SLOT_PENDING_PURE
#undef QVDEV_T20_SLOT_OWN_DEFAULT
#undef QVDEV_T20_SLOT_OWN_PURE
#undef QVDEV_T20_SLOT_OWN_DTOR

#pragma GCC diagnostic pop

}  // namespace qvdev
