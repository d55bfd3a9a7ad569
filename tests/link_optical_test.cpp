// Optical modules and QSFP-DD cages: the decode of a module's memory as one table
// over fixture images, random images and positions, the request the optical query
// sends and what a failure leaves, and the cage bits of the card.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "link_fixture.h"
#include "qvdev_ncs/optical_module.h"

namespace link_test {
using namespace test_support;
namespace {

using namespace qvsim::cmis;

// An absolute tolerance, used alike for dBm, mA, volts and the wavelength; it absorbs the rounding
// to float.
constexpr float kTolerance = 1e-4f;

// The reply the driver gives for a module, as the simulated driver builds it.
qvdev::OpticalInfoRequest replyOf(const qvsim::OpticalModule &module) {
  // Building the reply by hand lets the decode tests run without a started library or a card. The
  // copy lengths come from the reply's fields, and port_text is copied as raw bytes with no
  // terminator added.
  qvdev::OpticalInfoRequest reply{};
  std::memcpy(reply.port_text, module.port_text.data(), sizeof reply.port_text);
  reply.present = module.present ? 1 : 0;
  reply.lane_count = module.lane_count;
  std::memcpy(reply.module_image, module.image.bytes().data(), sizeof reply.module_image);
  return reply;
}

qvdevOpticalInfo_t decoded(const qvsim::OpticalModule &module) {
  // The record starts at zero, so a field the decoder skips reads as 0 in the checks.
  qvdevOpticalInfo_t info{};
  qvdev::decodeOpticalModule(replyOf(module), info);
  return info;
}

// A module whose lanes all differ: lane L sends 0.1 mW * (L + 1) and receives half
// of that, with a bias of (L + 1) mA at the image's own scale.
qvsim::OpticalModule laneModule(const char *position, uint32_t lanes) {
  qvsim::OpticalModule module;
  module.lane_count = lanes;
  module.position(position);
  module.image = qvsim::CmisImage::plausible(7);
  // All eight lanes are written whatever the lane count, because a 4-lane port sees only half of
  // the module and the test must tell which half was taken.
  for (size_t lane = 0; lane < 8; ++lane) {
    // Each lane is a big-endian 16-bit word, 2 bytes after the one before. A power count is 0.0001
    // mW, so lane 0 sends 1000 counts, or 0.1 mW, and lane 7 sends 8000. A bias count is 0.002 mA
    // at factor 1, so 500 counts are 1 mA.
    module.image.be16(kTxPower + 2 * lane, static_cast<uint16_t>(1000 * (lane + 1)))
        .be16(kTxBias + 2 * lane, static_cast<uint16_t>(500 * (lane + 1)))
        .be16(kRxPower + 2 * lane, static_cast<uint16_t>(500 * (lane + 1)));
  }
  // The nibbles of each byte differ, and so do the two bytes, so a wrong half or a swap of tx and
  // rx shows up in the result.
  module.image.byte(kTxLos, 0xA5).byte(kRxLos, 0x3C);
  return module;
}

// 1 mW gives 0 dBm and 0.1 mW gives -10. The argument must be above 0, as the logarithm of 0 is
// minus infinity.
float dbm(double milliwatts) { return static_cast<float>(10.0 * std::log10(milliwatts)); }

// One decode: a function that builds the module and one that checks the record made from it. Both
// are plain function pointers, so the rows capture nothing.
struct DecodeCase {
  const char *what;
  qvsim::OpticalModule (*module)();
  void (*check)(const qvdevOpticalInfo_t &);
};

const DecodeCase kDecodeCases[] = {
    {"an absent module gives its position and lanes only",
     [] {
       qvsim::OpticalModule m = laneModule("2:2", 4);
       // The image stays filled in, so a zero record proves that the decoder ignored it, not that
       // there was nothing to read.
       m.present = false;
       return m;
     },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.module_index, 2);
       EXPECT_EQ(info.lane_group, 2);
       EXPECT_EQ(info.present, 0);
       EXPECT_EQ(info.lane_count, 4);
       // Clears the fields that should be set in a copy; whatever remains must then equal a zero
       // record.
       qvdevOpticalInfo_t rest = info;
       rest.module_index = rest.lane_group = 0;
       rest.lane_count = 0;
       const qvdevOpticalInfo_t zero{};
       EXPECT_EQ(std::memcmp(&rest, &zero, sizeof zero), 0) << "nothing of the image";
     }},
    {"2:2 is lanes 4 to 7 and the high nibbles", [] { return laneModule("2:2", 4); },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.module_index, 2);
       EXPECT_EQ(info.lane_group, 2);
       // Group 2 starts at module lane 4 and the record counts from 0, so record lane 0 holds
       // module lane 4, which sends 0.1 * 5 = 0.5 mW.
       for (size_t i = 0; i < 4; ++i) {
         EXPECT_NEAR(info.tx_power[i], dbm(0.1 * (i + 5)), kTolerance) << i;
         EXPECT_NEAR(info.rx_power[i], dbm(0.05 * (i + 5)), kTolerance) << i;
         EXPECT_NEAR(info.tx_bias[i], 1.0 * (i + 5), kTolerance) << i;
       }
       for (size_t i = 4; i < 8; ++i) EXPECT_EQ(info.tx_power[i], 0.0f) << i;
       // The group's four loss bits are moved down to bit 0: the high nibble of 0xA5 becomes 0x0A,
       // and that of 0x3C becomes 0x03.
       EXPECT_EQ(info.tx_los, 0x0A);
       EXPECT_EQ(info.rx_los, 0x03);
     }},
    {"2:1 is lanes 0 to 3 and the low nibbles", [] { return laneModule("2:1", 4); },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.lane_group, 1);
       for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(info.tx_power[i], dbm(0.1 * (i + 1)), kTolerance) << i;
       EXPECT_EQ(info.tx_power[4], 0.0f);
       EXPECT_EQ(info.tx_los, 0x05);
       EXPECT_EQ(info.rx_los, 0x0C);
     }},
    {"3 on an 8-lane port is the whole module", [] { return laneModule("3", 8); },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.module_index, 3);
       // Without a group the loss bytes are kept whole and no lane is shifted.
       EXPECT_EQ(info.lane_group, 0);
       for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(info.rx_power[i], dbm(0.05 * (i + 1)), kTolerance) << i;
       EXPECT_EQ(info.tx_los, 0xA5);
       EXPECT_EQ(info.rx_los, 0x3C);
     }},
    {"a colon on a port of other than four lanes is not read", [] { return laneModule("2:2", 8); },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.module_index, 2);
       // The group counts only on a 4-lane port. Here ":2" is ignored, while the module number
       // before it is still read, and record lane 0 is module lane 0.
       EXPECT_EQ(info.lane_group, 0);
       EXPECT_NEAR(info.tx_power[0], dbm(0.1), kTolerance);
     }},
    {"group 3 of a 4-lane port has no lanes in the module", [] { return laneModule("1:3", 4); },
     [](const qvdevOpticalInfo_t &info) {
       // Group 3 would start at lane 8, past the module's last lane, so no power is filled in. The
       // loss bits still come from the high nibble, as they do for group 2.
       EXPECT_EQ(info.lane_group, 3);
       for (float p : info.tx_power) EXPECT_EQ(p, 0.0f);
       EXPECT_EQ(info.tx_los, 0x0A);
     }},
    {"powers of 0, 1 mW and 0.1 mW",
     [] {
       qvsim::OpticalModule m = laneModule("1", 8);
       // 10000 counts are 1 mW and 1000 are 0.1 mW. The thresholds below go through the same
       // conversion as the lanes.
       m.image.be16(kTxPower, 0).be16(kTxPower + 2, 10000).be16(kTxPower + 4, 1000);
       m.image.be16(kRxPowerThresholds, 0).be16(kTxPowerThresholds + 2, 10000);
       return m;
     },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.tx_power[0], 0.0f) << "not minus infinity";
       // 1 mW is also 0 dBm, so a reader of the record can't tell it from a power of 0.
       EXPECT_NEAR(info.tx_power[1], 0.0f, kTolerance);
       EXPECT_NEAR(info.tx_power[2], -10.0f, kTolerance);
       EXPECT_EQ(info.rx_power_threshold[0], 0.0f);
       EXPECT_NEAR(info.tx_power_threshold[1], 0.0f, kTolerance);
     }},
    {"bias scale bits 3 multiply by 1",
     [] {
       qvsim::OpticalModule m = laneModule("1", 8);
       // 0x18 sets bits 3 and 4, which read as 3 and give the factor 1. The threshold is 2500 *
       // 0.002 = 5 mA.
       m.image.byte(kBiasScale, 0x18).be16(kTxBiasThresholds, 2500);
       return m;
     },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_NEAR(info.tx_bias[0], 1.0f, kTolerance);
       EXPECT_NEAR(info.tx_bias_threshold[0], 5.0f, kTolerance);
     }},
    {"bias scale bits 2 multiply by 4",
     [] {
       qvsim::OpticalModule m = laneModule("1", 8);
       // 0x17 holds 2 in bits 3 and 4, hence the factor 4. Lane 1 has 1000 counts, or 2 mA, and
       // becomes 8 mA; the threshold goes from 5 to 20 mA.
       m.image.byte(kBiasScale, 0x10 | 0x07).be16(kTxBiasThresholds, 2500);  // the other bits are not the scale
       return m;
     },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_NEAR(info.tx_bias[1], 8.0f, kTolerance);
       EXPECT_NEAR(info.tx_bias_threshold[0], 20.0f, kTolerance);
     }},
    {"temperature 0xF6 and the signed thresholds",
     [] {
       qvsim::OpticalModule m = laneModule("1", 8);
       // 0xF6 is 246 unsigned but -10 as a signed byte. The second threshold lies 2 bytes after
       // the first, which keeps the image's own 75.
       m.image.byte(kTemperature, 0xF6).signed_byte(kTemperatureThresholds + 2, -40);
       return m;
     },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.module_temperature, -10.0f);
       EXPECT_EQ(info.temperature_threshold[0], 75.0f);
       EXPECT_EQ(info.temperature_threshold[1], -40.0f);
     }},
    {"flags: the lowest set wins",
     [] {
       qvsim::OpticalModule m = laneModule("1", 8);
       // A flag value is the position of the lowest set bit plus 1, and 0 when none is set. Of
       // 0x6C the low nibble 1100 gives 3 for the temperature, and the high nibble 0110 gives 2
       // for the voltage.
       m.image.byte(kModuleFlags, 0x6C);                               // temperature 0b1100, voltage 0b0110
       // The lane flags are four bytes, for high alarm, low alarm, high warning and low warning,
       // with one bit per lane. Lane 2 is set in the bytes at +2 and +3; the lower one wins, so
       // its flag is 3.
       m.image.flag(kTxPowerFlags + 3, 2).flag(kTxPowerFlags + 2, 2);  // lane 2: high and low warning
       m.image.flag(kTxBiasFlags + 0, 7).flag(kTxBiasFlags + 3, 7);    // lane 7: high alarm and low warning
       m.image.flag(kRxPowerFlags + 1, 0);                             // lane 0: low alarm
       return m;
     },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_EQ(info.temperature_flag, 3u);
       EXPECT_EQ(info.voltage_flag, 2u);
       EXPECT_EQ(info.tx_power_flag[2], 3u);
       // The neighbouring lane stays 0, which shows that the bit number selects the lane.
       EXPECT_EQ(info.tx_power_flag[1], 0u);
       EXPECT_EQ(info.tx_bias_flag[7], 1u);
       EXPECT_EQ(info.rx_power_flag[0], 2u);
     }},
    {"identity, voltage and wavelength",
     [] {
       qvsim::OpticalModule m = laneModule("1", 8);
       m.image.text(kVendorName, "ACME").text(kVendorSn, "SN-7 ");
       m.image.text(kVendorPn, "0123456789ABCDEFGH");  // fills its 16 bytes and more
       // Must come after the text, as it overwrites the fifth byte, the space behind "SN-7".
       m.image.byte(kVendorSn + 4, 0x07);              // an unprintable byte ends a text
       // Voltages count in 0.0001 V, so 33000 is 3.3 V, and the threshold at +6 is the fourth,
       // index 3. The wavelength is the count divided by 20: 26200 gives 1310.
       m.image.be16(kSupplyVoltage, 33000).be16(kVoltageThresholds + 6, 31350).be16(kWavelength, 26200);
       return m;
     },
     [](const qvdevOpticalInfo_t &info) {
       EXPECT_STREQ(info.vendor_name, "ACME") << "trailing spaces dropped";
       EXPECT_STREQ(info.vendor_pn, "0123456789ABCDE") << "15 characters and the zero";
       EXPECT_STREQ(info.vendor_sn, "SN-7");
       // The identifier, vendor_oui and date code are not set above; they come from the base
       // image.
       EXPECT_EQ(info.identifier, 0x18);
       EXPECT_EQ(info.vendor_oui[1], 0x1E);
       // The date code fills its 8 bytes without a terminator, so the string is built with an
       // explicit length, and its trailing spaces are kept.
       EXPECT_EQ(std::string(info.date_code, sizeof info.date_code), "261218  ");
       EXPECT_NEAR(info.supply_voltage, 3.3f, kTolerance);
       EXPECT_NEAR(info.voltage_threshold[3], 3.135f, kTolerance);
       EXPECT_NEAR(info.wavelength, 1310.0f, kTolerance);
     }},
};

