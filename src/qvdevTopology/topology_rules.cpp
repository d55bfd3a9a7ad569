// The handle check and the edge-device gate of the versioned topology operations.
#include "qvdevTopology/topology_rules.h"

#include <cstring>

#include "common/last_error.h"
#include "common/state.h"
#include "qvdev.h"
#include "t20_interface/card_fixed_info.h"

namespace qvdev {
namespace {

constexpr char kSomModel[] = "PXU-B10-SOM";
constexpr size_t kModelNameField = 32;

bool isSom(const char *model) {
  // The length must equal 11 exactly, so a longer name that merely starts with PXU-B10-SOM is no
  // match, and strnlen reads at most 32 bytes of a name that has no terminator.
  return model != nullptr && strnlen(model, kModelNameField) == sizeof kSomModel - 1 &&
         std::memcmp(model, kSomModel, sizeof kSomModel - 1) == 0;
}

}  // namespace

int edgeDeviceGate(int dev) {
  if (!instanceHandleKnown(dev)) return QVDEV_ERROR_INVALID_DEVICE_ID;
  // Tested before the card-name query, so this model is refused whatever that query would return.
  if (isSom(qvdevGetCardNameStringByDevId(dev))) return storedFailure(QVDEV_ERROR_NOT_SUPPORTED);
  qvdevCardName_t type{};
  type.version = 5;
  if (int code = qvdevGetCardName(&type, dev); code != QVDEV_SUCCESS) return code;
  if (cardCapabilities(type.cardName).edge) return storedFailure(QVDEV_ERROR_NOT_SUPPORTED);
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
