// Frames through one audio decode front: each frame is a type byte (an index into the
// known types, or a raw value), a channel byte, an audio-channel byte, a 16-bit length and
// the payload, copied into a buffer of exactly its size.
#include "AudioDecode/CAudioDecode.h"

#include <cstring>
#include <vector>

using namespace klplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8_t kTypes[] = {7, 9, 10, 12, 13, 14, 16, 22, 27, 28, 29, 30, 31, 48};
    CAudioDecode front;
    size_t pos = 0;
    while (pos + 5 <= size) {
        const uint8_t t = data[pos];
        const uint8_t type = t < 0xF0 ? kTypes[t % sizeof kTypes] : uint8_t(t & 0x3F);
        const uint8_t channels = data[pos + 1] & 3;
        const uint8_t track = data[pos + 2];
        size_t length = size_t(data[pos + 3] | (data[pos + 4] << 8));
        pos += 5;
        length = std::min(length, size - pos);
        std::vector<uint8_t> payload(data + pos, data + pos + length);
        pos += length;
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof f);
        f.nFrameType = 2;
        f.nEncodeType = type;
        f.pFrameBodyData = payload.empty() ? nullptr : payload.data();
        f.nFrameBodyLen = uint32_t(payload.size());
        f.nSamplesPerSec = 8000;
        f.nBitsPerSample = (track & 0x80) ? 8 : 16;
        f.nChannels = channels;
        f.nAudioTotalChannels = uint8_t((track >> 4) & 3);
        f.nAudioCurChannel = uint8_t(track & 3);
        SF_AUDIO_PCM pcm{};
        if (front.Decode(&f, &pcm) == 0 && pcm.nDataLen > uint32_t(pcm.nBufSize)) {
            __builtin_trap();
        }
        if ((track & 0x0C) == 0x0C) {
            front.Close();
        }
    }
    return 0;
}
