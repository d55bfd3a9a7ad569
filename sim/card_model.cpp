// The card model of the simulated host: the driver's answers about the cards, their
// nodes and their files.
#include "card_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "host_state.h"

namespace qvsim {

namespace {

constexpr std::uint32_t kDefaultDeviceMajor = 0xF0;
constexpr std::uint32_t kDefaultInstanceMajorBase = 0x100;
constexpr std::size_t kDriverInfoReply = 1088;
constexpr std::size_t kDeviceInfoReply = 584;
constexpr std::size_t kUniqueIdCapacity = 128;
constexpr std::size_t kInlineSubIds = 65;
constexpr std::size_t kSubIdArray = 128;
constexpr std::size_t kNodePciReply = 88;
constexpr std::size_t kUuidOffset = 129;

std::vector<CardDefaults>& cardDefaults() {
  static auto* registered = new std::vector<CardDefaults>;
  return *registered;
}

std::vector<HandleDefaults>& handleDefaults() {
  static auto* registered = new std::vector<HandleDefaults>;
  return *registered;
}

std::uint16_t instanceHandle(int number, int instance_id) {
  return static_cast<std::uint16_t>((instance_id & 0xFF) << 8 | number);
}

const char* kPlainCgroup = "0::/user.slice/user-1000.slice/session-1.scope\n";
const char* kDockerCgroup = "0::/docker/4f3c2a1b9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b\n";
const char* kKubepodsCgroup = "0::/kubepods/besteffort/pod1234/abcdef\n";

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof(text), pattern, values...);
  return text;
}

}  // namespace

// ---- Tables, instances, cards -------------------------------------------------------------

SupportTable& SupportTable::unsupported(std::size_t index) {
  if (index < entries.size()) entries[index] = 0;
  return *this;
}

Instance Instance::id(int instance_id) {
  Instance inst;
  inst.id_ = instance_id;
  return inst;
}

template <class T>
Card& Card::put(std::size_t offset, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (offset + sizeof(T) <= info_.size()) std::memcpy(info_.data() + offset, &value, sizeof(T));
  if (offset >= 44 && offset < 60) address_given_ = true;
  if (offset == 80) serial_given_ = true;
  return *this;
}

Card Card::type(std::uint32_t card_type) {
  Card card;
  card.put<std::uint16_t>(kHeadVersion, 6);
  card.put<std::uint32_t>(kHeadOffered, kCardInfoSize);
  card.mcu_major_ver(1).mcu_minor_ver(2).mcu_build_ver(3);
  card.driver_major_ver(6).driver_minor_ver(0).driver_build_ver(0);
  card.vendor_id(0x1EE0).device_id(0x0020).subsystem_vendor(0x1EE0).subsystem_id(0x0001);
  card.ipu_cluster(4).ipu_core(8).max_speed(4).max_width(16);
  card.card_name(card_type);
  return card;
}

Card& Card::number(int device_number) {
  number_ = device_number;
  return *this;
}
Card& Card::unique_id(std::uint64_t id) {
  unique_id_ = id;
  return *this;
}
Card& Card::state(std::uint32_t s) {
  state_ = s;
  return *this;
}

#define QVSIM_CARD_FIELD_SETTER(name, offset, type) \
  Card& Card::name(type value) { return put<type>(offset, value); }
QVSIM_CARD_INFO_FIELDS(QVSIM_CARD_FIELD_SETTER)
#undef QVSIM_CARD_FIELD_SETTER

Card& Card::info_block(std::size_t offset, std::string_view bytes) {
  if (offset < info_.size())
    std::memcpy(info_.data() + offset, bytes.data(), std::min(bytes.size(), info_.size() - offset));
  return *this;
}

namespace {
// A terminated text in a 32-byte field: the field is cleared first.
std::string terminated(std::string_view text) {
  std::string field(32, '\0');
  field.replace(0, std::min<std::size_t>(text.size(), 31), text.substr(0, 31));
  return field;
}
}  // namespace

Card& Card::model_name(std::string_view text) { return info_block(88, terminated(text)); }
Card& Card::part_number(std::string_view text) { return info_block(226, terminated(text)); }
Card& Card::chassis_text(std::string_view text) { return info_block(258, terminated(text)); }
Card& Card::uuid(std::string_view bytes) { return info_block(129, bytes.substr(0, 16)); }
Card& Card::secure_info(std::string_view bytes) { return info_block(162, bytes.substr(0, 32)); }

Card& Card::bdf(std::uint32_t domain_, std::uint32_t bus_, std::uint32_t device_, std::uint32_t func_) {
  return domain(domain_).bus(bus_).device(device_).func(func_);
}

Card& Card::info_length(std::uint32_t length) {
  info_length_ = length;
  return *this;
}
Card& Card::info_result(Result result) {
  info_result_ = result;
  return *this;
}