TEST(OpticalDecode, FixtureImagesGiveTheirValues) {
  for (const DecodeCase &c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    const qvsim::OpticalModule module = c.module();
    const qvdevOpticalInfo_t info = decoded(module);
    // These two fields are checked for each row, as they are filled in for an absent module too.
    EXPECT_EQ(info.present, module.present ? 1 : 0);
    EXPECT_EQ(info.lane_count, static_cast<int32_t>(module.lane_count));
    c.check(info);
  }
}

// Positions as the driver may hand them: five bytes without a terminator, numbers
// beyond a byte (kept to their low 8 bits), and texts that are no number.
TEST(OpticalDecode, PositionTextsAreReadWithinTheirFiveBytes) {
  struct PositionCase {
    const char raw[5];
    uint32_t lanes;
    uint8_t module_index;
    uint8_t lane_group;
  };
  // 12345 is 0x3039 and keeps 0x39, or 57; 300 is 0x12C and keeps 0x2C, or 44. A zero byte ends
  // the text, so the colon behind it in the sixth row is not seen, and a leading space is skipped.
  // When the part before the colon is no number, both results are 0.
  const PositionCase kPositions[] = {
      {{'1', '2', '3', '4', '5'}, 8, 12345 & 0xFF, 0},
      {{'1', '2', '3', '4', '5'}, 4, 12345 & 0xFF, 0},
      {{'2', ':', '3', '0', '0'}, 4, 2, 300 & 0xFF},
      {{'2', ':', 'x', 0, 0}, 4, 2, 0},
      {{'x', ':', '2', 0, 0}, 4, 0, 0},
      {{'2', 0, ':', '1', 0}, 4, 2, 0},
      {{' ', '7', ':', '1', 0}, 4, 7, 1},
      {{}, 8, 0, 0},
  };
  for (const PositionCase &c : kPositions) {
    SCOPED_TRACE(std::string(c.raw, sizeof c.raw) + " on " + std::to_string(c.lanes) + " lanes");
    qvdev::OpticalInfoRequest reply{};
    std::memcpy(reply.port_text, c.raw, sizeof reply.port_text);
    reply.lane_count = c.lanes;
    reply.present = 0;
    // Read on by one byte, "12345" would become 123459 and give 67 instead of 57, and the group
    // 300 would become 3009 and give 193 instead of 44.
    reply.unused26[0] = '9';  // a digit right behind the text must not be read
    qvdevOpticalInfo_t info{};
    qvdev::decodeOpticalModule(reply, info);
    EXPECT_EQ(info.module_index, c.module_index);
    EXPECT_EQ(info.lane_group, c.lane_group);
  }
}

