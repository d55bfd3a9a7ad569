// Exports of XID errors, the supported event types and the driver's event error
// injection: dispatch rows. The event handles have their own steps (events.cpp).
#include "qvdev/dispatch.h"

using namespace qvdev::dispatch::words;

QVDEV_DISPATCH(qvdevGetXidError, none)
QVDEV_DISPATCH(qvdevGetXidStatus, none)
QVDEV_DISPATCH(qvdevClearXidError, none)
QVDEV_DISPATCH(qvdevSetXidStatus, none)
QVDEV_DISPATCH(qvdevGetXidErrorV2, handle_first)
QVDEV_DISPATCH(qvdevInjectXidError, no_pointer_check | no_version_check)

// Initialisation, the pointer, then the object the map holds for the handle.
QVDEV_DISPATCH(qvdevGetSupportedEventTypes, no_handle_check | no_version_check)
QVDEV_DISPATCH(qvdevInjectEventError, no_pointer_check | no_version_check)
