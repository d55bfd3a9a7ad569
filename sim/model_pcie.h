// The PCIe link of the simulated cards: the link the driver reports as running now
// (QUOR_GET_PCIE_LINK) and its counters (QUOR_GET_PCIE_COUNTERS), per driver handle.
//
// A handle of a card (its device or one of its instances) that was given no link
// runs at its card's maximum link; its counters start at 0. Every counter sample
// answers the counters as they stand and then adds the handle's traffic, so two
// samples differ by exactly one step. A handle of no card is ENODEV, and a record
// offered at any other length than the request's size is EINVAL.
//
//   qvsim::PcieModel& pcie = host.layer<qvsim::PcieModel>();
//   pcie.link(0, {.speed = 3, .width = 8});
//   pcie.counters(0, {.read = 100, .write = 200, .replays = 7});
//   pcie.traffic(0, {.read = 10, .timestamp = 1});
#pragma once

#include <cstdint>
#include <memory>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetPcieLink = request_number(Dir::write, 24, 'Z', 11);
inline constexpr std::uint32_t kGetPcieCounters = request_number(Dir::write, 64, 'Z', 12);
static_assert(kGetPcieLink == 0x40185A0B && kGetPcieCounters == 0x40405A0C);

// Offsets of the two replies.
inline constexpr std::size_t kLinkSpeed = 16;
inline constexpr std::size_t kLinkWidth = 20;
inline constexpr std::size_t kCountersRead = 16;
inline constexpr std::size_t kCountersWrite = 24;
inline constexpr std::size_t kCountersReplays = 32;
inline constexpr std::size_t kCountersTotalRead = 40;
inline constexpr std::size_t kCountersTotalWrite = 48;
inline constexpr std::size_t kCountersTimestamp = 56;

struct PcieLink {
  std::uint32_t speed = 0;
  std::uint32_t width = 0;
};

struct PcieCounters {
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t replays = 0;  // the soft retry count
  std::uint64_t total_read = 0;
  std::uint64_t total_write = 0;
  std::uint64_t timestamp = 0;
};

struct PcieState;

class PcieModel : public Layer {
 public:
  explicit PcieModel(Host& host);
  ~PcieModel() override;

  PcieModel& link(std::uint16_t handle, PcieLink now);
  PcieModel& counters(std::uint16_t handle, PcieCounters values);
  // What each sample adds to the counters of the handle (nothing unless set).
  PcieModel& traffic(std::uint16_t handle, PcieCounters per_sample);

  // The counters the next sample of the handle answers.
  PcieCounters counters_of(std::uint16_t handle) const;

 private:
  std::shared_ptr<PcieState> state_;
};

}  // namespace qvsim
