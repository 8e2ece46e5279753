// Test hook: the folder in which named creators are looked for (empty: this library's own).
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Component {
namespace Detail {

INFRACORE_EXPORT void setCreatorFolderForTest(const char* folder);

} // namespace Detail
} // namespace Component
} // namespace Tarvo
