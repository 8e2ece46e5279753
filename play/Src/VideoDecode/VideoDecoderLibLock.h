// The lock the codec binders of the video decoders share for their one-time set-up.
#pragma once

#include <mutex>

namespace klplay {

std::mutex& VideoDecoderLibLock();

} // namespace klplay
