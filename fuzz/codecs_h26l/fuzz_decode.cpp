// Fuzz target of the H.26L decoder. Input: one byte of open settings (bits 0-1 picture
// size, bit 2 constrained intra, bit 3 syntax option, bits 4-6 num_ref_frames), then
// frames, each as coding type, b_count, a 16-bit little-endian length and that many
// bytes (frame header included). The decoder opens on the first frame; every frame is
// an exact copy, so a read past its end is caught.
#include "h26ldec.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    static std::vector<uint8_t> arena(6u << 20);
    if (size < 1) return 0;
    static const int kSizes[4][2] = {{16, 16}, {48, 32}, {64, 64}, {40, 24}};
    const int w = kSizes[data[0] & 3][0], h = kSizes[data[0] & 3][1];
    H26L_MemBlock mem{};
    mem.cur = arena.data();
    mem.left = int32_t(arena.size());
    void* handle = nullptr;
    size_t at = 1;
    for (int n = 0; n < 16 && at + 4 <= size; ++n) {
        const int type = data[at] % 3, b_count = data[at + 1] % 4;
        size_t len = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
        at += 4;
        if (len > size - at) len = size - at;
        std::vector<uint8_t> frame(data + at, data + at + len);
        at += len;
        H26L_InputData in{};
        in.pic.width = w;
        in.pic.height = h;
        in.pic.data = frame.data();
        in.pic.capacity = 1048576;
        in.pic.length = int32_t(frame.size());
        in.pic.coding_type = type;
        in.pic.b_count = b_count;
        if (!handle) {
            H26L_OpenParam op{};
            op.constrained_intra = (data[0] >> 2) & 1;
            op.syntax_option = (data[0] >> 3) & 1;
            op.num_ref_frames = (data[0] >> 4) & 7;
            op.mem = &mem;
            op.pic = &in.pic;
            handle = H26L_Open(&op);
            if (!handle) return 0;
        }
        H26L_OutputFrame out{};
        if (H26L_Decode(handle, &in, &out) == 2 && out.ready) {
            // Touch the handed-back planes so that a bad pointer shows.
            volatile uint8_t sink = 0;
            const uint8_t* planes[3] = {out.interlaced ? out.top_y : out.y, out.interlaced ? out.bot_y : out.v,
                                        out.interlaced ? out.top_u : out.u};
            for (const uint8_t* p : planes)
                if (p) sink = sink + p[0];
            (void)sink;
        }
    }
    return 0;
}
