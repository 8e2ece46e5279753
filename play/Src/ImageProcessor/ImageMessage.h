// The one sink of the picture code's bracketed messages (standard output by default).
#pragma once

#include <functional>
#include <string>

namespace klplay {

using ImageMessageSink = std::function<void(const std::string&)>;

// Replaces the sink; an empty function restores standard output. Returns the old one.
ImageMessageSink SetImageMessageSink(ImageMessageSink sink);
// printf-style message to the sink, passed on unchanged (line ends as given).
void ImageMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace klplay
