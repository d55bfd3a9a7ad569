// The PI reports: profiles, placements, remaining capacity and maximum count, and the
// instance reports that merge the instance list, the profiles and the names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_partition.h"
#include "qvdev.h"
#include "record_sentinel.h"

namespace partition_test {
using namespace test_support;
namespace {

// Checks the PI reports by calling the public functions against two simulated cards and comparing
// the return code, the caller's count and records, and the logged requests. The fixture gives both
// devices the same four profiles, and the tests add the instances, faults and missing features
// they need. The report on all instances runs in a fixed order that several tests rely on: feature
// check, SR-IOV read, instance list, eight profile indexes, then one name request for each filled
// record. Where a record is filled with the sentinel byte first, a field that still holds it was
// not written.
constexpr size_t kGetAttributeFeature = 40;
// The first byte is above 0x7F and the next nine are below 0x10, so a sign extension or a dropped
// leading zero would show in the text form. The last byte is replaced by the instance id.
constexpr uint8_t kUuid[16] = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};

// A profile of one slice.
qvsim::PiProfile profile(uint32_t id, const std::string &name) {
  // The values encode profile and position: profile 2 gets 21 to 25, so a value taken from the
  // wrong profile or slot can be told by its number.
  return {.id = id, .values = {id * 10 + 1, id * 10 + 2, id * 10 + 3, id * 10 + 4, id * 10 + 5}, .name = name};
}

// The instance id comes first and the profile id second; both are uint32_t, so a swapped call
// still compiles. The values encode the id too: instance 3 gets 103, 203 and so on up to 603.
qvsim::PiInstance instance(uint32_t id, uint32_t profile_id, const std::string &name) {
  qvsim::PiInstance inst;
  inst.profile_id = profile_id;
  inst.instance_id = id;
  std::memcpy(inst.uuid.data(), kUuid, 16);
  inst.uuid[15] = static_cast<uint8_t>(id);
  inst.values = {id + 100, id + 200, id + 300, id + 400, id + 500, id + 600};
  inst.first_text = "first " + std::to_string(id);
  inst.second_text = "second " + std::to_string(id);
  inst.name = name;
  return inst;
}

class PiReports : public LibraryTest {
 protected:
  // Leaves start() to the test, so that instances, profiles and errors can be added before the
  // library looks at the cards. A profile's id is one above its index: index 0 holds profile 1,
  // named 1p, and index 3 holds profile 4. The indexes from 4 on stay empty unless a test fills
  // them.
  void SetUp() override {
    partitions = &host.layer<qvsim::PartitionModel>();
    cards.add(qvsim::Card::type(26));
    cards.add(qvsim::Card::type(26));
    for (uint16_t dev : {0, 1}) {
      partitions->sriov_mode(dev, 1).slices(dev, 6);
      for (uint32_t index = 0; index < 4; ++index) {
        partitions->profile(dev, index, profile(index + 1, std::to_string(index + 1) + "p"));
      }
    }
  }

  std::vector<qvdevPxuInstanceInfo_t> records(size_t n, uint32_t version = 6) {
    // A room of 0 still needs a first record, because the version is read from there; hence at
    // least one element.
    std::vector<qvdevPxuInstanceInfo_t> list(std::max<size_t>(n, 1));
    std::memset(list.data(), kSentinel, list.size() * sizeof(list[0]));
    // Must follow the fill, which would overwrite it. Only the first record gets a version.
    list[0].version = version;
    return list;
  }

  size_t attributeRequests(uint32_t attribute) const {
    size_t n = 0;
    // Attribute reads share one request number and differ in the attribute id, the 32-bit word at
    // 16. The comparison adds 1 for a match and 0 otherwise.
    for (const qvsim::LogEntry &entry : host.log_of(qvsim::kGetAttribute))
      n += entry.sent_at<uint32_t>(16) == attribute;
    return n;
  }

