// The clock readers and the frequency lock against simulated cards: the gates of
// each operation, the fields a short reply does not reach, the packing of the
// supported-frequency list, the applications clock and the lock round trip.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_power.h"
#include "qvdev.h"
#include "record_sentinel.h"
#include "test_setup.h"

namespace power_test {
using namespace test_support;
namespace {

// Runs clock queries and frequency lock calls against simulated cards and checks both the records
// they fill and the requests they send. A test adds its cards, calls start(), gives each device
// its reply, sets a fault where one is wanted, then calls the library. Most output records begin
// filled with kSentinel, so a 16-bit field that still reads 0xABAB was not written. The frequency
// model answers clock and lock requests and the power model answers for the frequency list; the
// offers they record show what was asked. Devices are numbered from 0 in the order their cards
// were added.
constexpr const char kSkipCheck[] = "QVDEV_DEBUG_SKIP_FREQUENCY_CHECK";

// Sets a variable for the life of the object, and removes it after.
class ScopedVariable {
 public:
  // setenv copies the value, but name_ keeps only the pointer, so the name must outlive the
  // object, as a string constant does. The last argument lets the new value replace one already
  // set.
  ScopedVariable(const char *name, const char *value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char *name_;
};

// Each field has its own value, so a reader that copies the wrong field fails the comparison
// instead of matching by luck.
const qvsim::FrequencyReply kClocks{.ipu_freq = 1200,
                                    .ddr_freq = 3200,
                                    .ipu_overtemp_dfs_flag = 1,
                                    .ipu_fast_dfs_flag = 2,
                                    .min_ipu_freq = 300,
                                    .max_ipu_freq = 1500,
                                    .aux_freq = 77,
                                    .applications_clock = 1100};

class Clocks : public LibraryTest {
 protected:
  void SetUp() override {
    // A value inherited from the shell would open the gate that the refusal tests expect to find
    // closed.
    unsetenv(kSkipCheck);
    power();
    clocks();
  }
  qvsim::PowerModel &power() { return host.layer<qvsim::PowerModel>(); }
  qvsim::FrequencyModel &clocks() { return host.layer<qvsim::FrequencyModel>(); }
  // The simulated driver still holds the full reply; only the length it reports changes, which
  // shows which fields the library ties to that length.
  void shortenFrequency(uint32_t length) {
    host.fault(qvsim::kControlNode, qvsim::kGetFrequencyInfo, qvsim::Fault::returned_length(length));
  }
  // The count runs over the whole test, so a refusal before any request is proved by a total that
  // does not move.
  size_t frequencyRequests() { return clocks().offers().size(); }
};

// Compares info with kClocks. With flags false the two dfs flags must be 0, not the sentinel: the
// library writes them even when the reply is too short to hold them.
void expectClocks(const qvdevFrequencyInfo_t &info, bool flags) {
  EXPECT_EQ(info.ipu_freq, 1200u);
  EXPECT_EQ(info.ddr_freq, 3200u);
  EXPECT_EQ(info.ipu_overtemp_dfs_flag, flags ? 1 : 0);
  EXPECT_EQ(info.ipu_fast_dfs_flag, flags ? 2 : 0);
  EXPECT_EQ(info.aux_freq, 77u);
  EXPECT_EQ(info.min_ipu_freq, 300u);
  EXPECT_EQ(info.max_ipu_freq, 1500u);
}

// ---- Frequency information -----------------------------------------------------------

TEST_F(Clocks, FlagsNeedTheirBytesWhileTheRangeAndAuxClockAreTakenAnyway) {
  cards.add(qvsim::Card::type(20));
  start();
  clocks().reply(0, kClocks);
  // The boundary for the flags is 28 bytes: 27 gives zeros, 28 gives 1 and 2. Going back to 16
  // after 28 shows that flags from the previous call do not linger, and that the range and aux
  // clock are still filled at that length.
  for (uint32_t filled : {27u, 28u, 16u, 64u}) {
    SCOPED_TRACE(filled);
    shortenFrequency(filled);
    auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 3);
    ASSERT_EQ(qvdevGetFrequencyInfo(&info, 0), QVDEV_SUCCESS);
    expectClocks(info, filled >= 28);
    EXPECT_EQ(info.freq_count, 0xABAB) << "type 20 has no frequency list";
  }
  const qvsim::FrequencyOffer offer = clocks().offers().back();
  EXPECT_EQ(offer.version, 3);
  EXPECT_EQ(offer.offered, 64u);
  EXPECT_EQ(offer.range_flag, 1);
  // The frequency list travels in a power request, so a type without a list must cause none.
  EXPECT_TRUE(power().offers().empty());
}

TEST_F(Clocks, NewerCardsPackTheValidEntriesOfTheFrequencyList) {
  cards.add(qvsim::Card::type(30));
  start();
  clocks().reply(0, kClocks);
  struct ListCase {
    const char *what;
    uint64_t mask;
    std::vector<uint16_t> entries;
    // The count the driver claims, given apart from the entries so that a case can claim more than
    // the record's room of 20.
    std::optional<uint32_t> reported;
    std::vector<uint16_t> packed;
  };
  std::vector<uint16_t> thirty(30);
  for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = static_cast<uint16_t>(100 + i);
  // Bit i of the mask keeps entry i, and kept entries close up: 0b101 over 900, 800, 700 gives
  // 900, 700. Bits past the last entry add nothing, so 0xFF over two entries gives two. Thirty
  // entries of 100 to 129 are cut to the first twenty, 100 to 119.
  const ListCase kCases[] = {
      {"bits 0 and 2 of three", 0b101, {900, 800, 700}, std::nullopt, {900, 700}},
      {"no entries", 0b101, {}, std::nullopt, {}},
      {"a mask beyond the count", 0xFF, {900, 800}, std::nullopt, {900, 800}},
      {"more than twenty reported", ~0ull, thirty, 30, std::vector<uint16_t>(thirty.begin(), thirty.begin() + 20)},
  };
  for (const ListCase &c : kCases) {
    SCOPED_TRACE(c.what);
    power().reply(0, {.frequency_valid_mask = c.mask, .frequencies = {c.entries, c.reported}});
    auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetFrequencyInfo(&info, 0), QVDEV_SUCCESS);
    expectClocks(info, true);
    ASSERT_EQ(info.freq_count, c.packed.size());
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(info.freq_list[i], i < c.packed.size() ? c.packed[i] : 0xABAB) << "entries past the count stay";
    }
  }
  const qvsim::PowerOffer offer = power().offers().back();
  // The request offers room for 20 frequencies and, as the temperatures check below shows, asks
  // for no temperature list.
  EXPECT_EQ(offer.frequencies, (qvsim::ListOffer{20, true}));
  EXPECT_EQ(offer.version, 6);
  EXPECT_EQ(offer.temperatures, qvsim::ListOffer{});
}

