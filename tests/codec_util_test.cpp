// The codec readers against simulated cards: the clamp to 100, where each unit's
// values start, the split of the video cores by card type, counts beyond the room
// of 20, and the refusals before any request.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "utilisation_fixture.h"

namespace utilisation_test {
using namespace test_support;
namespace {

// Drives the video, image and scaler utilisation readers through one shared driver request and
// checks how each finds its part of the reply. The driver packs the values of the three units one
// after another, so a reader needs the counts of the units before its own to know where to start.
// The video reader also divides its values into decoders and encoders by card type. Tests load a
// reply into the utilisation model, call a reader on a sentinel-filled or zeroed record, and
// compare the values, the counts and the logged request.
class CodecUtil : public UtilisationHost {};

TEST_F(CodecUtil, ValuesAboveOneHundredBecomeOneHundred) {
  start();
  util().codecs(0, {.video = {230, 100, 101, 0}, .image = {255, 7}, .scaler = {180}});
  auto video = filledWith<qvdevVideoCodecUtilization_t>(kSentinel, 6);
  ASSERT_EQ(qvdevGetVideoCodecUtilization(&video, 0), QVDEV_SUCCESS);
  EXPECT_EQ(video.count, 4u);
  // 100 itself passes unchanged and 101 is the first value cut; 230 shows that a large byte is not
  // taken as negative.
  const uint32_t expected[] = {100, 100, 100, 0};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(video.codec_util[i], expected[i]) << i;
  qvdevImageCodecUtilization_t image{.version = 6, .count = 0, .codec_util = {}};
  ASSERT_EQ(qvdevGetImageCodecUtilization(&image, 0), QVDEV_SUCCESS);
  EXPECT_EQ(image.codec_util[0], 100u);
  EXPECT_EQ(image.codec_util[1], 7u);
  qvdevScalerUtilization_t scaler{.version = 6, .count = 0, .codec_util = {}};
  ASSERT_EQ(qvdevGetScalerUtilization(&scaler, 0), QVDEV_SUCCESS);
  EXPECT_EQ(scaler.codec_util[0], 100u);
}

TEST_F(CodecUtil, EachUnitStartsAfterTheCountsBeforeIt) {
  start();
  // The values lie end to end: video in bytes 0 to 3, image in 4 and 5, scaler in 6 to 8. The
  // three ranges of numbers do not overlap, so a wrong start shows up as another unit's value.
  util().codecs(0, {.video = {1, 2, 3, 4}, .image = {51, 52}, .scaler = {81, 82, 83}});
  qvdevImageCodecUtilization_t image{.version = 6, .count = 0, .codec_util = {}};
  ASSERT_EQ(qvdevGetImageCodecUtilization(&image, 0), QVDEV_SUCCESS);
  EXPECT_EQ(image.count, 2u);
  EXPECT_EQ(image.codec_util[0], 51u) << "value-area byte 4";
  EXPECT_EQ(image.codec_util[1], 52u) << "value-area byte 5";
  const qvsim::LogEntry image_sent = lastSent(qvsim::kGetCodecUtil);
  EXPECT_EQ(image_sent.offered, 32u);
  // Bytes 16, 17 and 18 hold the room asked for video, image and scaler. An image reader asks for
  // video too, since its own values start after them.
  EXPECT_EQ(image_sent.sent_at<uint8_t>(16), 20u);
  EXPECT_EQ(image_sent.sent_at<uint8_t>(17), 20u);
  EXPECT_EQ(image_sent.sent_at<uint8_t>(18), 0u) << "no scalers asked";
  qvdevScalerUtilization_t scaler{.version = 6, .count = 0, .codec_util = {}};
  ASSERT_EQ(qvdevGetScalerUtilization(&scaler, 0), QVDEV_SUCCESS);
  EXPECT_EQ(scaler.count, 3u);
  EXPECT_EQ(scaler.codec_util[0], 81u) << "value-area byte 6";
  EXPECT_EQ(scaler.codec_util[2], 83u);
  EXPECT_EQ(lastSent(qvsim::kGetCodecUtil).sent_at<uint8_t>(18), 20u);
}

// How a card type splits its video cores; a count of nullopt leaves the group
// counts as they were.
struct SplitCase {
  uint32_t type;
  size_t cores;
  std::optional<uint32_t> decoders;
  std::optional<uint32_t> encoders;
};

// For type 30 the last cores, two at most, are encoders: 8 cores give 6 and 2, while a single core
// gives 0 and 1. Type 23 splits 6 cores into 5 and 1 but has no split for 8. Types 25 and 20 get
// both counts written as 0, which differs from leaving them alone.
const SplitCase kSplits[] = {
    {23, 6, 5, 1}, {24, 12, 10, 2}, {23, 8, std::nullopt, std::nullopt},
    {26, 5, 5, 0}, {27, 3, 3, 0},   {30, 8, 6, 2},
    {31, 2, 0, 2}, {30, 1, 0, 1},   {31, 0, 0, 0},
    {25, 4, 0, 0}, {20, 4, 0, 0},
};

class CodecSplit : public LibraryTest {};

TEST_F(CodecSplit, VideoCoresSplitIntoDecodersThenEncodersByCardType) {
  std::map<uint32_t, int> device_of;
  for (const SplitCase &c : kSplits) {
    // Rows that repeat a type share one card, so the table can grow without adding devices.
    if (device_of.count(c.type) != 0) continue;
    // The right side is evaluated before the map inserts the key, so the first type gets device 0
    // and the second gets 1, matching the order of the cards.
    device_of[c.type] = static_cast<int>(device_of.size());
    cards.add(qvsim::Card::type(c.type));
  }
  start();
  auto &util = host.layer<qvsim::UtilisationModel>();
  for (const SplitCase &c : kSplits) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " with " + std::to_string(c.cores));
    const int dev = device_of[c.type];
    // Rising values from 10 make each core recognisable. Eight cores hold 10 to 17, so type 30
    // must show 10 to 15 as decoders and 16 and 17 as encoders.
    const std::vector<uint8_t> values = ramp(c.cores, 10);
    util.codecs(static_cast<uint16_t>(dev), {.video = values});
    auto video = filledWith<qvdevVideoCodecUtilization_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetVideoCodecUtilization(&video, dev), QVDEV_SUCCESS);
    EXPECT_EQ(video.count, c.cores);
    const uint32_t kept = 0xABABABAB;
    EXPECT_EQ(video.decoder_count, c.decoders.value_or(kept));
    EXPECT_EQ(video.encoder_count, c.encoders.value_or(kept));
    // Where no split applies, the groups count as empty here: their values must be 0 even though
    // their count fields keep the sentinel.
    const size_t decoders = c.decoders.value_or(0);
    const size_t encoders = c.encoders.value_or(0);
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(video.decoder_util[i], i < decoders ? values[i] : 0u) << "decoder " << i;
      EXPECT_EQ(video.encoder_util[i], i < encoders ? values[decoders + i] : 0u) << "encoder " << i;
      // The full list is filled whatever the split does, and slots past the count are cleared to
      // 0.
      EXPECT_EQ(video.codec_util[i], i < values.size() ? values[i] : 0u) << "value " << i;
    }
  }
}