  qvsim::PartitionModel *partitions = nullptr;
};

// ---- Profiles, placements, capacity, counts -----------------------------------------------

TEST_F(PiReports, AProfileByIndexOrItsErrno) {
  // The call takes an index, not an id: index 5 holds profile 9, so the record must show 9.
  // Indexes 6 and 7 answer with errors instead of a profile.
  partitions->profile(0, 5, {.id = 9, .values = {1, 2, 3, 4, 5}, .name = std::string(64, 'N')});
  partitions->profile_error(0, 6, EPERM).profile_error(0, 7, EACCES);
  start();
  qvdevPxuInstanceProfileInfo_t p;
  std::memset(&p, kSentinel, sizeof(p));
  p.version = 3;
  host.clear_log();
  ASSERT_EQ(qvdevGetPxuInstanceProfileInfo(&p, 5, 0), QVDEV_SUCCESS);
  EXPECT_EQ(p.version, 3u);
  EXPECT_EQ(p.profileId, 9u);
  EXPECT_EQ(p.profileValues[0], 1u);
  EXPECT_EQ(p.profileValues[4], 5u);
  // The name has 64 characters, so the length is given here and no NUL is expected behind them.
  EXPECT_EQ(std::string(p.name, 64), std::string(64, 'N'));
  EXPECT_EQ(p.reserved0[0], 0) << "zeroed before the request";
  EXPECT_EQ(host.log_of(qvsim::kGetSupportTable).at(0).version, 3) << "the record's version for the feature";
  EXPECT_EQ(host.log_of(qvsim::kGetPiProfileInfo).at(0).version, 6) << "a fixed version for the request";

  struct ErrorCase {
    int index;
    int expected;
  };
  // Index 4 has neither a profile nor a planted error and gives not found, while EPERM becomes not
  // supported and EACCES unknown.
  for (const ErrorCase &c : {ErrorCase{4, QVDEV_ERROR_NOT_FOUND}, ErrorCase{6, QVDEV_ERROR_NOT_SUPPORTED},
                             ErrorCase{7, QVDEV_ERROR_UNKNOWN}}) {
    SCOPED_TRACE(c.index);
    std::memset(&p, kSentinel, sizeof(p));
    p.version = 6;
    EXPECT_EQ(qvdevGetPxuInstanceProfileInfo(&p, c.index, 0), c.expected);
    // Comparing all bytes with a zeroed record shows that a failed request leaves neither the
    // sentinel nor parts of a reply.
    qvdevPxuInstanceProfileInfo_t zero{};
    zero.version = 6;
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof(p)), 0) << "all zero but the version";
  }

  // Without feature 42 the call returns before it clears the record, so here the sentinel
  // survives. Switching the feature off after start() works because the call asks for the support
  // table again.
  cards.card(0).unsupported(42);
  std::memset(&p, kSentinel, sizeof(p));
  p.version = 6;
  EXPECT_EQ(qvdevGetPxuInstanceProfileInfo(&p, 0, 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(untouched(p, kSentinel));
}

TEST_F(PiReports, PlacementsFollowTheCountedArrayConvention) {
  start();
  struct PlacementCase {
    int room;
    int code;
    int count;
    int copied;
    bool sent;
  };
  // The room goes in through count. A room of 0 or less is refused with count unchanged. A room of
  // 4 gets four of the six placements and count 6, the size to come back with. A room of 8 leaves
  // the last two elements alone.
  const PlacementCase kCases[] = {
      {0, QVDEV_ERROR_INVALID_ARGUMENT, 0, 0, false},
      {-3, QVDEV_ERROR_INVALID_ARGUMENT, -3, 0, false},
      {4, QVDEV_ERROR_INSUFFICIENT_SPACE, 6, 4, true},
      {6, QVDEV_SUCCESS, 6, 6, true},
      {8, QVDEV_SUCCESS, 6, 6, true},
  };
  for (const PlacementCase &c : kCases) {
    SCOPED_TRACE(c.room);
    std::vector<qvdevPxuInstancePlacement_t> list(8);
    std::memset(list.data(), kSentinel, list.size() * sizeof(list[0]));
    list[0].version = 4;
    int count = c.room;
    host.clear_log();
    EXPECT_EQ(qvdevGetPxuInstancePossiblePlacements(&count, list.data(), 2, 0), c.code);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(host.log_count(qvsim::kGetPiPlacements), c.sent ? 1u : 0u);
    EXPECT_EQ(host.log_count(qvsim::kGetSupportTable), 1u) << "the feature check comes first";
    for (int i = 0; i < 8; ++i) {
      const bool copied = i < c.copied;
      // Profile 2 takes one of the six slices, so placement i starts at slice i with size 1. The
      // value 0xABABABAB is the sentinel byte four times over.
      EXPECT_EQ(list[i].start, copied ? static_cast<uint32_t>(i) : 0xABABABABu) << i;
      EXPECT_EQ(list[i].size, copied ? 1u : 0xABABABABu) << i;
    }
    EXPECT_EQ(list[1].version, 0xABABABABu) << "versions are not written";
    if (c.sent) {
      const qvsim::LogEntry sent = host.log_of(qvsim::kGetPiPlacements).at(0);
      EXPECT_EQ(sent.version, 4);
      EXPECT_EQ(sent.offered, 32u);
      EXPECT_EQ(sent.sent_at<uint32_t>(16), 2u);
    }
  }
  std::vector<qvdevPxuInstancePlacement_t> list(4);
  int count = 4;
  // An error from the driver leaves count as it was, whereas too little room replaces it with the
  // number needed.
  EXPECT_EQ(qvdevGetPxuInstancePossiblePlacements(&count, list.data(), 99, 0), QVDEV_ERROR_NOT_FOUND);
  EXPECT_EQ(count, 4) << "left alone";
}

TEST_F(PiReports, RemainingCapacityAndMaximumCountPassTheValueThrough) {
  // Of the six slices, an instance of profile 1 takes the first and one of profile 2
  // the second: four remain for profile 2, of at most five beside profile 1's.
  qvsim::PiInstance other = instance(1, 1, "other");
  other.start = 0;
  other.size = 1;
  qvsim::PiInstance own = instance(2, 2, "own");
  own.start = 1;
  own.size = 1;
  partitions->instance(0, other).instance(0, own);
  start();
  struct CountCase {
    const char *what;
    // Both functions take the value, the profile id and the device in this order, so one pointer
    // type runs them through the same checks.
    int (*call)(int *, int, int);
    uint32_t number;
    int expected;
  };
  const CountCase kCases[] = {
      {"remaining", qvdevGetPxuInstanceRemainingCapacity, qvsim::kGetPiRemainingCapacity, 4},
      {"max", qvdevGetMaxPxuInstanceCount, qvsim::kGetPiMaxCount, 5},
  };
  for (const CountCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    // 42 is the answer in neither case, so it can be followed: it goes out in the request, is
    // replaced on success and stays on failure.
    int value = 42;
    ASSERT_EQ(c.call(&value, 2, 0), QVDEV_SUCCESS);
    EXPECT_EQ(value, c.expected);
    const qvsim::LogEntry sent = host.log_of(c.number).at(0);
    EXPECT_EQ(sent.version, 6);
    EXPECT_EQ(sent.sent_at<uint32_t>(16), 2u);
    EXPECT_EQ(sent.sent_at<uint32_t>(20), 42u) << "the caller's value goes in";
    EXPECT_EQ(host.log_of(qvsim::kGetSupportTable).at(0).version, 6);
    value = 42;
    EXPECT_EQ(c.call(&value, 77, 0), QVDEV_ERROR_NOT_FOUND);
    EXPECT_EQ(value, 42);
  }
}

// The reports go to the driver under the handle they are given: an instance handle is
// asked for its own profiles, which an instance has none of, while its device answers.
TEST_F(PiReports, AnInstanceHandleIsAskedForItselfAndHasNoProfile) {
  partitions->instance(0, instance(2, 1, "two"));
  start();
  struct ReportCase {
    const char *what;
    // Each call is reduced to its device handle, so the same lambda can run on the device and on
    // its instance.
    std::function<int(int dev)> call;
    uint32_t number;
  };
  const ReportCase kCases[] = {
      {"profile info",
       [](int dev) {
         qvdevPxuInstanceProfileInfo_t p{};
         p.version = 6;
         return qvdevGetPxuInstanceProfileInfo(&p, 0, dev);
       },
       qvsim::kGetPiProfileInfo},
      {"placements",
       [](int dev) {
         std::vector<qvdevPxuInstancePlacement_t> list(8, qvdevPxuInstancePlacement_t{6, 0, 0});
         int count = 8;
         return qvdevGetPxuInstancePossiblePlacements(&count, list.data(), 1, dev);
       },
       qvsim::kGetPiPlacements},
      {"remaining capacity",
       [](int dev) {
         int value = 0;
         return qvdevGetPxuInstanceRemainingCapacity(&value, 1, dev);
       },
       qvsim::kGetPiRemainingCapacity},
      {"max count",
       [](int dev) {
         int value = 0;
         return qvdevGetMaxPxuInstanceCount(&value, 1, dev);
       },
       qvsim::kGetPiMaxCount},
  };
  for (const ReportCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // Success on the device proves the request itself good, so the failure on 0x200 can only come
    // from the handle. The log is cleared in between to count the second call alone.
    EXPECT_EQ(c.call(0), QVDEV_SUCCESS) << "the device has profile 1";
    host.clear_log();
    EXPECT_EQ(c.call(0x200), QVDEV_ERROR_NOT_FOUND);
    const std::vector<qvsim::LogEntry> asked = host.log_of(c.number);
    ASSERT_EQ(asked.size(), 1u);
    // The driver must see the full instance handle and not device 0, its low byte.
    EXPECT_EQ(asked[0].handle, 0x200);
  }
}

// ---- All instances -----------------------------------------------------------------------

TEST_F(PiReports, AllInstancesMergeTheListTheProfilesAndTheNames) {
  // Profile 2 is used by the first and third instance with profile 4 between them, and the ids 3,
  // 5 and 6 match no position. The merge therefore has to go by profile id and reach every record
  // that has it.
  partitions->instance(0, instance(3, 2, "alpha")).instance(0, instance(5, 4, "beta")).instance(0, instance(6, 2, ""));
  start();
  std::vector<qvdevPxuInstanceInfo_t> infos = records(3);
  int count = 3;
  host.clear_log();
  ASSERT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_SUCCESS);
  EXPECT_EQ(count, 3);
  const qvdevPxuInstanceInfo_t &a = infos[0];
  EXPECT_EQ(a.version, 6u);
  EXPECT_EQ(a.deviceHandle, 0u);
  EXPECT_EQ(a.instanceId, 3u);
  EXPECT_EQ(a.profileId, 2u);
  EXPECT_STREQ(a.instanceUuid, "ab010203-0405-0607-0809-0a0b0c0d0e03");
  EXPECT_EQ(a.pad0[0], kSentinel) << "not written";
  // The record's order is not the driver's. For instance 3 the driver's sixth value, 603, comes
  // first, then the first three; slot 4 is not written, and the fourth and fifth values follow it.
  const uint32_t values[7] = {603, 103, 203, 303, 0xABABABAB, 403, 503};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a.instanceValues[i], values[i]) << i;
  EXPECT_EQ(a.profileValues[0], 21u);
  EXPECT_EQ(a.profileValues[4], 25u);
  EXPECT_STREQ(a.profileName, "2p");
  EXPECT_STREQ(a.secondText, "second 3");
  EXPECT_STREQ(a.firstText, "first 3");
  EXPECT_STREQ(a.instanceName, "alpha");
  EXPECT_EQ(a.reserved0[0], kSentinel);
  EXPECT_STREQ(infos[1].profileName, "4p");
  EXPECT_STREQ(infos[1].instanceName, "beta");
  EXPECT_STREQ(infos[2].profileName, "2p") << "two instances of one profile";
  EXPECT_EQ(infos[2].profileValues[2], 23u);

  // Each of the eight indexes is asked once, though only four hold a profile and two instances
  // share one. Names cost one request for each instance.
  EXPECT_EQ(host.log_count(qvsim::kGetPiProfileInfo), 8u);
  EXPECT_EQ(attributeRequests(qvsim::kAttrInstanceName), 3u);
  const qvsim::LogEntry list = host.log_of(qvsim::kGetAttribute).at(1);
  EXPECT_EQ(list.sent_at<uint32_t>(16), qvsim::kAttrPi) << "after the SR-IOV read";
  EXPECT_EQ(list.version, 6);
}

