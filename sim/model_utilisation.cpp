// The utilisation values and process tables of the simulated cards.
#include "model_utilisation.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "handle_store.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The exact record sizes that check() demands and that a successful reply returns: 40 bytes for
// the core and CPU requests, 24 for sampling, 32 for the codec and process lists.
constexpr std::uint32_t kUtilRecordSize = 40;
constexpr std::uint32_t kSamplingRecordSize = 24;
constexpr std::uint32_t kListRecordSize = 32;
// Bytes per CPU core in the details buffer, so core 2 has its entry at byte 14.
constexpr std::size_t kDetailEntry = 7;
constexpr std::uint32_t kSamplingGet = 0;
constexpr std::uint32_t kSamplingSet = 1;
// Reported for a handle whose interval was never set, both to the driver request and by
// sampling_interval_of.
constexpr std::uint32_t kDefaultInterval = 1000;

// Besides honouring the caller's capacity, this keeps putValues inside the vector, which it
// indexes unchecked: count must not exceed the number of values.
std::size_t writtenOf(std::size_t values, std::size_t room) { return std::min(values, room); }

// Puts `count` values of `values` into `area` from byte `at` on; the view drops
// whatever lies beyond the room offered.
void putValues(Bytes& area, std::size_t at, const std::vector<std::uint8_t>& values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) area.put<std::uint8_t>(at + i, values[i]);
}

// The table answers every process request that has no view of its own. A view replaces the list
// for one request, and a reported number replaces only the count, not the entries. A handle given
// just a view has an empty table for the other requests.
struct ProcessHandle {
  std::vector<Process> table;
  std::map<ProcessRequest, std::vector<Process>> views;
  std::map<ProcessRequest, std::uint32_t> reported;
};

// Where each process request keeps its count, and how long its entries are.
struct ProcessLayout {
  // Byte offset in the request record of the field that brings the capacity in and takes the count
  // out.
  std::size_t count;
  std::size_t entry;
};
ProcessLayout layoutOf(ProcessRequest request) {
  return request == ProcessRequest::util ? ProcessLayout{20, 16} : ProcessLayout{16, 24};
}

// The entry is written at byte at of the output. The info form narrows the pid to 32 bits and
// leaves bytes 4 to 7 untouched; the other two forms write a 64-bit pid. In util_ext the values
// follow from byte 8 in steps of four.
void putEntry(Bytes& out, std::size_t at, ProcessRequest request, const Process& p) {
  switch (request) {
    case ProcessRequest::info:
      out.put<std::uint32_t>(at, static_cast<std::uint32_t>(p.pid));
      out.put<std::uint64_t>(at + 8, p.phy_memused);
      out.put<std::uint64_t>(at + 16, p.virt_memused);
      break;
    case ProcessRequest::util:
      out.put<std::uint64_t>(at, p.pid);
      out.put<std::uint64_t>(at + 8, p.util);
      break;
    case ProcessRequest::util_ext:
      out.put<std::uint64_t>(at, p.pid);
      for (std::size_t k = 0; k < p.ext.size(); ++k) out.put<std::uint32_t>(at + 8 + 4 * k, p.ext[k]);
      break;
  }
}

// Returns a copy, so the reply is built without holding the lock while a setter may replace the
// value. When the lookup finds nothing the result is a default value, so a known card with nothing
// set answers zeros and empty lists instead of an error.
template <class Value>
Value copyFor(std::mutex& mutex, const std::map<std::uint16_t, Value>& values, std::uint16_t handle) {
  Lock lock(mutex);
  const Value* found = handle_or_device(values, handle);
  return found ? *found : Value{};
}

}  // namespace

