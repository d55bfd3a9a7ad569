/* What a monitoring tool does first: start the library, list the devices with their
 * names, serial numbers, PCI addresses, versions and UUIDs, and release it. */
#include <stdio.h>

#include "qvdev.h"

static int report(const char *what, int result) {
  if (result != QVDEV_SUCCESS) printf("    %s: %s\n", what, qvdevGetErrorString(result));
  return result == QVDEV_SUCCESS;
}

static void describe(int handle) {
  qvdevCardName_t name = {.version = 6};
  qvdevCardSN_t sn = {.version = 6};
  qvdevPCIeInfo_t pcie = {.version = 6};
  qvdevVersionInfo_t versions = {.version = 6};
  qvdevUUID_t uuid = {.version = 6};

  if (report("card name", qvdevGetCardName(&name, handle)))
    printf("    model:    %s (type %u)\n", qvdevGetCardNameString((int)name.cardName), name.cardName);
  if (report("serial numbers", qvdevGetCardSN(&sn, handle)))
    printf("    serial:   %#llx / %#llx\n", (unsigned long long)sn.serialNumber,
           (unsigned long long)sn.secondSerialNumber);
  if (report("PCIe identity", qvdevGetPCIeInfo(&pcie, handle)))
    printf("    PCI:      %04x:%02x:%02x.%x  vendor %04x device %04x  slot %s\n", pcie.pciDomain, pcie.pciBus,
           pcie.pciDevice, pcie.pciFunction, pcie.vendorId, pcie.deviceId, pcie.physicalSlot);
  if (report("versions", qvdevGetVersionInfo(&versions, handle)))
    printf("    firmware: %u.%u.%u  driver %u.%u.%u\n", versions.mcuMajor, versions.mcuMinor, versions.mcuBuild,
           versions.driverMajor, versions.driverMinor, versions.driverBuild);
  if (report("UUID", qvdevGetUUID(&uuid, handle))) printf("    UUID:     %s\n", uuid.uuidString);
}

int main(void) {
  int result = qvdevInit(0);
  if (result != QVDEV_SUCCESS) {
    fprintf(stderr, "qvdevInit: %s\n", qvdevGetErrorString(result));
    return 1;
  }

  qvdevLibVersion_t lib = {.version = 6};
  if (qvdevGetLibVersion(&lib) == QVDEV_SUCCESS) printf("qvdev %u.%u.%u\n", lib.major, lib.minor, lib.patch);

  qvdevDeviceCount_t count = {.version = 6};
  result = qvdevGetDeviceCount(&count);
  if (result != QVDEV_SUCCESS && result != QVDEV_ERROR_LOW_DRIVER_VERSION) {
    fprintf(stderr, "qvdevGetDeviceCount: %s\n", qvdevGetErrorString(result));
    qvdevRelease();
    return 1;
  }
  printf("%u device(s)\n", count.deviceCount);

  for (unsigned index = 0; index < count.deviceCount; ++index) {
    int handle = -1;
    if (qvdevGetDeviceHandleByIndex((int)index, &handle) != QVDEV_SUCCESS) continue;
    printf("device %d\n", handle);
    describe(handle);
  }

  result = qvdevRelease();
  if (result != QVDEV_SUCCESS) fprintf(stderr, "qvdevRelease: %s\n", qvdevGetErrorString(result));
  return result == QVDEV_SUCCESS ? 0 : 1;
}
