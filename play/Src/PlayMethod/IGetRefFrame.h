// The picture-buffer supply the play method offers the video decoders.
#pragma once

#include <cstdint>

namespace klplay {

// One pool buffer as handed to a decoder.
struct SF_REF_FRAME {
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
    int32_t nStrideY;
    int32_t nStrideU;
    int32_t nStrideV;
    int32_t nLinesY;
    int32_t nLinesU;
    int32_t nLinesV;
    // The slot's state word, written by the decoder: 1 kept as a reference, 2 free
    // (0 is read as 2).
    int32_t* pState;
    int32_t nIndex;
};

class IGetRefFrame {
public:
    virtual int SetFrameSize(int width, int height) = 0;
    // A free buffer, or null. `inUse`: the buffer the decoder reads from (never handed out).
    virtual SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) = 0;
    virtual void ResetRefStates() = 0;

protected:
    ~IGetRefFrame() = default;
};

} // namespace klplay