Card& Card::with_instances(int n) {
  for (int id = 1; id <= n; ++id) instances_.push_back(Instance::id(id));
  return *this;
}
Card& Card::instance(Instance inst) {
  instances_.push_back(std::move(inst));
  return *this;
}
Card& Card::reported_sub_count(std::uint32_t n) {
  sub_count_ = n;
  return *this;
}
std::uint32_t Card::sub_count() const { return sub_count_.value_or(static_cast<std::uint32_t>(instances_.size())); }
Card& Card::vfs(std::uint8_t bitmap) {
  vfs_ = bitmap;
  return *this;
}
std::uint8_t Card::vf_bitmap() const {
  std::uint8_t bitmap = vfs_;
  for (const Instance& inst : instances_) {
    const int id = inst.instance_id();
    if (inst.is_virtual_function() && id >= 1 && id <= 8) bitmap |= static_cast<std::uint8_t>(1u << (id - 1));
  }
  return bitmap;
}

Card& Card::without_node() {
  node_.present = false;
  return *this;
}
Card& Card::node_mode(mode_t mode) {
  node_.mode = mode;
  return *this;
}
Card& Card::node_kind(mode_t kind) {
  node_.kind = kind;
  return *this;
}
Card& Card::node_unopenable(int error) {
  node_.open_error = error;
  return *this;
}
Card& Card::node_name(std::string name) {
  node_name_ = std::move(name);
  return *this;
}

Card& Card::cap_node() {
  cap_node_ = true;
  return *this;
}
Card& Card::node_reports(std::uint32_t bus_, std::uint32_t device_, std::uint32_t func_) {
  node_address_ = std::array<std::uint32_t, 3>{bus_, device_, func_};
  return *this;
}

Card& Card::exclusive_mode(std::string contents) {
  exclusive_mode_ = std::move(contents);
  return *this;
}
Card& Card::without_exclusive_mode_file() {
  exclusive_mode_.reset();
  return *this;
}
Card& Card::slot(std::string name) {
  slot_ = std::move(name);
  return *this;
}
Card& Card::support(SupportTable table) {
  support_ = table;
  return *this;
}
Card& Card::unsupported(std::size_t index) {
  support_.unsupported(index);
  return *this;
}
Card& Card::link_port_value(std::uint64_t value) {
  link_port_ = value;
  return *this;
}

std::uint32_t Card::field_u32(std::size_t offset) const {
  std::uint32_t value = 0;
  if (offset + sizeof(value) <= info_.size()) std::memcpy(&value, info_.data() + offset, sizeof(value));
  return value;
}

std::array<std::uint32_t, 3> Card::node_address() const {
  return node_address_.value_or(std::array<std::uint32_t, 3>{field_u32(48), field_u32(52), field_u32(56)});
}

// ---- Model state -----------------------------------------------------------------------------

struct StoredCard {
  Card card;
  int number;
  std::uint64_t unique_id;
};

namespace {
std::uint64_t instanceUniqueId(const Instance& inst, int number) {
  return inst.given_unique_id().value_or(std::uint64_t{kDefaultInstanceMajorBase + static_cast<std::uint32_t>(number)}
                                             << 20 |
                                         static_cast<std::uint64_t>(inst.instance_id() & 0xFF));
}
}  // namespace

// Where a unique id leads: a card, and an instance of it (null for the card itself).
struct UniqueIdTarget {
  const StoredCard* card = nullptr;
  const Instance* instance = nullptr;
};

struct CardState {
  // Requests may arrive from any thread. Taken after a layer's lock, never before
  // one, and never held while the host's nodes change.
  std::mutex mutex;
  // Instances join and leave one at a time, each with its node and the layers'
  // forgets of a handle that left, so that an id that leaves and joins again keeps
  // the node of the instance that holds it and nothing of the one before. Taken
  // before `mutex` and before the locks those forgets take; requests never take it.
  std::mutex changes;
  std::deque<StoredCard> cards;
  // The card of each device number, read without the lock: cards are only ever
  // added, and a deque keeps its elements in place.
  std::array<std::atomic<StoredCard*>, 256> by_number{};
  // The device numbers of the cards that left the host (Cards::unplug). Apart from
  // by_number, so that a card added meanwhile does not take a number that is out,
  // unless it names that number: it then takes the place of the card that left.
  std::array<std::atomic<bool>, 256> unplugged{};

  std::array<std::uint32_t, 3> driver_version{6, 0, 0};
  std::optional<std::int32_t> reported_count;
  SubIdLayout layout = SubIdLayout::both;
  std::optional<std::uint32_t> card_count;
  std::optional<std::uint32_t> t20_card_count;
  Result t20_result = Result::ok();
  SupportTable default_support;
  std::vector<EdgeRequest> edges;
  Result edge_result = Result::ok();
  // What each layer forgets of a handle whose instance left (Cards::on_leave). Its own
  // lock, which nests nothing: layers register while requests run.
  std::mutex forgets_mutex;
  std::vector<std::function<void(std::uint16_t)>> forgets;