// Any reply decodes within the record: texts terminated, no lane past the count or
// the module's eighth, the tail zero. Run under the sanitizers.
TEST(OpticalDecode, RandomRepliesStayWithinTheRecord) {
  // The fixed seed repeats the same replies in each run, so a failing round can be run again.
  std::mt19937 random(27);
  for (int round = 0; round < 2000; ++round) {
    qvdev::OpticalInfoRequest reply;
    auto *bytes = reinterpret_cast<uint8_t *>(&reply);
    for (size_t i = 0; i < sizeof reply; ++i) bytes[i] = static_cast<uint8_t>(random());
    // A random 32-bit count is almost always huge, so every other round takes one from 0 to 9,
    // which includes no lanes and counts past the module's eight.
    if (round % 2 == 0) reply.lane_count = random() % 10;
    // Random bytes rarely form a position, so every third round gets a readable one. The 4 bytes
    // include the terminator; the fifth stays random.
    if (round % 3 == 0) std::memcpy(reply.port_text, round % 2 ? "1:2" : "2:2", 4);
    qvdevOpticalInfo_t info{};
    qvdev::decodeOpticalModule(reply, info);
    SCOPED_TRACE(round);
    for (const char *text : {info.vendor_name, info.vendor_pn, info.vendor_sn}) ASSERT_EQ(text[15], '\0');
    // The first module lane of the group: 4 for group 2, 8 for group 3, and 0 for groups 0 and 1.
    const size_t first = info.lane_group >= 2 ? 4u * info.lane_group - 4 : 0;
    for (size_t i = 0; i < 8; ++i) {
      // A record lane is filled only when it is within the port's count and its module lane
      // exists. With group 2, lane 4 would be module lane 8 and must stay zero.
      const bool filled = i < reply.lane_count && first + i < 8;
      if (!filled || !reply.present) {
        ASSERT_EQ(info.tx_power_flag[i], 0u) << i;
        ASSERT_EQ(info.tx_bias[i], 0.0f) << i;
      }
      // 0 for no flag, or 1 to 4 for the four flag bytes.
      ASSERT_LE(info.rx_power_flag[i], 4u);
      ASSERT_FALSE(std::isinf(info.tx_power[i]) || std::isnan(info.tx_power[i]));
    }
    for (uint8_t b : info.reserved0) ASSERT_EQ(b, 0);
  }
}

