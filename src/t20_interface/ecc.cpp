// A device's memory errors: the ECC counters and error-entry lists of
// QUOR_GET_ECC_INFO with the totals summed from them, the die-to-die CRC counters,
// the parity error count, and the ECC mode (attribute 6) read and set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "common/card_types.h"
#include "common/ctl_wire.h"
#include "common/heap_array.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// The seven counters go to the record as one block, in the driver's order.
static_assert(offsetof(qvdevECCInfo_t, totalErrors) - offsetof(qvdevECCInfo_t, singleBitErrors) ==
              offsetof(eccInfoRequest, total_err) - offsetof(eccInfoRequest, single_biterr));
// Seven 8-byte counters make 56 bytes. The assertion above keeps the first and last counter
// equally far apart in both structures, which the single block copy in qvdevGetECCInfo depends on.
constexpr size_t kSevenCounters = 7 * sizeof(uint64_t);

// How far the driver filled before each optional part of its reply.
constexpr uint32_t kExtErrFilled = 104;
// These are lengths in bytes, compared with what the driver says it filled. A reply of 128 bytes
// brings the two extra counters but not the second list, which needs 144.
constexpr uint32_t kExtCountersFilled = 128;
constexpr uint32_t kList2Filled = 144;
constexpr uint32_t kCrcFilled = 88;

// The models with a die-to-die link, by the beginning of the model name.
constexpr const char *kCrcModels[] = {"PXU-H20", "PXU-H10"};

// Compares only as many characters as each listed prefix has, so "PXU-H20" followed by any suffix
// matches too.
bool hasDie2DieLink(const char (&model_name)[32]) {
  for (const char *model : kCrcModels) {
    if (std::strncmp(model_name, model, std::strlen(model)) == 0) return true;
  }
  return false;
}

// Entries with a higher class are not counted.
constexpr uint32_t kCountedClasses = 5;
// Kinds 0, 1 and 2 are summed, and the kind is used directly as the index into the sums.
constexpr uint32_t kEntryKinds = 3;

constexpr RequestForm kEccForm{.start = "get ECC information",
                               .end = "get ECC ending",
                               .feature = FEATURE_ECC_INFO,
                               .on_instance = OnInstance::FailureAnswersUnsupported};
// Both passes of qvdevGetMemEccCounter go through this form as well, so a card without entry lists
// is turned away there too.
constexpr RequestForm kEccListsForm{.start = "get ECC information",
                                    .feature = FEATURE_ECC_INFO,
                                    .on_instance = OnInstance::FailureAnswersUnsupported,
                                    .serves_card = cardHas<&CardCapabilities::ecc_entry_lists>};
// Entry sums need a newer record.
constexpr RequestForm kEccCounterForm{.start = "get ECC information",
                                      .feature = FEATURE_ECC_INFO,
                                      .on_instance = OnInstance::FailureAnswersUnsupported,
                                      .lowest_version = kLowestRecordVersion};
constexpr RequestForm kCrcForm{
    .start = "get CRC information", .feature = FEATURE_ECC_INFO, .on_instance = OnInstance::Refused};
// Any non-zero driver result counts as a failure here, positive codes included; the two ECC mode
// forms below do the same.
constexpr RequestForm kParityForm{
    .start = "qvdev get parity error", .feature = FEATURE_PARITY_ERROR, .on_failure = OnFailure::AnyNonZeroMapped};
constexpr RequestForm kSetEccModeForm{.start = "qvdev set ECC Mode",
                                      .feature = FEATURE_SET_ATTRIBUTE,
                                      .on_failure = OnFailure::AnyNonZeroMapped,
                                      .serves_card = cardHas<&CardCapabilities::ecc_mode>};
constexpr RequestForm kGetEccModeForm{.start = "qvdev get ECC Mode",
                                      .feature = FEATURE_GET_ATTRIBUTE,
                                      .on_failure = OnFailure::AnyNonZeroMapped,
                                      .serves_card = cardHas<&CardCapabilities::ecc_mode>};

// Adds the counted entries of a list, at most as many as were allocated.
template <typename Sum>
void sumEntries(const eccErrorEntry *entries, uint64_t reported, uint64_t allocated, Sum (&sums)[kEntryKinds]) {
  if (entries == nullptr) return;
  // The smaller count bounds the walk: with 10 entries reported and room for 8, 8 are read; with 3
  // reported and room for 8, 3 are read.
  const uint64_t walked = reported < allocated ? reported : allocated;
  for (uint64_t i = 0; i < walked; ++i) {
    const eccErrorEntry &entry = entries[i];
    // Classes 0 to 5 count and 6 is skipped. The kind comes from the driver, so a value of 3 or
    // more must be dropped before it indexes past the end of the sums.
    if (entry.entry_class > kCountedClasses || entry.entry_kind >= kEntryKinds) continue;
    // The sum has the width of the caller's array: 32 bits for the first list, 64 bits for the
    // second.
    sums[entry.entry_kind] += static_cast<Sum>(entry.entry_count);
  }
}

}  // namespace

