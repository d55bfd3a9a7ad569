// Random runs of rediscoveries against what card_init promises. A run draws a host of
// two to six cards of every kind (two edge cards of different types, or an edge card
// beside one in exclusive mode, more often than chance would) and a first discovery by
// either rule, then eight to twenty rediscoveries, each with its own draw of the rule,
// busy cards and instances, a failed request, a VM-info failure, a node that no longer
// opens, a new instance, a new card, a card that leaves from anywhere in the driver's
// numbering (the others keep their numbers), one that comes back into its number, and a
// number that the driver gives to a new card after its card left. After each, the map as the exports show it is
// judged against the host and the map seen before; after the run, rediscoveries with no
// fault must publish every card and instance. A failing run prints its seed and draws.
//
//   QVDEV_RANDOM_RUNS=N  runs N seeds (spread over the shards) instead of the suite's;
//   QVDEV_RANDOM_SEED=S  replays seed S alone, in the first shard.
// A run's draws depend on its seed alone, never on what the library answers, so a seed
// replays the same run on any code (built with the same standard library).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "card_model.h"
#include "discovery_cards.h"
#include "model_setters.h"
#include "qvdev.h"
#include "qvsim.h"

namespace discovery_test {
namespace {

constexpr uint32_t kEdgeTypes[] = {17, 25, 29, 32};
constexpr uint32_t kPlainType = 26;
constexpr uint64_t kSerialBase = 0x5A5A1000;
// Seeds of the suite: kBaseSeed, kBaseSeed + 1, ... spread over the shards.
constexpr uint32_t kBaseSeed = 0x52D10000;
constexpr int kShards = 8;
constexpr int kSuiteRuns = 80;
constexpr int kMinRounds = 8;
constexpr int kMaxRounds = 20;
// Cards in the host at once, and cards a run adds in all (those whose number a new card
// took count too).
constexpr size_t kMaxPlugged = 6;
constexpr size_t kMaxCards = 9;
// The VM-info bitmap has room for instances 1 to 8.
constexpr int kMaxInstanceId = 8;
// An instance handle of no instance ever: an export given it rediscovers once.
constexpr int kUnknownInstance = 0x7F00;

// What the test knows of a card it added (index: the order of add).
struct KnownCard {
  uint64_t serial = 0;
  uint32_t type = kPlainType;
  bool edge = false;
  bool cap_node = false;
  bool exclusive = false;         // in exclusive mode, its node does not open
  bool number_taken = false;      // it left, and a new card took its number
  std::map<int, bool> instances;  // instance id -> a virtual function
};

// What a drawn card must be, where the host's shape asks for it.
struct CardShape {
  std::optional<uint32_t> edge_type;
  bool cap_node = false;
  bool exclusive = false;
};

// A device map as the exports show it.
struct Seen {
  int result = QVDEV_SUCCESS;
  // The card (index of add) that each device handle answers for; -1 for none.
  std::vector<int> cards;
  // Each instance handle with the card its serial names (-1 for none).
  std::map<int, int> instances;
  bool operator==(const Seen &other) const { return cards == other.cards && instances == other.instances; }
};

template <typename Engine>
bool chance(Engine &rng, double p) {
  return std::bernoulli_distribution(p)(rng);
}
template <typename Engine>
int pick(Engine &rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

std::string hex(int value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// The nodes of a container parameter text ("--device A  --device B ..."), in order.
std::vector<std::string> containerNodes(const std::string &param) {
  std::vector<std::string> nodes;
  std::istringstream words(param);
  std::string word;
  while (words >> word) {
    if (word != "--device") nodes.push_back(word);
  }
  return nodes;
}

class RandomRun {
 public:
  explicit RandomRun(uint32_t seed) : rng_(seed) {}

  // The run's problems, empty when the promise held throughout.
  std::vector<std::string> run();
  const std::string &log() const { return log_; }

 private:
  enum class Rule { unique_id, bus_address };

  void buildHost();
  qvsim::Card drawCard(size_t index, const CardShape &shape = {}, std::optional<int> number = std::nullopt);
  void drawHostChange(std::ostringstream &text);
  bool firstStart();
  void drawRound(int round);
  int rediscover(bool by_card_init);
  bool finalRound(const char *name, Rule rule, bool with_instances);

  Seen observe();
  void judgeMap(const Seen &seen, const char *when);
  void judgeRediscovery(const Seen &seen, bool result_known);
  void judgeHoldsTheHost(const Seen &seen, bool with_instances);
  bool reachesOnly(int handle, uint16_t driver_handle);
  void judgeContainerNodes(int handle, int card, const std::function<void(const std::string &)> &fail);

  void note(const std::string &text) { log_ += text; }
  void problem(const std::string &text) { problems_.push_back(text); }
  std::string mapText(const Seen &seen) const;
  std::vector<size_t> pluggedCards() const;
  // The cards that left and may come back: no new card took their numbers.
  std::vector<size_t> outCards() const;
  uint16_t number(int card) const { return static_cast<uint16_t>(cards_.number_of(static_cast<size_t>(card))); }
  void forceRule(Rule rule);
  bool stillThere(int card) const { return cards_.plugged(static_cast<size_t>(card)); }
  int nodesOf(size_t card) const { return 1 + known_[card].cap_node + static_cast<int>(known_[card].instances.size()); }

  std::mt19937 rng_;
  qvsim::Host host_;
  qvsim::Cards cards_{host_};
  std::vector<KnownCard> known_;
  std::string log_;
  std::vector<std::string> problems_;
  // The map as last seen; a refused rediscovery must leave it as it is.
  Seen previous_;
  // The nodes of the cards that left since the map was last published.
  int gone_nodes_ = 0;
  // Whether the rediscovery being judged is one of the last, with nothing failing.
  bool faultless_ = false;
  bool started_ = false;
  double edge_share_ = 0;
  double exclusive_share_ = 0;
};

qvsim::Card RandomRun::drawCard(size_t index, const CardShape &shape, std::optional<int> number) {
  KnownCard known;
  known.serial = kSerialBase + index;
  known.edge = shape.edge_type || (!shape.exclusive && chance(rng_, edge_share_));
  known.type = shape.edge_type.value_or(known.edge ? kEdgeTypes[pick(rng_, 0, 3)] : kPlainType);
  known.cap_node = known.edge && (shape.cap_node || chance(rng_, 0.2));
  known.exclusive = !known.edge && (shape.exclusive || chance(rng_, exclusive_share_));
  qvsim::Card card = qvsim::Card::type(known.type).serial(known.serial);
  std::ostringstream text;
  text << " " << index;
  if (number) {
    // A new card under the number of one that left: the same address or its own.
    card.number(*number);
    text << "@" << *number;
    if (chance(rng_, 0.5)) {
      card.bdf(0, static_cast<uint32_t>(0x80 + index), 0, 0);
      text << "(new address)";
    }
  }
  if (known.cap_node) card.cap_node();
  if (known.exclusive) card.node_unopenable().exclusive_mode("1\n");
  if (chance(rng_, 0.45)) {
    // Virtual functions and sPXU instances side by side, more often all of one way.
    const double vf_share = std::array{0.0, 0.5, 1.0}[static_cast<size_t>(pick(rng_, 0, 2))];
    for (int id = 1, count = pick(rng_, 1, 3); id <= count; ++id) {
      const bool virtual_function = chance(rng_, vf_share);
      card.instance(qvsim::Instance::id(id).virtual_function(virtual_function));
      known.instances[id] = virtual_function;
    }
  }
  text << (known.edge ? " edge" : known.exclusive ? " exclusive-unopenable" : " plain") << known.type;
  if (known.cap_node) text << "+cap";
  for (const auto &[id, vf] : known.instances) text << (vf ? " vf" : " spxu") << id;
  text << ";";
  note(text.str());
  known_.push_back(known);
  return card;
}

void RandomRun::buildHost() {
  // Each run has its own mix of edge cards and cards in exclusive mode, both far more
  // common than on real hosts, where handles have moved: a run with no edge card meets
  // what a run full of them hides behind their first fault. A third of the hosts have
  // two edge cards of different types, one with a capability node of its own, and a
  // third an edge card beside a card in exclusive mode, each placed anywhere.
  edge_share_ = std::array{0.0, 0.35, 0.7}[static_cast<size_t>(pick(rng_, 0, 2))];
  exclusive_share_ = std::array{0.15, 0.4}[static_cast<size_t>(pick(rng_, 0, 1))];
  const auto count = static_cast<size_t>(pick(rng_, 2, static_cast<int>(kMaxPlugged)));
  std::vector<CardShape> shapes(count);
  const int shape = pick(rng_, 0, 2);
  if (shape > 0) {
    std::vector<size_t> places(count);
    for (size_t i = 0; i < count; ++i) places[i] = i;
    std::shuffle(places.begin(), places.end(), rng_);
    const auto first = static_cast<size_t>(pick(rng_, 0, 3));
    shapes[places[0]].edge_type = kEdgeTypes[first];
    if (shape == 1) {
      shapes[places[1]].edge_type = kEdgeTypes[(first + static_cast<size_t>(pick(rng_, 1, 3))) % 4];
      shapes[places[static_cast<size_t>(pick(rng_, 0, 1))]].cap_node = true;
    } else {
      shapes[places[1]].exclusive = true;
    }
  }
  note("host:");
  for (size_t index = 0; index < count; ++index) cards_.add(drawCard(index, shapes[index]));
  note("\n");
  host_.monitor();
}

void RandomRun::forceRule(Rule rule) {
  if (rule == Rule::bus_address) {
    host_.fault(qvsim::kControlNode, qvsim::kGetDriverInfo, qvsim::Fault::error(EIO).next());
  }
}

std::vector<size_t> RandomRun::outCards() const {
  std::vector<size_t> out;
  for (size_t card = 0; card < known_.size(); ++card) {
    if (!known_[card].number_taken && !stillThere(static_cast<int>(card))) out.push_back(card);
  }
  return out;
}

std::vector<size_t> RandomRun::pluggedCards() const {
  std::vector<size_t> plugged;
  for (size_t card = 0; card < known_.size(); ++card) {
    if (stillThere(static_cast<int>(card))) plugged.push_back(card);
  }
  return plugged;
}

bool RandomRun::firstStart() {
  const Rule rule = chance(rng_, 0.5) ? Rule::bus_address : Rule::unique_id;
  // The card that does not answer at the first start, -1 for none.
  int busy = -1;
  if (chance(rng_, 0.3)) busy = pick(rng_, 0, static_cast<int>(known_.size()) - 1);
  note(std::string("first: ") + (rule == Rule::bus_address ? "bus-address rule" : "unique-id rule"));
  if (busy >= 0) note(", card " + std::to_string(busy) + " busy");
  forceRule(rule);
  if (busy >= 0) {
    host_.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(number(busy)).always());
  }
  int result = qvdevInit(0);
  host_.clear_faults();
  if (result != QVDEV_SUCCESS && busy >= 0) {
    // Whether a first start may fail beside a card that does not answer is left open
    // here: the run goes on from a start without it, and its log says so.
    note(" -> qvdevInit " + std::to_string(result) + ", again without the busy card");
    forceRule(rule);
    result = qvdevInit(0);
    host_.clear_faults();
    busy = -1;
  }
  if (result != QVDEV_SUCCESS) {
    problem("the first qvdevInit gives " + std::to_string(result));
    return false;
  }
  started_ = true;
  const Seen seen = observe();
  note(" -> " + mapText(seen) + "\n");
  judgeMap(seen, "after the first discovery");
  // The first discovery leaves out only the cards that do not answer.
  for (size_t card = 0; card < known_.size(); ++card) {
    const bool found = std::count(seen.cards.begin(), seen.cards.end(), static_cast<int>(card)) > 0;
    if (!found && busy != static_cast<int>(card)) problem("the first discovery left out card " + std::to_string(card));
  }
  previous_ = seen;
  return true;
}

int RandomRun::rediscover(bool by_card_init) {
  const size_t before = host_.log_count(qvsim::kGetDriverInfo);
  int result = QVDEV_SUCCESS;
  if (by_card_init) {
    result = card_init();
  } else {
    qvdevComputeMode_t mode{.version = 6, .mode = 0};
    if (qvdevGetComputeMode(&mode, kUnknownInstance) != QVDEV_ERROR_INVALID_DEVICE_ID) {
      problem("an instance handle of no instance does not answer QVDEV_ERROR_INVALID_DEVICE_ID");
    }
  }
  const size_t discoveries = host_.log_count(qvsim::kGetDriverInfo) - before;
  if (discoveries != 1) problem(std::to_string(discoveries) + " discoveries instead of one");
  return result;
}

// A card that leaves from anywhere in the driver's numbering, the others keeping
// their numbers; one that comes back into its number; a new card, under a number of
// its own or under that of a card that left, which then never comes back.
void RandomRun::drawHostChange(std::ostringstream &text) {
  const std::vector<size_t> plugged = pluggedCards();
  const std::vector<size_t> out = outCards();
  auto any = [&](const std::vector<size_t> &cards) {
    return cards[static_cast<size_t>(pick(rng_, 0, static_cast<int>(cards.size()) - 1))];
  };
  const bool room = plugged.size() < kMaxPlugged && known_.size() < kMaxCards;
  if (room && chance(rng_, 0.1)) {
    std::optional<int> number;
    if (!out.empty() && chance(rng_, 0.5)) {
      const size_t left = any(out);
      number = this->number(static_cast<int>(left));
      known_[left].number_taken = true;
      text << "; a new card takes the number of card " << left;
    } else {
      text << "; new card";
    }
    note(text.str());
    text.str("");
    cards_.add(drawCard(known_.size(), {}, number));
  } else if (chance(rng_, 0.15)) {
    if (!out.empty() && (plugged.size() < 2 || chance(rng_, 0.5))) {
      const size_t card = any(out);
      cards_.plug(card);
      text << "; card " << card << " comes back";
    } else if (plugged.size() > 1) {
      const size_t card = any(plugged);
      cards_.unplug(card);
      gone_nodes_ += nodesOf(card);
      text << "; card " << card << " leaves";
    }
  }
}

void RandomRun::drawRound(int round) {
  std::ostringstream text;
  text << "round " << round << ":";
  const Rule rule = chance(rng_, 0.5) ? Rule::bus_address : Rule::unique_id;
  const bool by_card_init = chance(rng_, 0.8);
  text << (rule == Rule::bus_address ? " bus-address rule" : " unique-id rule")
       << (by_card_init ? " by card_init" : " by an unknown instance handle");
  std::vector<size_t> plugged = pluggedCards();

  // Changes of the host, which last.
  if (chance(rng_, 0.2)) {
    const size_t card = plugged[static_cast<size_t>(pick(rng_, 0, static_cast<int>(plugged.size()) - 1))];
    int id = 1;
    while (known_[card].instances.contains(id)) ++id;
    if (id <= kMaxInstanceId) {
      const bool vf = chance(rng_, 0.7);
      cards_.add_instance(card, qvsim::Instance::id(id).virtual_function(vf));
      known_[card].instances[id] = vf;
      text << "; new instance " << (vf ? "vf" : "spxu") << id << " on card " << card;
    }
  }
  drawHostChange(text);
  plugged = pluggedCards();

  // Faults of this rediscovery alone.
  forceRule(rule);
  for (size_t card : plugged) {
    const uint16_t own = number(static_cast<int>(card));
    if (chance(rng_, 0.15)) {
      host_.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(own).always());
      text << "; card " << card << " busy";
    }
    for (const auto &[id, vf] : known_[card].instances) {
      if (!chance(rng_, 0.08)) continue;
      const auto instance = static_cast<uint16_t>(id << 8 | own);
      host_.fault(qvsim::kControlNode, qvsim::kGetCardInfo, qvsim::Fault::error(EBUSY).handle(instance).always());
      text << "; instance " << hex(instance) << " busy";
    }
  }
  // Faults gather on one card more often than chance would have it, an edge card or
  // one in exclusive mode most often: the one whose requests fail is often the one
  // whose node refuses the open.
  std::vector<double> weights;
  for (size_t card : plugged) weights.push_back(known_[card].edge || known_[card].exclusive ? 3 : 1);
  const size_t troubled = plugged[std::discrete_distribution<size_t>(weights.begin(), weights.end())(rng_)];
  auto faultyCard = [&] {
    if (chance(rng_, 0.7)) return troubled;
    return plugged[static_cast<size_t>(pick(rng_, 0, static_cast<int>(plugged.size()) - 1))];
  };
  if (chance(rng_, 0.7)) {
    // One request fails at a point of the walk: the nth of its kind, or the nth card-info
    // request of one card.
    const int kind = pick(rng_, 0, 6);
    qvsim::Fault fault = qvsim::Fault::error(kind < 5 ? EBUSY : kind == 5 ? ENODEV : EIO);
    uint32_t number = qvsim::kGetCardInfo;
    uint32_t nth = 0;
    if (kind < 2) {
      nth = static_cast<uint32_t>(pick(rng_, 1, 24));
      text << "; card-info request " << nth << " fails";
    } else if (kind < 5) {
      const size_t card = faultyCard();
      nth = static_cast<uint32_t>(pick(rng_, 1, 12));
      fault.handle(this->number(static_cast<int>(card)));
      text << "; card-info request " << nth << " of card " << card << " fails";
    } else if (kind == 5) {
      number = qvsim::kGetDeviceInfo;
      nth = static_cast<uint32_t>(pick(rng_, 1, 10));
      text << "; device-info request " << nth << " fails";
    } else {
      number = qvsim::kGetVmInfo;
      nth = static_cast<uint32_t>(pick(rng_, 1, 6));
      text << "; VM-info request " << nth << " fails";
    }
    host_.fault(qvsim::kControlNode, number, fault.nth(nth));
  }
  if (chance(rng_, 0.35)) {
    const size_t card = faultyCard();
    host_.fault(qvsim::kControlNode, qvsim::kGetVmInfo,
                qvsim::Fault::error(EIO).handle(number(static_cast<int>(card))).always());
    text << "; VM-info of card " << card << " fails";
  }
  if (chance(rng_, 0.35)) {
    const size_t card = faultyCard();
    const KnownCard &known = known_[card];
    std::string node = qvsim::Cards::device_node(number(static_cast<int>(card)));
    if (!known.instances.empty() && chance(rng_, 0.3)) {
      auto instance = known.instances.begin();
      std::advance(instance, pick(rng_, 0, static_cast<int>(known.instances.size()) - 1));
      node = qvsim::Cards::instance_node(number(static_cast<int>(card)), instance->first);
    }
    host_.fault_open(node, EACCES, qvsim::Occurrence::always());
    text << "; " << node << " does not open";
  }
  note(text.str());

  const int result = rediscover(by_card_init);
  host_.clear_faults();
  host_.clear_log();
  Seen seen = observe();
  seen.result = result;
  note(" -> " + (by_card_init ? std::to_string(result) + " " : std::string()) + mapText(seen) + "\n");
  judgeMap(seen, "after the rediscovery");
  judgeRediscovery(seen, by_card_init);
}

bool RandomRun::finalRound(const char *name, Rule rule, bool with_instances) {
  note(std::string(name) + ":");
  forceRule(rule);
  const int result = rediscover(true);
  host_.clear_faults();
  host_.clear_log();
  Seen seen = observe();
  seen.result = result;
  note(" -> " + std::to_string(result) + " " + mapText(seen) + "\n");
  if (result != QVDEV_SUCCESS) {
    problem(std::string(name) + " gives " + std::to_string(result) + ", not a published map");
    return false;
  }
  judgeMap(seen, name);
  faultless_ = true;
  judgeRediscovery(seen, true);
  judgeHoldsTheHost(seen, with_instances);
  return problems_.empty();
}

std::vector<std::string> RandomRun::run() {
  buildHost();
  if (firstStart() && problems_.empty()) {
    for (int round = 1, rounds = pick(rng_, kMinRounds, kMaxRounds); round <= rounds && problems_.empty(); ++round) {
      drawRound(round);
    }
    // Nothing fails any more: every card and instance of the host is found, by either
    // rule (the bus-address rule lists only the instances that are virtual functions).
    if (problems_.empty() && finalRound("no fault", Rule::unique_id, true) &&
        finalRound("no fault but the driver info", Rule::bus_address, false)) {
      finalRound("no fault again", Rule::unique_id, true);
    }
  }
  if (started_) qvdevRelease();
  return problems_;
}

Seen RandomRun::observe() {
  const size_t before = host_.log_count(qvsim::kGetDriverInfo);
  Seen seen;
  std::map<uint64_t, int> card_of_serial;
  for (size_t card = 0; card < known_.size(); ++card) card_of_serial[known_[card].serial] = static_cast<int>(card);
  auto cardOf = [&](int handle) {
    auto found = card_of_serial.find(serialOf(handle));
    return found == card_of_serial.end() ? -1 : found->second;
  };
  qvdevDeviceCount_t count{};
  count.version = 1;
  if (qvdevGetDeviceCount(&count) != QVDEV_SUCCESS) problem("no device count");
  for (int dev = 0; dev < static_cast<int>(count.deviceCount); ++dev) {
    seen.cards.push_back(cardOf(dev));
    std::vector<int> handles;
    if (qvdevInternalGetInstanceHandle(&handles, dev) != QVDEV_SUCCESS) problem("no instances of handle " + hex(dev));
    for (int handle : handles) seen.instances[handle] = cardOf(handle);
  }
  if (host_.log_count(qvsim::kGetDriverInfo) != before) problem("looking at the map rediscovered");
  return seen;
}

std::string RandomRun::mapText(const Seen &seen) const {
  std::ostringstream text;
  text << "[";
  for (size_t dev = 0; dev < seen.cards.size(); ++dev) text << (dev ? " " : "") << seen.cards[dev];
  text << "]";
  for (const auto &[handle, card] : seen.instances) text << " " << hex(handle) << ":" << card;
  return text.str();
}

// What holds of any map: each handle answers a card of the host, the look-up by serial
// names the card's first handle, a set through it reaches that card alone, and each
// instance stands under its own card, on a node of its own card.
void RandomRun::judgeMap(const Seen &seen, const char *when) {
  auto fail = [&](const std::string &text) { problem(std::string(when) + ": " + text); };
  std::map<int, int> entries;
  for (int dev = 0; dev < static_cast<int>(seen.cards.size()); ++dev) {
    const int card = seen.cards[dev];
    if (card < 0) {
      fail("handle " + std::to_string(dev) + " answers the serial of no card");
      continue;
    }
    ++entries[card];
  }
  for (size_t card = 0; card < known_.size(); ++card) {
    auto first = std::find(seen.cards.begin(), seen.cards.end(), static_cast<int>(card));
    const int expected = first == seen.cards.end() ? -1 : static_cast<int>(first - seen.cards.begin());
    int handle = -1;
    const int found = qvdevGetDeviceHandleBySerial(serialText(known_[card].serial).c_str(), &handle);
    if (found != (expected < 0 ? QVDEV_ERROR_NOT_FOUND : QVDEV_SUCCESS) || (expected >= 0 && handle != expected)) {
      fail("the look-up of card " + std::to_string(card) + "'s serial gives " + std::to_string(found) + ", handle " +
           std::to_string(handle) + ", not " + std::to_string(expected));
    }
  }
  for (int dev = 0; dev < static_cast<int>(seen.cards.size()); ++dev) {
    const int card = seen.cards[dev];
    if (card < 0 || !stillThere(card)) continue;
    if (!reachesOnly(dev, number(card)))
      fail("a set through handle " + std::to_string(dev) + " misses card " + std::to_string(card));
    uint32_t node = 0;
    if (!known_[static_cast<size_t>(card)].edge && qvdevGetNodeIdByCardId(&node, dev) == QVDEV_SUCCESS &&
        node != number(card)) {
      fail("handle " + std::to_string(dev) + " of card " + std::to_string(card) + " is on the node of device " +
           std::to_string(node));
    }
  }
  for (const auto &[handle, card] : seen.instances) {
    const int dev = handle & 0xFF;
    const int id = handle >> 8;
    if (dev >= static_cast<int>(seen.cards.size()) || card != seen.cards[static_cast<size_t>(dev)] || card < 0) {
      fail("instance handle " + hex(handle) + " answers card " + std::to_string(card) + ", not its device's");
      continue;
    }
    const KnownCard &known = known_[static_cast<size_t>(card)];
    if (!known.instances.contains(id)) {
      fail("instance handle " + hex(handle) + " names no instance of card " + std::to_string(card));
      continue;
    }
    const auto own = static_cast<uint16_t>(id << 8 | number(card));
    if (stillThere(card) && !reachesOnly(handle, own)) {
      fail("a set through instance handle " + hex(handle) + " misses " + hex(own));
    }
    // An edge card that took several nodes has its instances under each of its entries,
    // and those on another card's node are given that node.
    uint32_t node = 0;
    const bool elsewhere =
        qvdevGetNodeIdByCardId(&node, dev) == QVDEV_SUCCESS && node != static_cast<uint32_t>(number(card));
    if (!(known.edge && (entries[card] > 1 || elsewhere))) judgeContainerNodes(handle, card, fail);
  }
}

// The container parameters of an instance handle give the control node, its card's
// messaging node, then its card's device node and its own node: no node of another
// card or instance.
void RandomRun::judgeContainerNodes(int handle, int card, const std::function<void(const std::string &)> &fail) {
  qvdevDockerParam_t param{};
  param.version = 1;
  if (qvdevGetDockerParam(&param, handle) != QVDEV_SUCCESS) return;
  const int own = number(card);
  const std::set<std::string> owned = {"/dev/quorvalen_ctl", "/dev/quorvalen_ipcm" + std::to_string(own),
                                       qvsim::Cards::device_node(own), qvsim::Cards::cap_node_of(own),
                                       qvsim::Cards::instance_node(own, handle >> 8)};
  for (const std::string &node : containerNodes(param.param)) {
    if (!owned.contains(node))
      fail("instance handle " + hex(handle) + " of card " + std::to_string(card) + " is on " + node);
  }
}

// What a rediscovery promises against the map seen before it: a refused one changes
// nothing; a published one keeps every handle of a card still there, in the same
// order and as often as before (a card that came or went renumbering those after it,
// and taking with it the entries an edge card had on its nodes), leaves out the cards
// that left (once nothing fails: until then the driver may not have accounted for
// them, and they may keep their entries), and adds each card that came once (an edge card with a capability node
// of its own on each of its two nodes at most).
void RandomRun::judgeRediscovery(const Seen &seen, bool result_known) {
  const Seen &before = previous_;
  const bool published = result_known ? seen.result == QVDEV_SUCCESS : !(seen == before);
  if (result_known && seen.result != QVDEV_SUCCESS && seen.result != QVDEV_ERROR_UNKNOWN &&
      seen.result != QVDEV_ERROR_NO_DEVICES) {
    problem("card_init gives " + std::to_string(seen.result));
  }
  if (!published) {
    if (!(seen == before)) problem("a rediscovery that failed changed the map from " + mapText(before));
    return;
  }
  std::set<int> in_before(before.cards.begin(), before.cards.end());
  std::vector<int> kept_before;
  std::map<int, int> entries_before;
  for (int card : before.cards) {
    if (card < 0 || !stillThere(card)) continue;
    kept_before.push_back(card);
    ++entries_before[card];
  }
  std::map<int, int> before_count;
  for (int card : before.cards) ++before_count[card];
  std::vector<int> kept;
  std::map<int, int> entries;
  std::map<int, int> came;
  std::map<int, int> stale;
  for (size_t dev = 0; dev < seen.cards.size(); ++dev) {
    const int card = seen.cards[dev];
    if (card < 0) continue;
    if (!stillThere(card)) {
      // While a request fails the driver may not have accounted for every device, and
      // a card that left may keep the entries it had; once nothing fails it is gone.
      if (!faultless_ && in_before.contains(card) && ++stale[card] <= before_count[card]) continue;
      problem("handle " + std::to_string(dev) + " is card " + std::to_string(card) + ", which left the host");
    } else if (in_before.contains(card)) {
      kept.push_back(card);
      ++entries[card];
    } else {
      ++came[card];
    }
  }
  int changed_nodes = gone_nodes_;
  for (size_t card : pluggedCards()) {
    if (!in_before.contains(static_cast<int>(card))) changed_nodes += nodesOf(card);
  }
  const std::string change = ": " + mapText(before) + " became " + mapText(seen);
  bool moved = false;
  for (const auto &[card, count] : entries_before) {
    const int now = entries[card];
    // An edge card may lose its entries on the nodes of cards that came or went.
    const bool lost_to_changes = now >= 1 && now < count && count - now <= changed_nodes;
    if (now == count || lost_to_changes) continue;
    moved = true;
    problem(now == 0 ? "card " + std::to_string(card) + " is still there but left out" + change
                     : "card " + std::to_string(card) + " is on " + std::to_string(now) + " handles, was on " +
                           std::to_string(count) + change);
  }
  // In the same order: the entries kept are the ones before, less those lost to the
  // cards that left.
  auto next = kept.begin();
  for (int card : kept_before) {
    if (next != kept.end() && *next == card) ++next;
  }
  if (!moved && next != kept.end()) problem("the cards still there changed their order" + change);
  for (const auto &[card, count] : came) {
    const KnownCard &known = known_[static_cast<size_t>(card)];
    if (count > (known.edge && known.cap_node ? 2 : 1)) {
      problem("card " + std::to_string(card) + " came with " + std::to_string(count) + " handles" + change);
    }
  }
  // A card that came renumbers only the cards after it in the driver's numbering.
  std::optional<int> latest_came;
  for (int card : seen.cards) {
    if (card < 0 || !stillThere(card)) continue;
    if (!in_before.contains(card)) {
      if (!latest_came || number(card) > number(*latest_came)) latest_came = card;
    } else if (latest_came && number(card) < number(*latest_came)) {
      problem("card " + std::to_string(*latest_came) + " came before card " + std::to_string(card) + change);
      break;
    }
  }
  previous_ = seen;
  gone_nodes_ = 0;
}

// Every card of the host is in the map, and every instance under an entry of its card
// (with_instances), once nothing fails.
void RandomRun::judgeHoldsTheHost(const Seen &seen, bool with_instances) {
  for (size_t card : pluggedCards()) {
    std::vector<int> devs;
    for (size_t dev = 0; dev < seen.cards.size(); ++dev) {
      if (seen.cards[dev] == static_cast<int>(card)) devs.push_back(static_cast<int>(dev));
    }
    if (devs.empty()) {
      problem("card " + std::to_string(card) + " is not in the map");
      continue;
    }
    if (!with_instances) continue;
    for (const auto &[id, vf] : known_[card].instances) {
      const bool found = std::any_of(devs.begin(), devs.end(),
                                     [&, id = id](int dev) { return seen.instances.contains(id << 8 | dev); });
      if (!found) problem("instance " + std::to_string(id) + " of card " + std::to_string(card) + " is not in the map");
    }
  }
}

// Whether a set through a handle reaches the driver handle of its card or instance,
// and no other device or instance.
bool RandomRun::reachesOnly(int handle, uint16_t driver_handle) {
  qvsim::SetterModel &setters = host_.layer<qvsim::SetterModel>();
  std::vector<uint16_t> every;
  for (size_t card : pluggedCards()) {
    for (uint16_t other : cards_.handles_of(card)) every.push_back(other);
  }
  for (uint16_t other : every) setters.compute_mode(other, 0);
  qvdevComputeMode_t mode{.version = 6, .mode = 3};
  if (qvdevSetComputeMode(&mode, handle) != QVDEV_SUCCESS) return false;
  for (uint16_t other : every) {
    if ((setters.compute_mode_of(other) == 3) != (other == driver_handle)) return false;
  }
  return true;
}

std::optional<uint32_t> environmentNumber(const char *name) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

class RandomRediscoveries : public testing::TestWithParam<int> {};

// The promise of card_init holds over every drawn run of this shard's seeds.
TEST_P(RandomRediscoveries, KeepThePromiseOfCardInit) {
  std::vector<uint32_t> seeds;
  if (const std::optional<uint32_t> replay = environmentNumber("QVDEV_RANDOM_SEED")) {
    if (GetParam() != 0) GTEST_SKIP() << "the replayed seed runs in shard 0";
    seeds.push_back(*replay);
  } else {
    const uint32_t runs = environmentNumber("QVDEV_RANDOM_RUNS").value_or(kSuiteRuns);
    for (uint32_t run = static_cast<uint32_t>(GetParam()); run < runs; run += kShards) seeds.push_back(kBaseSeed + run);
  }
  size_t failed = 0;
  std::ostringstream summary;
  for (uint32_t seed : seeds) {
    RandomRun run(seed);
    const std::vector<std::string> problems = run.run();
    if (problems.empty()) continue;
    summary << "\n  QVDEV_RANDOM_SEED=" << seed << ": " << problems.front();
    // The first few failing runs in full; the others by their seed and first problem.
    if (++failed > 3) continue;
    std::ostringstream text;
    text << "seed " << seed << " (replay with QVDEV_RANDOM_SEED=" << seed << "):\n" << run.log();
    for (const std::string &line : problems) text << "  " << line << "\n";
    ADD_FAILURE() << text.str();
  }
  if (failed > 0) ADD_FAILURE() << failed << " of " << seeds.size() << " runs failed:" << summary.str();
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomRediscoveries, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int> &info) { return "Shard" + std::to_string(info.param); });

}  // namespace
}  // namespace discovery_test
