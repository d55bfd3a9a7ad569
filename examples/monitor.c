/* A first look at the library: the name tables. */
#include <stdio.h>

#include "qvdev.h"

int main(void) {
  for (int code = 0; code <= QVDEV_ERROR_DUPLICATE; ++code) printf("%2d %s\n", code, qvdevGetErrorString(code));
  return 0;
}
