// The power, thermal and clock data of the simulated cards.
#include "model_power.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"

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

}  // namespace

struct PowerState : HandleStore<PowerReply> {
  std::vector<PowerOffer> offers;

  Result serve(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kPowerInfoSize) return Result::fail(EINVAL);
    PowerOffer offer{req.version(),
                     req.offered(),
                     req.handle(),
                     req.get<std::uint32_t>(kDeviceScope),
                     offerOf(req, kTemperatures),
                     offerOf(req, kFans),
                     offerOf(req, kPerfLimits),
                     offerOf(req, kFrequencies),
                     offerOf(req, kVoltages),
                     offerOf(req, kCurrents),
                     true};
    for (std::size_t at = 0; at < kPowerInfoSize; ++at) {
      if (!libraryByte(at) && req.get<std::uint8_t>(at) != 0) offer.others_zero = false;
    }
    PowerReply reply;
    {
      Lock lock(mutex);
      keep_recent(req.host(), offers, offer);
      if (const PowerReply* found = find_for(req.handle())) reply = *found;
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

  void forget(std::uint16_t handle) {
    Lock lock(mutex);
    forget_handle(handle, replies, locks, dies);
  }

  static constexpr std::uint8_t kLocked = 1;

  Result frequency(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kFrequencyInfoSize) return Result::fail(EINVAL);
    FrequencyReply reply;
    std::uint8_t die_num = 1;
    {
      Lock lock(mutex);
      keep_recent(req.host(), offers,
                  FrequencyOffer{req.version(), req.offered(), req.handle(), req.get<std::uint16_t>(40)});
      if (const FrequencyReply* found = handle_or_device(replies, req.handle())) reply = *found;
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
      keep_recent(req.host(), lock_offers, LockOffer{req.version(), req.handle(), op});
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
  forget_left_handles(host, state_);
}

PowerModel::~PowerModel() = default;

PowerModel& PowerModel::reply(std::uint16_t handle, PowerReply reply) {
  state_->set(handle, std::move(reply));
  return *this;
}

PowerModel& PowerModel::edit(std::uint16_t handle, const std::function<void(PowerReply&)>& change) {
  Lock lock(state_->mutex);
  const PowerReply* found = state_->find_for(handle);
  PowerReply changed = found ? *found : PowerReply{};
  change(changed);
  state_->handles[handle] = std::move(changed);
  return *this;
}

PowerModel& PowerModel::limit(std::uint16_t handle, std::uint16_t max_power) {
  return edit(handle, [max_power](PowerReply& reply) { reply.max_power = max_power; });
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
  forget_left_handles(host, state_);
}

FrequencyModel::~FrequencyModel() = default;

FrequencyModel& FrequencyModel::reply(std::uint16_t handle, FrequencyReply reply) {
  Lock lock(state_->mutex);
  state_->replies[handle] = reply;
  return *this;
}

FrequencyModel& FrequencyModel::edit(std::uint16_t handle, const std::function<void(FrequencyReply&)>& change) {
  Lock lock(state_->mutex);
  const FrequencyReply* found = handle_or_device(state_->replies, handle);
  FrequencyReply changed = found ? *found : FrequencyReply{};
  change(changed);
  state_->replies[handle] = changed;
  return *this;
}

FrequencyModel& FrequencyModel::ipu_freq(std::uint16_t handle, std::uint32_t freq) {
  return edit(handle, [freq](FrequencyReply& reply) { reply.ipu_freq = freq; });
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

// The demo cards by kind: the PXU-D family (PXU-D30, PXU-D20) reports its clock
// list and throttle reasons. Power, temperatures, fans and currents follow one load
// curve per card; the clock drops a little when the card runs hot.
struct DemoPower {
  PowerReply reply;
  FrequencyReply clocks;
};

DemoPower demoPower(DemoKind kind) {
  switch (kind) {
    case DemoKind::pxu_b30:
      return {{.max_power = 350,
               .power_usage = 182,
               .fan_speed = 40,
               .machine_power = 410,
               .tdp = 350,
               .min_power_cap = 150,
               .instantaneous_power = 185,
               .temperatures = {{46, 52, 55, 53, 51, 58, 60, 47, 44, 41}},
               .fans = {{3200, 3150}},
               .voltages = {{85, 120, 33}},
               .currents = {{42, 17, 9}}},
              {.ipu_freq = 1500, .ddr_freq = 3200, .min_ipu_freq = 500, .max_ipu_freq = 1500}};
    case DemoKind::pxu_d30:
      return {
          {.max_power = 300,
           .power_usage = 141,
           .fan_speed = 35,
           .machine_power = 360,
           .tdp = 300,
           .min_power_cap = 120,
           .instantaneous_power = 139,
           .frequency_valid_mask = 0x7,
           .temperatures = {{39, 48, 51, 43, 45, 40}},
           .fans = {{2900}},
           .perf_limits = {{0, 0, 0, 0, 0, 0}},
           .frequencies = {{1500, 1300, 1000}},
           .voltages = {{85, 118, 33}},
           .currents = {{38, 15, 8}}},
          {.ipu_freq = 1300, .ddr_freq = 3200, .min_ipu_freq = 400, .max_ipu_freq = 1500, .applications_clock = 1300}};
    case DemoKind::pxu_h20:
      return {{.max_power = 250,
               .power_usage = 118,
               .fan_speed = 30,
               .machine_power = 290,
               .tdp = 250,
               .min_power_cap = 100,
               .instantaneous_power = 120,
               .temperatures = {{42, 47, 49, 46, 44, 43, 45, 41}},
               .fans = {{2600, 2550}},
               .voltages = {{82, 115, 33}},
               .currents = {{30, 12, 7}}},
              {.ipu_freq = 1200, .ddr_freq = 2800, .min_ipu_freq = 400, .max_ipu_freq = 1200}};
    case DemoKind::pxu_d20:
      return {
          {.max_power = 200,
           .power_usage = 96,
           .fan_speed = 28,
           .machine_power = 250,
           .tdp = 200,
           .min_power_cap = 80,
           .instantaneous_power = 95,
           .frequency_valid_mask = 0x3,
           .temperatures = {{37, 44, 46, 41}},
           .fans = {{2400}},
           .perf_limits = {{0, 0, 0, 0, 0, 0}},
           .frequencies = {{1200, 1000}},
           .voltages = {{80, 112, 33}},
           .currents = {{24, 10, 6}}},
          {.ipu_freq = 1200, .ddr_freq = 2800, .min_ipu_freq = 400, .max_ipu_freq = 1200, .applications_clock = 1200}};
  }
  return {};
}

void populateDemoPower(Host& host) {
  PowerModel& power = host.layer<PowerModel>();
  FrequencyModel& clocks = host.layer<FrequencyModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    const DemoPower values = demoPower(card.kind);
    power.reply(card.handle, values.reply);
    clocks.reply(card.handle, values.clocks);
  }
}

void liveDemoPower(Host& host, const DemoClock& clock) {
  PowerModel& power = host.layer<PowerModel>();
  FrequencyModel& clocks = host.layer<FrequencyModel>();
  for (const DemoCard& card : demo_scenario().cards) {
    const DemoPower base = demoPower(card.kind);
    const double load = clock.load(card.handle);
    // From a third of the TDP idle to nine tenths of it at full load.
    const double watts = base.reply.tdp * (0.33 + 0.57 * load);
    const double now = clock.level(watts, 4, 3.1, 0.37 * card.handle);
    const double heat = (watts - base.reply.power_usage) / 8.0;
    power.edit(card.handle, [&](PowerReply& reply) {
      reply.power_usage = static_cast<std::uint16_t>(watts);
      reply.power_usage_decimal = static_cast<std::uint16_t>((watts - reply.power_usage) * 10);
      reply.instantaneous_power = static_cast<std::uint16_t>(now);
      reply.instantaneous_power_decimal = static_cast<std::uint16_t>((now - reply.instantaneous_power) * 10);
      reply.machine_power = static_cast<std::uint16_t>(base.reply.machine_power - base.reply.power_usage + watts);
      for (std::size_t i = 0; i < reply.temperatures.values.size() && i < base.reply.temperatures.values.size(); ++i) {
        reply.temperatures.values[i] = static_cast<std::int8_t>(
            clock.level(base.reply.temperatures.values[i] + heat, 1.5, 23 + 3.0 * i, 0.11 * i + 0.05 * card.handle));
      }
      for (std::size_t i = 0; i < reply.fans.values.size() && i < base.reply.fans.values.size(); ++i) {
        reply.fans.values[i] =
            static_cast<std::int16_t>(base.reply.fans.values[i] * (0.85 + 0.3 * load) + clock.level(0, 20, 7, 0.3 * i));
      }
      reply.fan_speed = static_cast<std::uint16_t>(base.reply.fan_speed * (0.8 + 0.4 * load));
      for (std::size_t i = 0; i < reply.currents.values.size() && i < base.reply.currents.values.size(); ++i) {
        reply.currents.values[i] = static_cast<std::int32_t>(base.reply.currents.values[i] * (0.6 + 0.8 * load));
      }
    });
    // The clock steps down by 25 while the card is over three quarters loaded.
    clocks.edit(card.handle,
                [&](FrequencyReply& reply) { reply.ipu_freq = base.clocks.ipu_freq - (load > 0.75 ? 25u : 0u); });
  }
}

const CardDefaultsRegistration kPowerDefaults([](Host& host, std::size_t) {
  host.layer<PowerModel>();
  host.layer<FrequencyModel>();
});
const DemoRegistration kDemoPower(populateDemoPower, liveDemoPower);

}  // namespace

}  // namespace qvsim
