// The file factory: which file analyzer class serves a stream type.
#pragma once

#include "FileAnalzyer/IFileAnalzyer.h"

namespace Tarvo {
namespace FrameSift {

// A new file analyzer for the stream type, or null when the type has none (or memory fails).
IFileAnalzyer* CreateFileAnalyzerOf(int streamType);
// Whether the table has a class for the type.
bool HasFileAnalyzer(int streamType);

} // namespace FrameSift
} // namespace Tarvo
