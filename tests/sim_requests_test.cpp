// Driver requests on modelled nodes: routing by number, the head-bounded record view,
// payloads behind embedded addresses, faults by occurrence, and the request log.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "../sim/qvsim.h"

namespace {

// Sends hand-built records to a modelled control node and checks what handlers, faults and the log
// make of them. A request is routed by its number to a handler, which sees the record through a
// view bounded by the offered length, or by the size in the number for headless records; a fault
// can replace or alter the outcome, and host.log() shows what was sent and answered. The fixture
// opens the node first and tests register handlers afterwards, while the fault table builds a new
// Host for each row.
constexpr const char* kCtl = "/dev/quorvalen_ctl";
// The second argument is the record size that the number declares; tests below depend on 20 for
// kGetFrequency and 8 for kGetCardCount.
constexpr std::uint32_t kGetAttribute = qvsim::request_number(qvsim::Dir::write, 32, 'Z', 61);
constexpr std::uint32_t kGetFrequency = qvsim::request_number(qvsim::Dir::write, 20, 'Z', 10);
constexpr std::uint32_t kGetCardCount = qvsim::request_number(qvsim::Dir::read, 8, 'Z', 0);
constexpr std::uint8_t kGuard = 0xA5;

// A record with the head filled, followed by guard bytes that no handler may touch.
struct Record {
  // Allocates 64 guard bytes beyond size. The offered length goes into the head as given, even
  // when it disagrees with size, and size must leave room for the head fields written here.
  explicit Record(std::uint32_t size, std::uint32_t offered, std::uint16_t version = 6, std::uint16_t handle = 0)
      : bytes(size + 64, kGuard), size(size) {
    std::memset(bytes.data(), 0, size);
    std::memcpy(&bytes[qvsim::kHeadVersion], &version, 2);
    std::memcpy(&bytes[qvsim::kHeadOffered], &offered, 4);
    std::memcpy(&bytes[qvsim::kHeadHandle], &handle, 2);
  }
  template <class T>
  T at(std::size_t offset) const {
    T v;
    std::memcpy(&v, &bytes[offset], sizeof v);
    return v;
  }
  template <class T>
  void set(std::size_t offset, T v) {
    std::memcpy(&bytes[offset], &v, sizeof v);
  }
  // Pass the first offset that nothing may have written; a lower one would count the record's own
  // bytes as damage.
  bool guard_intact(std::size_t from) const {
    for (std::size_t i = from; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
  std::uint32_t returned() const { return at<std::uint32_t>(qvsim::kHeadReturned); }
  std::vector<std::uint8_t> bytes;
  std::uint32_t size;
};

class SimRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    host.node(kCtl).mode(0660);
    fd = ::open(kCtl, O_WRONLY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { ::close(fd); }
  int send(std::uint32_t number, Record& r) { return ::ioctl(fd, number, r.bytes.data()); }

  qvsim::Host host;
  int fd = -1;
};

// A handler that fills its whole record view with 0x11 (after the head) and reports
// what it saw.
qvsim::Handler filler(std::size_t* seen) {
  // Captures the bare pointer, so the caller's variable must outlive every request that reaches
  // this handler.
  return [seen](qvsim::Request& req) {
    *seen = req.record().size();
    // Starts behind the head so that the caller's version, offered length and handle survive.
    for (std::size_t i = qvsim::kHeadSize; i < req.record().size(); ++i) req.put<std::uint8_t>(i, 0x11);
    EXPECT_FALSE(req.put<std::uint8_t>(req.record().size(), 0x22)) << "one past the view";
    // Four of the eight bytes would fit, but a write that crosses the end must be refused as a
    // whole.
    EXPECT_FALSE(req.put<std::uint64_t>(req.record().size() - 4, 0)) << "straddling the end";
    req.set_returned(std::uint32_t(req.record().size()));
    return qvsim::Result::ok();
  };
}

TEST_F(SimRequests, HandlersWriteOnlyWithinTheLengthOffered) {
  std::size_t seen = 0;
  host.on_request(kCtl, kGetFrequency, filler(&seen));

  // The request number says 20 bytes; this caller offers (and owns) 64.
  Record wide(64, 64, 5);
  ASSERT_EQ(send(kGetFrequency, wide), 0);
  EXPECT_EQ(seen, 64u);
  // Also proves that the refused put at offset 60 wrote nothing: its zeros would have replaced the
  // 0x11 here.
  EXPECT_EQ(wide.at<std::uint8_t>(63), 0x11);
  EXPECT_TRUE(wide.guard_intact(64));
  EXPECT_EQ(wide.returned(), 64u);

  // A caller that offers fewer bytes than the number's size gets only those written.
  Record narrow(24, 24, 5);
  ASSERT_EQ(send(kGetFrequency, narrow), 0);
  EXPECT_EQ(seen, 24u);
  EXPECT_TRUE(narrow.guard_intact(24));
  EXPECT_EQ(narrow.at<std::uint16_t>(qvsim::kHeadVersion), 5) << "the head stays the caller's";
}

TEST_F(SimRequests, AttributeFramesAndPayloadsAreBounded) {
  // Serves attribute 9 with a u32 payload; the frame is readable whatever is offered.
  host.on_request(
      kCtl, kGetAttribute,
      [](qvsim::Request& req) {
        // Succeeds without set_valid(), so a caller can tell an unserved attribute only by the
        // valid flag staying 0.
        if (req.attribute() != 9) return qvsim::Result::ok();
        // The view covers 4 bytes at the address embedded in the frame, so the put at offset 4
        // below is already outside it.
        qvsim::Bytes payload = req.attribute_payload(4);
        EXPECT_TRUE(payload.put<std::uint32_t>(0, 77));
        EXPECT_FALSE(payload.put<std::uint32_t>(4, 78)) << "beyond the payload's capacity";
        req.set_valid();
        req.set_returned(32);
        return qvsim::Result::ok();
      },
      qvsim::Shape::attribute_frame());

  std::array<std::uint8_t, 12> payload;
  payload.fill(kGuard);
  Record frame(32, 24);  // offers less than the frame it sends
  frame.set<std::uint32_t>(qvsim::kAttrId, 9);
  // The payload travels as an address inside the record, so the array must stay alive until ioctl
  // returns.
  frame.set<std::uint64_t>(qvsim::kAttrPayload, reinterpret_cast<std::uintptr_t>(payload.data()));
  ASSERT_EQ(send(kGetAttribute, frame), 0);
  EXPECT_EQ(frame.at<std::uint32_t>(qvsim::kAttrValid), 1u);
  std::uint32_t value;
  std::memcpy(&value, payload.data(), 4);
  EXPECT_EQ(value, 77u);
  // The first byte after the 4-byte payload; the refused second put would have changed it.
  EXPECT_EQ(payload[4], kGuard);
  EXPECT_TRUE(frame.guard_intact(32));

  Record other(32, 32);
  other.set<std::uint32_t>(qvsim::kAttrId, 4);
  ASSERT_EQ(send(kGetAttribute, other), 0);
  EXPECT_EQ(other.at<std::uint32_t>(qvsim::kAttrValid), 0u) << "an attribute the driver does not serve";
}

TEST_F(SimRequests, HeadlessRecordsUseTheirDeclaredSize) {
  host.on_request(
      kCtl, kGetCardCount,
      [](qvsim::Request& req) {
        EXPECT_FALSE(req.has_head());
        EXPECT_EQ(req.record().size(), 8u);
        // Bytes 6 and 0, set below, read as a little-endian 16-bit 6.
        EXPECT_EQ(req.get<std::uint16_t>(0), 6);
        req.put<std::uint8_t>(2, 3);
        EXPECT_FALSE(req.put<std::uint8_t>(8, 1));
        return qvsim::Result::ok();
      },
      qvsim::Shape::headless());
  std::array<std::uint8_t, 16> record;
  record.fill(kGuard);
  record[0] = 6;
  record[1] = 0;
  ASSERT_EQ(::ioctl(fd, kGetCardCount, record.data()), 0);
  EXPECT_EQ(record[2], 3);
  // Offset 8 is the first byte past the size in the number, the one that the handler's refused put
  // aimed at.
  EXPECT_EQ(record[8], kGuard);
}

TEST_F(SimRequests, UnknownRequestsAndBadRecordsFailAsADriverWould) {
  host.on_request(kCtl, kGetFrequency, [](qvsim::Request&) { return qvsim::Result::ok(); });
  Record r(32, 32);
  EXPECT_EQ(send(0x40205A63, r), -1);
  EXPECT_EQ(errno, ENOTTY);
  // The number declares 20 bytes, so a null address fails with EFAULT although a handler is
  // registered.
  EXPECT_EQ(::ioctl(fd, kGetFrequency, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // A request that carries no record needs no address.
  host.on_request(
      kCtl, 0xB504, [](qvsim::Request& req) { return qvsim::Result::ok(std::int64_t(req.record().size())); },
      qvsim::Shape::headless());
  // This number carries no size, so the view is empty and the handler returns its length, 0.
  EXPECT_EQ(::ioctl(fd, 0xB504, nullptr), 0);
  Record corrupt(32, 0x7FFFFFFF);
  // The handler would return ok, so EINVAL shows that the absurd offered length was rejected
  // before it took effect.
  EXPECT_EQ(send(kGetFrequency, corrupt), -1);
  EXPECT_EQ(errno, EINVAL);
}

// One fault and the outcome it should give for four identical requests sent one after another.
struct FaultCase {
  const char* what;
  qvsim::Fault fault;
  // ioctl result, errno, length returned, valid flag of four requests in a row
  std::array<std::array<int, 4>, 4> expect;
};

// Without a fault the handler gives {0, 0, 32, 1}. A failing request or a driver code leaves
// length and valid flag at 0, as sent, while the length and flag faults alter only their own
// field. A fault with no occurrence hits the next request only, and the last row never fires
// because the requests carry handle 0, not 1.
const FaultCase kFaults[] = {
    {"errno on the second",
     qvsim::Fault::error(EBUSY).nth(2),
     {{{0, 0, 32, 1}, {-1, EBUSY, 0, 0}, {0, 0, 32, 1}, {0, 0, 32, 1}}}},
    {"driver code on every one",
     qvsim::Fault::driver_code(4).always(),
     {{{4, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 0, 0}}}},
    {"short length on the next two",
     qvsim::Fault::returned_length(20).times(2),
     {{{0, 0, 20, 1}, {0, 0, 20, 1}, {0, 0, 32, 1}, {0, 0, 32, 1}}}},
    {"long length on the third",
     qvsim::Fault::returned_length(4096).nth(3),
     {{{0, 0, 32, 1}, {0, 0, 32, 1}, {0, 0, 4096, 1}, {0, 0, 32, 1}}}},
    {"valid flag left 0 on the next",
     qvsim::Fault::valid_cleared(),
     {{{0, 0, 32, 0}, {0, 0, 32, 1}, {0, 0, 32, 1}, {0, 0, 32, 1}}}},
    {"another device's handle",
     qvsim::Fault::error(EIO).always().handle(1),
     {{{0, 0, 32, 1}, {0, 0, 32, 1}, {0, 0, 32, 1}, {0, 0, 32, 1}}}},
};

TEST(SimFaults, FaultsHitTheChosenRequests) {
  for (const FaultCase& c : kFaults) {
    // A new host for each row makes occurrences count from the first request again and drops the
    // previous row's fault.
    qvsim::Host host;
    host.node(kCtl).on_request(
        kGetAttribute,
        [](qvsim::Request& req) {
          req.set_valid();
          req.set_returned(32);
          return qvsim::Result::ok();
        },
        qvsim::Shape::attribute_frame());
    host.fault(kCtl, kGetAttribute, c.fault);
    host.fault(kCtl, kGetFrequency, qvsim::Fault::error(EIO).always());  // another number: no effect
    int fd = ::open(kCtl, O_WRONLY);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < 4; ++i) {
      // A new record each time, so that length and valid flag start at 0 and cannot carry over
      // from the request before.
      Record r(32, 32, 6, 0);
      errno = 0;
      int rc = ::ioctl(fd, kGetAttribute, r.bytes.data());
      // errno counts only when ioctl gave -1; a driver code such as 4 is a positive result and is
      // listed with 0.
      std::array<int, 4> got{rc, rc == -1 ? errno : 0, int(r.returned()), int(r.at<std::uint32_t>(qvsim::kAttrValid))};
      EXPECT_EQ(got, c.expect[i]) << c.what << ", request " << i + 1;
    }
    ::close(fd);
  }
}

TEST_F(SimRequests, TheLogRecordsEveryRequest) {
  host.on_request(kCtl, kGetFrequency, [](qvsim::Request& req) {
    req.set_returned(18);
    return qvsim::Result::ok();
  });
  host.on_request(
      kCtl, kGetCardCount, [](qvsim::Request&) { return qvsim::Result::ok(); }, qvsim::Shape::headless());
  // Occurrences are counted for this number, so it is the second frequency request that fails.
  host.fault(kCtl, kGetFrequency, qvsim::Fault::error(ENXIO).nth(2));

  Record first(64, 64, 5, 3);
  // Handle 257 does not fit in one byte, so finding it in the log shows that the handle is kept at
  // more than 8 bits.
  Record second(20, 20, 6, 257);
  std::array<std::uint8_t, 8> count{};
  ASSERT_EQ(send(kGetFrequency, first), 0);
  ASSERT_EQ(send(kGetFrequency, second), -1);
  ASSERT_EQ(::ioctl(fd, kGetCardCount, count.data()), 0);
  // No handler takes this number, yet the request must appear in the log as the fourth entry.
  ASSERT_EQ(send(0x40205A63, first), -1);

  std::vector<qvsim::LogEntry> log = host.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].node, kCtl);
  EXPECT_EQ(log[0].number, kGetFrequency);
  EXPECT_TRUE(log[0].has_head);
  EXPECT_EQ(log[0].version, 5);
  EXPECT_EQ(log[0].offered, 64u);
  EXPECT_EQ(log[0].handle, 3);
  EXPECT_EQ(log[0].returned, 18u);
  EXPECT_EQ(log[0].result, 0);
  EXPECT_EQ(log[1].handle, 257);
  EXPECT_EQ(log[1].result, -1);
  EXPECT_EQ(log[1].error, ENXIO);
  EXPECT_FALSE(log[2].has_head);
  // A headless record has no offered length to report, so the entry shows 0.
  EXPECT_EQ(log[2].offered, 0u);
  EXPECT_EQ(log[3].error, ENOTTY);
  // The count includes the request that the fault made fail.
  EXPECT_EQ(host.log_count(kGetFrequency), 2u);
  host.clear_log();
  EXPECT_TRUE(host.log().empty());
}

// ---- Records as sent ---------------------------------------------------------------

constexpr std::uint32_t kGetRowRemap = qvsim::request_number(qvsim::Dir::write, 40, 'Z', 82);

TEST_F(SimRequests, TheLogKeepsEachRecordAsSentUpToTheNumbersSize) {
  std::size_t seen = 0;
  host.on_request(kCtl, kGetFrequency, filler(&seen));
  Record wide(64, 64);
  // Offset 16 is overwritten by the filler, so the value sent and the value answered differ there.
  wide.set<std::uint32_t>(16, 0xCAFE);
  ASSERT_EQ(send(kGetFrequency, wide), 0);
  ASSERT_EQ(wide.at<std::uint32_t>(16), 0x11111111u) << "the handler wrote it";
  const qvsim::LogEntry entry = host.log().back();
  EXPECT_EQ(entry.sent_at<std::uint32_t>(16), 0xCAFEu) << "as sent, not as answered";
  // The head offers 64 bytes but the number declares 20, and the smaller one limits the copy.
  EXPECT_EQ(entry.sent.size(), 20u) << "a head may offer more than the record the number sizes";
  // Reading past the kept bytes yields 0, which looks the same as a zero that was sent; check
  // sent.size() where the difference matters.
  EXPECT_EQ(entry.sent_at<std::uint32_t>(20), 0u) << "beyond what was kept";
}

TEST_F(SimRequests, AFaultCanMatchAWordOfTheRecord) {
  host.on_request(kCtl, kGetRowRemap, [](qvsim::Request&) { return qvsim::Result::ok(); });
  // Fires only when the 32-bit word at offset 16 equals 1; always() then applies to each request
  // that matches.
  host.fault(kCtl, kGetRowRemap, qvsim::Fault::error(EIO).where(16, 1).always());
  Record other(40, 40);
  other.set<std::uint32_t>(16, 0);
  EXPECT_EQ(send(kGetRowRemap, other), 0);
  Record hit(40, 40);
  hit.set<std::uint32_t>(16, 1);
  EXPECT_EQ(send(kGetRowRemap, hit), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(send(kGetRowRemap, other), 0) << "still only the matching word";
  // A word beyond the record never matches.
  host.clear_faults();
  // Offset 40 is just past a 40-byte record. The expected value is 0 on purpose: if a missing word
  // were read as 0, the fault would fire.
  host.fault(kCtl, kGetRowRemap, qvsim::Fault::error(EIO).where(40, 0));
  EXPECT_EQ(send(kGetRowRemap, other), 0);
}

TEST_F(SimRequests, AShortReplyPutsTheRecordsTailBackAsSent) {
  std::size_t seen = 0;
  host.on_request(kCtl, kGetRowRemap, filler(&seen));
  // Replaces the returned length of 40 that the filler sets, and undoes its writes from offset 24
  // on.
  host.fault(kCtl, kGetRowRemap, qvsim::Fault::short_reply(24));
  Record record(40, 40);
  record.set<std::uint32_t>(32, 0xBEEF);
  ASSERT_EQ(send(kGetRowRemap, record), 0);
  EXPECT_EQ(record.returned(), 24u);
  EXPECT_EQ(record.at<std::uint32_t>(16), 0x11111111u) << "the reply up to the length";
  // The filler wrote 0x11 here as well; 0 is what the caller sent, and 0xBEEF at offset 32 comes
  // back in the same way.
  EXPECT_EQ(record.at<std::uint32_t>(24), 0u) << "as sent from there on";
  EXPECT_EQ(record.at<std::uint32_t>(32), 0xBEEFu);
  EXPECT_TRUE(record.guard_intact(40));
}

}  // namespace
