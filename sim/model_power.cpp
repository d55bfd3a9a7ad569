// The power, thermal and clock data of the simulated cards.
#include "model_power.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Where a list of the power-info record keeps its count and its address.
struct ListField {
  std::size_t count;
  std::size_t count_width;  // bytes
  std::size_t address;
};
constexpr ListField kTemperatures{22, 1, 24};
constexpr ListField kFans{38, 1, 40};
constexpr ListField kPerfLimits{66, 1, 72};
constexpr ListField kFrequencies{96, 2, 104};
constexpr ListField kVoltages{124, 2, 128};
constexpr ListField kCurrents{136, 2, 144};
constexpr ListField kLists[] = {kTemperatures, kFans, kPerfLimits, kFrequencies, kVoltages, kCurrents};
constexpr std::size_t kDeviceScope = 112;

std::uint32_t countOf(const Request& req, const ListField& field) {
  return field.count_width == 1 ? req.get<std::uint8_t>(field.count) : req.get<std::uint16_t>(field.count);
}

ListOffer offerOf(const Request& req, const ListField& field) {
  return {countOf(req, field), req.get<std::uint64_t>(field.address) != 0};
}

// Whether byte `at` is one the library sets: the head, a list or the scope.
bool libraryByte(std::size_t at) {
  if (at < kHeadSize) return true;
  if (at >= kDeviceScope && at < kDeviceScope + 4) return true;
  for (const ListField& field : kLists) {
    if (at >= field.count && at < field.count + field.count_width) return true;
    if (at >= field.address && at < field.address + 8) return true;
  }
  return false;
}

template <class T>
void answerList(Request& req, const ListField& field, const PowerList<T>& list) {
  const std::uint32_t capacity = countOf(req, field);
  Bytes out = req.payload(field.address, std::size_t(capacity) * sizeof(T));
  const std::size_t written = std::min<std::size_t>(capacity, list.values.size());
  for (std::size_t i = 0; i < written; ++i) out.put<T>(i * sizeof(T), list.values[i]);
  const std::uint32_t reported = list.reported.value_or(static_cast<std::uint32_t>(list.values.size()));
  if (field.count_width == 1) {
    req.put<std::uint8_t>(field.count, static_cast<std::uint8_t>(reported));
  } else {
    req.put<std::uint16_t>(field.count, static_cast<std::uint16_t>(reported));
  }
}

template <class Reply>
const Reply* replyFor(const std::map<std::uint16_t, Reply>& replies, std::uint16_t handle) {
  if (auto found = replies.find(handle); found != replies.end()) return &found->second;
  if (auto found = replies.find(handle & 0xFF); found != replies.end()) return &found->second;
  return nullptr;
}

}  // namespace

struct PowerState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, PowerReply> replies;
  std::vector<PowerOffer> offers;

  Result serve(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kPowerInfoSize) return Result::fail(EINVAL);
    PowerOffer offer{req.version(), req.offered(), req.handle(), req.get<std::uint32_t>(kDeviceScope),
                     offerOf(req, kTemperatures), offerOf(req, kFans), offerOf(req, kPerfLimits),
                     offerOf(req, kFrequencies), offerOf(req, kVoltages), offerOf(req, kCurrents), true};
    for (std::size_t at = 0; at < kPowerInfoSize; ++at) {
      if (!libraryByte(at) && req.get<std::uint8_t>(at) != 0) offer.others_zero = false;
    }
    PowerReply reply;
    {
      Lock lock(mutex);
      offers.push_back(offer);
      if (const PowerReply* found = replyFor(replies, req.handle())) reply = *found;
    }
    req.put<std::uint16_t>(16, reply.max_power);
    req.put<std::uint16_t>(18, reply.power_usage);
    req.put<std::uint16_t>(20, reply.fan_speed);
    req.put<std::uint16_t>(32, reply.power_usage_decimal);
    req.put<std::uint16_t>(34, offer.device_scope == 1 ? reply.device_machine_power : reply.machine_power);
    req.put<std::uint16_t>(36, reply.max_power_decimal);
    req.put<std::uint16_t>(48, reply.tdp);
    req.put<std::uint16_t>(50, reply.min_power_cap);
    req.put<std::uint16_t>(52, reply.min_power_cap_decimal);
    req.put<std::uint16_t>(54, reply.max_power_cap_decimal);
    req.put<std::uint32_t>(56, reply.over_temp_poweroff_times);
    req.put<std::uint32_t>(60, reply.over_temp_underclock_times);
    req.put<std::int8_t>(64, reply.over_temp_poweroff_temp);
    req.put<std::int8_t>(65, reply.over_temp_underclock_temp);
    req.put<std::uint16_t>(80, reply.instantaneous_power);
    req.put<std::uint16_t>(82, reply.instantaneous_power_decimal);
    req.put<std::uint64_t>(88, reply.frequency_valid_mask);
    req.put(116, reply.adjust_frequency);
    req.put<std::uint16_t>(152, reply.maxpower);
    answerList(req, kTemperatures, reply.temperatures);
    answerList(req, kFans, reply.fans);
    answerList(req, kPerfLimits, reply.perf_limits);
    answerList(req, kFrequencies, reply.frequencies);
    answerList(req, kVoltages, reply.voltages);
    answerList(req, kCurrents, reply.currents);
    req.set_returned(kPowerInfoSize);
    return Result::ok();
  }
};

