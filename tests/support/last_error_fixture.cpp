// The last-error helpers of the library test fixture, apart from it, so that tests
// of the shared library never take them.
#include "common/last_error.h"
#include "dispatch_fixture.h"

namespace test_support {

uint32_t lastError() { return *qvdev::lastErrorCell(); }
void plantLastError() { qvdev::storeLastError(kPlanted); }

}  // namespace test_support
