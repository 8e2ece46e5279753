// FS_ParseData and FS_GetOneFrame on arbitrary bytes, as a caller uses them: a judged handle
// (or one fixed to the KLAV or the older KLAV-family layout), the input fed in pieces whose
// size follows from its length, a key given so the decryption paths run, every frame
// taken and every byte it points at read.
#include <algorithm>
#include <cstdint>

#include "FuzzRecordBytes.h"
#include "framesift/FrameSiftAPI.h"

using namespace Tarvo::FrameSift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22)) return 0;
    static const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                     0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const int mode = static_cast<int>(size % 4);
    const int h = mode == 2 ? FS_CreateFrameSiftEx(8, 0) : mode == 3 ? FS_CreateFrameSiftEx(194, 0) : FS_CreateFrameSift(0);
    if (h == 0) return 0;
    FS_StreamEncryptKey(h, 1, kKey, 16);
    const size_t piece = 1 + ((size * 2654435761u) >> 7) % 4096;
    uint64_t sum = 0;
    FS_FRAME_INFO info;
    for (size_t off = 0; off < size || off == 0; off += piece) {
        const size_t n = off < size ? std::min(piece, size - off) : 0;
        FS_ParseData(h, data + off, static_cast<int>(n));
        while (FS_GetOneFrame(h, &info) == 0)
            sum += fuzzbytes::Range(info.framedata, info.framedatalen) + fuzzbytes::Range(info.framebody, info.framebodylen);
        if (size == 0) break;
    }
    FS_FlushBuffer(h);
    while (FS_GetOneFrame(h, &info) == 0) sum += static_cast<uint64_t>(info.framedatalen);
    const uint8_t* remain = nullptr;
    int length = 0;
    FS_GetRemainData(h, &remain, &length);
    for (int i = 0; i < length; ++i) sum += remain[i];
    int type = 0;
    FS_GetStreamType(h, &type);
    FS_Destroy(h);
    volatile uint64_t sink = sum + static_cast<uint64_t>(type);
    (void)sink;
    return 0;
}