  // The card whose device number is the low byte of a handle; none while it is out.
  StoredCard* device_of(std::uint16_t handle) {
    if (unplugged[handle & 0xFF].load(std::memory_order_acquire)) return nullptr;
    return by_number[handle & 0xFF].load(std::memory_order_acquire);
  }
  // Whether the driver lists the card: it has not left the host.
  bool listed(const StoredCard& stored) const {
    const auto number = static_cast<std::size_t>(stored.number);
    return !unplugged[number].load(std::memory_order_acquire) && holds_number(stored);
  }
  // Whether the card still holds its number: one added under the number of a card that
  // left takes it for good.
  bool holds_number(const StoredCard& stored) const {
    return by_number[static_cast<std::size_t>(stored.number)].load(std::memory_order_acquire) == &stored;
  }
  // The cards the driver lists, in the order of add; with the lock held.
  std::vector<const StoredCard*> listed_cards() const {
    std::vector<const StoredCard*> found;
    for (const StoredCard& stored : cards) {
      if (listed(stored)) found.push_back(&stored);
    }
    return found;
  }
  // A handle the driver serves: the device itself, one of its instances or one of its
  // virtual functions. With the lock held for an instance handle.
  StoredCard* card_of(std::uint16_t handle) {
    StoredCard* stored = device_of(handle);
    if (stored == nullptr) return nullptr;
    const int sub = handle >> 8;
    if (sub == 0) return stored;
    if (instance_of(*stored, sub) != nullptr) return stored;
    if (sub <= 8 && (stored->card.vf_bitmap() & (1u << (sub - 1)))) return stored;
    return nullptr;
  }
  static const Instance* instance_of(const StoredCard& stored, int instance_id) {
    for (const Instance& inst : stored.card.instances()) {
      if (inst.instance_id() == instance_id) return &inst;
    }
    return nullptr;
  }
  // The first card, in the order of add, whose own unique id or one of whose
  // instances' is this one; with the lock held. The instances are read as they stand,
  // so that those given to a stored card after add() are found too.
  UniqueIdTarget by_unique_id(std::uint64_t unique_id) const {
    for (const StoredCard* listed_card : listed_cards()) {
      const StoredCard& stored = *listed_card;
      if (stored.unique_id == unique_id) return {&stored, nullptr};
      for (const Instance& inst : stored.card.instances()) {
        if (instanceUniqueId(inst, stored.number) == unique_id) return {&stored, &inst};
      }
    }
    return {};
  }
  // The UUID that the card-info reply of a handle carries; with the lock held.
  std::array<std::uint8_t, 16> uuid_of(const StoredCard& stored, std::uint16_t handle) const {
    const Instance* inst = handle > 0xFF ? instance_of(stored, handle >> 8) : nullptr;
    if (inst != nullptr && inst->given_uuid()) return *inst->given_uuid();
    std::array<std::uint8_t, 16> uuid{};
    std::memcpy(uuid.data(), stored.card.info().data() + kUuidOffset, uuid.size());
    return uuid;
  }
};

namespace {

using Lock = std::lock_guard<std::mutex>;

Result cardInfo(CardState& state, Request& req) {
  Lock lock(state.mutex);
  StoredCard* stored = state.card_of(req.handle());
  if (stored == nullptr) return Result::fail(ENODEV);
  const Card& card = stored->card;
  if (card.info_result().failed()) return card.info_result();
  // Written only as far as the caller offered; an instance's carries its UUID.
  std::array<std::uint8_t, kCardInfoSize> info = card.info();
  const std::array<std::uint8_t, 16> uuid = state.uuid_of(*stored, req.handle());
  std::memcpy(info.data() + kUuidOffset, uuid.data(), uuid.size());
  Bytes& record = req.record();
  const std::size_t end = std::min<std::size_t>({record.size(), req.offered(), kCardInfoSize});
  if (end > kHeadSize) record.put_bytes(kHeadSize, info.data() + kHeadSize, end - kHeadSize);
  req.set_returned(card.info_length());
  return card.info_result();
}

Result driverInfo(CardState& state, Request& req) {
  Lock lock(state.mutex);
  Bytes reply = req.payload(16, std::min<std::size_t>(req.get<std::uint32_t>(8), kDriverInfoReply));
  reply.put<std::uint32_t>(0, state.driver_version[0]);
  reply.put<std::uint32_t>(4, state.driver_version[1]);
  reply.put<std::uint32_t>(8, state.driver_version[2]);
  const std::vector<const StoredCard*> cards = state.listed_cards();
  reply.put<std::int32_t>(56, state.reported_count.value_or(static_cast<std::int32_t>(cards.size())));
  const std::size_t listed =
      std::min({cards.size(), static_cast<std::size_t>(req.get<std::uint32_t>(24)), kUniqueIdCapacity});
  for (std::size_t i = 0; i < listed; ++i) reply.put<std::uint64_t>(64 + 8 * i, cards[i]->unique_id);
  return Result::ok();
}

Result deviceInfo(CardState& state, Request& req) {
  Lock lock(state.mutex);
  const UniqueIdTarget target = state.by_unique_id(req.get<std::uint64_t>(32));
  if (target.card == nullptr) return Result::fail(ENODEV);
  Bytes reply = req.payload(16, std::min<std::size_t>(req.get<std::uint32_t>(8), kDeviceInfoReply));
  const StoredCard& stored = *target.card;
  reply.put<std::uint32_t>(8, static_cast<std::uint32_t>(stored.number));
  if (target.instance != nullptr) {
    reply.put<std::uint32_t>(12, static_cast<std::uint32_t>(target.instance->instance_id()));
    reply.put<std::uint32_t>(24, 0);
    reply.put<std::uint32_t>(576, target.instance->device_state());
    return Result::ok();
  }
  reply.put<std::uint32_t>(12, 0);
  reply.put<std::uint32_t>(24, stored.card.sub_count());
  std::vector<std::uint64_t> ids;
  for (const Instance& inst : stored.card.instances()) ids.push_back(instanceUniqueId(inst, stored.number));
  if (state.layout != SubIdLayout::array) {
    for (std::size_t i = 0; i < std::min(ids.size(), kInlineSubIds); ++i) reply.put<std::uint64_t>(32 + 8 * i, ids[i]);
  }
  if (state.layout != SubIdLayout::inline_list) {
    const auto address = reply.get<std::uint64_t>(552);
    const std::size_t capacity = std::min<std::size_t>(req.get<std::uint32_t>(24), kSubIdArray);
    Bytes array(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), address ? capacity * 8 : 0);
    for (std::size_t i = 0; i < ids.size(); ++i) array.put<std::uint64_t>(8 * i, ids[i]);
  }
  reply.put<std::uint32_t>(576, stored.card.device_state());
  return Result::ok();
}