class Optical : public LinkTest {};

// The request in version 6 at 800 bytes for the port asked; the record comes from it.
TEST_F(Optical, QueryDecodesTheModuleOfThePortAsked) {
  startWith(20);
  // Only port 3 gets this name and position, so finding them in the record proves that the right
  // port was asked.
  link().edit(0, 3, [](qvsim::LinkPort &p) {
    p.optical.lane_count = 4;
    p.optical.position("2:2").image.text(kVendorName, "PORT THREE");
  });
  host.clear_log();
  qvdevOpticalInfo_t info;
  // Filled by hand because sentinelRecord would put a version over the first four bytes, and this
  // record has none.
  std::memset(&info, kSentinel, sizeof info);
  ASSERT_EQ(qvdevGetOpticalInfo(&info, 0, 3), QVDEV_SUCCESS);
  EXPECT_STREQ(info.vendor_name, "PORT THREE");
  EXPECT_EQ(info.lane_group, 2);
  EXPECT_EQ(info.present, 1);
  EXPECT_EQ(info.reserved0[69], 0) << "the record was cleared first";
  EXPECT_TRUE(featureCheckThen(host.log(), qvsim::kGetOpticalInfo, 6, 0));
  const std::vector<qvsim::LogEntry> sent_now = sent(qvsim::kGetOpticalInfo);
  ASSERT_EQ(sent_now.size(), 1u);
  EXPECT_EQ(sent_now[0].offered, 800u);
  // The port travels at byte 16 of the request.
  EXPECT_EQ(sent_now[0].sent_at<uint32_t>(16), 3u);
}

