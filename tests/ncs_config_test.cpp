// The network configuration client: the bytes of every request, the checks and their
// order, the outcomes of the call, the netmask and address texts, and the table
// printers against the card's tables, with no temporary file or process left behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model_ncs_config.h"
#include "ncs_fixture.h"
#include "qvdev_ncs/ncs_config.h"

namespace ncs_test {
namespace {

using qvdev::kNcsTextTooLong;

// Checks the network configuration functions from both ends: the bytes that reach a simulated
// card, and the text and files that come back from it. NcsConfig gives each test its own TMPDIR
// and fails the test at teardown if a temporary entry or a started process remains. The builder
// tests address the card by device index, kDev, and compare the recorded calls with bytes put
// together by Wire. NcsTables extends that fixture, places /proc/net tables on the card and
// addresses it by node number, kNode. The netmask and address text tests need no card.
constexpr int kNode = 3;
constexpr int kDev = 0;

// Request bytes as the card reads them.
class Wire {
 public:
  // Pads with NUL up to the field width. resize() would also cut a longer text, so callers keep
  // the text within the field; eth0123 in a field of 8 leaves one NUL.
  Wire &text(const std::string &text, size_t field) {
    std::string padded = text;
    padded.resize(field, '\0');
    bytes_ += padded;
    return *this;
  }
  Wire &zeros(size_t n) {
    bytes_.append(n, '\0');
    return *this;
  }
  Wire &u32(uint32_t value) {
    bytes_.append(reinterpret_cast<const char *>(&value), sizeof value);
    return *this;
  }
  Wire &ip(const char *dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    bytes_.append(reinterpret_cast<const char *>(&address.s_addr), sizeof address.s_addr);
    return *this;
  }
  // Implicit, so that a chain of calls can stand where SentCall takes its std::string.
  operator std::string() const { return bytes_; }

