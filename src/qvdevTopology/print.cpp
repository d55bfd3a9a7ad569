// The print of the topology tree: one line per node, indented by depth, bridges in
// colour, a bus header whenever the root bus changes from the one printed last.
#include "qvdevTopology/print.h"

#include <pthread.h>

#include <cstdio>
#include <string>

#include "common/state.h"

namespace qvdev {
namespace {

// lastPrintedBus and its own lock, which the fork handlers hold across a fork (fork.h).
std::string g_last_printed_bus;
pthread_mutex_t g_print_mutex = PTHREAD_MUTEX_INITIALIZER;

void printNode(const Tree &tree, const qvdevTopologyNode_t *node, int depth, std::string &out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  char address[32];
  std::snprintf(address, sizeof address, "%04x:%02x:%02x.%x", node->domain, node->bus, node->device, node->function);
  const std::string_view bus = busOf(tree, addressKeyOf(node));
  if (bus != g_last_printed_bus) {
    out.append("\nbus: ").append(bus).append("\n");
    g_last_printed_bus.assign(bus);
  }
  const bool bridge = node->is_bridge != 0 || node->reserved_flag != 0;
  if (bridge) out.append("\033[91m");
  out.append(address);
  if (bridge) {
    char buses[64];
    std::snprintf(buses, sizeof buses, "[%x, %x, %x]", node->primary_bus, node->secondary_bus, node->subordinate_bus);
    out.append(buses);
  }
  out.append(":").append(node->class_name != nullptr ? node->class_name : "");
  out.append("||").append(node->name != nullptr ? node->name : "").append("\n");
  if (bridge) out.append("\033[0m");
  for (const qvdevTopologyNode_t *child = node->first_child; child != nullptr; child = child->next) {
    printNode(tree, child, depth + 1, out);
  }
}

}  // namespace

void lockPrint() { pthread_mutex_lock(&g_print_mutex); }

void unlockPrint() { pthread_mutex_unlock(&g_print_mutex); }

void printTree(const Tree &tree) {
  std::string out;
  lockPrint();
  try {
    for (const qvdevTopologyNode_t *top = tree.root->first_child; top != nullptr; top = top->next) {
      printNode(tree, top, 0, out);
    }
  } catch (...) {
  }
  unlockPrint();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qvdev

extern "C" QVDEV_API int qvdevPrintTopology(void) {
  using namespace qvdev;
  ReadSection section;
  if (const Tree *tree = currentTree()) printTree(*tree);
  return 0;
}