TEST_F(Clocks, FrequencyListIsLeftWhenTheDriverCannotGiveIt) {
  cards.add(qvsim::Card::type(26).unsupported(kFeaturePowerInfo));
  cards.add(qvsim::Card::type(27));
  start();
  clocks().reply(0, kClocks).reply(1, kClocks);
  // A valid entry is in place, so a library that ignored the short length below would set
  // freq_count to 1 and fail the test.
  power().reply(1, {.frequency_valid_mask = 1, .frequencies = {{900}}});
  auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
  ASSERT_EQ(qvdevGetFrequencyInfo(&info, 0), QVDEV_SUCCESS) << "without feature 1";
  expectClocks(info, true);
  EXPECT_EQ(info.freq_count, 0xABAB);
  EXPECT_TRUE(power().offers().empty());

  host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::returned_length(111));
  info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
  ASSERT_EQ(qvdevGetFrequencyInfo(&info, 1), QVDEV_SUCCESS) << "a reply without the list";
  EXPECT_EQ(info.freq_count, 0xABAB);

  // The clocks are written before the power request goes out. When that request fails, the caller
  // gets the error together with a record whose clocks are already filled and whose list is
  // untouched.
  host.fault(qvsim::kControlNode, qvsim::kGetPowerInfo, qvsim::Fault::error(EACCES));
  info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetFrequencyInfo(&info, 1), QVDEV_ERROR_NO_PERMISSION);
  expectClocks(info, true);
  EXPECT_EQ(info.freq_count, 0xABAB);
}