int T20CardInfo::qvdevGetECCInfo(qvdevECCInfo_t *info, int dev) {
  Request<QUOR_GET_ECC_INFO> req(__func__, info->version, dev, kEccForm);
  if (int code = req.send()) return code;
  const eccInfoRequest &reply = req.record;
  // Dumped ahead of the test below, so the value is in the trace even when the call ends as
  // unsupported.
  dumpFields(__func__, std::pair{"tmp.inline_ecc_support", reply.inline_ecc_support});
  // On cards with this capability the counters mean something only with inline ECC. The whole
  // record is cleared on refusal, its version included, so a caller must set the version again
  // before reusing it.
  if (cardCapabilities(card_name).ecc_counters_need_inline_ecc && reply.inline_ecc_support == 0) {
    std::memset(info, 0, sizeof(*info));
    return QVDEV_ERROR_NOT_SUPPORTED;
  }
  std::memcpy(&info->singleBitErrors, &reply.single_biterr, kSevenCounters);
  copy_if_filled(req.filled(), kExtErrFilled, reply.ext_err, info->extErrors);
  dumpFields(__func__, std::pair{"tmp.single_biterr", reply.single_biterr},
             std::pair{"tmp.single_multierr", reply.single_multierr},
             std::pair{"tmp.multi_multierr", reply.multi_multierr}, std::pair{"tmp.corrected_err", reply.corrected_err},
             std::pair{"tmp.uncorrect_err", reply.uncorrect_err}, std::pair{"tmp.total_err", reply.total_err});
  return req.finish();
}

// Serves two uses: with zero counts it asks how many entries there are, and with counts and
// addresses set it has the lists filled. The record is both input and output, so the counts passed
// in are overwritten on success.
int T20CardInfo::qvdevGetECCInfoEx(qvdevECCInfoEx_t *info, int dev) {
  Request<QUOR_GET_ECC_INFO> req(__func__, info->version, dev, kEccListsForm);
  // The caller's rooms and list addresses go to the driver as they are.
  const int code = req.send([info](eccInfoRequest &r) {
    r.list1_count = static_cast<uint32_t>(info->entryList1Count);
    r.list1_addr = info->entryList1;
    r.list2_count = static_cast<uint32_t>(info->entryList2Count);
    r.list2_addr = info->entryList2;
  });
  if (code != QVDEV_SUCCESS) return code;
  const eccInfoRequest &reply = req.record;
  // This is the driver's count, which can exceed the room the caller offered; a caller must limit
  // it to its own array size before walking the entries.
  info->entryList1Count = reply.list1_count;
  info->entryList1 = reply.list1_addr;
  info->correctedErrors = reply.corrected_err;
  info->uncorrectedErrors = reply.uncorrect_err;
  // After a shorter reply these fields keep what the caller had in them, so a caller that can't
  // tell the difference should start from a zeroed record.
  if (req.filled() >= kExtCountersFilled) {
    info->extCounter1 = reply.ext_count1;
    info->extCounter2 = reply.ext_count2;
  }
  // Without this part the second list's count stays as passed in: zero after a counting pass that
  // began with zero.
  if (req.filled() >= kList2Filled) {
    info->entryList2Count = reply.list2_count;
    info->entryList2 = reply.list2_addr;
  }
  return QVDEV_SUCCESS;
}

