// Utilisation of a device's media units from QUOR_GET_CODEC_UTIL: the video codec
// cores (also split into decoders and encoders by card type), the image codec cores
// and the scalers, each value a percentage clamped to 100.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "common/card_types.h"
#include "common/ctl_wire.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/dump_fields.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// Cores of each kind offered to the driver, and held by each public list.
constexpr uint8_t kUnitRoom = 20;
constexpr uint32_t kPercentMax = 100;

using CodecRequest = CodecUtilRequest<2 * kUnitRoom>;
using ScalerRequest = CodecUtilRequest<3 * kUnitRoom>;
static_assert(sizeof(CodecRequest) == 72 && offsetof(ScalerRequest, area) + sizeof(ScalerRequest::area) == 92);

static_assert(std::size(qvdevImageCodecUtilization_t{}.codec_util) == kUnitRoom);

// The kinds whose values are asked, and which one an operation reports. The scaler's
// values follow both codecs' rooms, so only its request carries the larger area.
enum class Unit { Video, Image, Scaler };

template <Unit U>
using RequestOf = std::conditional_t<U == Unit::Scaler, ScalerRequest, CodecRequest>;

// The driver's counts go back to the caller as they came; the values copied and the
// positions in the area count at most the room of 20 that each kind was offered.
struct Reported {
  uint32_t count;  // the driver's count of the unit
  size_t first;    // where its values start in the area
  size_t copied;   // how many of them are copied
};

template <Unit U>
Reported reportedOf(const RequestOf<U> &reply) {
  const size_t video = std::min(reply.vpu_num, kUnitRoom);
  const size_t image = std::min(reply.jpu_num, kUnitRoom);
  if constexpr (U == Unit::Video) return {reply.vpu_num, 0, video};
  if constexpr (U == Unit::Image) return {reply.jpu_num, video, image};
  if constexpr (U == Unit::Scaler) {
    return {reply.scaler_num, video + image, std::min(reply.scaler_num, kUnitRoom)};
  }
}

// How a card type splits its video cores: decoders first, the encoders after them.
struct Split {
  bool written;
  size_t decoders;
  size_t encoders;
};

Split splitOf(uint32_t card_type, uint32_t count, size_t copied) {
  switch (cardCapabilities(card_type).codec_split) {
    case CodecSplit::ByCount:
      if (count == 6) return {true, 5, 1};
      if (count == 12) return {true, 10, 2};
      return {false, 0, 0};
    case CodecSplit::AllDecoders: return {true, copied, 0};
    case CodecSplit::LastTwoEncode: {
      const size_t encoders = std::min<size_t>(copied, 2);
      return {true, copied - encoders, encoders};
    }
    case CodecSplit::None: break;
  }
  return {true, 0, 0};
}

// Every kind before the reported one holds at most its room, so the values copied end
// within the area of the unit's own request.
template <Unit U, typename Record>
void copyClamped(const RequestOf<U> &reply, const Reported &reported, Record *util) {
  static_assert(std::size(Record{}.codec_util) == kUnitRoom);
  static_assert(sizeof(reply.area) >= (static_cast<size_t>(U) + 1) * kUnitRoom);
  util->count = reported.count;
  for (size_t i = 0; i < reported.copied; ++i) {
    util->codec_util[i] = std::min<uint32_t>(reply.area[reported.first + i], kPercentMax);
  }
}

std::string joinedValues(const uint32_t *values, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) list += ", ";
    list += std::to_string(values[i]);
  }
  return list;
}

// The head offers the record alone; the area behind it is the driver's to fill. An
// instance is refused before the feature check.
constexpr RequestForm kVideoCodecForm{.start = "get video codec utilization",
                                      .feature = FEATURE_CODEC_UTIL,
                                      .on_instance = OnInstance::RefusedFirst,
                                      .offered = requestSize(QUOR_GET_CODEC_UTIL)};
constexpr RequestForm kImageCodecForm{.start = "get image codec utilization",
                                      .feature = FEATURE_CODEC_UTIL,
                                      .on_instance = OnInstance::RefusedFirst,
                                      .offered = requestSize(QUOR_GET_CODEC_UTIL)};
constexpr RequestForm kScalerForm{.start = "get scaler utilization",
                                  .feature = FEATURE_CODEC_UTIL,
                                  .on_instance = OnInstance::RefusedFirst,
                                  .offered = requestSize(QUOR_GET_CODEC_UTIL)};

// The steps the three share: the instance test before the feature check, the
// request with every kind's room, and the clamped copy of the unit's values.
// `beforeRequest` runs between the feature check and the request, `afterCopy` once
// the values are in the record.
template <Unit U, typename Record, typename BeforeRequest, typename AfterCopy>
int readCodec(const char *trace_name, const RequestForm &form, Record *util, int dev, BeforeRequest beforeRequest,
              AfterCopy afterCopy) {
  Request<QUOR_GET_CODEC_UTIL, RequestOf<U>> req(trace_name, util->version, dev, form);
  if (int code = req.checkFeature()) return code;
  beforeRequest();
  const int code = req.send([](auto &r) {
    r.vpu_num = kUnitRoom;
    r.jpu_num = kUnitRoom;
    r.scaler_num = U == Unit::Scaler ? kUnitRoom : 0;
    r.values = reinterpret_cast<uintptr_t>(r.area);
  });
  if (code != QVDEV_SUCCESS) return code;
  const Reported reported = reportedOf<U>(req.record);
  copyClamped<U>(req.record, reported, util);
  afterCopy(reported.copied);
  if constexpr (U == Unit::Scaler) {
    dumpFields(trace_name, std::pair{"tmp.vpu_num", unsigned(req.record.vpu_num)},
               std::pair{"tmp.jpu_num", unsigned(req.record.jpu_num)},
               std::pair{"tmp.scaler_num", unsigned(req.record.scaler_num)});
  } else if (vlogEnabled(11)) {
    dumpFields(trace_name, std::pair{"count", reported.count},
               std::pair{"codec_util", joinedValues(util->codec_util, reported.copied)});
  }
  return req.finish();
}

}  // namespace

int T20CardInfo::qvdevGetVideoCodecUtilization(qvdevVideoCodecUtilization_t *util, int dev) {
  const uint32_t card_type = card_name;
  auto zeroValues = [util] {
    std::memset(util->codec_util, 0, sizeof(util->codec_util));
    std::memset(util->encoder_util, 0, sizeof(util->encoder_util));
    std::memset(util->decoder_util, 0, sizeof(util->decoder_util));
  };
  auto splitGroups = [util, card_type](size_t copied) {
    const Split split = splitOf(card_type, util->count, copied);
    if (!split.written) return;
    util->decoder_count = static_cast<uint32_t>(split.decoders);
    util->encoder_count = static_cast<uint32_t>(split.encoders);
    std::copy_n(util->codec_util, split.decoders, util->decoder_util);
    std::copy_n(util->codec_util + split.decoders, split.encoders, util->encoder_util);
  };
  return readCodec<Unit::Video>(__func__, kVideoCodecForm, util, dev, zeroValues, splitGroups);
}

int T20CardInfo::qvdevGetImageCodecUtilization(qvdevImageCodecUtilization_t *util, int dev) {
  return readCodec<Unit::Image>(
      __func__, kImageCodecForm, util, dev, [] {}, [](size_t) {});
}

int T20CardInfo::qvdevGetScalerUtilization(qvdevScalerUtilization_t *util, int dev) {
  return readCodec<Unit::Scaler>(
      __func__, kScalerForm, util, dev, [] {}, [](size_t) {});
}

}  // namespace qvdev