TEST_F(PiReports, AllInstancesReportTheDriversCountWhateverTheRoom) {
  for (uint32_t id = 1; id <= 3; ++id) partitions->instance(0, instance(id, 1, "i" + std::to_string(id)));
  start();
  struct RoomCase {
    int room;
    int code;
    int filled;
  };
  // Count returns as 3 whatever the room, so a caller can size the array from a first call. As
  // many records as fit are filled before the shortage is reported. A room of 0 reaches the driver
  // here, whereas the placements refuse it as an invalid argument.
  const RoomCase kCases[] = {{0, QVDEV_ERROR_INSUFFICIENT_SPACE, 0},
                             {2, QVDEV_ERROR_INSUFFICIENT_SPACE, 2},
                             {3, QVDEV_SUCCESS, 3},
                             {5, QVDEV_SUCCESS, 3}};
  for (const RoomCase &c : kCases) {
    SCOPED_TRACE(c.room);
    std::vector<qvdevPxuInstanceInfo_t> infos = records(5);
    int count = c.room;
    host.clear_log();
    EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), c.code);
    EXPECT_EQ(count, 3);
    // The ids run from 1, so record i must hold i + 1 exactly when it was filled; a record still
    // full of the sentinel can't match.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(infos[i].instanceId == static_cast<uint32_t>(i + 1), i < c.filled) << i;
    EXPECT_EQ(host.log_count(qvsim::kGetPiProfileInfo), 8u) << "even for no record";
    EXPECT_EQ(attributeRequests(qvsim::kAttrInstanceName), static_cast<size_t>(c.filled));
  }
}