// Builds the sums from two calls of qvdevGetECCInfoEx, one for the counts and one for the entries.
// A failure in either leaves the record zeroed apart from its version.
int T20CardInfo::qvdevGetMemEccCounter(qvdevMemEccCounter_t *info, int dev) {
  Operation op(__func__, static_cast<int>(info->version), dev, kEccCounterForm);
  // The checks come before the record is cleared, so a refused call leaves the caller's data
  // untouched.
  if (int code = op.gates()) return code;
  // Saved because the clearing below would wipe it, and both list requests need it.
  const uint32_t version = info->version;
  std::memset(info, 0, sizeof(*info));
  info->version = version;

  // First the counts alone, then the entries into arrays of that many, through the
  // object's own slot, so its checks apply to both passes.
  qvdevECCInfoEx_t lists{};
  lists.version = version;
  if (int code = qvdevGetECCInfoEx(&lists, dev)) return code;
  // The sizes are kept apart from the record, since the second call overwrites its counts and the
  // walk still needs the real array lengths.
  const uint64_t allocated1 = lists.entryList1Count;
  const uint64_t allocated2 = lists.entryList2Count;
  const HeapArray<eccErrorEntry> entries1 = zeroedArray<eccErrorEntry>(allocated1);
  const HeapArray<eccErrorEntry> entries2 = zeroedArray<eccErrorEntry>(allocated2);
  // A missing array is an error only where entries were expected; an empty list needs none.
  if ((allocated1 != 0 && !entries1) || (allocated2 != 0 && !entries2)) return QVDEV_ERROR_MALLOC;
  // With both lists empty the second request is skipped. The sums stay zero from the clearing
  // above, and the totals below come from the first pass.
  if (allocated1 != 0 || allocated2 != 0) {
    lists.entryList1 = reinterpret_cast<uintptr_t>(entries1.get());
    lists.entryList2 = reinterpret_cast<uintptr_t>(entries2.get());
    if (int code = qvdevGetECCInfoEx(&lists, dev)) return code;
    uint32_t sums1[kEntryKinds] = {};
    uint64_t sums2[kEntryKinds] = {};
    // The driver may report more entries now than there is room for.
    sumEntries(entries1.get(), lists.entryList1Count, allocated1, sums1);
    sumEntries(entries2.get(), lists.entryList2Count, allocated2, sums2);
    info->entryList1Sum0 = sums1[0];
    info->entryList1Sum1 = sums1[1];
    info->entryList1Sum2 = sums1[2];
    info->entryList2Sum0 = sums2[0];
    info->entryList2Sum1 = sums2[1];
    info->entryList2Sum2 = sums2[2];
  }
  // The totals come from the latest pass made, so they belong to the same reply as the entries
  // summed. Only their low 32 bits are kept.
  info->correctedErrors = static_cast<uint32_t>(lists.correctedErrors);
  info->uncorrectedErrors = static_cast<uint32_t>(lists.uncorrectedErrors);
  info->extCounter1 = lists.extCounter1;
  info->extCounter2 = lists.extCounter2;
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevGetCRCInfo(qvdevCRCInfo_t *info, int dev) {
  Request<QUOR_GET_ECC_INFO> req(__func__, info->version, dev, kCrcForm);
  // The model is tested before the feature check.
  req.startLine();
  if (!hasDie2DieLink(model_name)) return QVDEV_ERROR_NOT_SUPPORTED;
  if (int code = req.send()) return code;
  // Both CRC values hang on the same filled length of 88 bytes, so they are taken together or not
  // at all.
  copy_if_filled(req.filled(), kCrcFilled, req.record.die2die_crc_err, info->die2dieCrcErrors);
  copy_if_filled(req.filled(), kCrcFilled, req.record.die2die_crc_err_overflow, info->die2dieCrcErrorOverflow);
  dumpFields(__func__, std::pair{"tmp.die2die_crc_err", req.record.die2die_crc_err},
             std::pair{"tmp.die2die_crc_err_overflow", req.record.die2die_crc_err_overflow});
  return req.finish();
}

int T20CardInfo::qvdevGetParityError(qvdevParityError_t *info, int dev) {
  Request<QUOR_GET_PARITY_ERROR> req(__func__, info->version, dev, kParityForm);
  if (int code = req.send()) return code;
  info->parityErrorCount = static_cast<uint32_t>(req.record.count);
  return req.finish();
}

int T20CardInfo::qvdevSetEccMode(qvdevEccMode_t *mode, int dev) {
  Request<QUOR_SET_ATTRIBUTE> req(__func__, mode->version, dev, kSetEccModeForm);
  // The request body is built on the address of this local word, so it has to live until the send
  // returns.
  uint32_t wanted = mode->mode;
  if (int code = req.send(attributeBody(QUOR_ATTR_ECC_MODE, &wanted))) return code;
  return req.finish();
}

// One request answers both records. Only the version of the first is used, and neither mode is
// written unless the request succeeds.
int T20CardInfo::qvdevGetEccMode(qvdevEccMode_t *first, qvdevEccMode_t *second, int dev) {
  Request<QUOR_GET_ATTRIBUTE> req(__func__, first->version, dev, kGetEccModeForm);
  uint32_t words[3] = {};
  if (int code = req.send(attributeBody(QUOR_ATTR_ECC_MODE, words))) return code;
  // The order is reversed: a reply of {7, 0, 1} gives the first record 1 and the second 0, and the
  // leading word isn't passed on.
  first->mode = words[2];
  second->mode = words[1];
  return req.finish();
}

}  // namespace qvdev
