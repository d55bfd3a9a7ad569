// The partitioning side of the simulated driver: the partition configuration of
// attribute 10 and its restore.
#include "model_partition.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "model_attributes.h"

namespace qvsim {

namespace {

constexpr std::size_t kConfigPayload = 140;
constexpr std::size_t kModelNameOffset = 88;
constexpr std::size_t kNameField = 32;
constexpr std::uint32_t kSpxuEntrySize = 176;

const std::vector<VpxuList> kPiLists = {{84, 88, 4, 128}, {96, 100, 128, 8}, {108, 112, 604, 128}};
const std::vector<VpxuList> kSpxuLists = {
    {80, 88, 176, 128}, {96, 100, 4, 128}, {96, 108, 4, 128}, {116, 120, 128, 128}, {128, 132, 304, 128}};

std::uint32_t kind_asked(const Bytes& payload) { return payload.get<std::uint32_t>(84) == kSpxuEntrySize ? 8 : 2; }

std::string model_name_of(const Card& card) {
  const auto& info = card.info();
  const char* name = reinterpret_cast<const char*>(info.data() + kModelNameOffset);
  return std::string(name, strnlen(name, kNameField));
}

// The caller's memory at an address the payload holds.
Bytes at_address(const Bytes& payload, std::size_t offset, std::size_t size) {
  const std::uint64_t address = payload.get<std::uint64_t>(offset);
  return address == 0 ? Bytes() : Bytes(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size);
}

}  // namespace

const std::vector<VpxuList>& vpxu_lists(std::uint32_t kind) { return kind == 8 ? kSpxuLists : kPiLists; }

std::vector<std::uint8_t> VpxuConfig::list(std::uint32_t kind, std::size_t i) const {
  const VpxuList& area = vpxu_lists(kind).at(i);
  std::vector<std::uint8_t> bytes(std::size_t(counts[i]) * area.entry_size);
  for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = std::uint8_t(seed + 31 * i + j);
  return bytes;
}

struct PartitionState {
  mutable std::mutex mutex;
  std::map<std::pair<std::uint16_t, std::uint32_t>, VpxuConfig> configs;
  std::vector<RestoredConfig> restores;

  Result get_config(Cards& cards, Request& req) {
    const Card* card = cards.serving(req.handle());
    if (card == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(kConfigPayload);
    if (payload.empty()) return Result::fail(EFAULT);
    const std::uint32_t kind = kind_asked(payload);
    VpxuConfig config;
    {
      std::lock_guard lock(mutex);
      if (auto found = configs.find({req.handle(), kind}); found != configs.end()) config = found->second;
    }
    // The driver fills the name field; a name of 32 characters leaves no NUL.
    const std::string name = config.card_name.value_or(model_name_of(*card));
    payload.zero(0, kNameField);
    payload.put_bytes(0, name.data(), std::min(name.size(), kNameField));
    payload.put<std::uint32_t>(32, config.word);
    payload.put<std::uint8_t>(67, config.byte);
    payload.put<std::uint32_t>(76, kind);
    if (kind == 2) payload.put<std::uint32_t>(80, config.kind2_word);
    const std::vector<VpxuList>& lists = vpxu_lists(kind);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      const VpxuList& area = lists[i];
      const std::uint32_t offered = payload.get<std::uint32_t>(area.count_offset);
      const std::uint32_t n = std::min({config.counts[i], offered, area.capacity});
      const std::vector<std::uint8_t> bytes = config.list(kind, i);
      at_address(payload, area.address_offset, std::size_t(area.capacity) * area.entry_size)
          .put_bytes(0, bytes.data(), std::size_t(n) * area.entry_size);
      payload.put<std::uint32_t>(area.count_offset, n);
    }
    req.set_valid();
    req.set_returned(req.offered());
    return Result::ok();
  }

  Result restore_config(Cards& cards, Request& req) {
    if (cards.serving(req.handle()) == nullptr) return Result::fail(ENODEV);
    Bytes payload = req.attribute_payload(kConfigPayload);
    if (payload.empty()) return Result::fail(EFAULT);
    RestoredConfig restored;
    restored.handle = req.handle();
    restored.version = req.version();
    restored.offered = req.offered();
    restored.kind = payload.get<std::uint32_t>(76);
    restored.card_name = payload.text(0, kNameField);
    restored.word = payload.get<std::uint32_t>(32);
    restored.byte = payload.get<std::uint8_t>(67);
    restored.word80 = payload.get<std::uint32_t>(80);
    restored.word84 = payload.get<std::uint32_t>(84);
    if (restored.kind != 2 && restored.kind != 8) return Result::fail(EINVAL);
    const std::vector<VpxuList>& lists = vpxu_lists(restored.kind);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      const VpxuList& area = lists[i];
      const std::uint32_t n = std::min(payload.get<std::uint32_t>(area.count_offset), area.capacity);
      restored.counts[i] = payload.get<std::uint32_t>(area.count_offset);
      std::vector<std::uint8_t> bytes(std::size_t(n) * area.entry_size);
      at_address(payload, area.address_offset, bytes.size()).get_bytes(0, bytes.data(), bytes.size());
      restored.lists.push_back(std::move(bytes));
    }
    {
      std::lock_guard lock(mutex);
      restores.push_back(std::move(restored));
    }
    req.set_valid();
    req.set_returned(req.offered());
    return Result::ok();
  }
};

PartitionModel::PartitionModel(Host& host) : host_(&host), state_(std::make_shared<PartitionState>()) {
  host.dir(kVpxuConfigDir);
  Cards cards(host);
  std::shared_ptr<PartitionState> state = state_;
  AttributeModel& attributes = host.layer<AttributeModel>();
  attributes.on_get(kAttrVpxuConfig, [state, cards](Request& req) mutable { return state->get_config(cards, req); });
  attributes.on_restore(kAttrVpxuConfig,
                        [state, cards](Request& req) mutable { return state->restore_config(cards, req); });
}

PartitionModel::~PartitionModel() = default;

PartitionModel& PartitionModel::vpxu_config(std::uint16_t handle, std::uint32_t kind, VpxuConfig config) {
  std::lock_guard lock(state_->mutex);
  state_->configs[{handle, kind}] = std::move(config);
  return *this;
}

std::vector<RestoredConfig> PartitionModel::restores() const {
  std::lock_guard lock(state_->mutex);
  return state_->restores;
}

void PartitionModel::clear_restores() {
  std::lock_guard lock(state_->mutex);
  state_->restores.clear();
}

namespace {
const CardDefaultsRegistration kPartitionDefaults([](Host& host, std::size_t) { host.layer<PartitionModel>(); });
}  // namespace

}  // namespace qvsim
