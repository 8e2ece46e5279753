// Frames of any type, size and subtype through the decode front into a real picture
// pool: byte 0 picks the encode type, bytes 1-2 the record's size, then frames of
// {subtype, 16-bit length, bytes}.
#include "PlayMethod/CRefFramePool.h"
#include "VideoDecode/CVideoDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Cuts the input into at most 16 frames of one type and size, decodes them one by one, then drains
// the pictures still queued. The decoder draws its pictures from the pool through this adapter,
// and each picture handed out with a surface is released to the decoder again. The supply is
// declared before the decoder and so outlives it.
class PoolSupply : public klplay::IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
    klplay::SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override
    {
        return pool.GetRefFrame(inUse, allocate);
    }
    void ResetRefStates() override { pool.ResetStates(); }
    klplay::CRefFramePool pool;
};

const uint8_t kTypes[] = {2, 12, 11, 13, 3, 129, 9, 39, 41, 46};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    PoolSupply supply;
    klplay::CVideoDecode front(0);
    front.SetRefFrameGetter(&supply);
    // sizeof serves as the entry count because the entries are single bytes. Byte 0x80 gives 128 %
    // 10 = 8, type 41, and its top bit also selects 10 for nExtByte449.
    const int type = kTypes[data[0] % sizeof(kTypes)];
    // Both sizes are even and lie between 16 and 270.
    const int width = 16 + (data[1] & 0x7F) * 2;
    const int height = 16 + (data[2] & 0x7F) * 2;
    size_t pos = 3;
    int frames = 0;
    while (pos + 3 <= size && frames < 16) {
        const int subType = data[pos] & 0x1F;
        size_t length = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
        pos += 3;
        // A length beyond the input is cut to what is left: 500 declared with 20 remaining gives
        // 20.
        length = length < size - pos ? length : size - pos;
        std::vector<uint8_t> body(data + pos, data + pos + length);
        pos += length;
        klplay::SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        f.nSize = sizeof(f);
        f.nFrameType = 1;
        // A first frame keeps subtype 1 or 2 and otherwise becomes 0; later frames keep theirs.
        f.nFrameSubType = uint8_t(subType == 1 || subType == 2 ? subType : (frames == 0 ? 0 : subType));
        f.nEncodeType = uint8_t(type);
        f.nWidth = uint16_t(width);
        f.nHeight = uint16_t(height);
        f.nFrameRate = 25;
        f.nExtByte449 = (data[0] & 0x80) ? 10 : 8;
        f.pFrameBodyData = body.data();
        f.nFrameBodyLen = uint32_t(body.size());
        klplay::VIDEO_DECODE_INPUT in{nullptr, body.data(), int32_t(body.size()), type == 12 ? 0 : 1, 1, 0, 0};
        klplay::SF_YUV_FRAME out{};
        if (front.DecodeBegin(&f, &in, &out) == 1) {
            front.Decode(&f, &in, &out);
            if (out.nFrameType == 1 && klplay::PictureSurfaceID(out) != 0) {
                front.ReleaseBuffer(&out, 0);
            }
        }
        ++frames;
    }
    klplay::SF_YUV_FRAME out{};
    for (int i = 0; i < 8 && front.GetFrame(&out, 0) == 0; ++i) {
        if (klplay::PictureSurfaceID(out) != 0) {
            front.ReleaseBuffer(&out, 0);
        }
    }
    front.Close();
    return 0;
}
