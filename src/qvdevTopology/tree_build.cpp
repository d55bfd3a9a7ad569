// The tree from sysfs. Each new function is read through one descriptor of its
// directory (its attributes and "config" by openat, its listing by fdopendir); every
// directory is listed once per build, and the root-bus walk replays those listings.
// Visited sets and the root-bus map are keyed by the packed address, so the build is
// linear in the number of functions.
#include "qvdevTopology/tree_build.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdevTopology/capabilities.h"
#include "qvdevTopology/pci_ids.h"

namespace qvdev {
namespace {

constexpr const char *kDevicesDir = "/sys/bus/pci/devices";
constexpr const char *kSysDevices = "/sys/devices";
// Deeper than any real host's PCI hierarchy; a symlink maze stops here.
constexpr int kMaxDepth = 64;
constexpr size_t kAttributeReadSize = 1024;
constexpr const char *kUnclassified = "unclassified device";

// ---- Process-wide state of the build (g_init_mutex) ----------------------------------

// A function is visited when its value is the current generation: emptying is one step.
FlatMap<uint64_t, uint32_t, MixHash> g_visited;
uint32_t g_visited_generation = 1;

FlatMap<uint64_t, const std::string *, MixHash> g_bus_info;  // busInfoMap
const std::string *g_current_root_bus = nullptr;             // currentRootBus

// Root bus names live for the process: the snapshots of every tree point at them.
const std::string *internRootBus(std::string_view name) {
  static auto *names = new std::set<std::string, std::less<>>;
  auto found = names->find(name);
  if (found == names->end()) found = names->emplace(name).first;
  return &*found;
}

bool visited(uint64_t key) {
  const uint32_t *mark = g_visited.find(key);
  return mark != nullptr && *mark == g_visited_generation;
}

void markVisited(uint64_t key) { *g_visited.try_emplace(key, 0).first = g_visited_generation; }

// ---- Listings -------------------------------------------------------------------------

// The PCI function names of a directory in the order it yields them, or the errno of
// a directory that could not be opened.
struct Listing {
  std::vector<std::string> names;
  int error = 0;
};

void reportListingFailure(int error) {
  errno = error;
  std::perror("opendir failed!");
}

Listing readListing(DIR *dir, int open_error, bool (*filter)(const char *)) {
  Listing listing;
  if (dir == nullptr) {
    listing.error = open_error != 0 ? open_error : EIO;
    reportListingFailure(listing.error);
    return listing;
  }
  try {
    while (const struct dirent *entry = readdir(dir)) {
      if (filter(entry->d_name)) listing.names.emplace_back(entry->d_name);
    }
  } catch (...) {
    closedir(dir);
    throw;
  }
  closedir(dir);
  return listing;
}

bool isFunctionName(const char *name) { return isPCIDeviceFolder(name) != 0; }

// "pciDDDD:BB": a root bus directory.
bool isRootBusName(const char *name) {
  return std::strlen(name) == 10 && std::strncmp(name, "pci", 3) == 0 && name[7] == ':';
}

Listing listPath(const char *path, bool (*filter)(const char *)) {
  DIR *dir = opendir(path);
  return readListing(dir, dir == nullptr ? errno : 0, filter);
}

// ---- One function's directory ---------------------------------------------------------

// "/sys/bus/pci/devices/<name>" held open, so that its files open relative to it.
class FunctionDir {
 public:
  explicit FunctionDir(std::string_view name) {
    std::snprintf(path_, sizeof path_, "%s/%.*s", kDevicesDir, static_cast<int>(name.size()), name.data());
    fd_ = os_open(path_, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, 0);
    if (fd_ < 0) error_ = errno;
  }
  ~FunctionDir() {
    if (fd_ >= 0) os_close(fd_);
  }
  FunctionDir(const FunctionDir &) = delete;
  FunctionDir &operator=(const FunctionDir &) = delete;

  uint32_t attribute(const char *file) {
    const int fd = openFile(file);
    if (fd < 0) return 0xFFFFFFFF;
    char text[kAttributeReadSize];
    const ssize_t got = os_read(fd, text, sizeof text);
    os_close(fd);
    return got < 0 ? 0xFFFFFFFF : attributeValue(text, static_cast<size_t>(got));
  }