TEST_F(PiReports, AllInstancesAreRefusedBeforeTheList) {
  partitions->instance(0, instance(1, 1, "x")).sriov_mode(1, 0);
  start();
  struct RefusalCase {
    const char *what;
    int dev;
    int room;
    uint32_t version;
    int code;
    int count;
    size_t list_requests;
  };
  // The count shows how far a call got: a negative room and an old version return before it is
  // touched, SR-IOV mode 0 only after it was set to 0. The list is requested in none of them.
  const RefusalCase kCases[] = {
      {"negative room", 0, -1, 6, QVDEV_ERROR_INVALID_ARGUMENT, -1, 0},
      {"version 5", 0, 2, 5, QVDEV_ERROR_NOT_SUPPORTED, 2, 0},
      {"SR-IOV mode 0", 1, 2, 6, QVDEV_ERROR_NOT_SUPPORTED, 0, 0},
  };
  for (const RefusalCase &c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<qvdevPxuInstanceInfo_t> infos = records(2, c.version);
    int count = c.room;
    host.clear_log();
    EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), c.dev), c.code);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(attributeRequests(qvsim::kAttrPi), c.list_requests);
    if (c.room < 0) {
      EXPECT_TRUE(host.log().empty()) << "nothing asked";
    }
  }

  // The where() clause limits the fault to requests whose word at 16 is this attribute, so other
  // attribute reads are not hit.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EIO).where(16, qvsim::kAttrSriovMode));
  std::vector<qvdevPxuInstanceInfo_t> infos = records(2);
  int count = 2;
  EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(count, 0) << "a failed SR-IOV read";

  // EACCES on the list means no permission here, while the report on one instance turns the same
  // error into unknown.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute, qvsim::Fault::error(EACCES).where(16, qvsim::kAttrPi));
  count = 2;
  EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_EQ(count, 2) << "a failed list leaves the count";

  // A missing feature ends the call with the count as it was, unlike a refusal by the SR-IOV read,
  // which sets it to 0.
  cards.card(0).unsupported(kGetAttributeFeature);
  EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(count, 2);
}

