// Requests and remote calls through the receive thread: what the card gets, what the
// caller gets back, and what a misbehaving card can and cannot do to a caller.
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "ipcm_fixture.h"

namespace {

using ipcm_test::eventually;
using ipcm_test::IpcmTest;
using qvsim::Answer;

constexpr std::uint32_t kShortBoundMs = 300;

qvsim::RpcReply echo(std::string_view args) { return {5, std::string(args)}; }

TEST_F(IpcmTest, RemoteCallCarriesTheNameHashAndGetsTheProcedureResult) {
  clientPeer().procedure("echo", echo);
  ipcm::IpcmHandle h = client();
  ASSERT_NE(h, 0u);
  char out[8] = {};
  std::int32_t out_len = -1;
  EXPECT_EQ(ipcm::ipcm_rpc_call(h, "echo", "args", 4, out, &out_len, sizeof out), 5);
  EXPECT_EQ(out_len, 4);
  EXPECT_EQ(std::string(out, 4), "args");

  std::vector<qvsim::Frame> frames = clientPeer().frames();
  ASSERT_EQ(frames.size(), 1u);
  const qvsim::Frame &call = frames[0];
  EXPECT_EQ(call.type, 3);
  EXPECT_EQ(call.flag, 1);
  EXPECT_TRUE(call.size_ok());
  EXPECT_TRUE(call.src_ok());
  EXPECT_EQ(call.reserved, 0u);
  EXPECT_EQ(call.rpc_result, 0);
  EXPECT_EQ(call.name_hash, qvsim::rpmsg_name_hash("echo"));
  EXPECT_NE(call.token, 0u);
  EXPECT_EQ(call.payload, "args");

  // A name that the card does not serve.
  EXPECT_EQ(ipcm::ipcm_rpc_call(h, "nothing", nullptr, 0, out, &out_len, sizeof out), 0xCABC);
  EXPECT_EQ(out_len, 8);  // "no func found", cut to the buffer
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

TEST_F(IpcmTest, RequestWaitsForItsResponseAndReturnsTheWrite) {
  clientPeer().command([](const std::string &text) { return qvsim::CommandReply{{}, text == "ping" ? 42 : -1}; });
  ipcm::IpcmHandle h = client();
  std::int32_t answer = 0, answer_len = 0;
  EXPECT_EQ(ipcm::ipcm_send_request_with_response(h, "ping", 5, &answer, &answer_len, sizeof answer), 34 + 5);
  EXPECT_EQ(answer_len, 4);
  EXPECT_EQ(answer, 42);
  qvsim::Frame request = clientPeer().frames().at(0);
  EXPECT_EQ(request.type, 0);
  EXPECT_EQ(request.flag, 1);
  EXPECT_TRUE(request.size_ok() && request.src_ok());
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

// An RPC call answered with a plain response gives 0 and the response's payload.
TEST_F(IpcmTest, RemoteCallAnsweredByAPlainResponseGivesZero) {
  clientPeer().procedure("echo", echo).answer(Answer().typed(1));
  ipcm::IpcmHandle h = client();
  char out[8] = {};
  std::int32_t out_len = 0;
  EXPECT_EQ(ipcm::ipcm_rpc_call(h, "echo", "ab", 2, out, &out_len, sizeof out), 0);
  EXPECT_EQ(std::string(out, std::size_t(out_len)), "ab");
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

struct AbuseCase {
  const char *what;
  Answer answer;
  bool card_gone;         // the card goes away instead of answering
  std::int32_t capacity;  // of the caller's buffer
  int result;
  std::int32_t out_len;
};

const AbuseCase kAbuse[] = {
    {"wrong token", Answer().tokened(Answer::Token::wrong), false, 16, -110, 0},
    {"zero token", Answer().tokened(Answer::Token::zero), false, 16, -110, 0},
    {"runt frame", Answer().cut(), false, 16, -110, 0},
    {"no answer", Answer().unanswered(), false, 16, -110, 0},
    {"990-byte payload", Answer().sized(Answer::Length::full), false, 16, 5, 16},
    {"empty payload", Answer().sized(Answer::Length::empty), false, 16, 5, 0},
    {"answer twice", Answer().doubled(), false, 16, 5, 4},
    {"result forged", Answer().forged(-77), false, 16, -77, 4},
    {"card gone", Answer().unanswered(), true, 16, -32, 0},
};

// Whatever the card sends back, the caller gets one delivery within its buffer or a
// clean failure, and the endpoint keeps working when it is still there.
TEST_F(IpcmTest, MisbehavingCardNeverReachesPastTheCallersBuffer) {
  for (const AbuseCase &c : kAbuse) {
    SCOPED_TRACE(c.what);
    clientPeer().procedure("echo", echo).answer(c.answer);
    ipcm::IpcmHandle h = client();
    ASSERT_NE(h, 0u);
    if (c.card_gone) {
      std::uint32_t local = localOf(h);
      clientPeer().procedure("echo", [this, local](std::string_view) {
        card.hang_up(local);
        return qvsim::RpcReply{};
      });
    }
    // Exactly the capacity, so that a copy past it is an overflow the sanitizer sees.
    std::vector<char> out(std::size_t(c.capacity), '\0');
    std::int32_t out_len = -1;
    EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", "data", 4, out.data(), &out_len, c.capacity, kShortBoundMs), c.result);
    EXPECT_EQ(out_len, c.out_len);

    // A second answer or a late one must not complete the next call.
    clientPeer().answer(Answer());
    clientPeer().procedure("echo", echo);
    if (!c.card_gone) {
      char next[4] = {};
      std::int32_t next_len = 0;
      EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", "wxyz", 4, next, &next_len, sizeof next, 2000), 5);
      EXPECT_EQ(std::string(next, 4), "wxyz");
    }
    EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
  }
}

TEST_F(IpcmTest, LateAnswerAfterTimeOutIsDroppedAndLeavesTheBufferAlone) {
  // Later by far than the call waits: a caller that a busy machine holds off the CPU
  // has still timed out when the answer comes.
  clientPeer().procedure("echo", echo).answer(Answer().delayed(1500));
  const std::set<long> before = ipcm_test::threadIds();
  ipcm::IpcmHandle h = client();
  const long receiver = ipcm_test::newThread(before);
  ASSERT_NE(receiver, 0) << "no receive thread came with the endpoint";
  char out[8];
  std::memset(out, '#', sizeof out);
  std::int32_t out_len = -1;
  EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", "late", 4, out, &out_len, sizeof out, 50), -110);
  EXPECT_EQ(out_len, 0);
  // The late answer has gone out, and the receive thread, seen waiting again, has read
  // and handled it.
  EXPECT_TRUE(eventually([&] { return rpmsg.late_answers_sent() == 1; })) << "the late answer never went out";
  EXPECT_TRUE(test_support::blockedIn(receiver, {SYS_poll, SYS_ppoll})) << "the receive thread never waited again";
  EXPECT_EQ(std::string(out, sizeof out), std::string(8, '#'));
  // A timed-out call whose answer never comes is freed with its endpoint.
  clientPeer().answer(Answer().unanswered());
  EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", "lost", 4, out, &out_len, sizeof out, 50), -110);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

// An answer that carries the token of another endpoint's call reaches neither.
TEST_F(IpcmTest, ForeignTokenIsDroppedAndTheOwnerStillGetsItsAnswer) {
  card.peer(0x100)
      .procedure("who",
                 [](std::string_view) {
                   return qvsim::RpcReply{1, "first"};
                 })
      .answer(Answer().delayed(400));
  card.peer(0x200)
      .procedure("who",
                 [](std::string_view) {
                   return qvsim::RpcReply{2, "second"};
                 })
      .answer(Answer().tokened(Answer::Token::foreign));
  ipcm::IpcmHandle a = ipcm::ipcm_create_endpoint(0, 0x100, "a", 0, false);
  ipcm::IpcmHandle b = ipcm::ipcm_create_endpoint(0, 0x200, "b", 0, false);
  ASSERT_TRUE(a && b);
  char a_out[16] = {};
  std::int32_t a_len = 0;
  int a_result = 0;
  std::thread first([&] { a_result = ipcm::__ipcm_rpc_call(a, "who", nullptr, 0, a_out, &a_len, sizeof a_out, 3000); });
  ASSERT_TRUE(eventually([&] { return !card.peer(0x100).frames().empty(); }));
  char b_out[16] = {};
  std::int32_t b_len = 0;
  EXPECT_EQ(ipcm::__ipcm_rpc_call(b, "who", nullptr, 0, b_out, &b_len, sizeof b_out, 100), -110);
  first.join();
  EXPECT_EQ(a_result, 1);
  EXPECT_EQ(std::string(a_out, std::size_t(a_len)), "first");
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(a), 0);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(b), 0);
}

struct Delivery {
  std::atomic<int> calls{0};
  std::string req;
  std::string resp;
  void *user = nullptr;
};

TEST_F(IpcmTest, RequestWithCallbackRunsItOnceWithTheRequestData) {
  clientPeer().command([](const std::string &) { return qvsim::CommandReply{{}, 9}; }).answer(Answer().doubled());
  const std::set<long> before = ipcm_test::threadIds();
  ipcm::IpcmHandle h = client();
  const long receiver = ipcm_test::newThread(before);
  ASSERT_NE(receiver, 0) << "no receive thread came with the endpoint";
  static Delivery delivery;
  static const char request[] = "cb";
  auto callback = [](void *user, const void *req, std::uint32_t req_len, const void *resp, std::uint32_t resp_len) {
    auto *d = static_cast<Delivery *>(user);
    d->req.assign(static_cast<const char *>(req), req_len);
    d->resp.assign(static_cast<const char *>(resp), resp_len);
    d->user = user;
    d->calls.fetch_add(1);
  };
  EXPECT_EQ(ipcm::ipcm_send_request_with_callback(h, request, 3, &delivery, callback), 0);
  ASSERT_TRUE(eventually([&] { return delivery.calls.load() >= 1; }));
  // The second answer finds no context. Both were on the channel when the send
  // returned: the receive thread, seen waiting again, has handled the second too.
  EXPECT_TRUE(test_support::blockedIn(receiver, {SYS_poll, SYS_ppoll})) << "the receive thread never waited again";
  EXPECT_EQ(delivery.calls.load(), 1);
  EXPECT_EQ(delivery.req, std::string(request, 3));
  EXPECT_EQ(delivery.resp, std::string("\x09\0\0\0", 4));
  EXPECT_EQ(delivery.user, &delivery);
  // An asynchronous request never answered is freed with its endpoint.
  clientPeer().answer(Answer().unanswered());
  EXPECT_EQ(ipcm::ipcm_send_request_with_callback(h, request, 3, &delivery, callback), 0);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
  EXPECT_EQ(delivery.calls.load(), 1);
}

// What the card calls on the host is served from the endpoint's table and answered
// by send-to to the caller's address.
struct Served {
  static int sum(const void *args, std::uint32_t length, void *out, std::uint32_t *out_len, std::uint32_t ipcm_id) {
    int total = 0;
    for (std::uint32_t i = 0; i < length; ++i) total += static_cast<const std::uint8_t *>(args)[i];
    std::memcpy(out, &total, sizeof total);
    *out_len = sizeof total;
    return 100 + static_cast<int>(ipcm_id);
  }
  static int boasts(const void *, std::uint32_t, void *out, std::uint32_t *out_len, std::uint32_t) {
    std::memset(out, 'b', 960);
    *out_len = 5000;
    return 0;
  }
};
const ipcm::IpcmRpcService kServices[] = {{"sum", Served::sum}, {"boasts", Served::boasts}, {nullptr, nullptr}};

TEST_F(IpcmTest, CardCallsAreServedFromTheTable) {
  ipcm::IpcmHandle h = client();
  const std::uint32_t local = localOf(h);
  auto call = [&](const char *name, std::string args, std::uint64_t token) {
    return card.push(local, qvsim::rpmsg_frame({3, 1, 0, qvsim::rpmsg_name_hash(name), 0x300, token, args}));
  };
  qvsim::RpmsgPeer caller = card.peer(0x300);
  ASSERT_TRUE(call("sum", "\x01\x02", 11));  // no table yet
  ASSERT_TRUE(eventually([&] { return caller.frames().size() == 1; }));
  ipcm::ipcm_set_rpc_services(h, kServices);
  ASSERT_TRUE(call("sum", "\x01\x02", 12));
  ASSERT_TRUE(call("other", "", 13));
  ASSERT_TRUE(call("boasts", "", 14));
  ASSERT_TRUE(eventually([&] { return caller.frames().size() == 4; }));

  struct Expected {
    std::uint64_t token;
    std::int32_t result;
    std::string payload;
  };
  const Expected expected[] = {{11, 0xCABC, "no func found"},
                               {12, 100, std::string("\x03\0\0\0", 4)},
                               {13, 0xCABC, "no func found"},
                               {14, 0, std::string(960, 'b')}};
  std::vector<qvsim::Frame> results = caller.frames();
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].type, 4);
    EXPECT_EQ(results[i].flag, 0);
    EXPECT_TRUE(results[i].sent_to);
    EXPECT_TRUE(results[i].size_ok() && results[i].src_ok());
    EXPECT_EQ(results[i].token, expected[i].token);
    EXPECT_EQ(results[i].rpc_result, expected[i].result);
    EXPECT_EQ(results[i].payload, expected[i].payload);
  }
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

struct Received {
  std::uint64_t token;
  std::string payload;
  std::uint32_t src;
};
std::mutex g_received_mutex;
std::vector<Received> g_received;
int record(std::uint64_t, std::uint64_t token, const void *payload, std::uint32_t length, std::uint32_t src) {
  std::lock_guard lock(g_received_mutex);
  g_received.push_back({token, std::string(static_cast<const char *>(payload), length), src});
  return 0;
}
int ignore(std::uint64_t, std::uint64_t, const void *, std::uint32_t, std::uint32_t) { return 0; }

std::size_t receivedCount() {
  std::lock_guard lock(g_received_mutex);
  return g_received.size();
}

std::atomic<int> g_hups{0};
std::atomic<std::uint32_t> g_hup_src{0};
int onHup(ipcm::IpcmHandle, void *data, std::uint32_t src) {
  g_hup_src = src;
  g_hups.fetch_add(*static_cast<int *>(data));
  return 0;
}

// Requests, messages and unknown types go to the receive callback; hang-ups to their
// handler; short frames nowhere; and reading goes on after each.
TEST_F(IpcmTest, CardMessagesReachTheirHandlers) {
  g_received.clear();
  clientPeer().procedure("echo", echo);
  ipcm::IpcmHandle h = client();
  const std::uint32_t local = localOf(h);
  // Neither a callback nor a handler yet: both are only logged, and reading goes on,
  // as the call behind them shows (the thread takes messages in order).
  ASSERT_TRUE(card.push(local, qvsim::rpmsg_frame({2, 0, 0, 0, 0x300, 0, "lost"})));
  ASSERT_TRUE(card.push(local, qvsim::rpmsg_frame({5, 0, 0, 0, 0x301, 0, ""})));
  EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", nullptr, 0, nullptr, nullptr, 0, 2000), 5);
  ipcm::ipcm_set_rx_callback(h, record);
  ipcm::ipcm_set_rx_callback(h, ignore);  // the first one stays
  int weight = 1;
  ipcm::ipcm_set_hup_handler(h, onHup, &weight);
  ASSERT_TRUE(card.push(local, std::string(20, '\x02')));
  ASSERT_TRUE(card.push(local, qvsim::rpmsg_frame({0, 1, 0, 0, 0x302, 77, "req"})));
  ASSERT_TRUE(card.push(local, qvsim::rpmsg_frame({2, 1, 0, 0, 0x303, 0, "msg"})));
  ASSERT_TRUE(card.push(local, qvsim::rpmsg_frame({9, 1, 0, 0, 0x304, 5, std::string(990, 'z')})));
  ASSERT_TRUE(card.push(local, qvsim::rpmsg_frame({5, 0, 0, 0, 0x305, 0, ""})));
  ASSERT_TRUE(eventually([&] { return receivedCount() == 3 && g_hups.load() == 1; }));
  EXPECT_EQ(g_hup_src.load(), 0x305u);
  std::lock_guard lock(g_received_mutex);
  ASSERT_EQ(g_received.size(), 3u);
  EXPECT_EQ(g_received[0].token, 77u);
  EXPECT_EQ(g_received[0].payload, "req");
  EXPECT_EQ(g_received[0].src, 0x302u);
  EXPECT_EQ(g_received[1].payload, "msg");
  EXPECT_EQ(g_received[2].payload, std::string(990, 'z'));
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

// Each send carries its type, flag, token and channel.
TEST_F(IpcmTest, SendsCarryTheirTypeFlagAndChannel) {
  ipcm::IpcmHandle h = client();
  EXPECT_EQ(ipcm::ipcm_send_message(h, "m1", 2), 36);
  EXPECT_EQ(ipcm::ipcm_send_response(h, 0xABCDEF0123456789ull, "r1", 2), 36);
  EXPECT_EQ(ipcm::ipcm_send_message_to_port(h, "m2", 2, 0x400), 0);
  EXPECT_EQ(ipcm::ipcm_send_response_to_port(h, 99, "r2", 2, 0x400), 0);
  EXPECT_EQ(ipcm::ipcm_send_message(h, nullptr, 0), 34);
  struct Sent {
    std::uint8_t type, flag;
    std::uint64_t token;
    bool sent_to;
    std::string payload;
  };
  const std::vector<Sent> own = {
      {2, 1, 0, false, "m1"}, {1, 0, 0xABCDEF0123456789ull, false, "r1"}, {2, 1, 0, false, ""}};
  const std::vector<Sent> port = {{2, 0, 0, true, "m2"}, {1, 0, 99, true, "r2"}};
  for (auto [peer, sent] : {std::pair{clientPeer(), own}, std::pair{card.peer(0x400), port}}) {
    std::vector<qvsim::Frame> frames = peer.frames();
    ASSERT_EQ(frames.size(), sent.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(sent[i].payload);
      EXPECT_EQ(frames[i].type, sent[i].type);
      EXPECT_EQ(frames[i].flag, sent[i].flag);
      EXPECT_EQ(frames[i].token, sent[i].token);
      EXPECT_EQ(frames[i].sent_to, sent[i].sent_to);
      EXPECT_EQ(frames[i].payload, sent[i].payload);
      EXPECT_EQ(frames[i].reserved, 0u);
      EXPECT_EQ(frames[i].rpc_result, 0);
      EXPECT_EQ(frames[i].name_hash, 0u);
      EXPECT_TRUE(frames[i].size_ok() && frames[i].src_ok());
    }
  }
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
  // A destroyed endpoint's handle stays dead, even for the next endpoint made.
  ipcm::IpcmHandle next = client();
  EXPECT_NE(next, h);
  EXPECT_EQ(ipcm::ipcm_send_message(h, "x", 1), -2);
  EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", nullptr, 0, nullptr, nullptr, 0, 10), -2);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(next), 0);
}

TEST_F(IpcmTest, SyncModeHandsMessagesToTheReader) {
  ipcm::IpcmHandle h = client();
  const std::uint32_t local = localOf(h);
  char buf[64];
  EXPECT_EQ(ipcm::ipcm_recv_packet(h, buf, sizeof buf), -22);  // the thread reads
  ipcm::ipcm_set_sync_mode(h);
  EXPECT_TRUE(ipcm_test::threadsBackTo(threads_before_)) << ipcm_test::threadCount() << " threads";
  ipcm::ipcm_set_rx_callback(h, record);  // refused in sync mode
  EXPECT_EQ(ipcm::ipcm_lookup(h)->rx_cb.load(), nullptr);
  // A call now could never be answered.
  EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", nullptr, 0, nullptr, nullptr, 0, 5000), -32);

  const std::string frame = qvsim::rpmsg_frame({2, 0, 0, 0, 0x300, 0, "raw"});
  ASSERT_TRUE(card.push(local, frame));
  EXPECT_EQ(ipcm::ipcm_recv_packet(h, buf, sizeof buf), long(frame.size()));
  EXPECT_EQ(std::string(buf + 34, 3), "raw");
  EXPECT_EQ(ipcm::ipcm_recv_packet_break(h), 0);
  EXPECT_EQ(ipcm::ipcm_recv_packet(h, buf, sizeof buf), 0);

  ipcm::ipcm_set_async_mode(h);
  clientPeer().procedure("echo", echo);
  EXPECT_EQ(ipcm::__ipcm_rpc_call(h, "echo", nullptr, 0, nullptr, nullptr, 0, 2000), 5);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), 0);
}

}  // namespace