 private:
  std::string bytes_;
};

// Names in a directory, "." and ".." aside.
std::vector<std::string> entriesOf(const std::string &dir) {
  std::vector<std::string> names;
  DIR *listing = opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (dirent *entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(listing);
  return names;
}

// A card on node kNode whose configuration procedures answer, a private TMPDIR, and
// the checks that every call left no temporary file and started no process.
class NcsConfig : public NcsTest {
 protected:
  // mkdtemp() replaces the X characters in place, so the pattern has to be a writable array and is
  // copied to tmpdir_ afterwards. TMPDIR is set before a test calls the library, so that temporary
  // copies land where TearDown() looks for them.
  void SetUp() override {
    NcsTest::SetUp();
    char pattern[] = "/tmp/ncs-config-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmpdir_ = pattern;
    setenv("TMPDIR", tmpdir_.c_str(), 1);
  }
  // The entries are listed before rmdir(), which removes just an empty directory, and the process
  // list is read before the base class tears its part down.
  void TearDown() override {
    EXPECT_EQ(entriesOf(tmpdir_), std::vector<std::string>{}) << "a temporary file or directory is left";
    EXPECT_EQ(host.process_starts(), std::vector<std::string>{}) << "a process was started";
    unsetenv("TMPDIR");
    rmdir(tmpdir_.c_str());
    NcsTest::TearDown();
  }

  // Makes a new handle on each call. Recorded calls and faults live in the model, so a fault set
  // through one handle acts on later calls.
  qvsim::NcsConfigCard card() { return host.layer<qvsim::NcsConfigModel>().card(kNode); }
  void startWithCard(uint32_t type = 26) {
    cards.add(qvsim::Card::type(type).number(kNode));
    // The returned handle is dropped: the call is made for its effect on the model, ahead of
    // start().
    card();
    start();
  }
  // The procedures called since the last look, and their request bytes.
  std::vector<qvsim::NcsCall> takeCalls() {
    std::vector<qvsim::NcsCall> calls = card().calls();
    card().clear_calls();
    return calls;
  }

  std::string tmpdir_;
};

struct SentCall {
  const char *procedure;
  std::string bytes;
};

struct LayoutCase {
  const char *what;
  std::function<int()> call;
  std::vector<SentCall> sent;
};

// Ethernet requests hold the name in 8 bytes, 8 zero bytes and then binary values, 20 bytes for an
// address. ARP, route and gateway requests share a form of 18 + 18 + 16 = 52 text bytes, with
// zeros for a field not in use. Ping pads its 18-byte address by 2, which puts the first number at
// offset 20.
TEST_F(NcsConfig, EveryBuilderSendsItsBytes) {
  startWithCard();
  uint8_t info[20] = {};
  uint8_t pings[24] = {};
  const uint8_t info_request[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const LayoutCase kLayouts[] = {
      {"Ethernet address",
       [] { return qvdev::ncs_cfg_eth_ip(kDev, "eth0", AF_INET, "192.168.1.2"); },
       {{"ncs_cfg_eth_ip_rpc", Wire().text("eth0", 8).zeros(8).ip("192.168.1.2")}}},
      {"a name of 7 characters fits",
       [] { return qvdev::ncs_cfg_eth_ip(kDev, "eth0123", AF_INET, "10.0.0.1"); },
       {{"ncs_cfg_eth_ip_rpc", Wire().text("eth0123", 8).zeros(8).ip("10.0.0.1")}}},
      {"address and netmask",
       [] { return qvdev::ncs_cfg_eth_ip_netmask(kDev, "eth1", AF_INET, "10.0.0.5", "255.255.255.0"); },
       {{"ncs_cfg_eth_ip_rpc", Wire().text("eth1", 8).zeros(8).ip("10.0.0.5")},
        {"ncs_cfg_eth_netmask_rpc", Wire().text("eth1", 8).zeros(8).ip("255.255.255.0")}}},
      {"MTU",
       [] { return qvdev::ncs_cfg_eth_mtu(kDev, "eth0", 9000); },
       {{"ncs_cfg_eth_mtu_rpc", Wire().text("eth0", 8).zeros(8).u32(9000)}}},
      {"Ethernet information",
       [&] { return qvdev::ncs_get_eth_info(info, kDev, info_request); },
       {{"ncs_get_eth_info_rpc", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)}}},
      {"ARP entry",
       [] { return qvdev::ncs_cfg_arp_add(kDev, "192.168.1.9", "52:54:00:12:34:56", "abcdefghijklmno"); },
       {{"ncs_cfg_arp_add_rpc",
         Wire().text("192.168.1.9", 18).text("52:54:00:12:34:56", 18).text("abcdefghijklmno", 16)}}},
      {"ARP entry of no interface",
       [] { return qvdev::ncs_cfg_arp_add(kDev, "192.168.1.9", "52:54:00:12:34:56", nullptr); },
       {{"ncs_cfg_arp_add_rpc", Wire().text("192.168.1.9", 18).text("52:54:00:12:34:56", 18).zeros(16)}}},
      {"ARP removal",
       [] { return qvdev::ncs_cfg_arp_del(kDev, "192.168.1.9", "eth0"); },
       {{"ncs_cfg_arp_del_rpc", Wire().text("192.168.1.9", 18).zeros(18).text("eth0", 16)}}},
      {"route of 24 leading one-bits",
       [] { return qvdev::ncs_cfg_route_add(kDev, "10.1.0.0", "255.255.255.0", "10.0.0.1"); },
       {{"ncs_cfg_route_add_rpc", Wire().text("10.1.0.0", 18).text("255.255.255.0", 18).text("10.0.0.1", 16)}}},
      {"route removal",
       [] { return qvdev::ncs_cfg_route_del(kDev, "10.1.0.0", "255.255.0.0"); },
       {{"ncs_cfg_route_del_rpc", Wire().text("10.1.0.0", 18).text("255.255.0.0", 18).zeros(16)}}},
      {"gateway",
       [] { return qvdev::ncs_cfg_gateway_add(kDev, "10.0.0.1"); },
       {{"ncs_cfg_gateway_add_rpc", Wire().zeros(36).text("10.0.0.1", 16)}}},
      {"ping",
       [&] { return qvdev::ncs_ping(kDev, "10.0.0.1", 56, pings, 3); },
       {{"ncs_ping_rpc", Wire().text("10.0.0.1", 18).zeros(2).u32(56).u32(3)}}},
      {"DHCP client",
       [] { return qvdev::ncs_cfg_udhcpc(kDev, "eth0", 1, 2, 3); },
       {{"ncs_cfg_udhcpc_rpc", Wire().text("eth0", 8).zeros(8).u32(1).u32(2).u32(3)}}},
  };
  // Drops whatever was recorded up to here, so the first row sees just its own calls.
  takeCalls();
  for (const LayoutCase &c : kLayouts) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), QVDEV_SUCCESS);
    const std::vector<qvsim::NcsCall> calls = takeCalls();
    ASSERT_EQ(calls.size(), c.sent.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].procedure, c.sent[i].procedure);
      EXPECT_EQ(calls[i].payload, c.sent[i].bytes);
    }
  }
  // The replies of the two procedures that answer data reach the caller's buffers.
  EXPECT_EQ(info[0], kNode + 1) << "the card's pattern";
  // Byte i of the pattern is i * 11 + kNode + 1, so byte 19 is 209 + 4 = 213. For byte 23, 253 + 4
  // = 257 wraps to 1 in a uint8_t, which the cast reproduces.
  EXPECT_EQ(info[19], static_cast<uint8_t>(19 * 11 + kNode + 1));
  EXPECT_EQ(pings[23], static_cast<uint8_t>(23 * 11 + kNode + 1));
  EXPECT_EQ(ncsLastError(), kPlantedNcs);
}

