// The traffic and error counters that the driver keeps for a link port, and their reset.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/link.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// The eleven counters that every driver fills lie in the same order in both records.
constexpr size_t kBaseCounters = offsetof(LinkCountersRequest, unused112) - offsetof(LinkCountersRequest, cntr_rd_byte);
// One memcpy moves the whole block, so its length has to be the same in both records. The check
// compares the distance only; the order of the fields inside has to be kept by hand.
static_assert(offsetof(qvdevPXULinkCounter_t, err_rd_err_pkg) - offsetof(qvdevPXULinkCounter_t, cntr_rd_byte) ==
              kBaseCounters);

// How far each generation of the driver fills the record.
constexpr uint32_t kErrorPacketsFilled = offsetof(LinkCountersRequest, ext_counter);
// The middle step: the reply ends after the first two further counters, 16 bytes past the start of
// ext_counter.
constexpr uint32_t kFirstExtFilled = offsetof(LinkCountersRequest, ext_counter) + 2 * sizeof(uint64_t);
// The last two further counters count as filled only when the whole request record is.
constexpr uint32_t kSecondExtFilled = sizeof(LinkCountersRequest);
// The limit is inclusive: 15 is sent to the driver, 16 is rejected.
constexpr uint32_t kHighestSelector = 15;

constexpr RequestForm kCountersForm{.start = "get PXULink counter",
                                    .feature = FEATURE_LINK_COUNTERS,
                                    .on_instance = OnInstance::Refused,
                                    .port_gate = PortGate::Checked};
constexpr RequestForm kResetForm{.start = "reset PXULink counter",
                                 .feature = FEATURE_RESET_LINK_COUNTERS,
                                 .on_failure = OnFailure::AnyNonZeroMapped,
                                 .on_instance = OnInstance::Refused,
                                 .port_gate = PortGate::Checked};

}  // namespace

int T20CardInfo::qvdevGetPXULinkCounter(qvdevPXULinkCounter_t *info, int dev, uint32_t port) {
  Request<QUOR_GET_LINK_COUNTERS> req(__func__, info->version, dev, port, kCountersForm);
  // A failure returns before the first copy, so the caller's counters keep their old contents.
  if (int code = req.send()) return code;
  const LinkCountersRequest &reply = req.record;
  // The length that the driver filled is compared with the thresholds above, because an older
  // driver can answer successfully with a shorter record.
  const uint32_t filled = req.filled();
  std::memcpy(&info->cntr_rd_byte, &reply.cntr_rd_byte, kBaseCounters);
  // These three lie directly before ext_counter in the request, so they share one threshold, the
  // offset at which that array starts.
  copy_if_filled(filled, kErrorPacketsFilled, reply.err_rd_err_pkg, info->err_rd_err_pkg);
  copy_if_filled(filled, kErrorPacketsFilled, reply.err_wr_err_pkg, info->err_wr_err_pkg);
  copy_if_filled(filled, kErrorPacketsFilled, reply.err_smmu, info->err_smmu);
  // Only the newest record carries the further counters.
  if (info->version == kHeadVersion) {
    // The first two are taken together, the other two only from a complete record. With one byte
    // less than kFirstExtFilled, the else branch applies to all of them.
    if (filled >= kFirstExtFilled) {
      info->ext_counter[0] = reply.ext_counter[0];
      info->ext_counter[1] = reply.ext_counter[1];
      copy_if_filled(filled, kSecondExtFilled, reply.ext_counter[2], info->ext_counter[2]);
      copy_if_filled(filled, kSecondExtFilled, reply.ext_counter[3], info->ext_counter[3]);
    } else {
      // Clears the array, so that a caller with the newest record reads zeros and not leftovers of
      // its own memory.
      std::memset(info->ext_counter, 0, sizeof(info->ext_counter));
    }
  }
  // The values traced are those of the driver's reply, not of the caller's record, so they appear
  // whatever the filled length and record version allowed to be copied.
  dumpFields(
      __func__, std::pair{"tmp.info.cntr_rd_byte", reply.cntr_rd_byte},
      std::pair{"tmp.info.cntr_rd_pkg", reply.cntr_rd_pkg}, std::pair{"tmp.info.cntr_wr_byte", reply.cntr_wr_byte},
      std::pair{"tmp.info.cntr_wr_pkg", reply.cntr_wr_pkg}, std::pair{"tmp.info.err_rpy", reply.err_rpy},
      std::pair{"tmp.info.err_ftl", reply.err_ftl}, std::pair{"tmp.info.err_ecc_dbe", reply.err_ecc_dbe},
      std::pair{"tmp.info.err_crc24", reply.err_crc24}, std::pair{"tmp.info.err_crc32", reply.err_crc32},
      std::pair{"tmp.info.err_corr", reply.err_corr}, std::pair{"tmp.info.err_uncorr", reply.err_uncorr},
      std::pair{"tmp.info.err_rd_err_pkg", reply.err_rd_err_pkg},
      std::pair{"tmp.info.err_wr_err_pkg", reply.err_wr_err_pkg}, std::pair{"tmp.info.err_smmu", reply.err_smmu});
  return req.finish();
}

int T20CardInfo::qvdevResetPXULinkCounter(qvdevResetPXULinkCounter_t *info, int dev, uint32_t port) {
  Request<QUOR_RESET_LINK_COUNTERS> req(__func__, info->version, dev, port, kResetForm);
  // The gates come before the selector test, so a refused port or instance object is reported
  // ahead of a bad selector.
  if (int code = req.gates()) return code;
  // An out-of-range selector ends here, before the request is sent, so no counter is reset.
  if (info->selector > kHighestSelector) return QVDEV_ERROR_INVALID_ARGUMENT;
  const uint32_t selector = info->selector;
  if (int code = req.send([selector](ResetLinkCountersRequest &r) { r.selector = selector; })) return code;
  return req.finish();
}

}  // namespace qvdev
