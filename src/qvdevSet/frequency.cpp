// The frequency setters: the clock with a flag word chosen by card type, and the
// IPU clock checked against the device's list of supported frequencies.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

using SetFrequency = Request<QUOR_SET_FREQUENCY, SetFrequencyRequest>;

// The edge system-on-chip is set twice: first with flag 1, then capped with flag 0.
constexpr int32_t kEdgeFrequencyCap = 1000;

// Entries offered on the first query, held on the stack; a longer list moves to the heap.
constexpr size_t kSupportedRoom = 10;
constexpr uint32_t kSupportedListVersion = 5;

constexpr RequestForm kSetFrequencyForm{.start = "set frequency",
                                        .feature = FEATURE_SET_FREQUENCY,
                                        .on_failure = OnFailure::AnyNonZeroMapped,
                                        .serves_card = cardHas<&CardCapabilities::reports_clocks>};
// Only the outer gate: the set itself also passes the gates of kSetFrequencyForm.
constexpr RequestForm kSetIpuFrequencyForm{.start = "set ipu frequency",
                                           .serves_card = cardHas<&CardCapabilities::edge_soc_frequency>};

// Captures by value, so the returned filler does not depend on the caller's variables.
auto frequencyBody(uint32_t freq, uint32_t flag) {
  return [freq, flag](SetFrequencyRequest &r) {
    r.freq = freq;
    r.freq_flag = flag;
  };
}

}  // namespace

int T20CardInfo::qvdevInternalSetFrequency(qvdevSetFrequency_t *freq, int dev) {
  SetFrequency req(__func__, freq->version, dev, kSetFrequencyForm);
  if (int code = req.gates()) return code;
  int32_t value = freq->freq;
  uint32_t flag = 0;
  const CardCapabilities &card = cardCapabilities(card_name);
  if (card.edge_soc_frequency) {
    // With 1500 asked, this sends 1500 with flag 1 and the send below 1000 with flag 0; with 800,
    // both send 800. A failure here skips the second send.
    if (int code = req.send(frequencyBody(static_cast<uint32_t>(value), 1))) return code;
    value = std::min(value, kEdgeFrequencyCap);
  } else if (card.pxu_d_family) {
    // Other card types send flag 0, whatever the caller put in freq_flag.
    flag = freq->freq_flag;
  }
  if (int code = req.send(frequencyBody(static_cast<uint32_t>(value), flag))) return code;
  return req.finish();
}

int T20CardInfo::qvdevSetIpuFrequency(qvdevSetIpuFrequency_t *freq, int dev) {
  Operation op(__func__, static_cast<int>(freq->version), dev, kSetIpuFrequencyForm);
  if (int code = op.gates()) return code;

  std::array<qvdevSupportedIpuFrequency_t, kSupportedRoom> first{};
  std::vector<qvdevSupportedIpuFrequency_t> grown;
  qvdevSupportedIpuFrequency_t *entries = first.data();
  uint32_t offered = kSupportedRoom;
  uint32_t count = offered;
  entries[0].version = kSupportedListVersion;
  int code = qvdevGetSupportedIpuFrequency(&count, entries, dev);
  // The count goes in as the room offered and comes back as the room needed: 10 offered and 14
  // returned means a second query with 14 entries.
  while (code == QVDEV_ERROR_INSUFFICIENT_SPACE) {
    // A backend that asks again without asking for more would never end.
    if (count <= offered) return QVDEV_ERROR_UNKNOWN;
    // The count is above the room offered here, so the vector is never empty and entries[0]
    // exists. Assigning may move the storage, hence the pointer is taken again.
    grown.assign(count, qvdevSupportedIpuFrequency_t{});
    entries = grown.data();
    offered = count;
    entries[0].version = kSupportedListVersion;
    code = qvdevGetSupportedIpuFrequency(&count, entries, dev);
  }
  if (code != QVDEV_SUCCESS) return code;
  if (count == 0) return QVDEV_ERROR_INVALID_ARGUMENT;

  // Bounds the search to the buffer even if a successful query reports more entries than were
  // offered.
  qvdevSupportedIpuFrequency_t *end = entries + std::min(count, offered);
  const bool listed = std::any_of(entries, end, [freq](const auto &e) { return e.freq == freq->freq; });
  // min_freq is only compared here; it is not passed on.
  if (!listed || freq->freq < freq->min_freq) return QVDEV_ERROR_INVALID_ARGUMENT;

  // The flag stays 0, and the edge cap still applies: a listed 1200 ends at 1000.
  qvdevSetFrequency_t set{};
  set.version = freq->version;
  set.freq = static_cast<int32_t>(freq->freq);
  code = qvdevInternalSetFrequency(&set, dev);
  // Runs whether or not the set succeeded; the caller gets the set's code.
  op.finish();
  return code;
}

}  // namespace qvdev
