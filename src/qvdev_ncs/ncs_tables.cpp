// The card's ARP and routing tables: each is copied from the card through the file
// service into a private temporary directory, read from there, and printed (or the
// default gateway picked from it); the directory goes on every path.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipcm/ipcm_api/ipcm.h"
#include "qvdev.h"
#include "qvdev_ncs/ncs_config.h"

namespace qvdev {
namespace {

constexpr char kArpFile[] = "/proc/net/arp";
constexpr char kRouteFile[] = "/proc/net/route";
constexpr char kFetchedName[] = "/table";
constexpr size_t kArpLine = 200;  // lines of at most 199 characters
constexpr size_t kArpField = 100;
constexpr int kRouteFields = 11;
constexpr size_t kNetworkLookupRoom = 4096;

// ARP entry flags and route flags as the card's kernel numbers them.
constexpr unsigned kArpComplete = 0x2, kArpPermanent = 0x4, kArpPublished = 0x8, kArpTrailers = 0x10,
                   kArpNetmask = 0x20, kArpDontPublish = 0x40, kArpMagic = 0x80;
constexpr unsigned kEtherType = 1;
constexpr unsigned kRouteUp = 0x1, kRouteReject = 0x200;

// 169.0.0.0/8, the card's internal links, which the tables leave out.
bool isInternalLink(uint32_t network_order) { return ((network_order ^ htonl(0xA9000000u)) & htonl(0xFF000000u)) == 0; }

// One fetched table: a directory of its own (0700) below TMPDIR or /tmp, the card's
// file copied into it (created exclusively, close-on-exec), and both removed when this
// goes, whatever happened.
class FetchedTable {
 public:
  // 0, or QVDEV_ERROR_UNKNOWN when there is no directory or the copy failed.
  int fetch(int card, const char *remote) {
    const char *base = secure_getenv("TMPDIR");
    dir_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ncs_XXXXXX";
    if (mkdtemp(dir_.data()) == nullptr) {
      dir_.clear();
      return QVDEV_ERROR_UNKNOWN;
    }
    file_ = dir_ + kFetchedName;
    if (ipcm::ipcm_recv_file(static_cast<uint32_t>(card), remote, file_.c_str()) != 0) {
      std::printf("ipcm_recv_file FAILED!\n");
      return QVDEV_ERROR_UNKNOWN;
    }
    return QVDEV_SUCCESS;
  }

  // The copy for reading, or null with errno set.
  FILE *open() {
    stream_ = std::fopen(file_.c_str(), "re");
    return stream_;
  }
  const char *path() const { return file_.c_str(); }

  ~FetchedTable() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!file_.empty()) unlink(file_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

 private:
  std::string dir_;
  std::string file_;
  FILE *stream_ = nullptr;
};

// Fetches and opens a table for a printer: 0 with the stream, or QVDEV_ERROR_UNKNOWN
// (an unopenable copy is named in perror form first).
int fetchForPrinting(FetchedTable &table, int card, const char *remote, FILE *&stream) {
  if (int code = table.fetch(card, remote)) return code;
  stream = table.open();
  if (stream == nullptr) {
    std::perror(table.path());
    return QVDEV_ERROR_UNKNOWN;
  }
  return QVDEV_SUCCESS;
}

// One line of the routing table.
struct Route {
  char iface[64];
  unsigned long destination, gateway, netmask;
  unsigned flags;
  int ref, use, metric, mtu, window, irtt;
};

// The next route: its field count (11 for a whole line), or EOF.
int readRoute(FILE *stream, Route &route) {
  return std::fscanf(stream, "%63s%lx%lx%X%d%d%d%lx%d%d%d\n", route.iface, &route.destination, &route.gateway,
                     &route.flags, &route.ref, &route.use, &route.metric, &route.netmask, &route.mtu, &route.window,
                     &route.irtt);
}

// Skips the heading line; false at the end of the file.
bool skipHeading(FILE *stream) { return std::fscanf(stream, "%*[^\n]\n") != EOF; }

in_addr addressOf(unsigned long value) {
  in_addr address{};
  address.s_addr = static_cast<uint32_t>(value);
  return address;
}

void dotted(in_addr address, char (&text)[INET_ADDRSTRLEN]) { inet_ntop(AF_INET, &address, text, sizeof text); }

// A name of the address: the host's (the reentrant look-up), or the network's.
bool lookUpName(in_addr address, bool as_host, std::string &name) {
  if (as_host) {
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_addr = address;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&socket_address), sizeof socket_address, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0) {
      return false;
    }
    name = host;
    return true;
  }
  netent entry{};
  netent *found = nullptr;
  char room[kNetworkLookupRoom];
  int lookup_error = 0;
  if (getnetbyaddr_r(ntohl(address.s_addr), AF_INET, &entry, room, sizeof room, &found, &lookup_error) != 0 ||
      found == nullptr || found->n_name == nullptr) {
    return false;
  }
  name = found->n_name;
  return true;
}

