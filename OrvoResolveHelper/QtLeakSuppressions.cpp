#include "OrvoResolveHelper/QtLeakSuppressions.h"

// Read by LeakSanitizer when the tests are built with it; unused otherwise.
extern "C" const char* __lsan_default_suppressions() { return qtLeakSuppressions; }
