// Which paths the host owns, and where they resolve: one table read by every interposer.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host_state.h"

namespace qvsim {

namespace {

enum class Own {
  subtree,        // the path and everything below it
  name_prefix,    // every path that begins with these characters
  exact,          // only this path
  where_present,  // a path below it whose first component the host has created
  exact_present,  // only this path, once the host has created it
};

struct Prefix {
  std::string_view path;
  Own own;
};

// The driver's files, the PCI sysfs and database, the saved configuration, the
// container checks, and the device nodes of the driver, the monitor and rpmsg.
constexpr Prefix kOwned[] = {
    {"/proc/driver/quorvalen", Own::subtree},
    {"/proc/self/cgroup", Own::subtree},
    {"/sys/bus/pci", Own::subtree},
    {"/sys/class/qv_rpmsg", Own::subtree},
    {"/usr/share/hwdata/pci.ids", Own::subtree},
    {"/etc/quorvalen", Own::subtree},
    {"/.dockerenv", Own::subtree},
    {"/sys/devices", Own::exact_present},   // its listing, once the host has a PCI tree
    {"/sys/devices/", Own::where_present},  // the PCI tree; /sys/devices/system stays real
    {"/dev/quorvalen", Own::name_prefix},
    {"/dev/qvmon", Own::name_prefix},
    {"/dev/rpmsg", Own::name_prefix},
    {"/dev", Own::exact},
    {"/dev/", Own::where_present},  // nodes a test adds elsewhere; /dev/null stays real
};

// Whether a path of this row is the host's whatever the host holds, so that reaching
// it builds the demo host; one below /dev/ or /sys/devices/ is the host's only once
// the host has made it (a shell's /dev/null builds nothing).
bool builds_demo(const Prefix& p) { return p.own != Own::where_present && p.own != Own::exact_present; }

// The table row that owns a normalized path, or null.
const Prefix* owner_of(std::string_view path) {
  for (const Prefix& p : kOwned) {
    switch (p.own) {
      case Own::subtree:
        if (path == p.path || (path.starts_with(p.path) && path.size() > p.path.size() && path[p.path.size()] == '/'))
          return &p;
        break;
      case Own::name_prefix:
        if (path.starts_with(p.path)) return &p;
        break;
      case Own::exact:
      case Own::exact_present:
        if (path == p.path) return &p;
        break;
      case Own::where_present:
        if (path.starts_with(p.path) && path.size() > p.path.size()) return &p;
        break;
    }
  }
  return nullptr;
}

// Whether a modelled path exists below the root; kept until the host adds or removes
// a path, so that repeated resolutions cost no system call.
bool exists_below_root(State& state, std::string modelled) {
  {
    std::lock_guard lock(model_mutex());
    auto known = state.present.find(modelled);
    if (known != state.present.end()) return known->second;
  }
  struct stat st;
  const bool found = QVSIM_REAL(lstat)((state.root + modelled).c_str(), &st) == 0;
  std::lock_guard lock(model_mutex());
  state.present.emplace(std::move(modelled), found);
  return found;
}

bool present(State& state, std::string_view path, const Prefix& p) {
  std::string_view rest = path.substr(p.path.size());
  std::string_view first = rest.substr(0, rest.find('/'));
  return exists_below_root(state, std::string(p.path).append(first));
}

}  // namespace

void* resolve_real(const char* name, std::atomic<void*>& slot) {
  void* fn = slot.load(std::memory_order_acquire);
  if (fn) return fn;
  fn = dlsym(RTLD_NEXT, name);
  if (!fn) {
    report("qvsim: no next definition of a libc function");
    report(name);
    std::abort();
  }
  slot.store(fn, std::memory_order_release);
  return fn;
}

void report(const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    long w = QVSIM_REAL(write)(2, text, n);
    if (w <= 0) break;
    text += w;
    n -= std::size_t(w);
  }
  (void)QVSIM_REAL(write)(2, "\n", 1);
}

std::string normalize(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part != ".") out.append("/").append(part);
    i = end;
  }
  if (out.empty()) out.push_back('/');
  return out;
}

bool owned_form(std::string_view normalized) { return owner_of(normalized) != nullptr; }

std::string strip_root(const State& state, std::string_view real_path) {
  std::string_view root = state.root;
  if (real_path == root) return "/";
  if (real_path.starts_with(root) && real_path.size() > root.size() && real_path[root.size()] == '/')
    return std::string(real_path.substr(root.size()));
  return "";
}

Route resolve(const char* path) {
  Route route;
  if (!path || path[0] != '/') return route;
  const bool demo_wanted = demo_due();
  if (!demo_wanted && !g_host_active.load(std::memory_order_acquire)) return route;
  std::string normalized = normalize(path);
  const Prefix* p = owner_of(normalized);
  if (!p) return route;
  if (demo_wanted) {
    reach_demo(builds_demo(*p));
    if (!g_host_active.load(std::memory_order_acquire)) return route;
  }
  std::shared_ptr<State> state = active_state();
  if (!state) return route;
  bool is_dev = normalized == "/dev" || normalized.starts_with("/dev/");
  if (is_dev) {
    std::lock_guard lock(model_mutex());
    auto it = state->nodes.find(normalized);
    if (it != state->nodes.end()) route.node = it->second;
  }
  if (!route.node && p->own == Own::where_present && !present(*state, normalized, *p)) return route;
  if (p->own == Own::exact_present && !exists_below_root(*state, normalized)) return route;
  route.kind = route.node ? Route::device : Route::file;
  route.host_path = state->root + normalized;
  route.path = std::move(normalized);
  route.state = std::move(state);
  return route;
}

Route resolve_at(int dirfd, const char* path) {
  if (!path || path[0] == '/' || dirfd == AT_FDCWD) return resolve(path);
  // Relative to a directory descriptor: modelled when that directory lies below the
  // root (a listing's dirfd), so that fstatat and openat on its entries meet the nodes.
  if (!g_host_active.load(std::memory_order_acquire) || dirfd < 0) return Route{};
  std::shared_ptr<State> state = active_state();
  if (!state) return Route{};
  std::string modelled;
  if (std::optional<std::string> tracked = file_path_of(dirfd)) {
    modelled = std::move(*tracked);
  } else {
    // A descriptor not opened through the host's paths: the kernel says where it leads.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    char target[4096];
    long n = QVSIM_REAL(readlink)(link, target, sizeof target - 1);
    if (n <= 0) return Route{};
    modelled = strip_root(*state, std::string_view(target, std::size_t(n)));
    if (modelled.empty()) return Route{};
  }
  Route route = resolve((modelled + "/" + path).c_str());
  if (route.kind == Route::file) route.at_dirfd = dirfd;
  return route;
}

}  // namespace qvsim
