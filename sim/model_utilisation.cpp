// The utilisation values and process tables of the simulated cards.
#include "model_utilisation.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::uint32_t kUtilRecordSize = 40;
constexpr std::uint32_t kSamplingRecordSize = 24;
constexpr std::uint32_t kListRecordSize = 32;
constexpr std::size_t kDetailEntry = 7;
constexpr std::uint32_t kSamplingGet = 0;
constexpr std::uint32_t kSamplingSet = 1;
constexpr std::uint32_t kDefaultInterval = 1000;

std::size_t writtenOf(std::size_t values, std::size_t room) { return std::min(values, room); }

// Puts `count` values of `values` into `area` from byte `at` on; the view drops
// whatever lies beyond the room offered.
void putValues(Bytes& area, std::size_t at, const std::vector<std::uint8_t>& values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) area.put<std::uint8_t>(at + i, values[i]);
}

struct ProcessHandle {
  std::vector<Process> table;
  std::map<ProcessRequest, std::vector<Process>> views;
  std::map<ProcessRequest, std::uint32_t> reported;
};

// Where each process request keeps its count, and how long its entries are.
struct ProcessLayout {
  std::size_t count;
  std::size_t entry;
};
ProcessLayout layoutOf(ProcessRequest request) {
  return request == ProcessRequest::util ? ProcessLayout{20, 16} : ProcessLayout{16, 24};
}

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

// A handle's own answer, else its device's.
template <class Value>
const Value* answerFor(const std::map<std::uint16_t, Value>& values, std::uint16_t handle) {
  if (auto found = values.find(handle); found != values.end()) return &found->second;
  if (auto found = values.find(handle & 0xFF); found != values.end()) return &found->second;
  return nullptr;
}

template <class Value>
Value copyFor(std::mutex& mutex, const std::map<std::uint16_t, Value>& values, std::uint16_t handle) {
  Lock lock(mutex);
  const Value* found = answerFor(values, handle);
  return found ? *found : Value{};
}

}  // namespace

struct UtilisationState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, CoreUtil> cores;
  std::map<std::uint16_t, CpuUtil> cpus;
  std::map<std::uint16_t, CodecUtil> codecs;
  std::map<std::uint16_t, std::uint32_t> intervals;
  std::map<std::uint16_t, ProcessHandle> processes;

  static Result check(Cards& cards, const Request& req, std::uint32_t size) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != size) return Result::fail(EINVAL);
    return Result::ok();
  }

  Result core(Cards& cards, Request& req) {
    if (Result checked = check(cards, req, kUtilRecordSize); checked.failed()) return checked;
    const CoreUtil util = copyFor(mutex, cores, req.handle());
    const std::size_t room = req.get<std::uint8_t>(18);
    const std::size_t tiny_room = req.get<std::uint8_t>(32);
    Bytes area = req.payload(24, room + tiny_room);
    const std::size_t cores_written = writtenOf(util.cores.size(), room);
    putValues(area, 0, util.cores, cores_written);
    putValues(area, cores_written, util.tiny_cores, writtenOf(util.tiny_cores.size(), tiny_room));
    req.put<std::uint16_t>(16, util.chip_util);
    req.put<std::uint8_t>(18, util.core_num.value_or(static_cast<std::uint8_t>(util.cores.size())));
    if (tiny_room != 0) {
      req.put<std::uint8_t>(32, util.tinycore_num.value_or(static_cast<std::uint8_t>(util.tiny_cores.size())));
    }
    req.set_returned(kUtilRecordSize);
    return Result::ok();
  }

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

  Result sampling(Cards& cards, Request& req) {
    if (Result checked = check(cards, req, kSamplingRecordSize); checked.failed()) return checked;
    const std::uint32_t op = req.get<std::uint32_t>(16);
    if (op != kSamplingGet && op != kSamplingSet) return Result::fail(EINVAL);
    {
      Lock lock(mutex);
      if (op == kSamplingSet) {
        intervals[req.handle()] = req.get<std::uint32_t>(20);
      } else {
        auto found = intervals.find(req.handle());
        req.put<std::uint32_t>(20, found == intervals.end() ? kDefaultInterval : found->second);
      }
    }
    req.set_returned(kSamplingRecordSize);
    return Result::ok();
  }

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

  Result process(Cards& cards, Request& req, ProcessRequest request) {
    if (Result checked = check(cards, req, kListRecordSize); checked.failed()) return checked;
    std::vector<Process> listed;
    std::optional<std::uint32_t> reported;
    {
      Lock lock(mutex);
      if (const ProcessHandle* handle = answerFor(processes, req.handle())) {
        auto view = handle->views.find(request);
        listed = view != handle->views.end() ? view->second : handle->table;
        if (auto count = handle->reported.find(request); count != handle->reported.end()) reported = count->second;
      }
    }
    const ProcessLayout layout = layoutOf(request);
    const std::size_t room = req.get<std::uint32_t>(layout.count);
    const std::size_t written = writtenOf(listed.size(), room);
    Bytes out = req.payload(24, written * layout.entry);
    for (std::size_t i = 0; i < written; ++i) putEntry(out, i * layout.entry, request, listed[i]);
    req.put<std::uint32_t>(layout.count, reported.value_or(static_cast<std::uint32_t>(listed.size())));
    req.set_returned(kListRecordSize);
    return Result::ok();
  }
};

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
    host.on_request(kControlNode, number, [state, cards, request = request](Request& req) mutable {
      return state->process(cards, req, request);
    });
  }
}