struct CheckCase {
  const char *what;
  std::function<int()> call;
  int result;
  int last_error;  // kPlantedNcs: left alone
};

TEST_F(NcsConfig, ChecksRunInTheirOrderAndSendNothingWhenOneFails) {
  startWithCard();
  // AF_INET6, which is 10 on Linux, counts as no error: the result is 0 and nothing is sent, even
  // with an unusable netmask. The text limits include the closing NUL, so 8 characters are too
  // many for a field of 8, and 16 for one of 16.
  const CheckCase kChecks[] = {
      {"family 10", [] { return qvdev::ncs_cfg_eth_ip(kDev, "eth0", AF_INET6, "::1"); }, 0, kPlantedNcs},
      {"family 10 with a netmask", [] { return qvdev::ncs_cfg_eth_ip_netmask(kDev, "eth0", AF_INET6, "::1", "x"); }, 0,
       kPlantedNcs},
      {"address", [] { return qvdev::ncs_cfg_eth_ip(kDev, "eth0", AF_INET, "1.2.3"); }, 5, 2},
      {"no address", [] { return qvdev::ncs_cfg_eth_ip(kDev, "eth0", AF_INET, nullptr); }, 5, 2},
      {"name of 8 characters", [] { return qvdev::ncs_cfg_eth_ip(kDev, "eth01234", AF_INET, "10.0.0.1"); }, 5,
       kNcsTextTooLong},
      {"no name", [] { return qvdev::ncs_cfg_eth_mtu(kDev, nullptr, 1500); }, 5, kNcsTextTooLong},
      {"address before netmask",
       [] { return qvdev::ncs_cfg_eth_ip_netmask(kDev, "eth0", AF_INET, "x", "255.0.255.0"); }, 5, 2},
      {"netmask with a hole",
       [] { return qvdev::ncs_cfg_eth_ip_netmask(kDev, "eth0", AF_INET, "10.0.0.1", "255.0.255.0"); }, 5, 3},
      {"long name with a netmask",
       [] { return qvdev::ncs_cfg_eth_ip_netmask(kDev, "ethernet0", AF_INET, "10.0.0.1", "255.0.0.0"); }, 5,
       kNcsTextTooLong},
      {"MTU name", [] { return qvdev::ncs_cfg_eth_mtu(kDev, "ethernet0", 1500); }, 5, kNcsTextTooLong},
      {"route destination first", [] { return qvdev::ncs_cfg_route_add(kDev, "10.1.0", "255.0.255.0", "x"); }, 5, 2},
      {"route netmask before gateway", [] { return qvdev::ncs_cfg_route_add(kDev, "10.1.0.0", "255.0.255.0", "x"); }, 5,
       3},
      {"route netmask that is no address", [] { return qvdev::ncs_cfg_route_add(kDev, "10.1.0.0", "24", "10.0.0.1"); },
       5, 3},
      {"route gateway", [] { return qvdev::ncs_cfg_route_add(kDev, "10.1.0.0", "255.255.0.0", "10.0.0.256"); }, 5, 4},
      {"route removal destination", [] { return qvdev::ncs_cfg_route_del(kDev, "", "255.255.0.0"); }, 5, 2},
      {"route removal netmask", [] { return qvdev::ncs_cfg_route_del(kDev, "10.1.0.0", "255.255.0.1"); }, 5, 3},
      {"gateway", [] { return qvdev::ncs_cfg_gateway_add(kDev, "gateway"); }, 5, 4},
      {"ARP address", [] { return qvdev::ncs_cfg_arp_add(kDev, "10.0.0", "52:54:00:12:34:56", "eth0"); }, 5, 2},
      {"ARP hardware address of 18 characters",
       [] { return qvdev::ncs_cfg_arp_add(kDev, "10.0.0.9", "52:54:00:12:34:567", "eth0"); }, 5, kNcsTextTooLong},
      {"ARP interface of 16 characters",
       [] { return qvdev::ncs_cfg_arp_add(kDev, "10.0.0.9", "52:54:00:12:34:56", "abcdefghijklmnop"); }, 5,
       kNcsTextTooLong},
      {"ARP removal address", [] { return qvdev::ncs_cfg_arp_del(kDev, "10.0.0.x", nullptr); }, 5, 2},
      {"ping target", [] { return qvdev::ncs_ping(kDev, "10.0.0.1.1", 0, nullptr, 0); }, 5, 2},
      {"DHCP name", [] { return qvdev::ncs_cfg_udhcpc(kDev, "eth0eth0", 1, 2, 3); }, 5, kNcsTextTooLong},
  };
  takeCalls();
  for (const CheckCase &c : kChecks) {
    SCOPED_TRACE(c.what);
    qvdev::g_ncs_last_error = kPlantedNcs;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(ncsLastError(), c.last_error);
    EXPECT_TRUE(takeCalls().empty()) << "nothing sent";
  }
}