Result vmInfo(CardState& state, Request& req) {
  Lock lock(state.mutex);
  if (req.handle() > 0xFF) return Result::fail(EINVAL);
  StoredCard* stored = state.device_of(req.handle());
  if (stored == nullptr) return Result::fail(ENODEV);
  req.put<std::uint8_t>(17, stored->card.vf_bitmap());
  req.set_returned(20);
  return Result::ok();
}

// Without the lock for a device's own table: every guarded query asks for it first.
// An instance handle takes it, as instances may come and go while requests arrive.
Result supportTable(CardState& state, Request& req) {
  StoredCard* stored = nullptr;
  std::optional<SupportTable> fallback;
  if (req.handle() <= 0xFF) {
    stored = state.card_of(req.handle());
  } else {
    Lock lock(state.mutex);
    stored = state.card_of(req.handle());
  }
  if (stored == nullptr) {
    Lock lock(state.mutex);
    fallback = state.default_support;
  }
  const SupportTable& table = stored ? stored->card.support_table() : *fallback;
  if (table.error != 0) return Result::fail(table.error);
  const std::size_t capacity = std::min<std::size_t>(req.get<std::uint32_t>(kAttrId), kSupportEntries);
  Bytes entries = req.payload(kAttrPayload, capacity);
  entries.put_bytes(0, table.entries.data(), std::min(capacity, entries.size()));
  req.put<std::uint32_t>(kAttrId, table.count);
  return Result::ok();
}

Result cardCount(CardState& state, Request& req) {
  Lock lock(state.mutex);
  const std::uint32_t count = state.card_count.value_or(static_cast<std::uint32_t>(state.listed_cards().size()));
  req.put<std::uint8_t>(2, static_cast<std::uint8_t>(std::min<std::uint32_t>(count, 0xFF)));
  return Result::ok();
}

Result t20CardCount(CardState& state, Request& req) {
  Lock lock(state.mutex);
  if (state.t20_result.failed()) return state.t20_result;
  req.put<std::uint32_t>(16, state.t20_card_count.value_or(static_cast<std::uint32_t>(state.listed_cards().size())));
  req.set_returned(std::min<std::uint32_t>(req.offered(), 40));
  return state.t20_result;
}

Result edgeInUse(CardState& state, Request& req) {
  Lock lock(state.mutex);
  keep_recent(req.host(), state.edges, EdgeRequest{req.handle(), req.get<std::uint32_t>(16)});
  return state.edge_result;
}

// The address that the node of a card reports; `number` names the card.
std::array<std::uint32_t, 3> nodeAddress(CardState& state, int number) {
  Lock lock(state.mutex);
  StoredCard* stored = state.device_of(static_cast<std::uint16_t>(number));
  return stored ? stored->card.node_address() : std::array<std::uint32_t, 3>{};
}

void makeNode(Host& host, const std::string& path, const NodeSpec& node_spec, std::uint64_t unique_id) {
  NodeRef node = host.node(path);
  node.mode(node_spec.mode).kind(node_spec.kind).rdev(rdev_for_unique_id(unique_id));
  if (node_spec.open_error != 0) node.deny_open(node_spec.open_error);
}

void makeDeviceNode(Host& host, const std::shared_ptr<CardState>& state, int number, const std::string& path,
                    const NodeSpec& node_spec, std::uint64_t unique_id) {
  makeNode(host, path, node_spec, unique_id);
  host.on_request(
      path, kGetNodePciInfo,
      [state, number](Request& req) {
        const auto [bus, device, func] = nodeAddress(*state, number);
        Bytes reply = req.payload(8, kNodePciReply);
        reply.put<std::uint32_t>(24, bus);
        reply.put<std::uint32_t>(28, (device & 0x1F) << 3 | (func & 0x7));
        return Result::ok();
      },
      Shape::headless());
}

void makeCapNode(Host& host, const std::shared_ptr<CardState>& state, const std::string& path, int number,
                 const NodeSpec& node_spec, std::uint64_t unique_id) {
  makeNode(host, path, node_spec, unique_id);
  host.on_request(
      path, kCapGetPciInfo,
      [state, number](Request& req) {
        const auto [bus, device, func] = nodeAddress(*state, number);
        req.put<std::uint16_t>(2, static_cast<std::uint16_t>((device & 0x1F) << 3 | (func & 0x7)));
        req.put<std::uint16_t>(8, static_cast<std::uint16_t>(bus));
        return Result::ok();
      },
      Shape::headless());
}

