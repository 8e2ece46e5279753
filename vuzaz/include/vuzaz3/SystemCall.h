// Runs a command line as a child process (split into words; never through a shell) and
// waits for it. 0 when it ran, -1 when it could not start or is too long, 1 for null.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Vuzaz {

INFRACORE_EXPORT int systemCall(char const* command);

} // namespace Vuzaz
} // namespace Tarvo