// The call's own outcomes, before and after the card: the card type, the map and the
// node number come first; a failed call keeps its result.
TEST_F(NcsConfig, TheCallAnswersAsTheCardDoes) {
  // Indexes follow the order of adding: device 0 is the card on kNode, 1 and 2 have the refused
  // types, 3 has no device node, and 9 was not added at all.
  cards.add(qvsim::Card::type(26).number(kNode));
  cards.add(qvsim::Card::type(24).number(4));
  cards.add(qvsim::Card::type(23).number(5));
  cards.add(qvsim::Card::type(26).number(6).without_node());
  // Card 4 is set up in the configuration model too, so its empty call list below shows a refusal
  // before sending and not a missing receiver.
  host.layer<qvsim::NcsConfigModel>().card(4);
  card();
  start();
  takeCalls();
  for (int dev : {1, 2}) EXPECT_EQ(qvdev::ncs_cfg_gateway_add(dev, "10.0.0.1"), QVDEV_ERROR_NOT_SUPPORTED) << dev;
  EXPECT_TRUE(host.layer<qvsim::NcsConfigModel>().card(4).calls().empty());
  EXPECT_EQ(qvdev::ncs_cfg_gateway_add(3, "10.0.0.1"), QVDEV_ERROR_INVALID_DEVICE_ID) << "no node number";
  EXPECT_EQ(qvdev::ncs_cfg_gateway_add(9, "10.0.0.1"), QVDEV_ERROR_INVALID_DEVICE_ID) << "not in the map";
  EXPECT_EQ(ncsLastError(), kPlantedNcs);

  // The card's -101 is kept in g_ncs_last_error while the function answers
  // QVDEV_ERROR_INVALID_ARGUMENT. The address goes out first, and its failure ends the work before
  // the netmask is sent.
  card().fault({"ncs_cfg_eth_ip_rpc", -1, -101});
  EXPECT_EQ(qvdev::ncs_cfg_eth_ip_netmask(kDev, "eth0", AF_INET, "10.0.0.1", "255.0.0.0"),
            QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ncsLastError(), -101);
  std::vector<qvsim::NcsCall> calls = takeCalls();
  ASSERT_EQ(calls.size(), 1u) << "no netmask after a failing address";
  // A result of 0 takes back the fault on the address, so the first request succeeds and the
  // second fails. The address has by then reached the card, although the function reports a
  // failure.
  card().fault({"ncs_cfg_eth_ip_rpc", -1, 0}).fault({"ncs_cfg_eth_netmask_rpc", -1, -5});
  EXPECT_EQ(qvdev::ncs_cfg_eth_ip_netmask(kDev, "eth0", AF_INET, "10.0.0.1", "255.0.0.0"),
            QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ncsLastError(), -5);
  EXPECT_EQ(takeCalls().size(), 2u);

  // A card without a configuration service answers the call as unknown.
  qvdev::g_ncs_last_error = kPlantedNcs;
  uint8_t reply[4];
  int32_t length = 0;
  EXPECT_EQ(qvdev::ipcm_user_call_rpc(kDev, "ncs_no_such_rpc", "x", 1, reply, &length, sizeof reply),
            QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(ncsLastError(), kPlantedNcs);
}

TEST(NcsNetmask, OnlyARunOfOnesFromTheTopIsANetmask) {
  const struct {
    const char *text;
    bool valid;
  } kMasks[] = {{"0.0.0.0", true},
                {"255.255.255.255", true},
                {"255.255.255.0", true},
                {"255.255.254.0", true},
                {"128.0.0.0", true},
                {"255.0.255.0", false},
                {"255.255.255.1", false},
                {"0.255.255.255", false},
                {"24", false},
                {"", false},
                {"256.0.0.0", false},
                {"255.255.255.0 ", false},
                {nullptr, false}};
  for (const auto &m : kMasks) EXPECT_EQ(qvdev::ncs_netmask_valid(m.text), m.valid) << (m.text ? m.text : "null");
}

sockaddr_in ipv4(const char *dotted) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

uint32_t mask(const char *dotted) { return ipv4(dotted).sin_addr.s_addr; }

class NcsAddressText : public test_support::LibraryTest {
 protected:
  // gw.card is known just as a host and lab-net just as a network, so a lookup in the wrong table
  // shows.
  void SetUp() override {
    host.host_name("10.0.0.1", "gw.card");
    host.network_name("10.1.0.0", "lab-net");
  }
};

TEST_F(NcsAddressText, ZeroIsNamedByFlagAndNetmaskOthersByTheTables) {
  const struct {
    const char *address;
    int flags;
    const char *netmask;
    const char *text;
  } kTexts[] = {
      {"0.0.0.0", qvdev::kNcsDefaultName, "0.0.0.0", "default"},
      {"0.0.0.0", qvdev::kNcsHostName, "0.0.0.0", "*"},
      {"0.0.0.0", qvdev::kNcsDefaultName, "255.0.0.0", "0.0.0.0"},
      {"0.0.0.0", qvdev::kNcsHostName, "255.255.255.0", "0.0.0.0"},
      {"10.0.0.1", qvdev::kNcsHostName, "0.0.0.0", "gw.card"},
      {"10.0.0.2", qvdev::kNcsHostName, "0.0.0.0", "10.0.0.2"},
      {"10.1.0.0", qvdev::kNcsDefaultName, "255.255.0.0", "lab-net"},
      {"10.2.0.0", qvdev::kNcsDefaultName, "255.255.0.0", "10.2.0.0"},
      {"10.0.0.1", qvdev::kNcsDefaultName, "255.255.0.0", "gw.card"},  // bits outside the netmask: a host
      {"10.1.0.0", qvdev::kNcsHostName, "255.255.0.0", "10.1.0.0"},    // a host of no name
  };
  for (const auto &t : kTexts) {
    SCOPED_TRACE(std::string(t.address) + " " + t.netmask);
    char *text = qvdev::ncs_addr_to_text(ipv4(t.address), t.flags, mask(t.netmask));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, t.text);
    // The text is allocated for the caller, who has to free it.
    std::free(text);
  }
  sockaddr_in other = ipv4("10.0.0.1");
  other.sin_family = AF_INET6;
  errno = 0;
  EXPECT_EQ(qvdev::ncs_addr_to_text(other, 0, 0), nullptr);
  EXPECT_EQ(errno, EAFNOSUPPORT);
  EXPECT_EQ(qvdev::ncs_strdup(nullptr), nullptr);
}

