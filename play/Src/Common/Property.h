// Settings by key: integer, double, byte-block and callback values. The key's
// component bit names the owner (0x100 graph, 0x200 source, 0x400 video decoding,
// 0x800 video rendering, 0x2000 callback manager, 0x4000 audio render, 0x8000 recorder);
// an implementer answers 1 for its own keys and 0 for every other.
#pragma once

#include <cstdint>

namespace klplay {

class Property {
public:
    virtual int SetInt32(int /*key*/, int32_t /*value*/) { return 0; }
    virtual int Reserved1(int /*key*/, intptr_t /*a*/, intptr_t /*b*/) { return 0; }
    virtual int SetDouble(int /*key*/, double /*value*/) { return 0; }
    virtual int Reserved3(int /*key*/, intptr_t /*a*/) { return 0; }
    virtual int SetBuffer(int /*key*/, const uint8_t* /*data*/, int /*length*/) { return 0; }
    virtual int Reserved5(int /*key*/, intptr_t /*a*/) { return 0; }
    virtual int SetCallBack(int /*key*/, void* /*function*/, void* /*user*/) { return 0; }
    virtual int GetInt32(int /*key*/, int32_t* /*value*/) { return 0; }
    virtual int Reserved8(int /*key*/, intptr_t /*a*/) { return 0; }
    virtual int GetDouble(int /*key*/, double* /*value*/) { return 0; }

protected:
    ~Property() = default;
};

} // namespace klplay