std::string deviceNodeOf(const StoredCard& stored) {
  const std::optional<std::string>& name = stored.card.given_node_name();
  return name ? "/dev/" + *name : Cards::device_node(stored.number);
}

// The nodes of a card as it stands: its device node, its own capability node and
// its instances' nodes.
void makeCardNodes(Host& host, const std::shared_ptr<CardState>& state, const StoredCard& stored) {
  const Card& card = stored.card;
  if (card.node().present)
    makeDeviceNode(host, state, stored.number, deviceNodeOf(stored), card.node(), stored.unique_id);
  if (card.has_cap_node())
    makeCapNode(host, state, Cards::cap_node_of(stored.number), stored.number, NodeSpec{}, stored.unique_id);
  for (const Instance& inst : card.instances()) {
    if (!inst.node().present) continue;
    makeCapNode(host, state, Cards::instance_node(stored.number, inst.instance_id()), stored.number, inst.node(),
                instanceUniqueId(inst, stored.number));
  }
}

void removeCardNodes(Host& host, const StoredCard& stored) {
  std::vector<std::string> paths = {deviceNodeOf(stored), Cards::cap_node_of(stored.number)};
  for (const Instance& inst : stored.card.instances())
    paths.push_back(Cards::instance_node(stored.number, inst.instance_id()));
  for (const std::string& path : paths) {
    if (host.has_node(path)) host.remove(path);
  }
}

// A file of the card's directory in the driver's /proc tree, named by its bus address.
std::string procFile(const Card& card, const char* name) {
  return format("/proc/driver/quorvalen/pxus/%04x:%02x:%02x.%x/%s", card.field_u32(44), card.field_u32(48),
                card.field_u32(52), card.field_u32(56), name);
}

}  // namespace

// ---- The model -------------------------------------------------------------------------------------

CardModel::CardModel(Host& host) : Cards(host, std::make_shared<CardState>()) {
  std::shared_ptr<CardState> state = state_;
  host.node(kControlNode).mode(0600);
  auto serve = [&](std::uint32_t number, Result (*answer)(CardState&, Request&), Shape shape) {
    host.on_request(
        kControlNode, number, [state, answer](Request& req) { return answer(*state, req); }, shape);
  };
  serve(kGetCardInfo, cardInfo, Shape::with_head());
  serve(kGetVmInfo, vmInfo, Shape::with_head());
  serve(kGetSupportTable, supportTable, Shape::attribute_frame());
  serve(kSetEdgeInUse, edgeInUse, Shape::with_head());
  serve(kGetT20CardCount, t20CardCount, Shape::with_head());
  serve(kGetCardCount, cardCount, Shape::headless());
  serve(kGetDriverInfo, driverInfo, Shape::headless());
  serve(kGetDeviceInfo, deviceInfo, Shape::headless());
}

CardModel::~CardModel() = default;

const Card* Cards::serving(std::uint16_t handle) const {
  if (handle <= 0xFF) {
    const StoredCard* stored = state_->card_of(handle);
    return stored ? &stored->card : nullptr;
  }
  Lock lock(state_->mutex);
  const StoredCard* stored = state_->card_of(handle);
  return stored ? &stored->card : nullptr;
}

Cards::Cards(Host& host) : Cards(static_cast<Cards&>(host.cards())) {}

Cards& Cards::add(const Card& card) {
  StoredCard stored{card, 0, 0};
  std::size_t index = 0;
  std::optional<std::string> left_file;
  {
    Lock lock(state_->mutex);
    int number = card.given_number().value_or(-1);
    if (number < 0) {
      number = 0;
      while (number < 255 && state_->by_number[static_cast<std::size_t>(number)].load() != nullptr) ++number;
    }
    stored.number = number & 0xFF;
    // The number of a card that left goes to this one, which the driver lists from now
    // on; the card that left keeps none, and its exclusive-mode file goes with it.
    const StoredCard* holder = state_->by_number[static_cast<std::size_t>(stored.number)].load();
    if (holder != nullptr && !state_->listed(*holder)) {
      if (holder->card.exclusive_mode_text()) left_file = procFile(holder->card, "exclusive_mode");
      state_->unplugged[static_cast<std::size_t>(stored.number)].store(false, std::memory_order_release);
    }
    // Distinct addresses and serials unless the card names its own.
    if (!card.address_given())
      stored.card.bdf(static_cast<std::uint32_t>(stored.number + 1) >> 8,
                      static_cast<std::uint32_t>(stored.number + 1) & 0xFF, 0, 0);
    if (!card.serial_given()) stored.card.card_sn(0x5A5A0000u | static_cast<std::uint32_t>(stored.number));
    stored.unique_id =
        card.unique_id_or(std::uint64_t{kDefaultDeviceMajor} << 20 | static_cast<std::uint64_t>(stored.number));
    index = state_->cards.size();
    state_->cards.push_back(stored);
    state_->by_number[static_cast<std::size_t>(stored.number)].store(&state_->cards.back(), std::memory_order_release);
  }

  Host& h = *host_;
  const Card& added = stored.card;
  if (left_file && h.exists(*left_file)) h.remove(*left_file);
  makeCardNodes(h, state_, stored);
  if (added.exclusive_mode_text()) h.file(procFile(added, "exclusive_mode"), *added.exclusive_mode_text());
  if (added.slot_name()) {
    h.file("/sys/bus/pci/slots/" + *added.slot_name() + "/address",
           format("%04x:%02x:%02x\n", added.field_u32(44), added.field_u32(48), added.field_u32(52)));
  }
  for (CardDefaults defaults : cardDefaults()) defaults(h, index);
  for (std::uint16_t handle : handles_of(index)) {
    for (HandleDefaults defaults : handleDefaults()) defaults(h, index, handle);
  }
  return *this;
}