using namespace std::string_view_literals;

// A view of the whole literal: the line of 10.0.0.50 holds a NUL, which must cost the
// line behind it nothing.
constexpr std::string_view kArpTable =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.1      0x1         0x2         52:54:00:aa:bb:cc     *        eth0\n"
    "192.168.1.7      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.8      0x1         0x8         00:00:00:00:00:00     *        eth1\n"
    "169.254.3.4      0x1         0x2         02:00:00:00:00:01     *        ipcm0\n"
    "10.9.9.9         0x1         0x22        255.255.255.0     eth2\n"
    "10.9.9.10        0x1         0x22        00:11:22:33:44:58\n"
    "10.0.0.3         0x6         0x2         aa:bb:cc:dd:ee:ff     *        ib0\n"
    "10.0.0.4         0x1         0x2         11:22:33:44:55:66     *        eth0"
    "                                                                                                    "
    "                                                                          10.0.0.5 0x1 0x2 66:55:44:33:22:11 * "
    "eth9\n"
    "10.0.0.50        0x1         0x2         00:11:22:33:44:54     *        eth0\0 after a NUL\n"
    "10.0.0.6         0x1         0x6         00:11:22:33:44:55     *        eth0\n"
    "10.0.0.8         0x1         0xD2        00:11:22:33:44:56     *        eth0\n"
    "garbage\n"
    "10.0.0.9         0x1         0x2         00:11:22:33:44:57     *        eth0\n"sv;