// A failed request leaves the record all zero with the request's code; a gate ends
// the call with the record as the caller left it.
TEST_F(Optical, AFailureLeavesTheRecordZeroAndAGateLeavesItAlone) {
  startWith(20);
  for (const DriverFailure &f : kDriverFailures) {
    SCOPED_TRACE(f.error);
    link().fail_port(0, 2, qvsim::kGetOpticalInfo, qvsim::Result::fail(f.error));
    // A fresh sentinel for each failure, so zeros left by the round before can't pass for this
    // round's.
    qvdevOpticalInfo_t info;
    std::memset(&info, kSentinel, sizeof info);
    EXPECT_EQ(qvdevGetOpticalInfo(&info, 0, 2), f.code);
    EXPECT_EQ(qvdevGetLastError(), static_cast<uint32_t>(f.code));
    const qvdevOpticalInfo_t zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof zero), 0);
  }
  qvdevOpticalInfo_t info;
  std::memset(&info, kSentinel, sizeof info);
  EXPECT_EQ(qvdevGetOpticalInfo(&info, kInstanceOf0, 2), QVDEV_ERROR_NOT_SUPPORTED);
  // Type 20 has ports 0 to 5, so 6 is the first beyond it. One record serves both refused calls,
  // and the check below covers the two together.
  EXPECT_EQ(qvdevGetOpticalInfo(&info, 0, 6), QVDEV_ERROR_INVALID_LINK);
  EXPECT_TRUE(untouchedBytes(info, 0, sizeof info));
}

