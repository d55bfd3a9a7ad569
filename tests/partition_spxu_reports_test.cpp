// The sPXU instance reports against the simulated cards: every field of a record
// from the driver's entry, the container form, the counted array of the report of
// every instance, the names and profile names of each record, and the single
// report's device and failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model_attributes.h"
#include "spxu_fixture.h"

namespace partition_test {
using namespace test_support;
namespace {

// Checks the report of every sPXU instance on a card, and the report of a single one, against
// entries set in simulated cards. Each test adds cards and entries, starts the library, calls a
// report, then compares the returned code, the record and often the list of driver requests.
// Records start out filled with a sentinel byte, so a field the library leaves alone can be told
// from one it writes. The single report takes a handle made of the instance id shifted left by 8
// and the device in the low byte: 0x101 is instance 1 of device 1.
class SpxuReports : public SpxuHost {
 protected:
  // Instances 1 to n of device 0, of profile 1 ("half"), named "i<id>".
  void instances(uint32_t n, uint16_t device = 0) {
    spxu->profile(device, {.id = 1, .name = "half", .quota = 50});
    // Ids run from 1 without gaps, and the tests rely on it: record i of the full report must
    // carry id i + 1 and the name "i" followed by that number.
    for (uint32_t id = 1; id <= n; ++id) {
      spxu->instance(device, {.id = id, .profile_id = 1, .name = "i" + std::to_string(id), .quota = 50});
    }
  }
  // The version must be set even in a sentinel record, because the reports refuse a version they
  // do not support; 6 is the one accepted here, and the refusal tests pass 5.
  static qvdevSPxuInstanceInfo_t record(uint32_t version = 6) {
    return filledWith<qvdevSPxuInstanceInfo_t>(kSentinel, version);
  }
  // On entry count is the room in infos, on return the number the driver reports, which can be
  // larger. A caller must therefore not pass a count above infos.size(), nor index infos by the
  // returned count.
  int all(std::vector<qvdevSPxuInstanceInfo_t> &infos, int &count, int dev = 0) {
    return qvdevGetAllSPxuInstanceInfo(&count, infos.data(), dev);
  }
};

// Both reports are held to the same expectations for one entry. Its id, profile id, quota and wide
// values all differ, so a field taken from the wrong place or cut to fewer bits shows up.
TEST_F(SpxuReports, ARecordTakesEveryFieldOfTheEntry) {
  twoCards();
  // 64 characters are the longest name checked to arrive whole: they fill profile_name up to index
  // 63 and leave index 64 for the terminator.
  spxu->profile(0, {.id = 3, .name = std::string(64, 'p'), .quota = 40});
  qvsim::SpxuInstance entry{
      .id = 2,
      .profile_id = 3,
      .name = "web",
      .uuid = {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}},
      .values = {{24, 28, 32, 36}},
      .quota64 = 0x0102030405060708,
      .value = 0x1112131415161718,
      .quota = 0x100000028,  // the low 32 bits are the percentage
      .util = 25999};
  // Neighbouring bytes differ, so data copied from a shifted position fails the memcmp below.
  for (size_t i = 0; i < entry.data.size(); ++i) entry.data[i] = static_cast<uint8_t>(0xC0 + i);
  spxu->instance(0, entry);
  start();
  for (int single = 0; single < 2; ++single) {
    SCOPED_TRACE(single ? "one instance" : "every instance");
    std::vector<qvdevSPxuInstanceInfo_t> infos(1, record());
    int count = 1;
    ASSERT_EQ(single ? qvdevGetSPxuInstanceInfo(&infos[0], 0x200) : all(infos, count), QVDEV_SUCCESS);
    const qvdevSPxuInstanceInfo_t &info = infos[0];
    EXPECT_EQ(info.version, 6u);
    EXPECT_EQ(info.profile_id, 3);
    EXPECT_EQ(info.instance_id, 2u);
    EXPECT_STREQ(info.instance_uuid, "01234567-89ab-cdef-fedc-ba9876543210");
    // The order changes on the way: the entry's last value comes first and the other three follow,
    // so 24, 28, 32, 36 is reported as 36, 24, 28, 32.
    EXPECT_EQ(std::vector<uint32_t>(info.instance_values, info.instance_values + 4),
              (std::vector<uint32_t>{36, 24, 28, 32}));
    EXPECT_EQ(std::string(info.profile_name), std::string(64, 'p'));
    EXPECT_EQ(info.profile_name[64], '\0');
    EXPECT_STREQ(info.instance_name, "web");
    EXPECT_EQ(info.quota, 40u);
    // Thousandths of a percent are cut, not rounded: 25999 / 1000 gives 25, where rounding would
    // give 26.
    EXPECT_EQ(info.quota_util, 25u);
    EXPECT_EQ(info.quota64, 0x0102030405060708u);
    EXPECT_EQ(info.instance_value, 0x1112131415161718u);
    EXPECT_EQ(std::memcmp(info.instance_data, entry.data.data(), sizeof(info.instance_data)), 0);
    for (uint8_t byte : info.reserved0) EXPECT_EQ(byte, kSentinel) << "not written";
    for (uint8_t byte : info.reserved1) EXPECT_EQ(byte, kSentinel) << "not written";
  }
}

// What a record shows of an entry's quota Q and utilisation U (thousandths of a
// percent), inside a container and outside.
TEST_F(SpxuReports, ContainerForm) {
  twoCards();
  spxu->profile(0, {.id = 1, .name = "half", .quota = 50});
  start();
  struct Case {
    const char *what;
    uint64_t quota;
    uint64_t util;
    bool container;
    uint32_t shown_quota;
    uint32_t shown_util;
  };
  // Inside a container the quota shows as 100 and the utilisation as a share of it, U * 100 / Q,
  // cut to whole percent and held at 100. With Q 50 and U 25000 that is 50000, shown as 50. With Q
  // 1, U 1009 gives 100900, which is 100 without the clamp, while 1010 gives 101000 and needs it.
  // The share of 2^32 + 5 would look like 5 if cut to 32 bits. A quota of 0 cannot be divided by,
  // so it shows 0 when idle and 100 when busy.
  const Case kCases[] = {
      {"inside: a half at a quarter of the device", 50, 25000, true, 100, 50},
      {"outside: the same", 50, 25000, false, 50, 25},
      {"inside: the share just below the clamp", 1, 1009, true, 100, 100},
      {"inside: a share above 100999", 1, 1010, true, 100, 100},
      {"inside: a share of 2^32 + 5 is no small one", 100, (uint64_t{1} << 32) + 5, true, 100, 100},
      {"inside: a utilisation the 64-bit product wraps", 50, UINT64_MAX / 10, true, 100, 100},
      {"inside: a quota of 0, idle", 0, 0, true, 100, 0},
      {"inside: a quota of 0, busy", 0, 1, true, 100, 100},
      {"outside: a quota of 0", 0, 7000, false, 0, 7},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // The entry is set again after start(), so both reports must take the quota and utilisation
    // from the driver at the time of the call.
    spxu->instance(0, {.id = 1, .profile_id = 1, .name = "i", .quota = c.quota, .util = c.util});
    if (c.container) {
      host.file("/.dockerenv", "");
      // Only its existence counts: the file is never opened.
      host.fault_open("/.dockerenv", EACCES, qvsim::Occurrence::always());
    } else {
      // An earlier case may have left the file behind, and its mere presence would turn this case
      // into the container form.
      host.remove("/.dockerenv");
    }
    std::vector<qvsim::LogEntry> none;
    for (int single = 0; single < 2; ++single) {
      std::vector<qvdevSPxuInstanceInfo_t> infos(1, record());
      int count = 1;
      ASSERT_EQ(single ? qvdevGetSPxuInstanceInfo(&infos[0], 0x100) : all(infos, count), QVDEV_SUCCESS);
      EXPECT_EQ(infos[0].quota, c.shown_quota);
      EXPECT_EQ(infos[0].quota_util, c.shown_util);
    }
    // The open fault is set to last for every occurrence, so it has to be dropped before the next
    // case.
    host.clear_faults();
  }
}

// Covers too little room, exact room and room to spare for three instances. Too little room is an
// error, yet the records that fit are still filled and named.
TEST_F(SpxuReports, AllInstancesIsACountedArray) {
  twoCards();
  instances(3);
  start();
  struct Case {
    int room;
    int code;
    size_t filled;
  };
  for (const Case &c :
       {Case{1, QVDEV_ERROR_INSUFFICIENT_SPACE, 1}, Case{3, QVDEV_SUCCESS, 3}, Case{5, QVDEV_SUCCESS, 3}}) {
    SCOPED_TRACE(c.room);
    host.clear_log();
    std::vector<qvdevSPxuInstanceInfo_t> infos(static_cast<size_t>(c.room), record());
    int count = c.room;
    EXPECT_EQ(all(infos, count), c.code);
    // With room for 1 the count still comes back as 3, which tells a caller how large an array to
    // bring next time.
    EXPECT_EQ(count, 3) << "the driver's number";
    for (size_t i = 0; i < infos.size(); ++i) {
      if (i < c.filled) {
        EXPECT_EQ(infos[i].instance_id, i + 1);
        EXPECT_EQ(infos[i].instance_name, "i" + std::to_string(i + 1));
        EXPECT_STREQ(infos[i].profile_name, "half");
      } else {
        EXPECT_TRUE(untouched(infos[i], kSentinel)) << "record " << i;
      }
    }
    // The support table, the list, then per record its profile and its name.
    std::vector<uint32_t> expected{qvsim::kGetSupportTable, qvsim::kGetAttribute};
    // The profile and name requests alternate record by record and stop at the room given: room 1
    // makes 4 requests in all, room 3 and room 5 both make 8.
    for (size_t i = 0; i < c.filled; ++i) {
      expected.push_back(qvsim::kGetSpxuProfileInfo);
      expected.push_back(qvsim::kGetAttribute);
    }
    EXPECT_EQ(numbers(), expected);
    // Index 1 is the list request, since the support table is asked first.
    const qvsim::LogEntry list = host.log()[1];
    EXPECT_EQ(list.version, 6);
    EXPECT_EQ(list.offered, 32u);
    EXPECT_EQ(list.sent_at<uint32_t>(16), 7u) << "the sPXU attribute";
  }
}

// Fixes the order of the checks: a negative count is refused without any driver request, while a
// wrong version or a missing feature is refused after the support table and before the list. The
// count is left as passed in each case.
TEST_F(SpxuReports, AllInstancesRefusesBeforeAsking) {
  cards.add(qvsim::Card::type(20));
  cards.add(qvsim::Card::type(20).unsupported(40));
  instances(2);
  start();
  struct Case {
    const char *what;
    int dev;
    int count;
    uint32_t version;
    int code;
    std::vector<uint32_t> requests;
  };
  const Case kCases[] = {
      {"a negative count", 0, -1, 6, QVDEV_ERROR_INVALID_ARGUMENT, {}},
      {"version 5 after the support table", 0, 2, 5, QVDEV_ERROR_UNSUPPORTED_API_VERSION, {qvsim::kGetSupportTable}},
      {"feature 40 unsupported", 1, 2, 6, QVDEV_ERROR_NOT_SUPPORTED, {qvsim::kGetSupportTable}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_log();
    std::vector<qvdevSPxuInstanceInfo_t> infos(2, record(c.version));
    int count = c.count;
    EXPECT_EQ(all(infos, count, c.dev), c.code);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(numbers(), c.requests);
  }
}

// A failed list leaves all records untouched, while a failed name ends the call with the entries
// already filled in. Here EACCES on the list means no permission; the single report answers the
// same errno with an unknown error.
TEST_F(SpxuReports, AllInstancesFailures) {
  twoCards();
  instances(3);
  start();
  struct Case {
    const char *what;
    qvsim::Fault fault;
    int code;
    int count;     // after the call
    size_t named;  // records named before the failure
  };
  const Case kCases[] = {
      {"the list refused: EPERM", onSpxuAttribute(qvsim::Fault::error(EPERM)), QVDEV_ERROR_NOT_SUPPORTED, 3, 0},
      {"the list refused: EACCES", onSpxuAttribute(qvsim::Fault::error(EACCES)), QVDEV_ERROR_NO_PERMISSION, 3, 0},
      {"the list refused: errno 40", onSpxuAttribute(qvsim::Fault::error(40)), QVDEV_ERROR_UNKNOWN, 3, 0},
      {"the list unhandled", onSpxuAttribute(qvsim::Fault::valid_cleared()), QVDEV_ERROR_NOT_SUPPORTED, 3, 0},
      {"the second name: ESRCH", onNameGet(qvsim::Fault::error(ESRCH)).nth(2), QVDEV_ERROR_NOT_FOUND, 3, 1},
      {"the second name: EPERM", onNameGet(qvsim::Fault::error(EPERM)).nth(2), QVDEV_ERROR_NOT_SUPPORTED, 3, 1},
      {"the second name: a positive result", onNameGet(qvsim::Fault::driver_code(2)).nth(2), QVDEV_ERROR_UNKNOWN, 3, 1},
      {"the names' valid flag is not read", onNameGet(qvsim::Fault::valid_cleared()).always(), QVDEV_SUCCESS, 3, 3},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_faults();
    // The list and the names travel under the same request number, so the fault itself has to pick
    // which of the two it hits.
    fault(qvsim::kGetAttribute, c.fault);
    std::vector<qvdevSPxuInstanceInfo_t> infos(3, record());
    int count = 3;
    // A stale errno that would map to NOT_FOUND. The rows that fail without an errno, such as a
    // positive result or a cleared valid flag, must not pick it up.
    errno = ESRCH;
    EXPECT_EQ(all(infos, count), c.code);
    EXPECT_EQ(count, c.count);
    // The rows failing at a name do so at the second one, so one named record already proves that
    // the list was accepted. The success row is covered by either half.
    const bool listed = c.named > 0 || c.code == QVDEV_SUCCESS;
    for (size_t i = 0; i < infos.size(); ++i) {
      SCOPED_TRACE(i);
      if (!listed) {
        EXPECT_TRUE(untouched(infos[i], kSentinel));
        continue;
      }
      EXPECT_EQ(infos[i].instance_id, i + 1) << "every record is filled before the names";
      if (i < c.named) {
        EXPECT_EQ(infos[i].instance_name, "i" + std::to_string(i + 1));
      } else {
        // Names stop at the first failure: when the second fails, the third record keeps its
        // sentinel too, although its id is filled.
        EXPECT_EQ(static_cast<uint8_t>(infos[i].instance_name[0]), kSentinel) << "the name stays as it was";
      }
    }
  }
}

// Instance 1 has a profile id just past the highest one accepted, instance 2 the highest itself,
// and instance 3 an id with no profile set. None of them makes the report fail.
TEST_F(SpxuReports, ProfileAndInstanceNames) {
  twoCards();
  spxu->profile(0, {.id = 127, .name = "last"});
  spxu->instance(0, {.id = 1, .profile_id = 128, .name = std::string(127, 'x')});
  spxu->instance(0, {.id = 2, .profile_id = 127, .name = ""});
  spxu->instance(0, {.id = 3, .profile_id = 5, .name = "orphan"});  // a profile the driver no longer has
  start();
  host.clear_log();
  std::vector<qvdevSPxuInstanceInfo_t> infos(3, record());
  int count = 3;
  ASSERT_EQ(all(infos, count), QVDEV_SUCCESS);
  EXPECT_EQ(infos[0].profile_id, -1) << "an id above 127 names no profile";
  EXPECT_EQ(infos[1].profile_id, 127);
  EXPECT_STREQ(infos[0].profile_name, "");
  EXPECT_STREQ(infos[1].profile_name, "last");
  EXPECT_STREQ(infos[2].profile_name, "") << "a failed profile read leaves the name empty";
  // The whole field is cleared, not just its first byte, so no sentinel is left behind the empty
  // name.
  for (char c : infos[0].profile_name) EXPECT_EQ(c, '\0');
  EXPECT_EQ(std::string(infos[0].instance_name), std::string(99, 'x')) << "cut to the field with its terminator";
  EXPECT_STREQ(infos[1].instance_name, "");
  EXPECT_STREQ(infos[2].instance_name, "orphan");
  // The two reads are for ids 127 and 5; the one for 5 fails and is still counted.
  EXPECT_EQ(host.log_count(qvsim::kGetSpxuProfileInfo), 2u) << "no read for profile id 128";
  // The full report reads profiles on the device handle, unlike the single report, which uses the
  // instance handle.
  for (const qvsim::LogEntry &entry : host.log_of(qvsim::kGetSpxuProfileInfo)) EXPECT_EQ(entry.handle, 0);
}

// The single report is called on the instance's object; the support table, the
// list and the name are its device's.
TEST_F(SpxuReports, OneInstanceAsksItsDevice) {
  // Only device 0 lacks the feature, so a report that asked the wrong device would give the
  // opposite result for handles 0x101 and 0x100.
  cards.add(qvsim::Card::type(20).unsupported(40));
  cards.add(qvsim::Card::type(20));
  instances(1, 0);
  instances(1, 1);
  start();
  host.clear_log();
  qvdevSPxuInstanceInfo_t info = record();
  EXPECT_EQ(qvdevGetSPxuInstanceInfo(&info, 0x101), QVDEV_SUCCESS);
  EXPECT_STREQ(info.instance_name, "i1");
  const std::vector<qvsim::LogEntry> log = host.log();
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{qvsim::kGetSupportTable, qvsim::kGetAttribute, qvsim::kGetSpxuProfileInfo,
                                              qvsim::kGetAttribute}));
  EXPECT_EQ(log[0].handle, 1);
  EXPECT_EQ(log[1].handle, 1);
  EXPECT_EQ(log[1].sent_at<uint32_t>(16), 7u);
  EXPECT_EQ(log[2].handle, 0x101) << "the profile is read for the instance handle";
  EXPECT_EQ(log[3].handle, 1);
  EXPECT_EQ(log[3].version, 6);

