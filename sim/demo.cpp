// The demo host that a program gets when it runs with libqvsim.so preloaded and
// QVSIM_DEMO=1: the driver's control node, the monitor node, and what the registered
// populators add.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "model.h"

namespace qvsim {

namespace {

struct Demo {
  std::mutex mutex;  // registration and build; never held while a call is served
  std::vector<std::pair<DemoStage, DemoPopulator>> populators;
  Host* host = nullptr;
};

Demo& demo() {
  static Demo* d = new Demo;
  return *d;
}

void populate(Host& host, DemoPopulator populator) {
  try {
    populator(host);
  } catch (const std::exception& e) {
    report("qvsim: a demo populator failed");
    report(e.what());
  }
}

__attribute__((constructor)) void build_demo() {
  const char* flag = std::getenv("QVSIM_DEMO");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  // Programs this one starts get no demo host of their own.
  unsetenv("QVSIM_DEMO");
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  try {
    d.host = new Host();
    d.host->node("/dev/quorvalen_ctl").mode(0660).rdev(makedev(240, 255));
    d.host->monitor();
  } catch (const std::exception& e) {
    report("qvsim: cannot build the demo host");
    report(e.what());
    return;
  }
  for (DemoStage stage : {DemoStage::cards, DemoStage::layers}) {
    for (const auto& [of, populator] : d.populators) {
      if (of == stage) populate(*d.host, populator);
    }
  }
}

__attribute__((destructor)) void destroy_demo() {
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  delete d.host;
  d.host = nullptr;
}

}  // namespace

void register_demo_populator(DemoPopulator populator, DemoStage stage) {
  if (!populator) return;
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  d.populators.emplace_back(stage, populator);
  if (d.host) populate(*d.host, populator);
}

Host* demo_host() {
  Demo& d = demo();
  std::lock_guard lock(d.mutex);
  return d.host;
}

}  // namespace qvsim