TEST_F(PiReports, AProfileThatFailsEndsTheReportAfterTheRecordsAndBeforeTheNames) {
  partitions->instance(0, instance(1, 1, "a")).instance(0, instance(2, 3, "b"));
  // ENOENT at index 1 is passed over like an empty index, but EACCES at index 5 ends the merge.
  // Requests thus go out for indexes 0 to 5, six in all, and 6 and 7 are not asked.
  partitions->profile_error(0, 1, ENOENT).profile_error(0, 5, EACCES);
  start();
  std::vector<qvdevPxuInstanceInfo_t> infos = records(2);
  int count = 2;
  host.clear_log();
  EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(infos[1].instanceId, 2u) << "records filled before the merge";
  EXPECT_STREQ(infos[0].profileName, "1p") << "index 0 merged";
  EXPECT_STREQ(infos[1].profileName, "3p") << "index 2 merged before index 5 failed";
  EXPECT_EQ(host.log_count(qvsim::kGetPiProfileInfo), 6u) << "the index answering ENOENT is skipped";
  EXPECT_EQ(attributeRequests(qvsim::kAttrInstanceName), 0u);
}

TEST_F(PiReports, ANameFailureEndsTheReportAndLaterRecordsGetNoName) {
  qvsim::PiInstance refused = instance(2, 1, "never");
  // The names are filled in list order, so a refusal in the middle separates the cases: the first
  // record has its name, the second fails, and the third gets none although nothing is wrong with
  // its own.
  refused.name_error = EPERM;
  partitions->instance(0, instance(1, 1, "first")).instance(0, refused).instance(0, instance(3, 1, "third"));
  start();
  std::vector<qvdevPxuInstanceInfo_t> infos = records(3);
  int count = 3;
  EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(infos[0].instanceName, "first");
  // The name is an array of char, which may be signed; without the cast a byte of 0xAB could
  // compare as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(infos[1].instanceName[0]), kSentinel);
  EXPECT_EQ(static_cast<uint8_t>(infos[2].instanceName[0]), kSentinel);
  EXPECT_STREQ(infos[2].profileName, "1p") << "profiles merged";
}