// Counts beyond the room of 20: the count is the driver's, the values and the start
// of the next unit at most 20.
struct WideCase {
  uint8_t reported;
  size_t copied;
};
// 20 fills the room exactly, 25 goes just past it, and 255 is the largest count a byte can report.
constexpr WideCase kWide[] = {{20, 20}, {25, 20}, {255, 20}};

TEST_F(CodecUtil, CountsBeyondTheRoomAreKeptAndNothingIsWrittenOutsideTheRecord) {
  cards.add(qvsim::Card::type(30));  // device 3: its split reads the counts too
  start();
  for (const WideCase &c : kWide) {
    SCOPED_TRACE(unsigned(c.reported));
    util().codecs(3, {.video = ramp(20, 1),
                      .image = ramp(20, 31),
                      .scaler = ramp(20, 61),
                      .vpu_num = c.reported,
                      .jpu_num = c.reported,
                      .scaler_num = c.reported});
    // Guarded places sentinel bytes around the record, so a copy that ran on to the reported count
    // would be caught by guardsHold.
    Guarded<qvdevVideoCodecUtilization_t> video(kSentinel, 6);
    ASSERT_EQ(qvdevGetVideoCodecUtilization(&video.record, 3), QVDEV_SUCCESS);
    EXPECT_TRUE(video.guardsHold(kSentinel));
    EXPECT_EQ(video.record.count, c.reported);
    EXPECT_EQ(video.record.codec_util[19], 20u);
    // The split works on the 20 values that fit, not on the reported count: 18 decoders and 2
    // encoders, even when the driver reports 255.
    EXPECT_EQ(video.record.decoder_count, 18u);
    EXPECT_EQ(video.record.encoder_count, 2u);
    EXPECT_EQ(video.record.encoder_util[1], 20u);

    Guarded<qvdevImageCodecUtilization_t> image(kSentinel, 6);
    ASSERT_EQ(qvdevGetImageCodecUtilization(&image.record, 3), QVDEV_SUCCESS);
    EXPECT_TRUE(image.guardsHold(kSentinel));
    EXPECT_EQ(image.record.count, c.reported);
    // A start taken from a reported count of 25 would give 36 here, the image value five places
    // further on.
    EXPECT_EQ(image.record.codec_util[0], 31u) << "starts at byte 20";
    EXPECT_EQ(image.record.codec_util[19], 50u);

    Guarded<qvdevScalerUtilization_t> scaler(kSentinel, 6);
    ASSERT_EQ(qvdevGetScalerUtilization(&scaler.record, 3), QVDEV_SUCCESS);
    EXPECT_TRUE(scaler.guardsHold(kSentinel));
    EXPECT_EQ(scaler.record.codec_util[0], 61u) << "starts at byte 40";
    EXPECT_EQ(scaler.record.codec_util[19], 80u);
  }
}