// Shared by the model and its request handlers; the mutex guards all the maps. Handlers copy out
// what they need, or finish their access, under the lock.
struct UtilisationState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, CoreUtil> cores;
  std::map<std::uint16_t, CpuUtil> cpus;
  std::map<std::uint16_t, CodecUtil> codecs;
  std::map<std::uint16_t, std::uint32_t> intervals;
  std::map<std::uint16_t, ProcessHandle> processes;

  // Clears the handle from all five maps under one lock. A map added to this state has to be
  // listed here as well, or its values outlive the handle.
  void forget(std::uint16_t handle) {
    Lock lock(mutex);
    forget_handle(handle, cores, cpus, codecs, intervals, processes);
  }

  // The handle is judged before the size, so a wrong size on an unknown handle gives ENODEV. The
  // size must match exactly; a larger record is refused too.
  static Result check(Cards& cards, const Request& req, std::uint32_t size) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != size) return Result::fail(EINVAL);
    return Result::ok();
  }

  // Both lists share one buffer, with the tiny cores directly behind the core values actually
  // written, not behind the room offered. With room for 16 cores and 8 held, the tiny cores start
  // at byte 8.
  Result core(Cards& cards, Request& req) {
    if (Result checked = check(cards, req, kUtilRecordSize); checked.failed()) return checked;
    const CoreUtil util = copyFor(mutex, cores, req.handle());
    // Bytes 18 and 32 carry capacities in and counts out, so they must be read before the puts
    // below overwrite them.
    const std::size_t room = req.get<std::uint8_t>(18);
    const std::size_t tiny_room = req.get<std::uint8_t>(32);
    Bytes area = req.payload(24, room + tiny_room);
    const std::size_t cores_written = writtenOf(util.cores.size(), room);
    putValues(area, 0, util.cores, cores_written);
    putValues(area, cores_written, util.tiny_cores, writtenOf(util.tiny_cores.size(), tiny_room));
    req.put<std::uint16_t>(16, util.chip_util);
    // The count is the number held, or the override, and may exceed what was written: 8 cores with
    // room for 4 write four values and report 8.
    req.put<std::uint8_t>(18, util.core_num.value_or(static_cast<std::uint8_t>(util.cores.size())));
    // Without room for tiny cores the field is left as the caller sent it, at 0, even when the
    // card has some.
    if (tiny_room != 0) {
      req.put<std::uint8_t>(32, util.tinycore_num.value_or(static_cast<std::uint8_t>(util.tiny_cores.size())));
    }
    req.set_returned(kUtilRecordSize);
    return Result::ok();
  }

  // One capacity, at byte 18, governs two separate buffers: the levels through offset 24 and the
  // seven-byte details through offset 32. The reported count comes from the levels or the
  // override, not from the number of details.
  Result cpu(Cards& cards, Request& req) {
    if (Result checked = check(cards, req, kUtilRecordSize); checked.failed()) return checked;
    const CpuUtil util = copyFor(mutex, cpus, req.handle());
    const std::size_t room = req.get<std::uint8_t>(18);
    Bytes values = req.payload(24, room);
    putValues(values, 0, util.cores, writtenOf(util.cores.size(), room));
    Bytes details = req.payload(32, room * kDetailEntry);
    for (std::size_t i = 0; i < writtenOf(util.details.size(), room); ++i) {
      details.put_bytes(i * kDetailEntry, util.details[i].data(), kDetailEntry);
    }
    req.put<std::uint16_t>(16, util.chip_util);
    req.put<std::uint8_t>(18, util.core_num.value_or(static_cast<std::uint8_t>(util.cores.size())));
    req.set_returned(kUtilRecordSize);
    return Result::ok();
  }

  // Reads or stores the interval at byte 20 according to the operation at byte 16. Any other
  // operation is EINVAL and changes nothing.
  Result sampling(Cards& cards, Request& req) {
    if (Result checked = check(cards, req, kSamplingRecordSize); checked.failed()) return checked;
    const std::uint32_t op = req.get<std::uint32_t>(16);
    if (op != kSamplingGet && op != kSamplingSet) return Result::fail(EINVAL);
    {
      Lock lock(mutex);
      if (op == kSamplingSet) {
        // Stored as sent, without a range check, and under the exact handle. The lookup for a get
        // is equally exact, so an instance does not take over its device's interval.
        intervals[req.handle()] = req.get<std::uint32_t>(20);
      } else {
        auto found = intervals.find(req.handle());
        req.put<std::uint32_t>(20, found == intervals.end() ? kDefaultInterval : found->second);
      }
    }
    req.set_returned(kSamplingRecordSize);
    return Result::ok();
  }

  // Three lists packed into one buffer, whose size is the sum of the three capacities read from
  // bytes 16 to 18 before the counts replace them.
  Result codec(Cards& cards, Request& req) {
    if (Result checked = check(cards, req, kListRecordSize); checked.failed()) return checked;
    const CodecUtil util = copyFor(mutex, codecs, req.handle());
    const std::size_t video_room = req.get<std::uint8_t>(16);
    const std::size_t image_room = req.get<std::uint8_t>(17);
    const std::size_t scaler_room = req.get<std::uint8_t>(18);
    const std::uint8_t vpu_num = util.vpu_num.value_or(static_cast<std::uint8_t>(util.video.size()));
    const std::uint8_t jpu_num = util.jpu_num.value_or(static_cast<std::uint8_t>(util.image.size()));
    const std::uint8_t scaler_num = util.scaler_num.value_or(static_cast<std::uint8_t>(util.scaler.size()));
    Bytes area = req.payload(24, video_room + image_room + scaler_room);
    // Offsets follow the reported counts, capped by the room, so a reader stepping by those counts
    // finds the next list. Counts of 6, 3 and 2 with ample room put images at 6 and scalers at 9;
    // with room for only 4 videos they move to 4 and 7.
    const std::size_t image_at = std::min<std::size_t>(vpu_num, video_room);
    const std::size_t scaler_at = image_at + std::min<std::size_t>(jpu_num, image_room);
    putValues(area, 0, util.video, writtenOf(util.video.size(), video_room));
    putValues(area, image_at, util.image, writtenOf(util.image.size(), image_room));
    putValues(area, scaler_at, util.scaler, writtenOf(util.scaler.size(), scaler_room));
    req.put<std::uint8_t>(16, vpu_num);
    req.put<std::uint8_t>(17, jpu_num);
    req.put<std::uint8_t>(18, scaler_num);
    req.set_returned(kListRecordSize);
    return Result::ok();
  }

  // Serves all three process requests; they differ only in the layout, the entry form and the view
  // or count chosen for them.
  Result process(Cards& cards, Request& req, ProcessRequest request) {
    if (Result checked = check(cards, req, kListRecordSize); checked.failed()) return checked;
    std::vector<Process> listed;
    std::optional<std::uint32_t> reported;
    {
      Lock lock(mutex);
      if (const ProcessHandle* handle = handle_or_device(processes, req.handle())) {
        auto view = handle->views.find(request);
        // The presence of a view decides, not its contents: an empty view makes this request list
        // nothing even when the table has processes.
        listed = view != handle->views.end() ? view->second : handle->table;
        if (auto count = handle->reported.find(request); count != handle->reported.end()) reported = count->second;
      }
    }
    const ProcessLayout layout = layoutOf(request);
    const std::size_t room = req.get<std::uint32_t>(layout.count);
    const std::size_t written = writtenOf(listed.size(), room);
    // Sized by the entries to be written, not by the 32-bit capacity, so a huge capacity asks for
    // no huge buffer. With two processes and room for one, one entry is written and the count
    // below still says 2.
    Bytes out = req.payload(24, written * layout.entry);
    for (std::size_t i = 0; i < written; ++i) putEntry(out, i * layout.entry, request, listed[i]);
    req.put<std::uint32_t>(layout.count, reported.value_or(static_cast<std::uint32_t>(listed.size())));
    req.set_returned(kListRecordSize);
    return Result::ok();
  }
};