TEST_F(Clocks, TypesWithoutClocksAnswerOnlyWhenTheCheckIsSkipped) {
  cards.add(qvsim::Card::type(29));
  cards.add(qvsim::Card::type(32));
  start();
  clocks().reply(0, kClocks).reply(1, kClocks);
  for (int dev : {0, 1}) {
    SCOPED_TRACE(dev);
    auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetFrequencyInfo(&info, dev), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouched(info, kSentinel));
    EXPECT_EQ(frequencyRequests(), 0u);
  }
  // Setting the variable to 0 still skips the check, so its presence counts and not its value.
  for (const char *value : {"", "0"}) {
    SCOPED_TRACE(std::string("set to \"") + value + "\"");
    // Declared inside the loop so that the variable is gone at the end of each pass; the last call
    // of this test depends on that.
    ScopedVariable skip(kSkipCheck, value);
    auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
    ASSERT_EQ(qvdevGetFrequencyInfo(&info, 0), QVDEV_SUCCESS);
    expectClocks(info, true);
    // Skipping the check opens only the clocks. The list keeps its own test of the card type and
    // stays unwritten.
    EXPECT_EQ(info.freq_count, 0xABAB);
    EXPECT_EQ(info.freq_list[0], 0xABAB);
    // The range knows no such variable.
    auto range = filledWith<qvdevPXUFrequencyRange_t>(kSentinel, 6);
    EXPECT_EQ(qvdevInternalGetPXUFrequencyRange(&range, 0), QVDEV_ERROR_NOT_SUPPORTED);
  }
  auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetFrequencyInfo(&info, 1), QVDEV_ERROR_NOT_SUPPORTED) << "looked up again on every call";
}

// ---- Range and applications clock ---------------------------------------------------

