// The macroblock layer on hostile slice data: the first bytes choose the sequence
// (entropy mode, chroma format, depth, size, scalable layer, regions, deblocking) and the
// kind of a second slice, the rest is the slice data behind valid slice headers. Decoding must end without
// reading or writing outside its buffers, whatever the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SvacStreamWriter.h"
#include "print.h"
#include "svac/SvacDec.h"

using namespace svac_test;

namespace {

void drain(SVAC_Context* ctx)
{
    SVAC_OutputFrame f{};
    while (SVAC_Get_OutputFrame(ctx, &f) == 0)
        SVAC_Release_OutputFrame(ctx, &f);
}

std::vector<uint8_t> slice(const SpsValues& sps, const PpsValues& pps, int nal_type, int first_mb,
                           const uint8_t* data, size_t size, int slice_type = 2, int distance = 0)
{
    BitWriter bw;
    SliceHeaderValues sh;
    sh.first_mb = first_mb;
    sh.slice_type = slice_type;
    sh.picture_distance = distance;
    sh.lf_param = true;
    sh.alpha_offset = 3;
    write_slice_header(bw, sh, sps, pps, nal_type);
    if (pps.arithmetic)
        bw.align_zero();
    for (size_t i = 0; i < size; ++i)
        bw.u(8, data[i]);
    return nal_unit(nal_type, bw.rbsp());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = [] {
        SVAC_Init(int32_t(SVAC_GetCpuFlags()));
        svac_set_print_hook([](const char*) {});
        return true;
    }();
    (void)init;
    if (size < 3)
        return 0;
    const uint8_t opt = data[0];
    SpsValues sps;
    sps.chroma_format_idc = (opt >> 1) % 3;
    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = (opt & 8) ? 2 : 0;
    sps.svc = (opt & 16) != 0;
    sps.roi = (opt & 32) != 0;
    sps.mb_width = 1 + (data[1] & 7);
    sps.mb_height = 1 + (data[1] >> 3 & 7);
    PpsValues pps;
    pps.arithmetic = (opt & 1) != 0;
    pps.loop_filter_disable = (opt & 64) != 0;
    pps.pic_qp = data[2] & 63;
    if (sps.roi)
        pps.regions = {{0, sps.mb_width * sps.mb_height > 1 ? 1 : 0}};
    const bool enh = sps.svc && (opt & 128);

    SVAC_Context* ctx = SVAC_Open(nullptr);
    SVAC_ExtInfo ext;
    std::memset(&ext, 0, sizeof ext);
    std::vector<uint8_t> s = sps_unit(sps);
    append(s, pps_unit(pps, sps));
    const uint8_t* body = data + 3;
    const size_t n = size - 3;
    if (enh) {
        // A base picture made of the same data first, then the enhancement slice.
        append(s, slice(sps, pps, 2, 0, body, n));
        SVAC_InputData in{s.data(), int32_t(s.size()), 3, 0};
        SVAC_Decode(ctx, &in, &ext);
        drain(ctx);
        s = slice(sps, pps, 4, 0, body, n);
    } else {
        append(s, slice(sps, pps, 2, 0, body, n));
    }
    SVAC_InputData in{s.data(), int32_t(s.size()), 3, 0};
    SVAC_Decode(ctx, &in, &ext);
    drain(ctx);
    // A second slice continues the picture where the data left it, or starts a P or B
    // picture (the slice kind from the third byte's top bits).
    const int kind = data[2] >> 6;
    std::vector<uint8_t> more = slice(sps, pps, enh ? 3 : 1, 0, body, n / 2, kind == 3 ? 2 : kind, kind == 3 ? 0 : 1);
    SVAC_InputData in2{more.data(), int32_t(more.size()), 3, 0};
    SVAC_Decode(ctx, &in2, &ext);
    drain(ctx);
    SVAC_Close(ctx);
    return 0;
}
