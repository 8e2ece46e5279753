// Multi-picture frames: the input is the whole frame (table first); byte 0-1 give the
// layout bytes, the record's size comes from bytes 2-5. Valid layouts are merged from
// made-up pictures of the tables' sizes into a buffer of the record's size.
#include "VideoDecode/MultiDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) {
        return 0;
    }
    std::vector<uint8_t> frame(data + 6, data + size);
    klplay::SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    f.nRoiMSlice = data[0] & 3;
    f.nRoiNSlice = data[1] & 15;
    f.nRoiDataOffset = 0;
    f.nRoiDataLen = uint16_t(f.nRoiMSlice * 16 * f.nRoiNSlice);
    f.nWidth = uint16_t(data[2] | (data[3] & 0x3) << 8);
    f.nHeight = uint16_t(data[4] | (data[5] & 0x3) << 8);
    f.pFrameData = frame.data();
    f.nFrameLen = uint32_t(frame.size());
    const size_t table = f.nRoiDataLen < frame.size() ? f.nRoiDataLen : frame.size();
    f.pFrameBodyData = frame.data() + table;
    f.nFrameBodyLen = uint32_t(frame.size() - table);
    klplay::MultiPictureLayout layout;
    if (!klplay::ReadMultiPictureLayout(f, &layout)) {
        return 0;
    }
    klplay::SF_YUV_FRAME pictures[8]{};
    bool present[8] = {false};
    std::vector<std::vector<uint8_t>> planes(8);
    for (int i = 0; i < layout.count; ++i) {
        const klplay::MultiSubPicture& s = layout.pictures[i];
        // Every byte of the sub-picture's data is read, as a decoder would.
        uint32_t sum = 0;
        for (int k = 0; k < s.length; ++k) {
            sum += s.data[k];
        }
        const int w = s.width();
        const int h = s.height();
        planes[size_t(i)].assign(size_t(w) * h * 3 / 2 + 4, uint8_t(sum));
        klplay::SF_YUV_FRAME& p = pictures[i];
        p.pPlane[0] = planes[size_t(i)].data();
        p.pPlane[1] = p.pPlane[0] + size_t(w) * h;
        p.pPlane[2] = p.pPlane[1] + size_t(w / 2) * (h / 2);
        p.nStride[0] = w;
        p.nStride[1] = p.nStride[2] = w / 2;
        p.nWidth[0] = w;
        p.nWidth[1] = p.nWidth[2] = w / 2;
        p.nHeight[0] = h;
        p.nHeight[1] = p.nHeight[2] = h / 2;
        present[i] = (sum & 1) == 0 || i == 0;
    }
    const int w = f.nWidth;
    const int h = f.nHeight;
    const size_t chroma = size_t((w + 1) / 2) * size_t((h + 1) / 2);
    std::vector<uint8_t> memory(size_t(w) * h + 2 * chroma);
    klplay::SF_REF_FRAME buffer{memory.data(), memory.data() + size_t(w) * h,
                                memory.data() + size_t(w) * h + chroma,
                                w, (w + 1) / 2, (w + 1) / 2, h, (h + 1) / 2, (h + 1) / 2, nullptr, 1};
    klplay::SF_YUV_FRAME merged{};
    klplay::CMultiDecode::CoalesceYUV(pictures, present, layout.count, h, &buffer, &merged);
    return 0;
}