// The next line of the ARP table, its first kArpLine - 1 bytes kept (with its newline
// when that fits) and the rest of a longer one dropped; false at the end of the file.
// The line is measured by the bytes read, so a NUL in it ends its text and costs no
// other line.
bool readArpLine(FILE *stream, char (&line)[kArpLine]) {
  size_t kept = 0;
  bool any = false;
  int c;
  while ((c = std::getc(stream)) != EOF) {
    any = true;
    if (kept < kArpLine - 1) line[kept++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[kept] = '\0';
  return any;
}

}  // namespace

char *ncs_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  char *copy = strdup(text);
  if (copy == nullptr) std::printf("strdup failed\n");
  return copy;
}

char *ncs_addr_to_text(const sockaddr_in &address, int flags, uint32_t netmask) {
  if (address.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return nullptr;
  }
  const uint32_t value = address.sin_addr.s_addr;
  if (value == 0) {
    if (netmask != 0) return ncs_strdup("0.0.0.0");
    return ncs_strdup((flags & kNcsDefaultName) != 0 ? "default" : "*");
  }
  std::string name;
  const bool as_host = (flags & kNcsHostName) != 0 || (value & ~netmask) != 0;
  if (lookUpName(address.sin_addr, as_host, name)) return ncs_strdup(name.c_str());
  char text[INET_ADDRSTRLEN];
  dotted(address.sin_addr, text);
  return ncs_strdup(text);
}

int ncs_print_arp_table(int card) {
  FetchedTable table;
  FILE *stream = nullptr;
  if (int code = fetchForPrinting(table, card, kArpFile, stream)) return code;
  std::printf("Card %d Arp table\n", card);
  std::printf("Address                  HWtype  HWaddress           Flags Mask            Iface\n");
  char line[kArpLine];
  if (!readArpLine(stream, line)) return QVDEV_SUCCESS;
  char ip[kArpField], hwa[kArpField], mask[kArpField], dev[kArpField];
  while (readArpLine(stream, line)) {
    // A line without a mask or a device prints "-" for it, not the line before's.
    std::strcpy(mask, "-");
    std::strcpy(dev, "-");
    unsigned type = 0, flags = 0;
    int fields = std::sscanf(line, "%99s 0x%x 0x%x %99s %99s %99s\n", ip, &type, &flags, hwa, mask, dev);
    if (fields < 4) break;
    if (fields == 5) {
      // An entry without a hardware address: the fourth field is its mask.
      std::sscanf(line, "%99s 0x%x 0x%x %99s %99s\n", ip, &type, &flags, mask, dev);
      hwa[0] = '\0';
    }
    in_addr address{};
    if (type != kEtherType || (inet_pton(AF_INET, ip, &address) == 1 && isInternalLink(address.s_addr))) continue;
    char flag_text[8];
    size_t n = 0;
    for (auto [bit, letter] :
         {std::pair{kArpComplete, 'C'}, std::pair{kArpPermanent, 'M'}, std::pair{kArpPublished, 'P'},
          std::pair{kArpMagic, 'A'}, std::pair{kArpDontPublish, '!'}, std::pair{kArpTrailers, 'T'}}) {
      if ((flags & bit) != 0) flag_text[n++] = letter;
    }
    flag_text[n] = '\0';
    std::printf("%-23.23s  ", ip);
    if ((flags & kArpComplete) != 0) {
      std::printf("%-8.8s%-20.20s", "ether", hwa);
    } else if ((flags & kArpPublished) != 0) {
      std::printf("%-8.8s%-20.20s", "*", "<from_interface>");
    } else {
      std::printf("%-8.8s%-20.20s", "", "(incomplete)");
    }
    std::printf("%-6.6s%-15.15s %s\n", flag_text, (flags & kArpNetmask) != 0 ? mask : "", dev);
  }
  return QVDEV_SUCCESS;
}