TEST_F(CodecUtil, InstancesAndDevicesWithoutTheFeatureGet10WithNothingSentOrWritten) {
  start();
  // Starting the library may send requests of its own, and the counts below must cover only the
  // reader calls.
  host.clear_log();
  for (int dev : {kInstance, kUnsupported}) {
    SCOPED_TRACE(dev);
    auto video = filledWith<qvdevVideoCodecUtilization_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetVideoCodecUtilization(&video, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouched(video, kSentinel));
    auto image = filledWith<qvdevImageCodecUtilization_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetImageCodecUtilization(&image, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouched(image, kSentinel));
    auto scaler = filledWith<qvdevScalerUtilization_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetScalerUtilization(&scaler, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouched(scaler, kSentinel));
  }
  EXPECT_EQ(host.log_count(qvsim::kGetCodecUtil), 0u);
  // The instance is refused before the feature check.
  const std::vector<qvsim::LogEntry> checks = host.log_of(qvsim::kGetSupportTable);
  // One lookup for each of the three readers on the device without the feature, so the answer is
  // asked for again on every call.
  EXPECT_EQ(checks.size(), 3u);
  for (const qvsim::LogEntry &check : checks) EXPECT_EQ(check.handle, kUnsupported);
}

TEST_F(CodecUtil, AFailedRequestLeavesTheVideoValuesZeroAndTheCountsAsTheyWere) {
  start();
  // The fault must last for two requests, one from the video reader and one from the image reader.
  fault(qvsim::kGetCodecUtil, qvsim::Fault::error(EIO).times(2));
  auto video = filledWith<qvdevVideoCodecUtilization_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetVideoCodecUtilization(&video, 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(video.count, 0xABABABABu);
  EXPECT_EQ(video.encoder_count, 0xABABABABu);
  EXPECT_EQ(video.decoder_count, 0xABABABABu);
  for (size_t i = 0; i < 20; ++i) {
    // Joining the three values with a bitwise or gives 0 only if all of them are 0. The video
    // reader clears its arrays before it knows the outcome, so they do not keep the sentinel.
    EXPECT_EQ(video.codec_util[i] | video.encoder_util[i] | video.decoder_util[i], 0u) << i;
  }
  auto image = filledWith<qvdevImageCodecUtilization_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetImageCodecUtilization(&image, 0), QVDEV_ERROR_UNKNOWN);
  // The image reader writes nothing on failure, unlike the video reader above.
  EXPECT_TRUE(untouched(image, kSentinel));
}

}  // namespace
}  // namespace utilisation_test
