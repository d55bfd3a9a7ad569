/* A downstream program built only from an installed qvdev: it starts the library,
 * prints the version it reports and each device's serial number, and fails on any
 * failed call. */
#include <qvdev.h>
#include <stdio.h>

static int failed(const char *what, int result) {
  if (result == QVDEV_SUCCESS) return 0;
  fprintf(stderr, "%s: %s\n", what, qvdevGetErrorString(result));
  return 1;
}

int main(void) {
  qvdevLibVersion_t lib = {.version = 1};
  if (failed("qvdevGetLibVersion", qvdevGetLibVersion(&lib))) return 1;
  printf("version %u.%u.%u\n", lib.major, lib.minor, lib.patch);

  if (failed("qvdevInit", qvdevInit(0))) return 1;
  int status = 0;
  qvdevDeviceCount_t count = {.version = 1};
  status |= failed("qvdevGetDeviceCount", qvdevGetDeviceCount(&count));
  printf("devices %u\n", count.deviceCount);
  for (unsigned index = 0; status == 0 && index < count.deviceCount; ++index) {
    int handle = -1;
    qvdevCardSN_t sn = {.version = 1};
    status |= failed("qvdevGetDeviceHandleByIndex", qvdevGetDeviceHandleByIndex((int)index, &handle));
    status |= status ? 0 : failed("qvdevGetCardSN", qvdevGetCardSN(&sn, handle));
    if (status == 0) printf("device %d serial %#llx\n", handle, (unsigned long long)sn.serialNumber);
  }
  status |= failed("qvdevRelease", qvdevRelease());
  return status;
}
