// Creating and destroying endpoints: the requests tried, the nodes opened, the sleeps,
// the sysfs look-up, and what the last user's exit leaves.
#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "ipcm_fixture.h"

namespace {

using ipcm_test::IpcmTest;
using qvsim::CreateAnswer;
using qvsim::NodeFamily;
using qvsim::NodeKnobs;

// Names for the create requests, in the order that creation tries them: k1, then k2, then a plain
// request. The rows below show k3a or k3b sent as the plain one, not both. kName asks for what an
// earlier answer left out, so it follows in the rows where k1 did not give both descriptor and
// address and a later request was accepted.
constexpr std::uint32_t k1 = qvsim::kRpmsgCreateFdAddr, k2 = qvsim::kRpmsgCreateFd, k3a = qvsim::kRpmsgCreateExt,
                        k3b = qvsim::kRpmsgCreateLinux, kName = qvsim::kRpmsgGetName;

// One scripted card and what creation must do with it. The fields up to get_name_error set up the
// simulated driver; the rest are expectations. A request without an entry in answers is accepted,
// which is why the first row can leave the list empty.
struct CreationCase {
  const char *what;
  std::vector<std::pair<std::uint32_t, CreateAnswer>> answers;
  NodeFamily family;
  NodeKnobs nodes;
  // An errno for the name request; 0 lets it succeed.
  int get_name_error;
  std::vector<std::uint32_t> requests;  // sent on the control node, in order
  std::size_t opens;                    // endpoint nodes opened by name, tried
  // Counted from just before the creation, so a row with 0 also shows that nothing was waited for.
  std::size_t sleeps;
  bool created;
};

// In the node settings the first value keeps the node from appearing and the second is how many
// opens find it busy. With {false, 3} three opens fail, each followed by a sleep, and the fourth
// succeeds: 4 opens, 3 sleeps. The retries are bounded: a node that never appears costs 100 sleeps
// and no open, one that stays busy 100 opens and 200 sleeps, and both end without an endpoint.
const CreationCase kCreation[] = {
    {"first request gives descriptor and address", {}, NodeFamily::first, {}, 0, {k1}, 0, 0, true},
    {"first request without address",
     {{k1, CreateAnswer::no_address()}},
     NodeFamily::first,
     {},
     0,
     {k1, kName},
     0,
     0,
     true},
    {"second request gives a descriptor",
     {{k1, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::first,
     {},
     0,
     {k1, k2, kName},
     0,
     0,
     true},
    {"second request, no name",
     {{k1, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::first,
     {},
     EIO,
     {k1, k2, kName},
     0,
     0,
     false},
    {"plain request, first family",
     {{k1, CreateAnswer::refuse(ENOTTY)}, {k2, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::first,
     {},
     0,
     {k1, k2, k3a, kName},
     1,
     0,
     true},
    {"plain request, second family",
     {{k1, CreateAnswer::refuse(ENOTTY)}, {k2, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::second,
     {},
     0,
     {k1, k2, k3b, kName},
     1,
     0,
     true},
    {"first family missing moves on at once",
     {{k1, CreateAnswer::refuse(ENOTTY)}, {k2, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::second_only,
     {},
     0,
     {k1, k2, k3a, kName},
     1,
     0,
     true},
    {"busy node is retried",
     {{k1, CreateAnswer::refuse(ENOTTY)}, {k2, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::first,
     {false, 3},
     0,
     {k1, k2, k3a, kName},
     4,
     3,
     true},
    {"node never appears",
     {{k1, CreateAnswer::refuse(ENOTTY)}, {k2, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::first,
     {true, 0},
     0,
     {k1, k2, k3a, kName},
     0,
     100,
     false},
    {"node stays busy",
     {{k1, CreateAnswer::refuse(ENOTTY)}, {k2, CreateAnswer::refuse(ENOTTY)}},
     NodeFamily::first,
     {false, 1000},
     0,
     {k1, k2, k3a, kName},
     100,
     200,
     false},
    {"every request refused",
     {{k1, CreateAnswer::refuse(ENOTTY)}, {k2, CreateAnswer::refuse(ENOTTY)}, {k3a, CreateAnswer::refuse(EPERM)}},
     NodeFamily::first,
     {},
     0,
     {k1, k2, k3a},
     0,
     0,
     false},
};

// Keeps the log's order and any repeats, so comparing the result with a row's list also catches a
// request sent twice or out of turn. Entries of other nodes are left out.
std::vector<std::uint32_t> controlRequests(const qvsim::Host &host, const std::string &node) {
  std::vector<std::uint32_t> numbers;
  for (const qvsim::LogEntry &entry : host.log())
    if (entry.node == node) numbers.push_back(entry.number);
  return numbers;
}

// Each row gets a card number of its own, starting at 1, so that scripted answers and made
// endpoints do not carry over into the next row. The node family is set on the whole simulation
// instead, and therefore again for every row.
TEST_F(IpcmTest, CreationFallsBackThroughRequestsAndNodeFamilies) {
  // The row with the busy node alone sleeps 200 times.
  rpmsg.fast_sleep(true);
  unsigned n = 1;
  for (const CreationCase &c : kCreation) {
    SCOPED_TRACE(c.what);
    qvsim::RpmsgCard cardN = rpmsg.card(n++);
    for (const auto &[number, answer] : c.answers) cardN.request(number, answer);
    cardN.nodes(c.nodes).get_name_fails(c.get_name_error);
    rpmsg.node_family(c.family);
    // Sleeps and log are cleared last before the creation, so that the counts below belong to this
    // row alone.
    rpmsg.clear_sleeps();
    host.clear_log();

    // n was already advanced when the card was picked, so n - 1 is the device number of cardN.
    ipcm::IpcmHandle handle = ipcm::ipcm_create_endpoint(n - 1, 0xCABC, "ept-test", 0, false);

    // Compared before the endpoint is destroyed, as destroying is logged too.
    EXPECT_EQ(controlRequests(host, cardN.control_node()), c.requests);
    EXPECT_EQ(cardN.node_opens().size(), c.opens);
    EXPECT_EQ(rpmsg.sleeps(), c.sleeps);
    EXPECT_EQ(handle != 0, c.created);
    std::vector<qvsim::SimEndpoint> made = cardN.endpoints();
    if (handle != 0) {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(made[0].name, "ept-test");
      EXPECT_EQ(made[0].dst, 0xCABCu);
      EXPECT_EQ(made[0].src, qvsim::kRpmsgAddrAny);
      // The local address reaches the host by k1's answer or by the name request, depending on the
      // row; either way it must be the one the card assigned.
      EXPECT_EQ(localOf(handle), made[0].local);
      EXPECT_EQ(ipcm::ipcm_destroy_endpoint(handle), 0);
      // The list is fetched again because made is a copy from before the destroy. While the host
      // records calls, a destroyed endpoint stays listed and is only marked.
      EXPECT_TRUE(cardN.endpoints()[0].destroyed);
    }
    // Whatever failed, nothing stays open, listed or running.
    EXPECT_EQ(host.open_count(), 0u);
    EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
    EXPECT_TRUE(ipcm_test::threadsBackTo(threads_before_)) << ipcm_test::threadCount() << " threads";
  }
}

// An empty log is the proof here: a refused creation must return 0 without having sent the driver
// anything. The longest name accepted has 31 characters, which leaves room for the terminator in a
// 32-byte field; 32 characters are refused.
TEST_F(IpcmTest, RefusalsComeBeforeTheControlNodeIsOpened) {
  const std::string name31(31, 'n'), name32(32, 'n');
  struct Refusal {
    std::uint32_t addr;
    const char *name;
    bool port;
  };
  // The wildcard address is refused both for an endpoint's destination and for a port's source.
  const Refusal refused[] = {{qvsim::kRpmsgAddrAny, "a", false},
                             {qvsim::kRpmsgAddrAny, "a", true},
                             {5, nullptr, false},
                             {5, name32.c_str(), false}};
  for (const Refusal &r : refused) EXPECT_EQ(ipcm::ipcm_create_endpoint(0, r.addr, r.name, 0, r.port), 0u);
  EXPECT_TRUE(host.log().empty());

  ipcm::IpcmHandle handle = ipcm::ipcm_create_endpoint(0, 5, name31.c_str(), 0, false);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(handle), 0);

  // This takes away the only user, after which even valid arguments are refused.
  ipcm::ipcm_lib_exit();
  host.clear_log();
  EXPECT_EQ(ipcm::ipcm_create_endpoint(0, 5, "a", 0, false), 0u);
  EXPECT_TRUE(host.log().empty());
}

// A host that records no calls (the demo host) lists the live endpoints only: one that a
// program made and destroyed leaves nothing behind, however many it makes.
TEST_F(IpcmTest, AHostThatRecordsNoCallsListsOnlyTheLiveEndpoints) {
  // With recording on, the destroyed endpoint would still be listed, marked as destroyed, and the
  // count below would be 2.
  host.log_requests(false);
  ipcm::IpcmHandle kept = ipcm::ipcm_create_endpoint(0, 0xCABC, "kept", 0, false);
  ipcm::IpcmHandle gone = ipcm::ipcm_create_endpoint(0, 0xCABC, "gone", 0, false);
  ASSERT_NE(kept, 0u);
  ASSERT_NE(gone, 0u);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(gone), 0);
  std::vector<qvsim::SimEndpoint> listed = card.endpoints();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "kept");
  EXPECT_FALSE(listed[0].destroyed);
  EXPECT_EQ(localOf(kept), listed[0].local);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(kept), 0);
  EXPECT_TRUE(card.endpoints().empty());
}

// A port uses its address the other way round from an endpoint: 0x77 becomes the source and the
// destination is left open, whereas an endpoint's address is its destination and its source is
// left open.
TEST_F(IpcmTest, PortBindsItsSourceAddress) {
  ipcm::IpcmHandle port = ipcm::ipcm_create_port("port", 0, 0x77, true);
  ASSERT_NE(port, 0u);
  qvsim::SimEndpoint made = card.endpoints().at(0);
  EXPECT_EQ(made.src, 0x77u);
  EXPECT_EQ(made.dst, qvsim::kRpmsgAddrAny);
  EXPECT_EQ(localOf(port), 0x77u);
  EXPECT_EQ(ipcm::ipcm_destroy_port(port), 0);
}

// Names found through sysfs: one that fills the name field is read whole, entries
// that only begin like an endpoint device are skipped, and same-name endpoints each
// get a device of their own.
TEST_F(IpcmTest, SysfsLookUpFindsTheRightDevice) {
  // Refusing both requests that return a descriptor forces the plain one, after which the device
  // has to be found by its name.
  card.request(k1, CreateAnswer::refuse(ENOTTY)).request(k2, CreateAnswer::refuse(ENOTTY));
  rpmsg.fast_sleep(true);
  const std::string name31(31, 'x');
  // Clutter that a loose parse would take for device 0.
  host.file("/sys/devices/qv_rpmsg/ipcm0/rpmsg_ctrl0/rpmsg0x/name", name31 + "\n");
  ipcm::IpcmHandle first = ipcm::ipcm_create_endpoint(0, 0xCABC, name31.c_str(), 0, false);
  ASSERT_NE(first, 0u);
  // No sleep means that the first look-up already found the device, in spite of the clutter.
  EXPECT_EQ(rpmsg.sleeps(), 0u);
  ipcm::IpcmHandle second = ipcm::ipcm_create_endpoint(0, 0xCABC, name31.c_str(), 0, false);
  ASSERT_NE(second, 0u);
  std::vector<qvsim::SimEndpoint> made = card.endpoints();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(localOf(first), made[0].local);
  EXPECT_EQ(localOf(second), made[1].local);
  // Exactly two opens, one for each device: the second creation went straight to its own node and
  // did not try the one that the first endpoint holds, although both have the same name.
  EXPECT_EQ(card.node_opens(), (std::vector<std::string>{made[0].node, made[1].node}));
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(second), 0);
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(first), 0);
}

// readlink fills at most the 256-byte buffer: a text that fills it may have been cut.
TEST_F(IpcmTest, ClassLinkThatFillsItsBufferCountsAsCut) {
  std::string pad;
  // Each "./" adds two characters without changing where the link leads. 107 of them make 214, and
  // the 41 characters of the first tail bring it to 255; one more slash makes 256.
  for (int i = 0; i < 107; ++i) pad += "./";
  const std::string fits = pad + "../../devices/qv_rpmsg/ipcm0//rpmsg_ctrl0";
  const std::string fills = pad + "../../devices/qv_rpmsg/ipcm0///rpmsg_ctrl0";
  ASSERT_EQ(fits.size(), 255u);
  ASSERT_EQ(fills.size(), 256u);
  host.symlink("/sys/class/qv_rpmsg/fits", fits);
  host.symlink("/sys/class/qv_rpmsg/fills", fills);
  // The link is relative to the class directory: its two steps up lead from /sys/class/qv_rpmsg to
  // /sys, and the result has the dots and doubled slashes removed.
  char *resolved = ipcm::ipcm_class_realpath("/sys/class/qv_rpmsg", "fits");
  ASSERT_NE(resolved, nullptr);
  EXPECT_STREQ(resolved, "/sys/devices/qv_rpmsg/ipcm0/rpmsg_ctrl0");
  // The resolved path is allocated for the caller, who has to free it.
  std::free(resolved);
  EXPECT_EQ(ipcm::ipcm_class_realpath("/sys/class/qv_rpmsg", "fills"), nullptr);
  EXPECT_EQ(ipcm::ipcm_class_realpath("/sys/class/qv_rpmsg", "missing"), nullptr);
}

// Three failures are told apart: -22 for the null handle, -1 when the driver refuses, and -2 for a
// handle that is no longer listed.
TEST_F(IpcmTest, DestroyingGivesBackWhatTheDriverSaid) {
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(0), -22);
  ipcm::IpcmHandle handle = client();
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(host.open_count(), 1u);
  card.destroy_fails(EBUSY);
  // The driver's errno is not passed on: EBUSY would be -16, but the caller gets -1.
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(handle), -1);
  // Refused by the card, yet gone from the host: unlisted, its node closed, no thread.
  EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
  EXPECT_EQ(host.open_count(), 0u);
  // The failed destroy has used up the handle, so it cannot be tried again.
  EXPECT_EQ(ipcm::ipcm_destroy_endpoint(handle), -2);
  EXPECT_TRUE(ipcm_test::threadsBackTo(threads_before_)) << ipcm_test::threadCount() << " threads";
}

// The fixture already counts as one user, so this init makes two: the first exit leaves the
// endpoints alone and the second one destroys them.
TEST_F(IpcmTest, LastExitDestroysWhatIsLeftAndSkipsWhatFails) {
  ipcm::ipcm_lib_init();
  ipcm::IpcmHandle kept = client();
  ipcm::IpcmHandle stuck = client();
  ipcm::IpcmHandle gone = client();
  ASSERT_TRUE(kept && stuck && gone);
  EXPECT_EQ(ipcm::ipcm_lib_exit(), 0);
  EXPECT_EQ(ipcm::ipcm_endpoint_count(), 3u);  // another user remains

  // Every destroy fails: each endpoint is tried once, the walk still ends and no
  // node stays open.
  card.destroy_fails(EBUSY, 0);
  // Cleared so that the three destroy requests counted below are those of the last exit.
  host.clear_log();
  // Failed destroys do not show in the result: the exit still returns 0.
  EXPECT_EQ(ipcm::ipcm_lib_exit(), 0);
  EXPECT_EQ(ipcm::ipcm_lib_users(), 0);
  EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
  EXPECT_EQ(host.open_count(), 0u);
  EXPECT_EQ(host.log_count(qvsim::kRpmsgDestroy), 3u);
  EXPECT_TRUE(ipcm_test::threadsBackTo(threads_before_)) << ipcm_test::threadCount() << " threads";

  card.destroy_fails(0);
  // The driver would accept a destroy again, but the handles are dead on the host, so each gives
  // -2.
  for (ipcm::IpcmHandle h : {kept, stuck, gone}) EXPECT_EQ(ipcm::ipcm_destroy_endpoint(h), -2);
  EXPECT_EQ(ipcm::ipcm_lib_exit(), 0);  // no user: only logs
  // An exit too many leaves the count at 0 and does not take it below.
  EXPECT_EQ(ipcm::ipcm_lib_users(), 0);
}

}  // namespace
