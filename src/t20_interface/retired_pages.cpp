// How a device's memory has been repaired: the retired pages of a cause, and the
// fixed words of the retired-pages status, the retired-pages operation value, the
// remapped-row and address-swap counters and the repair status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/ctl_wire.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// Both the room offered to the driver and the capacity of the caller's array. The assert ties the
// two, so a count clamped to this number fits either one; a change to the record's array size
// stops the build.
constexpr uint32_t kPageRoom = 512;
static_assert(std::size(qvdevRetiredPages_t{}.pageAddress) == kPageRoom);

constexpr RequestForm kRetiredPagesForm{.start = "get retiredPages", .feature = FEATURE_RETIRED_PAGES};

// One read of fixed words: its request, where the values stand, and its form.
struct WordsRead {
  uint32_t number;
  // For kRowsV2Read this is 5 although the request carries 6 words, the first being the selector.
  size_t values;  // u32 words the record takes, after the selector if any
  // When set, word 0 of the request carries the selector and the values start at word 1.
  bool has_selector = false;
  // Sent only when has_selector is set; otherwise it is ignored.
  uint32_t selector = 0;
  RequestForm form;
};

// The reads are constants at namespace scope because readWords takes them by reference as template
// arguments, which lets it use their fields in static_assert and if constexpr.
constexpr WordsRead kStatusRead{.number = QUOR_GET_RETIRED_PAGES_STATUS,
                                .values = 2,
                                .form = {.start = "get retirePages status", .feature = FEATURE_RETIRED_PAGES_STATUS}};
constexpr WordsRead kRowsRead{.number = QUOR_GET_REMAPPED_ROWS,
                              .values = 4,
                              .form = {.start = "get remapped rows", .feature = FEATURE_REMAPPED_ROWS}};
constexpr WordsRead kOperationRead{.number = QUOR_CTRL_RETIRED_PAGES_OP,
                                   .values = 1,
                                   .has_selector = true,
                                   .selector = kRetiredPagesOpGet,
                                   .form = {.start = "get retirePages operation", .feature = FEATURE_RETIRED_PAGES_OP}};
// Remapped rows and address swaps share one request and differ in its selector.
constexpr WordsRead kRowsV2Read{.number = QUOR_GET_ROW_REMAP_INFO,
                                .values = 5,
                                .has_selector = true,
                                .form = {.start = "get row remapping",
                                         .feature = FEATURE_ROW_REMAP_INFO,
                                         .on_failure = OnFailure::AnyNonZeroMapped,
                                         .lowest_version = kLowestRecordVersion}};
// Selector 1 picks the swaps; kRowsV2Read keeps the default 0. Both send their selector, zero
// included.
constexpr WordsRead kSwapsRead{.number = QUOR_GET_ROW_REMAP_INFO,
                               .values = 5,
                               .has_selector = true,
                               .selector = 1,
                               .form = {.start = "get address swap",
                                        .feature = FEATURE_ROW_REMAP_INFO,
                                        .on_failure = OnFailure::AnyNonZeroMapped,
                                        .lowest_version = kLowestRecordVersion}};
constexpr WordsRead kRepairRead{.number = QUOR_GET_REPAIR_STATUS,
                                .values = 3,
                                .form = {.start = "get repair status",
                                         .end = "get runtime address swap status ending",
                                         .feature = FEATURE_REPAIR_STATUS,
                                         .on_failure = OnFailure::AnyNonZeroMapped,
                                         .lowest_version = kLowestRecordVersion}};

// Sends one read and hands its value words to `take`, which fills the record.
template <const WordsRead &Read, typename Take>
int readWords(const char *trace_name, uint32_t version, int dev, Take take) {
  // Ties the value count to the request's layout at compile time. With a selector and 5 values the
  // record must be its head plus 6 words, 24 bytes; a wrong count fails to build instead of
  // reading past the words.
  static_assert(sizeof(typename RecordOf<Read.number>::type) ==
                sizeof(driverRequestHead) + ((Read.has_selector ? 1 : 0) + Read.values) * sizeof(uint32_t));
  Request<Read.number> req(trace_name, static_cast<int>(version), dev, Read.form);
  const int code = req.send([](auto &r) {
    if constexpr (Read.has_selector) r.words[0] = Read.selector;
  });
  // `take` has not run yet, so a failed request leaves the caller's record as it was.
  if (code != QVDEV_SUCCESS) return code;
  // Steps over the selector, so `take` sees the first value at index 0 for either layout.
  take(req.record.words + (Read.has_selector ? 1 : 0));
  return req.finish();
}

