/* The public header as a program written from it alone includes it: twice (its guard
 * holds), and with a batch of field values built from its names. tests/header.cmake
 * compiles this file under each C and C++ standard the header claims, pedantic and
 * with every warning an error, so that its layout pins and declarations hold in each. */
#include <qvdev.h>
#include <qvdev.h>

int header_compile_temperatures(int dev, qvdevFieldValue_t *values, int count);

int header_compile_temperatures(int dev, qvdevFieldValue_t *values, int count) {
  int i;
  for (i = 0; i < count; ++i) {
    values[i].fieldId = QVDEV_FI_TEMPERATURE_GROUP;
    values[i].index = (uint32_t)i;
  }
  if (qvdevDeviceGetFieldValues(dev, count, values) != QVDEV_SUCCESS) return 0;
  return values[0].ret == QVDEV_SUCCESS && values[0].valueType == QVDEV_FIELD_TYPE_READING32 ? values[0].value.i32
                                                                                           : 0;
}