constexpr char kArpPrinted[] =
    "Card 3 Arp table\n"
    "Address                  HWtype  HWaddress           Flags Mask            Iface\n"
    "192.168.1.1              ether   52:54:00:aa:bb:cc   C                     eth0\n"
    "192.168.1.7                      (incomplete)                              eth0\n"
    "192.168.1.8              *       <from_interface>    P                     eth1\n"
    "10.9.9.9                 ether                       C     255.255.255.0   eth2\n"
    "10.9.9.10                ether   00:11:22:33:44:58   C     -               -\n"
    "10.0.0.4                 ether   11:22:33:44:55:66   C                     eth0\n"
    "10.0.0.50                ether   00:11:22:33:44:54   C                     eth0\n"
    "10.0.0.6                 ether   00:11:22:33:44:55   CM                    eth0\n"
    "10.0.0.8                 ether   00:11:22:33:44:56   CA!T                  eth0\n";

// A macro, because adjacent string literals are joined at compile time and tests append rows of
// their own.
#define QVDEV_ROUTE_HEADING "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
#define QVDEV_ROUTE_FIRST_TWO                                      \
  "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" \
  "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t0000FFFF\t0\t0\t0\n"
constexpr char kRouteTable[] = QVDEV_ROUTE_HEADING QVDEV_ROUTE_FIRST_TWO
    "eth1\t0000010A\t00000000\t0203\t1\t5\t0\t00FFFFFF\t0\t0\t0\n"
    "ipcm0\t0000FEA9\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
    "eth2\t0002000A\t00000000\t0000\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth3\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";

