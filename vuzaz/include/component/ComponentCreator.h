// Named creators: plain creator functions registered by component name, or found in a
// library named after the component ("lib<name>.so" in the foundation library's own
// folder, entry "create<name>Object").
#pragma once

#include "infracore_export.h"
#include "component/IUnknown.h"
#include "component/ServerInfo.h"

namespace Tarvo {
namespace Component {

// A creator takes a server description (possibly null) and returns a new object or null.
typedef IUnknown* (*ComponentCreatorProc)(const ServerInfo* server);

// Enters the creator under the name; an existing creator is replaced (with a warning).
INFRACORE_EXPORT bool registerComponent(const char* name, ComponentCreatorProc creator);
// A new object of the named component, not recorded; null when there is no creator or it
// made nothing.
INFRACORE_EXPORT IUnknown* createComponentObject(const char* name, const ServerInfo* server);
// The one object of that name and server, with a reference added for the caller; made on
// first use.
INFRACORE_EXPORT IUnknown* getComponentInstance(const char* name, const ServerInfo* server);

} // namespace Component
} // namespace Tarvo