// Each handler captures its own shared pointer to the state and its own copy of cards, so neither
// depends on the model object's lifetime. The lambdas are mutable because the handlers take cards
// by non-const reference.
UtilisationModel::UtilisationModel(Host& host) : state_(std::make_shared<UtilisationState>()) {
  Cards cards(host);
  std::shared_ptr<UtilisationState> state = state_;
  host.on_request(kControlNode, kGetCoreUtil, [state, cards](Request& req) mutable { return state->core(cards, req); });
  host.on_request(kControlNode, kGetCpuUtil, [state, cards](Request& req) mutable { return state->cpu(cards, req); });
  host.on_request(kControlNode, kCtrlCpuSampling,
                  [state, cards](Request& req) mutable { return state->sampling(cards, req); });
  host.on_request(kControlNode, kGetCodecUtil,
                  [state, cards](Request& req) mutable { return state->codec(cards, req); });
  const std::pair<std::uint32_t, ProcessRequest> lists[] = {{kGetProcessInfo, ProcessRequest::info},
                                                            {kGetProcessUtil, ProcessRequest::util},
                                                            {kGetProcessUtilExt, ProcessRequest::util_ext}};
  for (const auto& [number, request] : lists) {
    // The closure keeps its own copy of the request kind, as the loop variables are gone by the
    // time a request arrives.
    host.on_request(kControlNode, number, [state, cards, request = request](Request& req) mutable {
      return state->process(cards, req, request);
    });
  }
  forget_left_handles(host, state_);
}

