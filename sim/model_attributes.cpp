// Routing of the simulated driver's generic attribute requests by attribute id.
#include "model_attributes.h"

#include <map>
#include <mutex>
#include <utility>

namespace qvsim {

// Routes an attribute request to the handler registered for its id. Gets, sets and restores each
// have a table, and the AttributeModel constructor registers one host callback per table, all
// passing through route(). The on_ methods fill the same tables under the mutex, so handlers can
// be added or replaced between and during requests. Model and callbacks share this object by
// shared_ptr, so it lasts as long as either holds it.
struct AttributeRoutes {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<const Handler>> get;
  std::map<std::uint32_t, std::shared_ptr<const Handler>> set;
  std::map<std::uint32_t, std::shared_ptr<const Handler>> restore;
  std::map<std::uint32_t, std::shared_ptr<const Handler>> names;  // by family

  static Result route(AttributeRoutes& routes, std::map<std::uint32_t, std::shared_ptr<const Handler>>& table,
                      Request& req) {
    // A counted copy, because another thread may replace the table entry once the lock is
    // released; the old handler then lives until this call ends.
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard lock(routes.mutex);
      auto found = table.find(req.attribute());
      if (found != table.end()) handler = found->second;
      // Comparing table addresses limits the family lookup to gets. The payload is read only when
      // some family is registered. A family match overrides the handler found above, and a family
      // without one leaves it in place.
      if (&table == &routes.get && req.attribute() == kNameAttribute && !routes.names.empty()) {
        auto named = routes.names.find(req.attribute_payload(kAttrFrameSize).get<std::uint32_t>(kNameFamily));
        if (named != routes.names.end()) handler = named->second;
      }
    }
    if (!handler) {
      req.set_valid(false);
      req.set_returned(kAttrFrameSize);
      return Result::ok();
    }
    // Called without the lock: a handler may use the host or other parts of the model.
    return (*handler)(req);
  }
};

AttributeModel::AttributeModel(Host& host) : routes_(std::make_shared<AttributeRoutes>()) {
  host.cards();  // the control node comes first
  // The callbacks capture this pointer and not the model, so they do not depend on the model
  // object's lifetime.
  std::shared_ptr<AttributeRoutes> routes = routes_;
  host.on_request(
      kControlNode, kGetAttribute, [routes](Request& req) { return AttributeRoutes::route(*routes, routes->get, req); },
      Shape::attribute_frame());
  host.on_request(
      kControlNode, kSetAttribute, [routes](Request& req) { return AttributeRoutes::route(*routes, routes->set, req); },
      Shape::attribute_frame());
  host.on_request(
      kControlNode, kRestoreAttribute,
      [routes](Request& req) { return AttributeRoutes::route(*routes, routes->restore, req); },
      Shape::attribute_frame());
}

AttributeModel::~AttributeModel() = default;

AttributeModel& AttributeModel::on_get(std::uint32_t attribute, Handler handler) {
  std::lock_guard lock(routes_->mutex);
  // Puts a new object in the entry instead of assigning over the old Handler, which a running
  // request may still be calling.
  routes_->get[attribute] = std::make_shared<const Handler>(std::move(handler));
  return *this;
}

AttributeModel& AttributeModel::on_set(std::uint32_t attribute, Handler handler) {
  std::lock_guard lock(routes_->mutex);
  routes_->set[attribute] = std::make_shared<const Handler>(std::move(handler));
  return *this;
}

AttributeModel& AttributeModel::on_restore(std::uint32_t attribute, Handler handler) {
  std::lock_guard lock(routes_->mutex);
  routes_->restore[attribute] = std::make_shared<const Handler>(std::move(handler));
  return *this;
}

AttributeModel& AttributeModel::on_name(std::uint32_t family, Handler handler) {
  std::lock_guard lock(routes_->mutex);
  routes_->names[family] = std::make_shared<const Handler>(std::move(handler));
  return *this;
}

}  // namespace qvsim
