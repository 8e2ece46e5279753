// What the frame queue asks of its file source: the seek notice and the file size.
#pragma once

#include <cstdint>

namespace klplay {

class IFileSeek {
public:
    virtual int OnSeekDone() = 0;
    // 1 and the size when it is above 0, else 0.
    virtual int GetFileSize(uint64_t* size) = 0;

protected:
    ~IFileSeek() = default;
};

} // namespace klplay
