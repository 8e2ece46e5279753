// A stream parser that owners push bytes into and that hands on frame records.
#pragma once

#include "StreamAnalyzer/ISFParserCallback.h"

#include <cstdint>

namespace klplay {

class ISFFrameSift {
public:
    virtual ~ISFFrameSift() = default;
    virtual int Open(intptr_t user, ISFParserCallback* callback) = 0;
    virtual int InputData(int unused, const uint8_t* buffer, int length) = 0;
    virtual int Close() = 0;
    virtual int Flush() = 0;
    virtual int GetRemainLen() = 0;
    virtual int ClearBuffer() = 0;
};

} // namespace klplay