TEST_F(PiReports, TextsAreBoundedAndTerminated) {
  partitions->instance(0, instance(1, 1, std::string(120, 'n')));
  qvsim::PiInstance full = instance(2, 1, "x");
  full.first_text = std::string(64, 'f');
  full.second_text = std::string(64, 's');
  // Replaces the fixture's profile 1 at index 0, which both instances use, with one whose name is
  // 64 characters long.
  partitions->instance(0, full).profile(0, 0, profile(1, std::string(64, 'p')));
  start();
  std::vector<qvdevPxuInstanceInfo_t> infos = records(2);
  int count = 2;
  ASSERT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_SUCCESS);
  EXPECT_EQ(std::string(infos[0].instanceName), std::string(99, 'n')) << "99 characters and the NUL";
  EXPECT_EQ(std::string(infos[1].firstText), std::string(64, 'f'));
  EXPECT_EQ(std::string(infos[1].secondText), std::string(64, 's'));
  EXPECT_EQ(std::string(infos[1].profileName), std::string(64, 'p'));
  // This byte lies well behind the 64 characters, and a 0 instead of the sentinel shows that the
  // write reaches beyond the text itself.
  EXPECT_EQ(infos[1].firstText[99], 0);

  // The driver's family word decides whether the texts are taken.
  partitions->list_family(0, 2);
  // Fresh records are needed because the texts of the first call would otherwise still be there.
  // With family word 2 both texts stay unwritten while the instance name still arrives.
  infos = records(2);
  ASSERT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t>(infos[0].firstText[0]), kSentinel);
  EXPECT_EQ(static_cast<uint8_t>(infos[0].secondText[0]), kSentinel);
  EXPECT_STREQ(infos[0].instanceName, std::string(99, 'n').c_str());
}