int ncs_print_route_table(int card) {
  FetchedTable table;
  FILE *stream = nullptr;
  if (int code = fetchForPrinting(table, card, kRouteFile, stream)) return code;
  std::printf(
      "Card %d Kernel IP routing table\nDestination     Gateway         Genmask         Flags Metric Ref    Use "
      "Iface\n",
      card);
  if (!skipHeading(stream)) return QVDEV_SUCCESS;
  Route route{};
  int fields;
  while ((fields = readRoute(stream, route)) == kRouteFields) {
    if ((route.flags & kRouteUp) == 0 || isInternalLink(addressOf(route.destination).s_addr)) continue;
    char flag_text[8];
    size_t n = 0;
    for (unsigned bit = 0; bit < 6; ++bit) {
      if ((route.flags & (1u << bit)) != 0) flag_text[n++] = "UGHRDM"[bit];
    }
    flag_text[n] = '\0';
    if ((route.flags & kRouteReject) != 0) flag_text[0] = '!';
    const uint32_t netmask = static_cast<uint32_t>(route.netmask);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = addressOf(route.destination);
    sockaddr_in gateway = destination;
    gateway.sin_addr = addressOf(route.gateway);
    char *destination_text = ncs_addr_to_text(destination, kNcsDefaultName, netmask);
    char *gateway_text = ncs_addr_to_text(gateway, kNcsHostName, netmask);
    char mask_text[INET_ADDRSTRLEN];
    dotted(addressOf(route.netmask), mask_text);
    std::printf("%-15.15s %-15.15s %-16s%-6s", destination_text != nullptr ? destination_text : "",
                gateway_text != nullptr ? gateway_text : "", mask_text, flag_text);
    std::printf("%-6d %-2d %7d %s\n", route.metric, route.ref, route.use, route.iface);
    std::free(destination_text);
    std::free(gateway_text);
  }
  if (fields != EOF || !std::feof(stream)) std::printf("read route file error\n");
  return QVDEV_SUCCESS;
}

int ncs_get_default_gateway(int card, char *gateway, size_t size) {
  if (gateway != nullptr && size > 0) std::snprintf(gateway, size, "%s", "0.0.0.0");
  FetchedTable table;
  if (int code = table.fetch(card, kRouteFile)) return code;
  FILE *stream = table.open();
  if (stream == nullptr) return QVDEV_ERROR_UNKNOWN;
  if (!skipHeading(stream)) return QVDEV_SUCCESS;
  Route route{};
  int fields;
  while ((fields = readRoute(stream, route)) == kRouteFields) {
    if ((route.flags & kRouteUp) == 0 || route.destination != 0) continue;
    char text[INET_ADDRSTRLEN];
    dotted(addressOf(route.gateway), text);
    if (gateway != nullptr && size > 0) std::snprintf(gateway, size, "%s", text);
    return QVDEV_SUCCESS;
  }
  if (fields != EOF) std::printf("read route file error\n");
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