UtilisationModel::~UtilisationModel() = default;

// Replaces the whole value: a field left out of the new one returns to its default and is not kept
// from the previous call.
UtilisationModel& UtilisationModel::cores(std::uint16_t handle, CoreUtil util) {
  Lock lock(state_->mutex);
  state_->cores[handle] = std::move(util);
  return *this;
}

UtilisationModel& UtilisationModel::cpu(std::uint16_t handle, CpuUtil util) {
  Lock lock(state_->mutex);
  state_->cpus[handle] = std::move(util);
  return *this;
}

UtilisationModel& UtilisationModel::codecs(std::uint16_t handle, CodecUtil util) {
  Lock lock(state_->mutex);
  state_->codecs[handle] = std::move(util);
  return *this;
}

// Writes the same entry as a driver's set request, so whichever came last is what a get reports.
UtilisationModel& UtilisationModel::sampling_interval(std::uint16_t handle, std::uint32_t timer) {
  Lock lock(state_->mutex);
  state_->intervals[handle] = timer;
  return *this;
}

std::uint32_t UtilisationModel::sampling_interval_of(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->intervals.find(handle);
  return found == state_->intervals.end() ? kDefaultInterval : found->second;
}

// Only the table changes. Views and reported counts set earlier for this handle stay in force and
// still take precedence over it.
UtilisationModel& UtilisationModel::processes(std::uint16_t handle, std::vector<Process> table) {
  Lock lock(state_->mutex);
  state_->processes[handle].table = std::move(table);
  return *this;
}

UtilisationModel& UtilisationModel::view(std::uint16_t handle, ProcessRequest request, std::vector<Process> listed) {
  Lock lock(state_->mutex);
  state_->processes[handle].views[request] = std::move(listed);
  return *this;
}

// The count stays fixed whatever list is set later, until it is set again or the handle is
// forgotten.
UtilisationModel& UtilisationModel::reported(std::uint16_t handle, ProcessRequest request, std::uint32_t count) {
  Lock lock(state_->mutex);
  state_->processes[handle].reported[request] = count;
  return *this;
}

namespace {

// The demo cards by kind, each with two processes; the instances of a PXU-D30 answer
// with the card's values. The core levels follow the card's load, the chip value is
// the mean of its cores, and the two processes share the chip between them.
// Process memory is in KiB.
struct DemoUtil {
  // The demo shapes below are filled by position, so reordering these fields would silently change
  // them.
  std::size_t cores, tiny_cores, cpu_cores, video, image, scaler;
  std::uint64_t first_pid;
  std::uint64_t memory_kib;  // of the first process; the second holds half as much
};

DemoUtil demoUtil(DemoKind kind) {
  switch (kind) {
    case DemoKind::pxu_b30: return {8, 4, 4, 4, 2, 1, 4101, 2ull << 20};
    case DemoKind::pxu_d30: return {6, 2, 2, 6, 3, 2, 5201, 4ull << 20};
    case DemoKind::pxu_h20: return {12, 4, 4, 6, 2, 2, 6301, 3ull << 20};
    case DemoKind::pxu_d20: return {4, 2, 2, 2, 1, 1, 7401, 1ull << 20};
  }
  // Reached only for a kind outside the cases; the zero shape gives empty lists.
  return {};
}

// Clamping comes first because converting an out-of-range double to an 8-bit integer is undefined.
// The fraction is dropped: 73.9 becomes 73.
std::uint8_t percent(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 100.0)); }

