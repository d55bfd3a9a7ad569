// XID errors of the simulated cards, served through attribute 1 of the generic
// attribute requests.
//
// Per driver handle: a status flag, an error counter and a supported flag for each
// of the 32 kinds, the value of read mode 0 and the list of read mode 1, whose
// reported count may exceed the 32 entries the list can hold (at most 32 are
// written). Read mode 2 lists the kinds whose status is 0; 3 and 4 give the
// counters and supported flags by kind. Set mode 0 clears the counters of one kind
// or all, 1 and 2 set their status to 1 or 0. A handle may answer with the valid
// flag 0, as a driver that does not serve the attribute for it.
//
//   qvsim::XidModel& xid = host.layer<qvsim::XidModel>();
//   xid.counter(0, 3, 5).status(0, 9, 0);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kXidAttribute = 1;
inline constexpr std::size_t kXidKinds = 32;

// One XID request as the driver received it.
struct XidRequest {
  bool set = false;
  std::uint16_t handle = 0;
  std::uint16_t version = 0;
  std::uint32_t offered = 0;
  std::uint32_t mode = 0;         // read mode or set mode
  std::uint32_t entry_count = 0;  // get: as sent
  std::uint32_t all_kinds = 0;    // set
  std::uint64_t kind_index = 0;   // set
};

struct XidState;

class XidModel : public Layer {
 public:
  explicit XidModel(Host& host);
  ~XidModel() override;

  XidModel& status(std::uint16_t handle, std::size_t kind, std::uint32_t value);
  XidModel& counter(std::uint16_t handle, std::size_t kind, std::uint64_t value);
  XidModel& supported(std::uint16_t handle, std::size_t kind, bool value);
  // Read mode 0.
  XidModel& value(std::uint16_t handle, std::uint32_t value);
  // Read mode 1: the entries, and the count reported (default: their number).
  XidModel& list(std::uint16_t handle, std::vector<std::uint64_t> entries,
                 std::optional<std::uint32_t> reported = std::nullopt);
  // Read mode 2: entries written as they stand, instead of the kinds whose status is 0.
  XidModel& cleared_list(std::uint16_t handle, std::vector<std::uint64_t> entries);
  // The valid flag of every answer for the handle (default: served).
  XidModel& served(std::uint16_t handle, bool served);

  std::uint32_t status_of(std::uint16_t handle, std::size_t kind) const;
  std::uint64_t counter_of(std::uint16_t handle, std::size_t kind) const;
  std::vector<XidRequest> requests() const;
  void clear_requests();

 private:
  std::shared_ptr<XidState> state_;
};

}  // namespace qvsim
