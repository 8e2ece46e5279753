/*
 * Turns the sub-picture table inside a frame into rectangles and slices of the frame body, one per
 * 16-byte little-endian entry. Entries are checked as they are read, so after a false return the
 * layout may be half filled and must not be used.
 */
#include "VideoDecode/MultiPictureLayout.h"

#include "Common/Frame.h"
#include "utils/ByteOrder.h"

namespace klplay {

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;

bool ReadMultiPictureLayout(const SF_FRAME_INFO& f, MultiPictureLayout* layout)
{
    const int rows = FrameMultiRows(f);
    const int count = FrameMultiCount(f);
    // The length must match exactly: one row of 3 sub-pictures needs 48 bytes.
    if (rows > 1 || count > 8 || rows * count == 0 || FrameMultiTableLength(f) != rows * 16 * count) {
        return false;
    }
    const size_t tableOffset = size_t(FrameMultiTableOffset(f));
    const size_t tableLength = size_t(FrameMultiTableLength(f));
    if (f.pFrameData == nullptr || f.pFrameBodyData == nullptr || tableOffset + tableLength > f.nFrameLen) {
        return false;
    }
    const uint8_t* table = f.pFrameData + tableOffset;
    layout->rows = rows;
    layout->count = count;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = table + 16 * i;
        MultiSubPicture& s = layout->pictures[i];
        s.left = int(ReadLe16(e));
        s.top = int(ReadLe16(e + 2));
        s.right = int(ReadLe16(e + 4));
        s.bottom = int(ReadLe16(e + 6));
        if (s.right <= s.left || s.bottom <= s.top || s.right > f.nWidth || s.bottom > f.nHeight) {
            return false;
        }
        const uint32_t offset = ReadLe32(e + 8);
        // An entry stores no length: its data end at the next entry's offset, the last at the
        // body's end. Offsets 0 and 500 in a body of 900 give 500 and 400.
        const uint32_t next = i + 1 < count ? ReadLe32(e + 16 + 8) : f.nFrameBodyLen;
        if (offset >= next || next > f.nFrameBodyLen) {
            return false;
        }
        s.data = f.pFrameBodyData + offset;
        s.length = int(next - offset);
    }
    return true;
}

} // namespace klplay