struct FrequencyState {
  mutable std::mutex mutex;
  std::map<std::uint16_t, FrequencyReply> replies;
  std::map<std::uint16_t, std::uint8_t> locks;
  std::map<std::uint16_t, std::uint8_t> dies;
  std::vector<FrequencyOffer> offers;
  std::vector<LockOffer> lock_offers;

  static constexpr std::uint8_t kLocked = 1;

  Result frequency(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kFrequencyInfoSize) return Result::fail(EINVAL);
    FrequencyReply reply;
    std::uint8_t die_num = 1;
    {
      Lock lock(mutex);
      offers.push_back({req.version(), req.offered(), req.handle(), req.get<std::uint16_t>(40)});
      if (const FrequencyReply* found = replyFor(replies, req.handle())) reply = *found;
      if (auto found = dies.find(req.handle()); found != dies.end()) die_num = found->second;
    }
    req.put<std::uint32_t>(16, reply.ipu_freq);
    req.put<std::uint32_t>(20, reply.ddr_freq);
    req.put<std::uint8_t>(24, reply.ipu_overtemp_dfs_flag);
    req.put<std::uint8_t>(25, reply.ipu_fast_dfs_flag);
    req.put<std::uint8_t>(26, die_num);
    req.put<std::uint16_t>(42, reply.min_ipu_freq);
    req.put<std::uint16_t>(44, reply.max_ipu_freq);
    req.put<std::uint32_t>(56, reply.aux_freq);
    req.put<std::uint32_t>(60, reply.applications_clock);
    req.set_returned(kFrequencyInfoSize);
    return Result::ok();
  }

  Result lock(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != request_size(kCtrlFrequencyLock)) return Result::fail(EINVAL);
    const std::uint8_t op = req.get<std::uint8_t>(16);
    if (op > 1) return Result::fail(EINVAL);
    std::uint8_t status = kLocked;
    {
      Lock guard(mutex);
      lock_offers.push_back({req.version(), req.handle(), op});
      auto [entry, fresh] = locks.try_emplace(req.handle(), kLocked);
      if (op == 1) entry->second = 0;
      status = entry->second;
    }
    if (op == 0) req.put<std::uint8_t>(17, status);
    req.set_returned(req.offered());
    return Result::ok();
  }
};

PowerModel::PowerModel(Host& host) : state_(std::make_shared<PowerState>()) {
  serve_requests(host, state_, {{kGetPowerInfo, &PowerState::serve}});
}

PowerModel::~PowerModel() = default;

PowerModel& PowerModel::reply(std::uint16_t handle, PowerReply reply) {
  Lock lock(state_->mutex);
  state_->replies[handle] = std::move(reply);
  return *this;
}

PowerModel& PowerModel::limit(std::uint16_t handle, std::uint16_t max_power) {
  Lock lock(state_->mutex);
  const PowerReply* found = replyFor(state_->replies, handle);
  PowerReply changed = found ? *found : PowerReply{};
  changed.max_power = max_power;
  state_->replies[handle] = std::move(changed);
  return *this;
}