  size_t config(uint8_t *buffer) {
    const int fd = openFile("config");
    if (fd < 0) return 0;
    const size_t got = readConfig(fd, buffer);
    os_close(fd);
    return got;
  }

  // The directory's own listing; the descriptor goes with it.
  Listing list() {
    if (fd_ < 0) {
      reportListingFailure(error_);
      return Listing{{}, error_};
    }
    DIR *dir = fdopendir(fd_);
    const int error = dir == nullptr ? errno : 0;
    if (dir != nullptr) fd_ = -1;
    return readListing(dir, error, isFunctionName);
  }

 private:
  // Without a directory descriptor, the file opens by its path, as it would anyway.
  int openFile(const char *file) {
    if (fd_ >= 0) return openat(fd_, file, O_RDONLY | O_CLOEXEC);
    char path[sizeof path_ + 32];
    std::snprintf(path, sizeof path, "%s/%s", path_, file);
    return os_open(path, O_RDONLY, 0, 0);
  }

  char path_[1024];
  int fd_ = -1;
  int error_ = 0;
};

// ---- Names ----------------------------------------------------------------------------

std::string_view withoutLast(std::string_view text) { return text.empty() ? text : text.substr(0, text.size() - 1); }

std::string displayName(const qvdevTopologyNode_t &node) {
  const auto vendor = static_cast<int32_t>(node.vendor_id);
  const auto device = static_cast<int32_t>(node.device_id);
  const PciName vendor_name = pciVendorName(vendor);
  if (!vendor_name.found) {
    char text[64];
    std::snprintf(text, sizeof text, "Device %04x %04x", node.vendor_id, node.device_id);
    return text;
  }
  char key[32];
  std::snprintf(key, sizeof key, "%04x %04x", node.subsystem_vendor, node.subsystem_id);
  const std::string_view a = withoutLast(vendor_name.text);
  const std::string_view b = withoutLast(pciDeviceName(vendor, device).text);
  const std::string_view c = withoutLast(pciSubsystemName(vendor, device, key).text);
  std::string name;
  name.reserve(a.size() + b.size() + c.size() + 2);
  name.append(a).append(" ").append(b).append(" ").append(c);
  return name;
}

bool setNames(qvdevTopologyNode_t &node) {
  const char *class_name = pciSubclassName(static_cast<int32_t>(node.class_id));
  node.class_name = class_name != nullptr ? class_name : kUnclassified;
  const std::string name = displayName(node);
  node.name = static_cast<char *>(std::malloc(name.size() + 1));
  if (node.name == nullptr) return false;
  std::memcpy(node.name, name.c_str(), name.size() + 1);
  return true;
}

// ---- The build ------------------------------------------------------------------------

struct Context {
  Tree *tree = nullptr;  // null for a build of a caller's node: no index
  std::deque<Listing> listings;
  FlatMap<uint64_t, const Listing *, MixHash> listing_of;  // function listings of this build
  FlatMap<uint64_t, uint32_t, MixHash> bus_walked;
  std::unique_ptr<uint8_t[]> config{new uint8_t[kConfigSpaceSize]};
};

void buildChildren(Context &ctx, qvdevTopologyNode_t *parent, const Listing &listing, int depth);

void fillBridge(qvdevTopologyNode_t &node, const uint8_t *config, size_t size) {
  auto byte = [&](size_t offset) -> uint8_t { return offset < size ? config[offset] : 0; };
  const uint8_t header = byte(0x0E) & 0x7F;
  if ((node.class_id >> 8) != 6) return;
  if (header == 1 || header == 2) {
    node.is_bridge = 1;
    node.primary_bus = byte(0x18);
    node.secondary_bus = byte(0x19);
    node.subordinate_bus = byte(0x1A);
  } else {
    node.is_bridge = 0;
    node.primary_bus = node.secondary_bus = node.subordinate_bus = 0;
  }
  node.reserved_flag = 0;
}

// A new function below parent, read whole and with its subtree built; null when
// memory ran out (the function and its subtree are left out).
qvdevTopologyNode_t *makeChild(Context &ctx, qvdevTopologyNode_t *parent, const std::string &name, uint64_t key,
                               int depth) {
  qvdevTopologyNode_t *node = allocateNode();
  if (node == nullptr) return nullptr;
  FunctionDir dir(name);
  try {
    node->domain = static_cast<uint32_t>(key >> 20);
    node->bus = static_cast<uint32_t>(key >> 12 & 0xFF);
    node->device = static_cast<uint32_t>(key >> 4 & 0xFF);
    node->function = static_cast<uint32_t>(key & 0xF);
    auto &serial = reinterpret_cast<TopologyNode *>(node)->card_sn;
    serial = 0;
    qvdevGetSnbyBDF(int(node->domain), int(node->bus), int(node->device), int(node->function), &serial);
    node->type = 0;
    node->parent = parent;
    node->class_id = dir.attribute("class");
    uint8_t *config = ctx.config.get();
    const size_t config_size = dir.config(config);
    fillBridge(*node, config, config_size);
    node->device_id = dir.attribute("device");
    node->subsystem_id = dir.attribute("subsystem_device");
    node->vendor_id = dir.attribute("vendor");
    node->subsystem_vendor = dir.attribute("subsystem_vendor");
    const std::string step = "get capability of " + name;
    const StartedTrace capability = traceStart("createTree", step.c_str());
    node->capabilities = nullptr;
    applyCapabilities(node, config, config_size);
    capability.end();
    if (!setNames(*node)) throw std::bad_alloc();
    markVisited(key);
  } catch (const std::bad_alloc &) {
    releaseTreeNode(node);
    return nullptr;
  }
  if (ctx.tree != nullptr) {
    try {
      ctx.tree->by_address.try_emplace(key, node);
    } catch (const std::bad_alloc &) {
      ctx.tree->index_valid.store(false);
    }
  }
  if (depth >= kMaxDepth) return node;
  try {
    ctx.listings.push_back(dir.list());
    const Listing &listing = ctx.listings.back();
    ctx.listing_of.try_emplace(key, &listing);
    buildChildren(ctx, node, listing, depth + 1);
  } catch (const std::bad_alloc &) {
    // The node stays, with what of its subtree was linked.
  }
  return node;
}

void buildChildren(Context &ctx, qvdevTopologyNode_t *parent, const Listing &listing, int depth) {
  if (listing.names.empty()) return;
  std::vector<const std::string *> sorted;
  std::vector<qvdevTopologyNode_t *> created;
  try {
    sorted.reserve(listing.names.size());
    created.reserve(listing.names.size());
  } catch (const std::bad_alloc &) {
    return;
  }
  for (const std::string &name : listing.names) sorted.push_back(&name);
  std::sort(sorted.begin(), sorted.end(), [](const std::string *a, const std::string *b) { return *a < *b; });
  for (const std::string *name : sorted) {
    const uint64_t key = exactAddressKey(*name);
    if (key == kNoAddress || visited(key)) continue;
    if (qvdevTopologyNode_t *child = makeChild(ctx, parent, *name, key, depth)) created.push_back(child);
  }
  for (size_t i = 0; i < created.size(); ++i) {
    created[i]->prev = i == 0 ? nullptr : created[i - 1];
    created[i]->next = i + 1 == created.size() ? nullptr : created[i + 1];
  }
  if (!created.empty()) parent->first_child = created.front();
}

// ---- Root buses -----------------------------------------------------------------------

void markRootBus(const Listing &listing) {
  for (const std::string &name : listing.names) {
    const uint64_t key = exactAddressKey(name);
    if (key != kNoAddress) *g_bus_info.try_emplace(key, nullptr).first = g_current_root_bus;
  }
}

// The functions below one address, each walked once per walk.
void recordBelow(Context &ctx, const std::string &name, int depth) {
  const uint64_t key = exactAddressKey(name);
  if (key == kNoAddress || depth > kMaxDepth) return;
  auto [mark, first] = ctx.bus_walked.try_emplace(key, 0);
  if (!first) return;
  const Listing *listing = nullptr;
  if (const Listing *const *cached = ctx.listing_of.find(key)) {
    listing = *cached;
    if (listing->error != 0) reportListingFailure(listing->error);
  } else {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s", kDevicesDir, name.c_str());
    ctx.listings.push_back(listPath(path, isFunctionName));
    listing = &ctx.listings.back();
  }
  markRootBus(*listing);
  for (const std::string &child : listing->names) recordBelow(ctx, child, depth + 1);
}

void recordRootBuses(Context &ctx) {
  const Listing roots = listPath(kSysDevices, isRootBusName);
  for (const std::string &root : roots.names) {
    g_current_root_bus = internRootBus(root);
    const std::string path = std::string(kSysDevices) + "/" + root;
    const Listing functions = listPath(path.c_str(), isFunctionName);
    markRootBus(functions);
    for (const std::string &name : functions.names) recordBelow(ctx, name, 1);
  }
}

// createTree on a node, within one build context.
void createTreeIn(Context &ctx, qvdevTopologyNode_t *node) {
  Listing listing;
  if (node->type == 1) {
    listing = listPath(kDevicesDir, isFunctionName);
  } else {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%04x:%02x:%02x.%x", kDevicesDir, node->domain, node->bus, node->device,
                  node->function);
    listing = listPath(path, isFunctionName);
  }
  if (listing.names.empty()) return;
  buildChildren(ctx, node, listing, 1);
  if (node->type != 0) {
    try {
      recordRootBuses(ctx);
    } catch (const std::bad_alloc &) {
      // The map keeps what was recorded.
    }
  }
  QVLOG(10, "createTree") << "create tree ending";
}

}  // namespace