class Qsfpdd : public LinkTest {};

// Each cage's bit, only for the PXU-B30 and type 21, never for an instance.
TEST_F(Qsfpdd, StatusGivesEachCageBitOfTheCard) {
  struct CageCase {
    uint32_t type;
    uint8_t cages;
    int result;
    std::array<uint32_t, 8> status;
  };
  // Bit i of the mask is cage i: 0x05 gives cages 0 and 2, and 0x81 gives 0 and 7. The last two
  // cards have bits set as well, so their refusal comes from the type and not from empty cages.
  const CageCase kCases[] = {
      {20, 0x05, QVDEV_SUCCESS, {1, 0, 1, 0, 0, 0, 0, 0}},
      {21, 0x81, QVDEV_SUCCESS, {1, 0, 0, 0, 0, 0, 0, 1}},
      {20, 0x00, QVDEV_SUCCESS, {}},
      {26, 0x05, QVDEV_ERROR_NOT_SUPPORTED, {}},
      {23, 0xFF, QVDEV_ERROR_NOT_SUPPORTED, {}},
  };
  // One card per row in table order, so the device number is also the row index.
  for (const CageCase &c : kCases) cards.add(qvsim::Card::type(c.type).qsfpdd_status(c.cages).with_instances(1));
  start();
  // Drops what the start logged; the check after the loop then covers the status calls alone.
  host.clear_log();
  for (size_t dev = 0; dev < std::size(kCases); ++dev) {
    const CageCase &c = kCases[dev];
    SCOPED_TRACE("type " + std::to_string(c.type));
    qvdevQsfpddStatus_t record = sentinelRecord<qvdevQsfpddStatus_t>(6);
    ASSERT_EQ(qvdevGetQsfpddStatus(&record, static_cast<int>(dev)), c.result);
    if (c.result == QVDEV_SUCCESS) {
      for (size_t i = 0; i < 8; ++i) EXPECT_EQ(record.status[i], c.status[i]) << "cage " << i;
    } else {
      // A refused call leaves the record as it was, apart from the version the caller put in its
      // first four bytes.
      EXPECT_TRUE(untouchedBytes(record, 4, sizeof record));
      EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_NOT_SUPPORTED);
    }
    qvdevQsfpddStatus_t of_instance = sentinelRecord<qvdevQsfpddStatus_t>(6);
    // The shift binds before the or, so this is instance 1 of the device. It is refused even on
    // the two types whose cards answer.
    EXPECT_EQ(qvdevGetQsfpddStatus(&of_instance, 1 << 8 | static_cast<int>(dev)), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouchedBytes(of_instance, 4, sizeof of_instance));
  }
  EXPECT_TRUE(host.log().empty()) << "no request";
}

}  // namespace
}  // namespace link_test
