// Exports of XID errors, the supported event types and the driver's event error
// injection: dispatch rows. The event handles have their own steps (events.cpp).
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetXidError, 102, qvdevGetXidError, (qvdevXidError_t *, int), none)
QVDEV_DISPATCH(qvdevGetXidStatus, 103, qvdevGetXidStatus, (qvdevXidStatus_t *, int), none)
QVDEV_DISPATCH(qvdevClearXidError, 104, qvdevClearXidError, (qvdevClearXidError_t *, int), none)
QVDEV_DISPATCH(qvdevSetXidStatus, 105, qvdevSetXidStatus, (qvdevSetXidStatus_t *, int), none)
QVDEV_DISPATCH(qvdevGetXidErrorV2, 157, qvdevGetXidErrorV2, (qvdevXidErrorV2_t *, int), handle_first)
QVDEV_DISPATCH(qvdevInjectXidError, 158, qvdevInjectXidError, (int, int), no_pointer_check | no_version_check)

// Initialisation, the pointer, then the object the map holds for the handle.
QVDEV_DISPATCH(qvdevGetSupportedEventTypes, 169, qvdevGetSupportedEventTypes, (uint64_t *, int),
               no_handle_check | no_version_check)
QVDEV_DISPATCH(qvdevInjectEventError, 172, qvdevInjectEventError, (uint64_t, int),
               no_pointer_check | no_version_check)
