// A device's firmware and driver versions, answered from the card data of construction.
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

int T20CardInfo::qvdevGetVersionInfo(qvdevVersionInfo_t *info, int dev) {
  Operation op(__func__, static_cast<int>(info->version), dev,
               {.start = "get version information V1", .end = "get version information V1  ending"});
  op.startLine();
  info->mcuMajor = mcu_major_ver;
  info->mcuMinor = mcu_minor_ver;
  info->mcuBuild = mcu_build_ver;
  info->driverMajor = driver_major_ver;
  info->driverMinor = driver_minor_ver;
  info->driverBuild = driver_build_ver;
  return op.finish();
}

}  // namespace qvdev
