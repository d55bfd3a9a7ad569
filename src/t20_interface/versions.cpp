// A device's firmware and driver versions, answered from the card data of construction.
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

int T20CardInfo::qvdevGetVersionInfo(qvdevVersionInfo_t *info, int dev) {
  QVLOG(10, "qvdevGetVersionInfo") << "get version information V1 starting\n     version=" << info->version
                                   << "\n    device ID=" << dev;
  info->mcuMajor = mcu_major_ver;
  info->mcuMinor = mcu_minor_ver;
  info->mcuBuild = mcu_build_ver;
  info->driverMajor = driver_major_ver;
  info->driverMinor = driver_minor_ver;
  info->driverBuild = driver_build_ver;
  QVLOG(10, "qvdevGetVersionInfo") << "get version information V1  ending";
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
