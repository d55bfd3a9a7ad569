// The compute mode, a numbered attribute read and set through the generic attribute
// requests, and the setter of the retired-pages operation value, which first makes
// sure that a card of the inline-ECC types has inline ECC.
#include <cstdint>
#include <utility>

#include "common/ctl_wire.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
int T20CardInfo::qvdevGetComputeMode(qvdevComputeMode_t *mode, int dev) {
  Request<QUOR_GET_ATTRIBUTE> req(__func__, static_cast<int>(mode->version), dev,
                                  {.start = "get compute mode", .feature = FEATURE_GET_ATTRIBUTE});
  uint32_t payload = 0;
  if (int code = req.send(attributeBody(QUOR_ATTR_COMPUTE_MODE, &payload))) return code;
  mode->mode = payload;
  dumpFields(__func__, std::pair{"mode", payload});
  return req.finish();
}

int T20CardInfo::qvdevSetComputeMode(qvdevComputeMode_t *mode, int dev) {
  Request<QUOR_SET_ATTRIBUTE> req(
      __func__, static_cast<int>(mode->version), dev,
      {.start = "set compute mode", .feature = FEATURE_SET_ATTRIBUTE, .on_failure = OnFailure::AnyNonZeroMapped});
  uint32_t payload = mode->mode;
  if (int code = req.send(attributeBody(QUOR_ATTR_COMPUTE_MODE, &payload))) return code;
  dumpFields(__func__, std::pair{"mode", payload});
  return req.finish();
}

int T20CardInfo::qvdevInternalSetRetiredPagesOperation(qvdevRetiredPagesOperation_t *info, int dev) {
  const uint32_t version = info->version;
  Request<QUOR_CTRL_RETIRED_PAGES_OP> set(__func__, version, dev,
                                          {.start = "set retirePages operation",
                                           .feature = FEATURE_RETIRED_PAGES_OP,
                                           .on_failure = OnFailure::AnyNonZeroMapped});
  if (int code = set.checkFeature()) return code;
  // Asked on every card type, also where its answer is not looked at.
  Request<QUOR_GET_ECC_INFO> ecc(__func__, version, dev,
                                 {.feature = FEATURE_ECC_INFO, .on_failure = OnFailure::AnyFailureUnknown});
  if (int code = ecc.send()) return code;
  if (cardCapabilities(card_name).retired_pages_need_inline_ecc && ecc.record.inline_ecc_support == 0)
    return QVDEV_ERROR_NOT_SUPPORTED;
  const uint32_t operation = info->operation;
  if (int code = set.send([operation](WordsRequest<2> &r) {
        r.words[0] = kRetiredPagesOpSet;
        r.words[1] = operation;
      })) {
    return code;
  }
  return set.finish();
}

}  // namespace qvdev
