// Exports of a device's firmware and driver versions.
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetVersionInfo, none)
