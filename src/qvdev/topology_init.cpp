// The topology's entry points beside the tree: the build on first use, the serial
// number of the card at a PCI address, and the driver's peer-to-peer set-up.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "common/ctl_wire.h"
#include "common/last_error.h"
#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "qvdevTopology/pci_ids.h"
#include "qvdevTopology/print.h"
#include "qvdevTopology/tree_build.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {
namespace {

constexpr ErrnoCode kP2PErrnos[] = {{EOPNOTSUPP, QVDEV_ERROR_NOT_SUPPORTED}, {EACCES, QVDEV_ERROR_NO_PERMISSION}};
constexpr ErrnoTable kP2PTable{kP2PErrnos, QVDEV_ERROR_UNKNOWN};

// Whether the map holds a device for which a tree is built at all.
bool hasTreeCard() {
  ReadSection section;
  const DeviceMap *map = currentCardMap();
  if (map == nullptr) return false;
  for (auto entry = map->lower_bound(0); entry != map->end(); ++entry) {
    if (cardCapabilities(entry->second->card_name).topology_tree) return true;
  }
  return false;
}

// The virtual root: "virtual root", class "root", every other field 0.
Tree *newTree() {
  auto *tree = new (std::nothrow) Tree;
  if (tree == nullptr) return nullptr;
  tree->root = allocateNode();
  char *name = static_cast<char *>(std::malloc(sizeof "virtual root"));
  if (tree->root == nullptr || name == nullptr) {
    std::free(name);
    freeTree(tree);
    return nullptr;
  }
  std::memcpy(name, "virtual root", sizeof "virtual root");
  tree->root->type = 1;
  tree->root->name = name;
  tree->root->class_name = "root";
  return tree;
}

// The tree below a fresh root; 5 for a null one.
int qvdevGetTopology(Tree *tree) {
  const StartedTrace trace = traceStart("qvdevGetTopology", "get topology");
  if (tree == nullptr || tree->root == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  clearVisitedDevices();
  if (hasTreeCard()) {
    try {
      buildTree(*tree);
    } catch (const std::bad_alloc &) {
      tree->index_valid.store(false);
    }
    // Printed before it is published: no reader can see the tree yet.
    if (std::getenv("QVDEV_DEBUG_PRINT") != nullptr) printTree(*tree);
  }
  trace.end();
  return QVDEV_SUCCESS;
}

}  // namespace
}  // namespace qvdev

using namespace qvdev;

extern "C" {

QVDEV_API int qvdevInternalTopologyInit(void) {
  try {
    InitLock lock;
    // Before the start there is no device to build for, and a tree built now would
    // stay empty after it.
    if (g_init_flag.load() == 0 || g_topology_built != 0) return QVDEV_SUCCESS;
    g_topology_built = 1;
    loadPciIds();
    Tree *tree = newTree();
    if (tree == nullptr) return QVDEV_SUCCESS;
    qvdevGetTopology(tree);
    publishTree(tree);
    return QVDEV_SUCCESS;
  } catch (...) {
    return QVDEV_SUCCESS;
  }
}

QVDEV_API int qvdevGetSnbyBDF(int domain, int bus, int device, int function, uint64_t *serial) {
  try {
    if (serial == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
    SnByBdfRequest request{};
    request.head = requestHead(0, sizeof request, 0);
    request.domain = static_cast<uint32_t>(domain);
    request.bus = static_cast<uint32_t>(bus);
    request.device = static_cast<uint32_t>(device);
    request.function = static_cast<uint32_t>(function);
    ReadSection section;
    if (os_ioctl(g_ctl_fd.load(), QUOR_GET_SN_BY_BDF, &request) == -1) return checkioctlbyerrno(-1);
    *serial = request.serial;
    return QVDEV_SUCCESS;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}

QVDEV_API int qvdevInitP2PTopology(int argument) {
  try {
    ReadSection section;
    if (g_init_flag.load(std::memory_order_acquire) == 0) return storedFailure(QVDEV_ERROR_UNINITIALIZED);
    P2PTopologyRequest request{0, sizeof request, static_cast<uint32_t>(argument)};
    if (os_ioctl(g_ctl_fd.load(), QUOR_INIT_P2P_TOPOLOGY, &request) != -1) return QVDEV_SUCCESS;
    const int error = errno;
    const int code = codeOfErrno(kP2PTable, error);
    QVLOG(10, "qvdevInitP2PTopology") << "init p2p topology failed: code " << code << ", errno " << error;
    return code;
  } catch (...) {
    return QVDEV_ERROR_UNKNOWN;
  }
}

}  // extern "C"