constexpr char kRouteHeading[] =
    "Card 3 Kernel IP routing table\n"
    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";

constexpr char kRoutePrinted[] =
    "default         gw.card         0.0.0.0         UG    100    0        0 eth0\n"
    "lab-net         0.0.0.0         255.255.0.0     U     100    0        0 eth0\n"
    "10.1.0.0        0.0.0.0         255.255.255.0   !G    0      1        5 eth1\n"
    "default         *               0.0.0.0         U     0      0        0 eth3\n";

class NcsTables : public NcsConfig {
 protected:
  void SetUp() override {
    NcsConfig::SetUp();
    host.host_name("10.0.0.1", "gw.card");
    host.network_name("10.0.0.0", "lab-net");
    startWithCard();
  }
  qvsim::RpmsgPeer files() { return card().peer(); }

  // What a printer writes on standard output, and its result.
  std::string printed(int (*printer)(int), int expected = QVDEV_SUCCESS) {
    // Printers take the node number and not the device index; it is this 3 that appears in the
    // heading.
    testing::internal::CaptureStdout();
    EXPECT_EQ(printer(kNode), expected);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(NcsTables, ArpTablePrintsTheEntriesOfTheCardAsTheirFlagsSay) {
  files().file("/proc/net/arp", std::string(kArpTable));
  EXPECT_EQ(printed(qvdev::ncs_print_arp_table), kArpPrinted);
  files().file("/proc/net/arp", "");
  EXPECT_EQ(printed(qvdev::ncs_print_arp_table),
            "Card 3 Arp table\n"
            "Address                  HWtype  HWaddress           Flags Mask            Iface\n");
  // The files opened on the card for both fetches must be closed again.
  EXPECT_EQ(files().open_files(), 0u);
}

TEST_F(NcsTables, RouteTablePrintsTheRoutesThatAreUp) {
  files().file("/proc/net/route", kRouteTable);
  EXPECT_EQ(printed(qvdev::ncs_print_route_table), std::string(kRouteHeading) + kRoutePrinted);
  files().file("/proc/net/route", "");
  EXPECT_EQ(printed(qvdev::ncs_print_route_table), kRouteHeading);
  // A line of too few fields ends the table with the message, and still answers 0.
  files().file("/proc/net/route", QVDEV_ROUTE_HEADING QVDEV_ROUTE_FIRST_TWO "eth9\t0000000B\tzz\n");
  EXPECT_EQ(printed(qvdev::ncs_print_route_table),
            std::string(kRouteHeading) +
                "default         gw.card         0.0.0.0         UG    100    0        0 eth0\n"
                "lab-net         0.0.0.0         255.255.0.0     U     100    0        0 eth0\n"
                "read route file error\n");
}

TEST_F(NcsTables, DefaultGatewayIsTheFirstDefaultRouteThatIsUp) {
  struct GatewayCase {
    const char *what;
    std::string table;
    const char *gateway;
    const char *printed;
  };
  const std::string heading = QVDEV_ROUTE_HEADING;
  const GatewayCase kCases[] = {
      {"the first of two", kRouteTable, "10.0.0.1", ""},
      {"a default route that is down is passed",
       heading + "eth0\t00000000\t0200000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" +
           "eth0\t00000000\t0300000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       "10.0.0.3", ""},
      {"none", heading + "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n", "0.0.0.0", ""},
      {"empty", "", "0.0.0.0", ""},
      {"a broken line", heading + "eth0\t00000000\n", "0.0.0.0", "read route file error\n"},
  };
  for (const GatewayCase &c : kCases) {
    SCOPED_TRACE(c.what);
    files().file("/proc/net/route", c.table);
    char gateway[INET_ADDRSTRLEN] = "x";
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvdev::ncs_get_default_gateway(kNode, gateway, sizeof gateway), QVDEV_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_STREQ(gateway, c.gateway);
  }
}

// A table the card does not have, or a copy that cannot be opened: 7, and nothing of
// the fetch is left (the fixture checks the temporary directory).
TEST_F(NcsTables, AFailedFetchAnswers7AndLeavesNothing) {
  EXPECT_EQ(printed(qvdev::ncs_print_arp_table, QVDEV_ERROR_UNKNOWN), "ipcm_recv_file FAILED!\n");
  EXPECT_EQ(printed(qvdev::ncs_print_route_table, QVDEV_ERROR_UNKNOWN), "ipcm_recv_file FAILED!\n");
  char gateway[INET_ADDRSTRLEN] = "x";
  EXPECT_EQ(qvdev::ncs_get_default_gateway(kNode, gateway, sizeof gateway), QVDEV_ERROR_UNKNOWN);
  // The output is written on failure too: the x it started with is gone.
  EXPECT_STREQ(gateway, "0.0.0.0");
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvdev::ncs_print_route_table(kNode + 1), QVDEV_ERROR_UNKNOWN) << "a card of no messaging node";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ipcm_recv_file FAILED!\n");

  // The copy arrives, but reading it fails: its path in perror form.
  files().file("/proc/net/arp", std::string(kArpTable)).file("/proc/net/route", kRouteTable);
  for (int (*printer)(int) : {qvdev::ncs_print_arp_table, qvdev::ncs_print_route_table}) {
    // The first open below TMPDIR, for the local copy, succeeds, and the second, for reading it
    // back, gets EACCES. The fault is planted again for each printer.
    host.fault_open_below(tmpdir_, EACCES, qvsim::Occurrence::nth(2));
    testing::internal::CaptureStderr();
    // Not even the heading is printed when the copy cannot be read; the complaint goes to standard
    // error with the path of the copy.
    EXPECT_EQ(printed(printer, QVDEV_ERROR_UNKNOWN), "");
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaint.find(tmpdir_ + "/ncs_"), std::string::npos) << complaint;
    EXPECT_NE(complaint.find(": Permission denied"), std::string::npos) << complaint;
  }
  host.fault_open_below(tmpdir_, EACCES, qvsim::Occurrence::nth(2));
  EXPECT_EQ(qvdev::ncs_get_default_gateway(kNode, gateway, sizeof gateway), QVDEV_ERROR_UNKNOWN);
  EXPECT_STREQ(gateway, "0.0.0.0");
  EXPECT_EQ(files().open_files(), 0u);
}

// Fetches at once in one process each take a directory of their own.
TEST_F(NcsTables, FetchesAtOnceDoNotMeet) {
  files().file("/proc/net/route", kRouteTable);
  std::vector<std::thread> threads;
  // Both vectors have their final size before the first thread starts and each thread writes its
  // own element, so no lock is needed. A result still at -1 would mean its thread stored none.
  std::vector<std::string> gateways(6);
  std::vector<int> results(6, -1);
  for (size_t i = 0; i < gateways.size(); ++i) {
    threads.emplace_back([&, i] {
      char gateway[INET_ADDRSTRLEN] = "";
      results[i] = qvdev::ncs_get_default_gateway(kNode, gateway, sizeof gateway);
      gateways[i] = gateway;
    });
  }
  // The results may be read once the threads are joined. TearDown() then checks that none of the
  // six fetches left its directory behind.
  for (std::thread &t : threads) t.join();
  for (size_t i = 0; i < gateways.size(); ++i) {
    EXPECT_EQ(results[i], QVDEV_SUCCESS) << i;
    EXPECT_EQ(gateways[i], "10.0.0.1") << i;
  }
}

}  // namespace
}  // namespace ncs_test