  host.clear_log();
  info = record();
  EXPECT_EQ(qvdevGetSPxuInstanceInfo(&info, 0x100), QVDEV_ERROR_NOT_SUPPORTED) << "device 0 lacks feature 40";
  EXPECT_EQ(numbers(), std::vector<uint32_t>{qvsim::kGetSupportTable});
  EXPECT_EQ(host.log()[0].handle, 0);
  EXPECT_TRUE(untouched(info, kSentinel));
}

// The entry is copied into the record before the name is read, so a name failure returns an error
// with a filled record, whereas a failed list or version check leaves it untouched. Unlike the
// full report, this one does read the valid flag of the name and answers NOT_SUPPORTED when it is
// cleared.
TEST_F(SpxuReports, OneInstanceFailures) {
  twoCards();
  instances(1);
  start();
  struct Case {
    const char *what;
    std::optional<qvsim::Fault> fault;
    uint32_t version;
    int code;
    bool filled;  // the record took the entry
  };
  const Case kCases[] = {
      {"version 5", std::nullopt, 5, QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"the list: ENXIO", onSpxuAttribute(qvsim::Fault::error(ENXIO)), 6, QVDEV_ERROR_NOT_FOUND, false},
      {"the list: EPERM", onSpxuAttribute(qvsim::Fault::error(EPERM)), 6, QVDEV_ERROR_NOT_SUPPORTED, false},
      {"the list: EACCES", onSpxuAttribute(qvsim::Fault::error(EACCES)), 6, QVDEV_ERROR_UNKNOWN, false},
      {"the list unhandled", onSpxuAttribute(qvsim::Fault::valid_cleared()), 6, QVDEV_ERROR_NOT_SUPPORTED, false},
      {"the name: ESRCH", onNameGet(qvsim::Fault::error(ESRCH)), 6, QVDEV_ERROR_NOT_FOUND, true},
      {"the name: EPERM", onNameGet(qvsim::Fault::error(EPERM)), 6, QVDEV_ERROR_NOT_SUPPORTED, true},
      {"the name unhandled", onNameGet(qvsim::Fault::valid_cleared()), 6, QVDEV_ERROR_NOT_SUPPORTED, true},
      {"the name: a positive result", onNameGet(qvsim::Fault::driver_code(4)), 6, QVDEV_ERROR_UNKNOWN, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    host.clear_faults();
    if (c.fault) fault(qvsim::kGetAttribute, *c.fault);
    qvdevSPxuInstanceInfo_t info = record(c.version);
    // As in the full report's test, a leftover errno must not decide the code: the positive result
    // has to give UNKNOWN, not NOT_FOUND.
    errno = ESRCH;
    EXPECT_EQ(qvdevGetSPxuInstanceInfo(&info, 0x100), c.code);
    if (c.filled) {
      EXPECT_EQ(info.instance_id, 1u);
      EXPECT_EQ(static_cast<uint8_t>(info.instance_name[0]), kSentinel) << "the name stays as it was";
    } else {
      EXPECT_TRUE(untouched(info, kSentinel));
    }
  }
}

// A list the driver handles but that lacks the instance gives NOT_FOUND, which keeps it apart from
// an unhandled list, answered with NOT_SUPPORTED.
TEST_F(SpxuReports, AHandledListWithoutTheInstanceIsNotFound) {
  twoCards();
  instances(1);
  start();
  // Set after start(), so the instance exists in the card while its list reports none.
  spxu->reported_instances(0, 0);
  host.clear_log();
  qvdevSPxuInstanceInfo_t info = record();
  EXPECT_EQ(qvdevGetSPxuInstanceInfo(&info, 0x100), QVDEV_ERROR_NOT_FOUND);
  EXPECT_TRUE(untouched(info, kSentinel));
  // The search ends at the list: no profile or name is asked for an instance that was not found.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{qvsim::kGetSupportTable, qvsim::kGetAttribute}));
}

}  // namespace
}  // namespace partition_test