std::vector<PowerOffer> PowerModel::offers() const {
  Lock lock(state_->mutex);
  return state_->offers;
}

void PowerModel::clear_offers() {
  Lock lock(state_->mutex);
  state_->offers.clear();
}

FrequencyModel::FrequencyModel(Host& host) : state_(std::make_shared<FrequencyState>()) {
  serve_requests(host, state_,
                 {{kGetFrequencyInfo, &FrequencyState::frequency}, {kCtrlFrequencyLock, &FrequencyState::lock}});
}

FrequencyModel::~FrequencyModel() = default;

FrequencyModel& FrequencyModel::reply(std::uint16_t handle, FrequencyReply reply) {
  Lock lock(state_->mutex);
  state_->replies[handle] = reply;
  return *this;
}

FrequencyModel& FrequencyModel::ipu_freq(std::uint16_t handle, std::uint32_t freq) {
  Lock lock(state_->mutex);
  const FrequencyReply* found = replyFor(state_->replies, handle);
  FrequencyReply changed = found ? *found : FrequencyReply{};
  changed.ipu_freq = freq;
  state_->replies[handle] = changed;
  return *this;
}

FrequencyModel& FrequencyModel::dies(std::uint16_t handle, std::uint8_t count) {
  Lock lock(state_->mutex);
  state_->dies[handle] = count;
  return *this;
}

FrequencyModel& FrequencyModel::lock_status(std::uint16_t handle, std::uint8_t status) {
  Lock lock(state_->mutex);
  state_->locks[handle] = status;
  return *this;
}

std::uint8_t FrequencyModel::lock_status_of(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  auto found = state_->locks.find(handle);
  return found == state_->locks.end() ? FrequencyState::kLocked : found->second;
}

std::vector<FrequencyOffer> FrequencyModel::offers() const {
  Lock lock(state_->mutex);
  return state_->offers;
}

std::vector<LockOffer> FrequencyModel::lock_offers() const {
  Lock lock(state_->mutex);
  return state_->lock_offers;
}

namespace {

// The demo cards: a type-20 card and a type-26 card with two instances.
void populateDemoPower(Host& host) {
  PowerModel& power = host.layer<PowerModel>();
  power.reply(0, {.max_power = 350, .power_usage = 182, .fan_speed = 40, .power_usage_decimal = 5,
                  .machine_power = 410, .device_machine_power = 0, .max_power_decimal = 0, .tdp = 350,
                  .min_power_cap = 150, .max_power_cap_decimal = 0, .instantaneous_power = 185,
                  .temperatures = {{46, 52, 55, 53, 51, 58, 60, 47, 44, 41}},
                  .fans = {{3200, 3150}}, .voltages = {{85, 120, 33}}, .currents = {{42, 17, 9}}});
  power.reply(1, {.max_power = 300, .power_usage = 141, .fan_speed = 35, .power_usage_decimal = 2,
                  .machine_power = 360, .max_power_decimal = 0, .tdp = 300, .min_power_cap = 120,
                  .instantaneous_power = 139, .frequency_valid_mask = 0x7,
                  .temperatures = {{39, 48, 51, 43, 45, 40}}, .fans = {{2900}},
                  .perf_limits = {{0, 0, 0, 0, 0, 0}}, .frequencies = {{1500, 1300, 1000}},
                  .voltages = {{85, 118, 33}}, .currents = {{38, 15, 8}}});
  FrequencyModel& clocks = host.layer<FrequencyModel>();
  clocks.reply(0, {.ipu_freq = 1500, .ddr_freq = 3200, .min_ipu_freq = 500, .max_ipu_freq = 1500});
  clocks.reply(1, {.ipu_freq = 1300, .ddr_freq = 3200, .min_ipu_freq = 400, .max_ipu_freq = 1500,
                   .applications_clock = 1300});
}

const CardDefaultsRegistration kPowerDefaults([](Host& host, std::size_t) {
  host.layer<PowerModel>();
  host.layer<FrequencyModel>();
});
const DemoRegistration kDemoPower(populateDemoPower);

}  // namespace

}  // namespace qvsim