std::optional<std::size_t> Cards::index_of(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  // The card that holds the number now: one that left may have given it to another.
  const StoredCard* holder = state_->by_number[handle & 0xFF].load(std::memory_order_acquire);
  for (std::size_t i = 0; i < state_->cards.size(); ++i) {
    if (&state_->cards[i] == holder) return i;
  }
  return std::nullopt;
}

Cards& Cards::add_instance(std::size_t index, Instance inst) {
  int number = 0;
  bool joined = false;
  Lock change(state_->changes);
  {
    Lock lock(state_->mutex);
    StoredCard& stored = state_->cards.at(index);
    number = stored.number;
    std::vector<Instance>& instances = stored.card.instances();
    auto known = std::find_if(instances.begin(), instances.end(),
                              [&inst](const Instance& i) { return i.instance_id() == inst.instance_id(); });
    if (known == instances.end()) {
      instances.push_back(inst);
      joined = true;
    } else {
      if (inst.given_uuid()) known->uuid(*inst.given_uuid());
      if (inst.given_memory_kib()) known->memory_kib(*inst.given_memory_kib());
      if (inst.kind() != InstanceKind::card) known->books(inst.kind(), inst.booked_kib());
    }
  }
  // The node is made once the lock is free: the host's nodes come after it.
  if (!joined) return *this;
  if (inst.node().present)
    makeCapNode(*host_, state_, instance_node(number, inst.instance_id()), number, inst.node(),
                instanceUniqueId(inst, number));
  for (HandleDefaults defaults : handleDefaults()) defaults(*host_, index, instanceHandle(number, inst.instance_id()));
  return *this;
}

namespace {
// Whether `inst` fits beside the card's other instances: the memory booked by both ways,
// `inst`'s included, stays within `room_kib`. An sPXU instance is judged beside every
// instance of either way, as its way shares the memory out by what each instance
// books (a quota64 above its quota's share books more than the quotas say); a PI
// instance only beside an sPXU instance, as its way judges its own by their slices.
// Sums that would wrap do not fit.
bool fitsBeside(const Card& card, const Instance& inst, std::uint64_t room_kib) {
  if (inst.kind() == InstanceKind::card) return true;
  bool judged = inst.kind() == InstanceKind::spxu;
  bool over = inst.booked_kib() > room_kib;
  std::uint64_t left = over ? 0 : room_kib - inst.booked_kib();
  for (const Instance& other : card.instances()) {
    if (other.instance_id() == inst.instance_id() || other.kind() == InstanceKind::card) continue;
    judged = judged || other.kind() != inst.kind();
    over = over || other.booked_kib() > left;
    left = over ? 0 : left - other.booked_kib();
  }
  return !judged || !over;
}
}  // namespace

std::optional<int> Cards::add_free_instance(std::size_t index, int first, int last,
                                            const std::function<Instance(int id, const Card& card)>& make,
                                            std::optional<std::uint64_t> room_kib) {
  int number = 0;
  std::optional<Instance> made;
  Lock change(state_->changes);
  {
    Lock lock(state_->mutex);
    StoredCard& stored = state_->cards.at(index);
    number = stored.number;
    for (int id = first; id <= last && !made; ++id) {
      if (CardState::instance_of(stored, id) != nullptr) continue;
      Instance candidate = make(id, stored.card);
      if (room_kib && !fitsBeside(stored.card, candidate, *room_kib)) return std::nullopt;
      made = candidate;
      stored.card.instance(*made);
    }
  }
  if (!made) return std::nullopt;
  if (made->node().present)
    makeCapNode(*host_, state_, instance_node(number, made->instance_id()), number, made->node(),
                instanceUniqueId(*made, number));
  for (HandleDefaults defaults : handleDefaults()) defaults(*host_, index, instanceHandle(number, made->instance_id()));
  return made->instance_id();
}

bool Cards::rebook(std::size_t index, const Instance& inst, std::uint64_t room_kib) {
  Lock lock(state_->mutex);
  StoredCard& stored = state_->cards.at(index);
  auto known = std::find_if(stored.card.instances().begin(), stored.card.instances().end(),
                            [&inst](const Instance& i) { return i.instance_id() == inst.instance_id(); });
  if (known == stored.card.instances().end()) return true;
  if (!fitsBeside(stored.card, inst, room_kib)) return false;
  if (inst.given_uuid()) known->uuid(*inst.given_uuid());
  if (inst.given_memory_kib()) known->memory_kib(*inst.given_memory_kib());
  known->books(inst.kind(), inst.booked_kib());
  return true;
}