TEST_F(Clocks, RangeNeedsItsBytes) {
  cards.add(qvsim::Card::type(20));
  start();
  clocks().reply(0, kClocks);
  // One byte short of the 56 needed, the range call refuses and writes nothing. The frequency
  // information call differs: it takes the same two fields even from a reply of 16 bytes.
  shortenFrequency(55);
  auto range = filledWith<qvdevPXUFrequencyRange_t>(kSentinel, 4);
  EXPECT_EQ(qvdevInternalGetPXUFrequencyRange(&range, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(range, kSentinel));
  shortenFrequency(56);
  ASSERT_EQ(qvdevInternalGetPXUFrequencyRange(&range, 0), QVDEV_SUCCESS);
  EXPECT_EQ(range.min_ipu_freq, 300u);
  EXPECT_EQ(range.max_ipu_freq, 1500u);
  const qvsim::FrequencyOffer offer = clocks().offers().back();
  EXPECT_EQ(offer.version, 4);
  EXPECT_EQ(offer.range_flag, 1);
}

TEST_F(Clocks, ApplicationsClockTestsTheClockTypeOnlyAfterTheRequest) {
  cards.add(qvsim::Card::type(23));
  cards.add(qvsim::Card::type(25));
  start();
  clocks().reply(0, kClocks).reply(1, kClocks);
  uint32_t clock = 5;
  EXPECT_EQ(qvdevGetApplicationsClock(1, &clock, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(clock, 5u);
  EXPECT_EQ(frequencyRequests(), 1u) << "asked before the clock type was tested";
  EXPECT_EQ(qvdevGetApplicationsClock(0xFFFFFFFF, &clock, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(qvdevGetApplicationsClock(0, &clock, 0), QVDEV_SUCCESS);
  EXPECT_EQ(clock, 1100u);
  const qvsim::FrequencyOffer offer = clocks().offers().back();
  EXPECT_EQ(offer.version, 6);
  EXPECT_EQ(offer.range_flag, 0);
  // On type 25 the card is refused first, so the bad clock type 1 gives the same error as the good
  // type 0, and neither sends a request.
  for (uint32_t type : {0u, 1u}) {
    EXPECT_EQ(qvdevGetApplicationsClock(type, &clock, 1), QVDEV_ERROR_NOT_SUPPORTED) << "type 25";
  }
  // All three requests came from device 0: two with a bad clock type and one with type 0.
  EXPECT_EQ(frequencyRequests(), 3u);
}

TEST_F(Clocks, InstancesGetNoClocksButTheirLock) {
  cards.add(qvsim::Card::type(30).with_instances(1));
  start();
  clocks().reply(0, kClocks);
  auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
  // 0x100 names the instance on device 0. The card itself is of a type that has clocks, so the
  // refusal comes from the handle.
  EXPECT_EQ(qvdevGetFrequencyInfo(&info, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  auto range = filledWith<qvdevPXUFrequencyRange_t>(kSentinel, 6);
  EXPECT_EQ(qvdevInternalGetPXUFrequencyRange(&range, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  uint32_t clock = 5;
  EXPECT_EQ(qvdevGetApplicationsClock(0, &clock, 0x100), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(frequencyRequests(), 0u);

  qvdevPXUFrequencyStatus_t status{};
  status.version = 3;
  ASSERT_EQ(qvdevGetPXUFrequencyStatus(&status, 0x100), QVDEV_SUCCESS);
  EXPECT_EQ(status.lock_status, 1);
  ASSERT_EQ(qvdevUnlockPXUFrequency(0x100), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevGetPXUFrequencyStatus(&status, 0x100), QVDEV_SUCCESS);
  EXPECT_EQ(status.lock_status, 0) << "unlocked";
  // The unlock carried the instance's handle, so only the instance's state went from 1 to 0.
  EXPECT_EQ(clocks().lock_status_of(0), 1) << "the device keeps its own lock";
  const std::vector<qvsim::LockOffer> sent = clocks().lock_offers();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].version, 3);
  EXPECT_EQ(sent[0].op, 0);
  // The status request passes on the version of the caller's record, 3 here. Unlocking takes no
  // record, and its request carries version 5.
  EXPECT_EQ(sent[1].version, 5);
  EXPECT_EQ(sent[1].op, 1);
  EXPECT_EQ(sent[1].handle, 0x100);
}

TEST_F(Clocks, FeaturesGuardEveryOperation) {
  // Type 30 passes the type checks, so only the two missing features can cause the refusals below.
  cards.add(qvsim::Card::type(30).unsupported(kFeatureFrequencyInfo).unsupported(kFeatureFrequencyLock));
  start();
  auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetFrequencyInfo(&info, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(info, kSentinel));
  auto range = filledWith<qvdevPXUFrequencyRange_t>(kSentinel, 6);
  EXPECT_EQ(qvdevInternalGetPXUFrequencyRange(&range, 0), QVDEV_ERROR_NOT_SUPPORTED);
  uint32_t clock = 5;
  EXPECT_EQ(qvdevGetApplicationsClock(0, &clock, 0), QVDEV_ERROR_NOT_SUPPORTED);
  auto status = filledWith<qvdevPXUFrequencyStatus_t>(kSentinel, 6);
  EXPECT_EQ(qvdevGetPXUFrequencyStatus(&status, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(status, kSentinel));
  EXPECT_EQ(qvdevUnlockPXUFrequency(0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(frequencyRequests(), 0u);
  EXPECT_TRUE(clocks().lock_offers().empty());
}

TEST_F(Clocks, FailedRequestsMapTheirErrno) {
  cards.add(qvsim::Card::type(30));
  start();
  for (const DriverFailure &f : kDriverFailures) {
    SCOPED_TRACE(f.error);
    host.fault(qvsim::kControlNode, qvsim::kGetFrequencyInfo, qvsim::Fault::error(f.error));
    // A fresh record for each errno, so that a write made in one pass cannot hide in the next.
    auto info = filledWith<qvdevFrequencyInfo_t>(kSentinel, 6);
    EXPECT_EQ(qvdevGetFrequencyInfo(&info, 0), f.code);
    EXPECT_TRUE(untouched(info, kSentinel));
    // Type 30 does have a frequency list, so the absence of a power request shows that the call
    // stops at the first failure.
    EXPECT_TRUE(power().offers().empty()) << "no list after failed clocks";
    host.fault(qvsim::kControlNode, qvsim::kCtrlFrequencyLock, qvsim::Fault::error(f.error));
    EXPECT_EQ(qvdevUnlockPXUFrequency(0), f.code);
    EXPECT_EQ(qvdevGetLastError(), f.code);
  }
}

}  // namespace
}  // namespace power_test