// Neighbouring entries differ on purpose of display only through their index: the mean rises by 0,
// 4 and 8 in a repeating cycle of three, and the phase shifts by 0.13 per entry.
std::vector<std::uint8_t> demoLevels(const DemoClock& clock, std::size_t n, double mean, double phase) {
  std::vector<std::uint8_t> levels(n);
  for (std::size_t i = 0; i < n; ++i)
    levels[i] = percent(clock.level(mean + 4.0 * (i % 3), 8, 11 + i, phase + 0.13 * i));
  return levels;
}

// An empty list gives 0, since 0/0 would be NaN and the callers convert the result to an integer.
double meanOf(const std::vector<std::uint8_t>& levels) {
  double sum = 0;
  for (std::uint8_t level : levels) sum += level;
  return levels.empty() ? 0 : sum / levels.size();
}

// Recomputes every demo card's values from the clock and replaces the previous ones through the
// setters, so it can be called again for each new clock. The handle shifts the phase, which keeps
// cards from moving in step.
void liveDemoUtilisation(Host& host, const DemoClock& clock) {
  UtilisationModel& util = host.layer<UtilisationModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    const DemoUtil shape = demoUtil(card.kind);
    const double load = 100 * clock.load(card.handle);
    const double phase = 0.29 * card.handle;
    std::vector<std::uint8_t> cores = demoLevels(clock, shape.cores, load, phase);
    // Taken before the vector is moved into the model below; the process shares further down need
    // it too.
    const double chip = meanOf(cores);
    // Adding 0.5 before the cast rounds to the nearest whole percent: 62.5 gives 63.
    util.cores(card.handle, {.chip_util = static_cast<std::uint16_t>(chip + 0.5),
                             .cores = std::move(cores),
                             .tiny_cores = demoLevels(clock, shape.tiny_cores, load / 5, phase + 0.5)});
    std::vector<std::uint8_t> cpu = demoLevels(clock, shape.cpu_cores, load / 2.5, phase + 0.25);
    std::vector<CpuDetail> details;
    // One seven-byte entry per CPU core, with that core's level as the second byte, so details and
    // levels agree in number and value.
    for (std::uint8_t level : cpu) details.push_back({1, level, 0, 1, 0, 0, 8});
    const double cpu_chip = meanOf(cpu);
    util.cpu(card.handle, {.chip_util = static_cast<std::uint16_t>(cpu_chip + 0.5),
                           .cores = std::move(cpu),
                           .details = std::move(details)});
    util.codecs(card.handle, {.video = demoLevels(clock, shape.video, load * 0.7, phase + 0.1),
                              .image = demoLevels(clock, shape.image, load * 0.35, phase + 0.2),
                              .scaler = demoLevels(clock, shape.scaler, load * 0.2, phase + 0.3)});
    // Thousandths of a percent of the chip, two thirds to the first process.
    const auto first = static_cast<std::uint64_t>(chip * 1000 * 2 / 3);
    // The remainder rather than its own third, so rounding loses nothing: a chip mean of 62.5
    // gives 62500, split into 41666 and 20834.
    const auto second = static_cast<std::uint64_t>(chip * 1000) - first;
    util.processes(card.handle,
                   {{.pid = shape.first_pid,
                     .util = first,
                     .ext = {{static_cast<std::uint32_t>(first / 3), static_cast<std::uint32_t>(first / 11), 0}},
                     .phy_memused = shape.memory_kib,
                     .virt_memused = shape.memory_kib * 3 / 2},
                    {.pid = shape.first_pid + 1,
                     .util = second,
                     .ext = {{static_cast<std::uint32_t>(second / 3), static_cast<std::uint32_t>(second / 11), 0}},
                     .phy_memused = shape.memory_kib / 2,
                     .virt_memused = shape.memory_kib}});
  }
}

void populateDemoUtilisation(Host& host) { liveDemoUtilisation(host, DemoClock{}); }

// The layer reference is discarded; the call is there to have the layer, and with it the request
// handlers its constructor registers, present on the host.
const CardDefaultsRegistration kUtilisationDefaults([](Host& host, std::size_t) { host.layer<UtilisationModel>(); });
const DemoRegistration kDemoUtilisation(populateDemoUtilisation, liveDemoUtilisation);

}  // namespace

}  // namespace qvsim