bool Cards::holds(std::size_t index, InstanceKind kind) const {
  Lock lock(state_->mutex);
  const std::vector<Instance>& instances = state_->cards.at(index).card.instances();
  return std::any_of(instances.begin(), instances.end(), [kind](const Instance& i) { return i.kind() == kind; });
}

Cards& Cards::remove_instance(std::size_t index, int instance_id) {
  int number = 0;
  std::size_t left = 0;
  Lock change(state_->changes);
  {
    Lock lock(state_->mutex);
    StoredCard& stored = state_->cards.at(index);
    number = stored.number;
    left = std::erase_if(stored.card.instances(),
                         [instance_id](const Instance& i) { return i.instance_id() == instance_id; });
  }
  const std::string node = instance_node(number, instance_id);
  if (host_->has_node(node)) host_->remove(node);
  if (left == 0) return *this;
  std::vector<std::function<void(std::uint16_t)>> forgets;
  {
    Lock lock(state_->forgets_mutex);
    forgets = state_->forgets;
  }
  for (const auto& forget : forgets) forget(instanceHandle(number, instance_id));
  return *this;
}

Cards& Cards::unplug(std::size_t index) { return set_plugged(index, false); }
Cards& Cards::plug(std::size_t index) { return set_plugged(index, true); }

// The card's nodes go or come back with it, once for each change.
Cards& Cards::set_plugged(std::size_t index, bool plugged) {
  Lock change(state_->changes);
  std::optional<StoredCard> changed;
  {
    Lock lock(state_->mutex);
    StoredCard& stored = state_->cards.at(index);
    // A card whose number went to another is out for good.
    if (!state_->holds_number(stored)) return *this;
    if (state_->unplugged[static_cast<std::size_t>(stored.number)].exchange(!plugged) == plugged) changed = stored;
  }
  if (!changed) return *this;
  if (plugged) {
    makeCardNodes(*host_, state_, *changed);
  } else {
    removeCardNodes(*host_, *changed);
  }
  return *this;
}

bool Cards::plugged(std::size_t index) const {
  Lock lock(state_->mutex);
  return state_->listed(state_->cards.at(index));
}

Cards& Cards::on_leave(std::function<void(std::uint16_t handle)> forget) {
  Lock lock(state_->forgets_mutex);
  state_->forgets.push_back(std::move(forget));
  return *this;
}

std::optional<std::uint64_t> Cards::instance_memory_kib(std::uint16_t handle) const {
  if (handle <= 0xFF) return std::nullopt;
  Lock lock(state_->mutex);
  const StoredCard* stored = state_->device_of(handle);
  const Instance* inst = stored != nullptr ? CardState::instance_of(*stored, handle >> 8) : nullptr;
  return inst != nullptr ? inst->given_memory_kib() : std::nullopt;
}

std::vector<int> Cards::instance_ids(std::size_t index) const {
  Lock lock(state_->mutex);
  std::vector<int> ids;
  for (const Instance& inst : state_->cards.at(index).card.instances()) ids.push_back(inst.instance_id());
  return ids;
}

Cards& Cards::virtual_functions(std::size_t index, const std::set<int>& instance_ids) {
  Lock lock(state_->mutex);
  for (Instance& inst : state_->cards.at(index).card.instances()) {
    inst.virtual_function(instance_ids.contains(inst.instance_id()));
  }
  return *this;
}

std::optional<std::uint8_t> Cards::vfs_of(std::uint16_t handle) const {
  Lock lock(state_->mutex);
  const StoredCard* stored = state_->card_of(handle);
  if (stored == nullptr) return std::nullopt;
  return stored->card.vf_bitmap();
}

void register_card_defaults(CardDefaults defaults) {
  if (!defaults) return;
  // The demo cards would miss these: sim/demo.cpp must link after every layer.
  if (demo_host() != nullptr) report("qvsim: card defaults registered after the demo host was built");
  cardDefaults().push_back(defaults);
}

void register_handle_defaults(HandleDefaults defaults) {
  if (!defaults) return;
  if (demo_host() != nullptr) report("qvsim: handle defaults registered after the demo host was built");
  handleDefaults().push_back(defaults);
}

std::size_t Cards::size() const {
  Lock lock(state_->mutex);
  return state_->cards.size();
}

Card& Cards::card(std::size_t index) {
  Lock lock(state_->mutex);
  return state_->cards.at(index).card;
}

int Cards::number_of(std::size_t index) const {
  Lock lock(state_->mutex);
  return state_->cards.at(index).number;
}

std::vector<std::uint16_t> Cards::handles_of(std::size_t index) const {
  Lock lock(state_->mutex);
  const StoredCard& stored = state_->cards.at(index);
  std::vector<std::uint16_t> handles{static_cast<std::uint16_t>(stored.number)};
  for (const Instance& inst : stored.card.instances())
    handles.push_back(instanceHandle(stored.number, inst.instance_id()));
  return handles;
}

std::string Cards::device_node(int number) { return format("/dev/quorvalen_dev%d", number); }
std::string Cards::cap_node_of(int number) { return format("/dev/quorvalen-caps/cap_pxu%d", number); }
std::string Cards::instance_node(int number, int instance_id) {
  return format("/dev/quorvalen-caps/cap_pxu%d_pi%d", number, instance_id);
}

