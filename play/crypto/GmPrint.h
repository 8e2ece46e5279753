// The key-server client's diagnostic lines: one sink, the standard output by default.
#pragma once

#include <string>

namespace klplay {

typedef void (*GmPrintSink)(const char* line);

void GmPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Installs a sink (null: the standard output); returns the previous one.
GmPrintSink SetGmPrintSink(GmPrintSink sink);

} // namespace klplay
