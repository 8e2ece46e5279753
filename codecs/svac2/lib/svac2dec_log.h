// Messages of the SVAC 2.0 decoder: every line goes through one sink (standard output
// unless a test installs its own).
#pragma once

#include <cstdint>

using svac2dec_sink_fn = void (*)(const char* line);

// Prints one formatted message, already carrying its "KL_SVAC2DEC:" prefix.
void svac2dec_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A failed internal check: "KL_SVAC2DEC:<expr> failed at <file>:<line>.".
void svac2dec_check_failed(const char* expr, const char* file, int line);

// Replaces the sink (null restores standard output); returns the previous one.
svac2dec_sink_fn svac2dec_set_sink(svac2dec_sink_fn sink);