uint64_t exactAddressKey(std::string_view name) {
  if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.') return kNoAddress;
  auto digits = [&](size_t first, size_t count) -> int64_t {
    int64_t value = 0;
    for (size_t i = first; i < first + count; ++i) {
      const char c = name[i];
      if (c >= '0' && c <= '9') {
        value = value * 16 + (c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value = value * 16 + (c - 'a' + 10);
      } else {
        return -1;
      }
    }
    return value;
  };
  return addressKey(digits(0, 4), digits(5, 2), digits(8, 2), digits(11, 1));
}

uint32_t attributeValue(const char *text, size_t n) {
  return static_cast<uint32_t>(hexField(std::string_view(text, n), 2, 4));
}

void clearVisitedDevices() { ++g_visited_generation; }

void buildTree(Tree &tree) {
  Context ctx;
  ctx.tree = &tree;
  createTreeIn(ctx, tree.root);
  tree.bus_info = g_bus_info;
}

}  // namespace qvdev

using namespace qvdev;

extern "C" {

QVDEV_API int isPCIDeviceFolder(const char *name) {
  if (name == nullptr || strnlen(name, 13) != 12) return 0;
  return name[4] == ':' && name[7] == ':' && name[10] == '.' ? 1 : 0;
}

QVDEV_API uint32_t qvdevGetNodeInfo(const char *address, const char *attribute) {
  try {
    static constexpr const char *kAttributes[] = {"class", "device", "vendor", "subsystem_device", "subsystem_vendor"};
    const StartedTrace trace = traceStart("qvdevGetNodeInfo", "get node info");
    if (address == nullptr || attribute == nullptr) return 0xFFFFFFFF;
    const bool known = std::any_of(std::begin(kAttributes), std::end(kAttributes),
                                   [&](const char *name) { return std::strcmp(name, attribute) == 0; });
    // The address becomes part of a path: only the plain hexadecimal form may.
    if (!known || exactAddressKey(std::string_view(address, strnlen(address, 13))) == kNoAddress) return 0xFFFFFFFF;
    char path[1024];
    std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%s/%s", address, attribute);
    const int fd = os_open(path, O_RDONLY, 0, 0);
    if (fd < 0) return 0xFFFFFFFF;
    char text[kAttributeReadSize];
    const ssize_t got = os_read(fd, text, sizeof text);
    os_close(fd);
    trace.end();
    return got < 0 ? 0xFFFFFFFF : attributeValue(text, static_cast<size_t>(got));
  } catch (...) {
    return 0xFFFFFFFF;
  }
}

QVDEV_API void createTree(qvdevTopologyNode_t *node) {
  if (node == nullptr) return;
  try {
    InitLock lock;
    {
      ReadSection section;
      // Nodes added behind the build are not in its index: searches walk instead.
      if (Tree *tree = currentTree()) tree->index_valid.store(false);
    }
    Context ctx;
    createTreeIn(ctx, node);
  } catch (...) {
  }
}

}  // extern "C"