UtilisationModel::~UtilisationModel() = default;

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

UtilisationModel& UtilisationModel::reported(std::uint16_t handle, ProcessRequest request, std::uint32_t count) {
  Lock lock(state_->mutex);
  state_->processes[handle].reported[request] = count;
  return *this;
}

namespace {

// The demo cards: a busy PXU-B30 and a PXU-D30 whose instances answer with the
// card's values, each with two processes. Process memory is in KiB.
void populateDemoUtilisation(Host& host) {
  UtilisationModel& util = host.layer<UtilisationModel>();
  util.cores(0, {.chip_util = 63,
                 .cores = {71, 64, 58, 80, 66, 59, 62, 70},
                 .tiny_cores = {12, 15, 9, 11}});
  util.cores(1, {.chip_util = 38,
                 .cores = {41, 35, 39, 36, 40, 33},
                 .tiny_cores = {5, 7}});
  util.cpu(0, {.chip_util = 27,
               .cores = {31, 22, 28, 25},
               .details = {{{1, 31, 0, 2, 0, 0, 9}}, {{1, 22, 0, 1, 0, 0, 8}}, {{1, 28, 0, 3, 0, 0, 9}},
                           {{1, 25, 0, 1, 0, 0, 7}}}});
  util.cpu(1, {.chip_util = 18, .cores = {20, 16}, .details = {{{1, 20, 0, 1, 0, 0, 6}}, {{1, 16, 0, 1, 0, 0, 5}}}});
  util.codecs(0, {.video = {45, 52, 38, 61}, .image = {20, 25}, .scaler = {12}});
  util.codecs(1, {.video = {33, 29, 41, 37, 30, 35}, .image = {18, 22, 16}, .scaler = {9, 11}});
  util.processes(0, {{.pid = 4101, .util = 41250, .ext = {{12000, 3500, 800}}, .phy_memused = 2ull << 20,
                      .virt_memused = 3ull << 20},
                     {.pid = 4102, .util = 17800, .ext = {{4000, 1200, 0}}, .phy_memused = 1ull << 20,
                      .virt_memused = 1ull << 20}});
  util.processes(1, {{.pid = 5201, .util = 30500, .ext = {{9000, 2000, 500}}, .phy_memused = 4ull << 20,
                      .virt_memused = 6ull << 20},
                     {.pid = 5202, .util = 8100, .ext = {{2500, 900, 0}}, .phy_memused = 512ull << 10,
                      .virt_memused = 1ull << 20}});
}

const CardDefaultsRegistration kUtilisationDefaults([](Host& host, std::size_t) {
  host.layer<UtilisationModel>();
});
const DemoRegistration kDemoUtilisation(populateDemoUtilisation);

}  // namespace

}  // namespace qvsim