std::string Cards::proc_file(std::size_t index, const char* name) const {
  Lock lock(state_->mutex);
  return procFile(state_->cards.at(index).card, name);
}

std::string Cards::exclusive_mode_file(std::size_t index) const { return proc_file(index, "exclusive_mode"); }

template <class Member, class Value>
Cards& Cards::set(Member CardState::*member, Value value) {
  Lock lock(state_->mutex);
  (*state_).*member = std::move(value);
  return *this;
}

Cards& Cards::driver_version(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  return set(&CardState::driver_version, std::array<std::uint32_t, 3>{major, minor, build});
}
Cards& Cards::reported_count(std::int32_t n) { return set(&CardState::reported_count, n); }
Cards& Cards::sub_id_layout(SubIdLayout layout) { return set(&CardState::layout, layout); }
Cards& Cards::card_count(std::uint32_t n) { return set(&CardState::card_count, n); }
Cards& Cards::t20_card_count(std::uint32_t n) { return set(&CardState::t20_card_count, n); }
Cards& Cards::t20_card_count_result(Result result) { return set(&CardState::t20_result, result); }
Cards& Cards::default_support(SupportTable table) { return set(&CardState::default_support, table); }
Cards& Cards::inside_container(bool docker) {
  host_->file("/proc/self/cgroup", docker ? kDockerCgroup : kKubepodsCgroup);
  return *this;
}
Cards& Cards::outside_container() {
  host_->file("/proc/self/cgroup", kPlainCgroup);
  return *this;
}
Cards& Cards::cgroup_unreadable() {
  host_->remove("/proc/self/cgroup");
  return *this;
}
std::vector<EdgeRequest> Cards::edge_requests() const {
  Lock lock(state_->mutex);
  return state_->edges;
}
Cards& Cards::edge_in_use_result(Result result) { return set(&CardState::edge_result, result); }

// ---- Host entry points and the demo host ----------------------------------------------------------

CardModel& Host::cards() { return layer<CardModel>(); }

Host& Host::add_card(const Card& card) {
  cards().add(card);
  return *this;
}

std::uint32_t demo_card_type(DemoKind kind) {
  switch (kind) {
    case DemoKind::pxu_b30: return 20;
    case DemoKind::pxu_d30: return 26;
    case DemoKind::pxu_h20: return 23;
    case DemoKind::pxu_d20: return 30;
  }
  return 20;
}

std::uint64_t card_memory_kib(std::uint32_t card_type) {
  constexpr std::uint64_t kGiB = 1 << 20;
  switch (card_type) {
    case 26: return 32 * kGiB;  // PXU-D30
    case 23: return 24 * kGiB;  // PXU-H20
    case 30: return 8 * kGiB;   // PXU-D20
    default: return 16 * kGiB;  // PXU-B30 (20) and any other
  }
}

namespace {

// The cards of the scenario: a PXU-B30, a PXU-D30, a PXU-H20 and a PXU-D20, in turn;
// the partition layers make their instances as the driver would (sim/model_partition.cpp,
// sim/model_spxu.cpp). Each card's raw UUID ends in its serial number.
void populateDemoCards(Host& host) {
  Cards cards(host);
  for (const DemoCard& demo : demo_scenario().cards) {
    const std::string slot = std::to_string(demo.handle + 1);
    Card card = Card::type(demo_card_type(demo.kind));
    switch (demo.kind) {
      // The cores of each kind agree with the lists of the utilisation layer.
      // Six QSFP-DD cages, one module to each link port; the last cage is empty.
      case DemoKind::pxu_b30:
        card.model_name("PXU-B30").part_number("QV-B30-0100").qsfpdd_status(0x1F).ipu_cluster(4).ipu_core(2);
        break;
      case DemoKind::pxu_d30: card.model_name("PXU-D30").part_number("QV-D30-0200").ipu_cluster(2).ipu_core(3); break;
      case DemoKind::pxu_h20: card.model_name("PXU-H20").part_number("QV-H20-0300").ipu_cluster(4).ipu_core(3); break;
      case DemoKind::pxu_d20: card.model_name("PXU-D20").part_number("QV-D20-0400").ipu_cluster(2).ipu_core(2); break;
    }
    card.serial(demo.serial).bdf(demo.domain, demo.bus, 0, 0).slot_id(demo.handle + 1u).slot(slot);
    std::string uuid("\x5a\x11\x0b\x30\x00\x01\x40\x00\x80\x00\x00\x00\x00\x00\x00\x00", 16);
    constexpr char kKindBytes[] = {0x0b, 0x0d, 0x12, 0x14};
    uuid[2] = kKindBytes[static_cast<int>(demo.kind)];
    uuid[5] = static_cast<char>(demo.handle + 1);
    for (int i = 0; i < 4; ++i) uuid[15 - i] = static_cast<char>(demo.serial >> (8 * i));
    card.uuid(uuid);
    cards.add(card);
  }
}

const DemoRegistration kDemoCards(populateDemoCards, DemoStage::cards);

}  // namespace

}  // namespace qvsim
