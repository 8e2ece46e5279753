// The HBGK V30 analyzer of the playback build on arbitrary bytes: a handle fixed to the
// format or one that judges it, the input fed in pieces whose size follows from its
// length, every frame taken and every byte it points at (texts included) read.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FuzzRecordBytes.h"
#include "Tools/FSBuildMode.h"
#include "framesift/FrameSiftAPI.h"

using namespace Tarvo::FrameSift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22)) return 0;
    SetPlaybackBuild(true);
    const int h = size % 2 ? FS_CreateFrameSiftEx(158, 0) : FS_CreateFrameSift(0);
    if (h == 0) return 0;
    const size_t piece = 1 + ((size * 2654435761u) >> 7) % 2048;
    uint64_t sum = 0;
    FS_FRAME_INFO info;
    auto drain = [&] {
        std::memset(&info, 0, sizeof info);
        while (FS_GetOneFrame(h, &info) == 0) {
            sum += fuzzbytes::Range(info.framedata, info.framedatalen) + fuzzbytes::Range(info.framebody, info.framebodylen) +
                   fuzzbytes::Range(info.itemB0data, info.itemB0len);
            sum += static_cast<uint64_t>(info.year + info.width + info.height);
            std::memset(&info, 0, sizeof info);
        }
    };
    for (size_t off = 0; off < size; off += piece) {
        FS_ParseData(h, data + off, static_cast<int>(std::min(piece, size - off)));
        drain();
    }
    FS_FlushBuffer(h);
    drain();
    int type = 0;
    FS_GetStreamType(h, &type);
    FS_Destroy(h);
    volatile uint64_t sink = sum + static_cast<uint64_t>(type);
    (void)sink;
    return 0;
}