TEST_F(PiReports, TheNamesValidFlagIsNotRead) {
  partitions->instance(0, instance(1, 1, "named"));
  start();
  // The name's reply comes back with its valid flag cleared and the name is taken all the same. On
  // the list request for one instance, a cleared flag means not supported.
  host.fault(qvsim::kControlNode, qvsim::kGetAttribute,
             qvsim::Fault::valid_cleared().where(16, qvsim::kAttrInstanceName));
  std::vector<qvdevPxuInstanceInfo_t> infos = records(1);
  int count = 1;
  EXPECT_EQ(qvdevGetAllPxuInstanceInfo(&count, infos.data(), 0), QVDEV_SUCCESS);
  EXPECT_STREQ(infos[0].instanceName, "named");
}

// ---- One instance -----------------------------------------------------------------------------

TEST_F(PiReports, OneInstanceAsksTheFeatureOfItsOwnDevice) {
  // Both devices have an instance 2, but with different names and profiles, so an answer from the
  // wrong device would show.
  partitions->instance(0, instance(2, 1, "zero")).instance(1, instance(2, 3, "one"));
  struct DeviceCase {
    int without_feature;  // the device whose driver lacks feature 40
    int handle;
    int code;
  };
  // The low byte of the handle is the device: 0x201 is instance 2 of device 1. Feature 40 is
  // missing on one device at a time, and the call succeeds exactly when the handle belongs to the
  // other one.
  const DeviceCase kCases[] = {{0, 0x201, QVDEV_SUCCESS},
                               {0, 0x200, QVDEV_ERROR_NOT_SUPPORTED},
                               {1, 0x200, QVDEV_SUCCESS},
                               {1, 0x201, QVDEV_ERROR_NOT_SUPPORTED}};
  start();
  for (const DeviceCase &c : kCases) {
    SCOPED_TRACE(testing::Message() << "feature missing on " << c.without_feature << ", handle " << c.handle);
    for (size_t i = 0; i < 2; ++i) {
      // Both cards get a new table in each case, so the feature taken from a card in an earlier
      // case is there again.
      cards.card(i).support(static_cast<int>(i) == c.without_feature
                                ? qvsim::SupportTable().unsupported(kGetAttributeFeature)
                                : qvsim::SupportTable());
    }
    qvdevPxuInstanceInfo_t info;
    std::memset(&info, kSentinel, sizeof(info));
    info.version = 6;
    EXPECT_EQ(qvdevGetPxuInstanceInfo(&info, c.handle), c.code);
    if (c.code != QVDEV_SUCCESS) {
      EXPECT_TRUE(untouched(info, kSentinel));
      continue;
    }
    // The record holds the bare device number, not the instance handle the caller passed.
    EXPECT_EQ(info.deviceHandle, static_cast<uint32_t>(c.handle & 0xFF));
    EXPECT_EQ(info.instanceId, 2u);
    EXPECT_STREQ(info.instanceName, c.handle == 0x200 ? "zero" : "one");
    EXPECT_STREQ(info.profileName, c.handle == 0x200 ? "1p" : "3p");
  }
}

