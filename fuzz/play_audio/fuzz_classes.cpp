// One block into the MS ADPCM and IMA classes with a stated output capacity: a selector
// byte, a capacity byte (x 64 bytes), then the block, copied to a buffer of its exact size;
// the output buffer is exactly the capacity.
#include "AudioDecode/CIMA.h"
#include "AudioDecode/CMSAdpcm.h"

#include <cstring>
#include <vector>

using namespace klplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int selector = data[0];
    const int capacity = 64 * (data[1] + 1);
    std::vector<uint8_t> block(data + 2, data + size);
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.pFrameBodyData = block.empty() ? nullptr : block.data();
    f.nFrameBodyLen = uint32_t(block.size());
    f.nSamplesPerSec = 8000;
    f.nBitsPerSample = 16;
    f.nChannels = uint8_t(1 + (selector >> 1) % 3);
    SF_AUDIO_PCM pcm{};
    pcm.pData = out.data();
    pcm.nBufSize = capacity;
    if (selector & 1) {
        f.nEncodeType = 9;
        CIMA ima;
        if (ima.Open() == 1) {
            ima.Decode(&f, &pcm);
            // A second block of another size restarts the instance.
            f.nFrameBodyLen = f.nFrameBodyLen / 2;
            ima.Decode(&f, &pcm);
        }
    } else {
        f.nEncodeType = 13;
        CMSAdpcm ms;
        ms.Decode(&f, &pcm);
    }
    if (pcm.nDataLen > uint32_t(capacity)) {
        __builtin_trap();
    }
    return 0;
}
