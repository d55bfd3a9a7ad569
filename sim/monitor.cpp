// The card monitor service behind "/dev/qvmon_dev": records the text commands it
// receives and answers them with the replies, error marks and failures a test set.
#include <algorithm>

#include "host_state.h"

namespace qvsim {

namespace {

constexpr std::size_t kPidSize = 8;
constexpr std::size_t kCommandField = 1024;
constexpr std::size_t kFixedPart = kPidSize + kCommandField;
constexpr std::size_t kShortReply = 1024;
constexpr std::size_t kLongReply = std::size_t(1) << 20;

// The reply area follows from the command number in the text, found as the library
// finds it; a text with neither form carries no reply area the model may write.
std::size_t reply_area(std::string_view text) {
  if (text.find("qvdev 1") != std::string_view::npos) return kShortReply;
  for (const char* n : {"qvdev 2", "qvdev 3", "qvdev 4", "qvdev 5"})
    if (text.find(n) != std::string_view::npos) return kLongReply;
  return 0;
}

// The rule of a kind whose prefix is the longest that the text begins with.
const MonitorRule* find_prefix(const std::vector<MonitorRule>& rules, MonitorRule::Kind kind, std::string_view text) {
  const MonitorRule* best = nullptr;
  for (const MonitorRule& r : rules)
    if (r.kind == kind && text.starts_with(r.match) && (!best || r.match.size() > best->match.size())) best = &r;
  return best;
}

// The reply to a text: an exact match first, then the longest prefix.
const MonitorRule* find_reply(const std::vector<MonitorRule>& rules, std::string_view text) {
  for (const MonitorRule& r : rules)
    if (r.kind == MonitorRule::reply_exact && r.match == text) return &r;
  return find_prefix(rules, MonitorRule::reply_prefix, text);
}

Result serve(const std::shared_ptr<State>& state, Request& req) {
  MonitorCommand command;
  command.pid = req.get<std::int64_t>(0);
  command.text = req.record().text(kPidSize, kCommandField);
  command.request = req.number();

  std::optional<Result> failure;
  bool mark = false;
  std::optional<std::string> reply;
  {
    std::lock_guard lock(model_mutex());
    if (state->logging.load(std::memory_order_relaxed)) state->monitor_commands.push_back(command);
    if (const MonitorRule* r = find_prefix(state->monitor_rules, MonitorRule::failure, command.text))
      failure = r->result;
    mark = find_prefix(state->monitor_rules, MonitorRule::error_mark, command.text) != nullptr;
    if (const MonitorRule* r = find_reply(state->monitor_rules, command.text)) reply = r->text;
  }
  if (mark) req.record().put_text(kPidSize, kCommandField, "error: -1");
  if (failure) return *failure;
  if (reply) {
    Bytes area = req.extension(kFixedPart, reply_area(command.text));
    area.put_text(0, area.size(), *reply);
  }
  return Result::ok();
}

}  // namespace

Monitor& Host::monitor() {
  if (!monitor_) {
    monitor_.reset(new Monitor(state_));
    std::weak_ptr<State> weak = state_;
    Handler handler = [weak](Request& req) {
      auto state = weak.lock();
      return state ? serve(state, req) : Result::fail(ENODEV);
    };
    // The record has no head; the handler reads the pid and the command field and
    // derives the reply area from the text.
    node(kMonitorNode)
        .mode(0660)
        .on_request(kQvmonRegisterDevice, handler, Shape::headless(kFixedPart))
        .on_request(kQvmonReleaseDevice, handler, Shape::headless(kFixedPart))
        .on_request(kQvmonExecCommand, handler, Shape::headless(kFixedPart));
  }
  return *monitor_;
}

namespace {
Monitor& add_rule(Monitor& m, const std::shared_ptr<State>& state, MonitorRule rule) {
  std::lock_guard lock(model_mutex());
  auto& rules = state->monitor_rules;
  // A later rule for the same match replaces the earlier one.
  std::erase_if(rules, [&](const MonitorRule& r) { return r.kind == rule.kind && r.match == rule.match; });
  rules.push_back(std::move(rule));
  return m;
}
}  // namespace

Monitor& Monitor::reply(std::string command, std::string text) {
  return add_rule(*this, state_, {MonitorRule::reply_exact, std::move(command), std::move(text), {}});
}

Monitor& Monitor::reply_prefix(std::string prefix, std::string text) {
  return add_rule(*this, state_, {MonitorRule::reply_prefix, std::move(prefix), std::move(text), {}});
}

Monitor& Monitor::mark_error(std::string prefix) {
  return add_rule(*this, state_, {MonitorRule::error_mark, std::move(prefix), "", {}});
}

Monitor& Monitor::fail(std::string prefix, Result result) {
  return add_rule(*this, state_, {MonitorRule::failure, std::move(prefix), "", result});
}

Monitor& Monitor::reset() {
  std::lock_guard lock(model_mutex());
  state_->monitor_rules.clear();
  return *this;
}

std::vector<MonitorCommand> Monitor::commands() const {
  std::lock_guard lock(model_mutex());
  return state_->monitor_commands;
}

void Monitor::clear_commands() {
  std::lock_guard lock(model_mutex());
  state_->monitor_commands.clear();
}

}  // namespace qvsim