TEST_F(PiReports, OneInstanceTheDriverDoesNotListIs14) {
  partitions->instance(0, instance(2, 1, "two"));
  start();
  struct OneCase {
    const char *what;
    int handle;
    std::optional<qvsim::Fault> fault;
    int code;
    uint32_t version = 6;
  };
  // Handle 0x300 names instance 3, while the driver has only instance 2. ENODEV gives the same not
  // found, whether it comes from the list or from the name request. The last case alone sets the
  // version; the others take the default of 6.
  const OneCase kCases[] = {
      {"not listed", 0x300, std::nullopt, QVDEV_ERROR_NOT_FOUND},
      {"ENODEV", 0x200, qvsim::Fault::error(ENODEV).where(16, qvsim::kAttrPi), QVDEV_ERROR_NOT_FOUND},
      {"EPERM", 0x200, qvsim::Fault::error(EPERM).where(16, qvsim::kAttrPi), QVDEV_ERROR_NOT_SUPPORTED},
      {"EACCES", 0x200, qvsim::Fault::error(EACCES).where(16, qvsim::kAttrPi), QVDEV_ERROR_UNKNOWN},
      {"valid flag 0", 0x200, qvsim::Fault::valid_cleared().where(16, qvsim::kAttrPi), QVDEV_ERROR_NOT_SUPPORTED},
      {"name refused", 0x200, qvsim::Fault::error(ENODEV).where(16, qvsim::kAttrInstanceName), QVDEV_ERROR_NOT_FOUND},
      {"version 5", 0x200, std::nullopt, QVDEV_ERROR_NOT_SUPPORTED, 5},
  };
  for (const OneCase &c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.fault) host.fault(qvsim::kControlNode, qvsim::kGetAttribute, *c.fault);
    qvdevPxuInstanceInfo_t info;
    std::memset(&info, kSentinel, sizeof(info));
    info.version = c.version;
    EXPECT_EQ(qvdevGetPxuInstanceInfo(&info, c.handle), c.code);
    // The name is requested after the list has been read, so for a refused name the record isn't
    // held to be unchanged. Each failure before that point must leave it whole.
    if (std::string(c.what) != "name refused") {
      EXPECT_TRUE(untouched(info, kSentinel));
    }
    // Keeps a planted fault from reaching the next case, such as the version-5 one, which must
    // fail for its version alone.
    host.clear_faults();
  }
}

// The export checks no version: the operation refuses the old ones after asking the
// feature, and the later ones, 7 too, reach the driver as the caller wrote them.
TEST_F(PiReports, OneInstanceRefusesVersionsBelowSixAndPassesTheLaterOnesOn) {
  partitions->instance(0, instance(2, 1, "two"));
  start();
  struct VersionCase {
    uint32_t version;
    int code;
  };
  const VersionCase kCases[] = {
      {0, QVDEV_ERROR_NOT_SUPPORTED}, {5, QVDEV_ERROR_NOT_SUPPORTED}, {6, QVDEV_SUCCESS}, {7, QVDEV_SUCCESS}};
  for (const VersionCase &c : kCases) {
    SCOPED_TRACE(c.version);
    qvdevPxuInstanceInfo_t info;
    std::memset(&info, kSentinel, sizeof(info));
    info.version = c.version;
    host.clear_log();
    EXPECT_EQ(qvdevGetPxuInstanceInfo(&info, 0x200), c.code);
    ASSERT_FALSE(host.log_of(qvsim::kGetSupportTable).empty());
    // The support table is requested with the caller's version even for 0 and 5, which shows that
    // the feature check runs before the version is refused.
    EXPECT_EQ(host.log_of(qvsim::kGetSupportTable).at(0).version, c.version);
    if (c.code != QVDEV_SUCCESS) {
      EXPECT_TRUE(untouched(info, kSentinel));
      EXPECT_TRUE(host.log_of(qvsim::kGetAttribute).empty()) << "nothing listed";
      continue;
    }
    EXPECT_EQ(info.version, c.version);
    EXPECT_STREQ(info.instanceName, "two");
    // The loop covers the list request and the name request alike: both carry the caller's
    // version, 7 included. The profile query by index differs, as it sends a fixed 6 whatever the
    // record says.
    for (const qvsim::LogEntry &entry : host.log_of(qvsim::kGetAttribute)) EXPECT_EQ(entry.version, c.version);
  }
}

}  // namespace
}  // namespace partition_test
