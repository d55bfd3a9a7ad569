// The generic attribute requests of the simulated driver, routed by attribute id so
// that each part of the model serves its own attributes.
//
// QUOR_GET_ATTRIBUTE, QUOR_SET_ATTRIBUTE and QUOR_RESTORE_ATTRIBUTE carry a 32-byte frame: head, attribute
// id, the valid flag the driver sets when it served the attribute, and the address
// of the payload. An attribute that no part serves is answered with the valid flag
// left 0 and result 0, as a driver answers an attribute it does not know.
//
//   host.layer<qvsim::AttributeModel>().on_get(9, [](qvsim::Request& req) {
//     req.attribute_payload(4).put<std::uint32_t>(0, 42);
//     req.set_valid();
//     return qvsim::Result::ok();
//   });
#pragma once

#include <cstdint>
#include <memory>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kNameAttribute = 8;
inline constexpr std::size_t kNameFamily = 8;  // payload offset of the family word
inline constexpr std::uint32_t kGetAttribute = request_number(Dir::write, 32, 'Z', 61);
inline constexpr std::uint32_t kSetAttribute = request_number(Dir::write, 32, 'Z', 62);
inline constexpr std::uint32_t kRestoreAttribute = request_number(Dir::write, 32, 'Z', 79);
static_assert(kGetAttribute == 0x40205A3D && kSetAttribute == 0x40205A3E && kRestoreAttribute == 0x40205A4F);

struct AttributeRoutes;

class AttributeModel : public Layer {
 public:
  explicit AttributeModel(Host& host);
  ~AttributeModel() override;

  // The handler of one attribute id; a later one replaces an earlier one.
  AttributeModel& on_get(std::uint32_t attribute, Handler handler);
  AttributeModel& on_set(std::uint32_t attribute, Handler handler);
  AttributeModel& on_restore(std::uint32_t attribute, Handler handler);
  // The instance-name attribute (8) serves several kinds of instance: a get goes to
  // the handler of the family word of its payload (offset 8); a family without one
  // goes to the attribute's own get handler.
  AttributeModel& on_name(std::uint32_t family, Handler handler);

 private:
  std::shared_ptr<AttributeRoutes> routes_;
};

}  // namespace qvsim