// N is deduced from the destination array, so a record whose array differs in length from the
// read's value count does not compile.
template <const WordsRead &Read, size_t N>
void copyWords(const uint32_t *words, uint32_t (&into)[N]) {
  static_assert(N == Read.values, "the record takes the words the request carries");
  std::memcpy(into, words, sizeof(into));
}

}  // namespace

int T20CardInfo::qvdevGetRetiredPages(qvdevRetiredPages_t *info, int dev) {
  Request<QUOR_GET_RETIRED_PAGES> req(__func__, info->version, dev, kRetiredPagesForm);
  // Comes before the cause is looked at: when this check fails, its code is returned even if the
  // cause is invalid too.
  if (int code = req.checkFeature()) return code;
  const uint32_t cause = info->cause;
  if (cause != 0 && cause != 1) return QVDEV_ERROR_INVALID_ARGUMENT;
  // The driver gets the address of this buffer, not of the caller's record, so it has to live
  // until send returns. The addresses reach the record only after success.
  uint64_t pages[kPageRoom] = {};
  const int code = req.send([cause, info, &pages](RetiredPagesRequest &r) {
    r.cause = cause;
    // Carries the room in and the driver's count out, which is why it is read back from req.record
    // after the send.
    r.count = kPageRoom;
    r.list_addr = reinterpret_cast<uintptr_t>(pages);
    // Cleared before the request: a failed one leaves no stale addresses behind.
    std::memset(info->pageAddress, 0, sizeof(info->pageAddress));
  });
  if (code != QVDEV_SUCCESS) return code;
  // Only the room offered was filled, whatever count the driver reports.
  const uint32_t copied = std::min(req.record.count, kPageRoom);
  // A reported 600 becomes 512; a reported 3 stays 3 and copies 24 bytes below, leaving the other
  // entries at the zeros set before the request.
  info->pageCount = copied;
  std::memcpy(info->pageAddress, pages, copied * sizeof(uint64_t));
  return req.finish();
}

int T20CardInfo::qvdevGetRetiredPagesStatus(qvdevRetiredPagesStatus_t *info, int dev) {
  return readWords<kStatusRead>(__func__, info->version, dev,
                                [info](const uint32_t *words) { copyWords<kStatusRead>(words, info->status); });
}

int T20CardInfo::qvdevGetRemappedRows(qvdevRemappedRows_t *info, int dev) {
  return readWords<kRowsRead>(__func__, info->version, dev,
                              [info](const uint32_t *words) { copyWords<kRowsRead>(words, info->rowCounters); });
}

int T20CardInfo::qvdevGetRetiredPagesOperation(qvdevRetiredPagesOperation_t *info, int dev) {
  // The lambda below reads words[0] alone, so a second value in the request must not go unnoticed.
  static_assert(kOperationRead.values == 1);
  return readWords<kOperationRead>(__func__, info->version, dev,
                                   [info](const uint32_t *words) { info->operation = words[0]; });
}

int T20CardInfo::qvdevGetRemappedRowsV2(qvdevRemappedRowsV2_t *info, int dev) {
  return readWords<kRowsV2Read>(__func__, info->version, dev,
                                [info](const uint32_t *words) { copyWords<kRowsV2Read>(words, info->rowCounters); });
}

int T20CardInfo::qvdevGetAddressSwaps(qvdevAddressSwaps_t *info, int dev) {
  return readWords<kSwapsRead>(__func__, info->version, dev,
                               [info](const uint32_t *words) { copyWords<kSwapsRead>(words, info->swapCounters); });
}

int T20CardInfo::qvdevGetRepairStatus(qvdevRepairStatus_t *info, int dev) {
  return readWords<kRepairRead>(__func__, info->version, dev, [info](const uint32_t *words) {
    // sizeof counts bytes and values counts words; they agree because each flag is one byte, three
    // in all.
    static_assert(sizeof(qvdevRepairStatus_t::repairFlags) == kRepairRead.values);
    // Each word is reduced to 0 or 1 instead of being narrowed: a word of 256 cut to its low byte
    // would read as 0, while here it gives 1.
    for (size_t i = 0; i < std::size(info->repairFlags); ++i) info->repairFlags[i] = words[i] != 0 ? 1 : 0;
  });
}

}  // namespace qvdev
