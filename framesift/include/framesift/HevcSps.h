// The H.265 sequence parameter set reader shared by the parser's H.265 analyzer and the
// packager's codec configuration: the fields each of them needs, read in one place.
//
// Header only and a template over the caller's bit reader (ReadBits, ReadBit, SkipBits,
// ReadUE, ReadSE, Exhausted), so that both libraries include it and each keeps its own
// reader. The input is the RBSP after the two-byte NAL header. Fields are written as they
// are read, so a refused set leaves those read before the refusal.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace HevcSps {

enum class Error {
    None,
    MaxSubLayers,
    SpsId,
    ChromaFormat,
    BitDepths,
    PocLsb,
    MinCodingBlock,
    CodingBlockRange,
    MinTransformBlock,
    TransformBlockRange,
    Damaged,  // a count out of range or the data ended: refused without a message
};

// The message a refusal is logged with, nullptr for Damaged.
inline const char* Message(Error e)
{
    switch (e) {
    case Error::MaxSubLayers: return "sps max_sub_layer  is out of range.";
    case Error::SpsId: return "sps id  is out of range.";
    case Error::ChromaFormat: return "chroma_format_idc is invalid.";
    case Error::BitDepths: return "bit_depth_luma not equal bit_depth_chroma.";
    case Error::PocLsb: return "pic_order_cnt_lsb out range.";
    case Error::MinCodingBlock: return "log2_min_luma_coding_block_size Invalid.";
    case Error::CodingBlockRange: return "log2_diff_max_min_luma_coding_block_size Invalid.";
    case Error::MinTransformBlock: return "log2_min_luma_transform_block_size Invalid.";
    case Error::TransformBlockRange: return "log2_diff_max_min_luma_transform_block_size Invalid.";
    default: return nullptr;
    }
}

// The general profile, tier and level (the fields of an hvcC box).
struct ProfileTierLevel {
    uint8_t profileByte = 0;  // general_profile_space, tier, profile_idc
    uint32_t compatibility = 0;
    uint16_t constraint[3] = {0, 0, 0};
    uint8_t level = 0;
};

struct Fields {
    uint32_t vpsId = 0;
    uint32_t maxSubLayersMinus1 = 0;
    ProfileTierLevel general;
    uint32_t spsId = 0;
    uint32_t chromaFormatIdc = 0;
    uint32_t chromaArrayType = 0;  // 0 for separately coded colour planes
    uint32_t codedWidth = 0;       // pic_width_in_luma_samples
    uint32_t codedHeight = 0;
    int32_t width = 0;             // after the conformance window; 0 when out of range
    int32_t height = 0;
    uint32_t bitDepthLumaMinus8 = 0;
    uint32_t bitDepthChromaMinus8 = 0;
    uint32_t log2MinCbMinus3 = 0;
    uint32_t log2DiffMaxMinCb = 0;
    int32_t sarWidth = 0;          // set only for aspect_ratio_idc 255
    int32_t sarHeight = 0;
    int32_t vuiRate = 0;           // time_scale / num_units_in_tick, 0 when absent or 0
};

// What the readers check beyond what both refuse.
struct Checks {
    // The head's SPS id, max_sub_layers and chroma format refuse the set; off, the head's
    // fields are read whatever they hold (the hvcC profile takes them as they are).
    bool head = true;
    // The largest transform block may not exceed the coding tree block or 32 samples.
    bool transformWithinTree = false;
    // Scaling lists that run past the data refuse the set.
    bool scalingListsWithinData = false;
    // A short-term set holds at most 16 pictures in all, not only 16 on each side.
    bool deltaPocsAtMost16 = false;
};

// profile_tier_level() with profilePresentFlag 1.
template <class Reader>
void ReadProfileTierLevel(Reader& br, uint32_t maxSubLayersMinus1, ProfileTierLevel& general)
{
    general.profileByte = static_cast<uint8_t>(br.ReadBits(8));
    general.compatibility = br.ReadBits(32);
    for (int i = 0; i < 3; ++i) general.constraint[i] = static_cast<uint16_t>(br.ReadBits(16));
    general.level = static_cast<uint8_t>(br.ReadBits(8));
    uint32_t profileFlags[8] = {0}, levelFlags[8] = {0};
    if (maxSubLayersMinus1 > 0) {
        for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
            profileFlags[i] = br.ReadBit();
            levelFlags[i] = br.ReadBit();
        }
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) br.SkipBits(2);
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profileFlags[i]) br.SkipBits(88);
        if (levelFlags[i]) br.SkipBits(8);
    }
}

// From sps_video_parameter_set_id to the conformance window.
template <class Reader>
Error ReadHead(Reader& br, Fields& f, bool check = true)
{
    f.vpsId = br.ReadBits(4);
    f.maxSubLayersMinus1 = br.ReadBits(3);
    if (check && f.maxSubLayersMinus1 == 7) return Error::MaxSubLayers;
    br.SkipBits(1);  // sps_temporal_id_nesting_flag
    ReadProfileTierLevel(br, f.maxSubLayersMinus1, f.general);
    f.spsId = br.ReadUE();
    if (check && f.spsId >= 16) return Error::SpsId;
    f.chromaFormatIdc = br.ReadUE();
    if (check && f.chromaFormatIdc > 3) return Error::ChromaFormat;
    f.chromaArrayType = f.chromaFormatIdc;
    if (f.chromaFormatIdc == 3 && br.ReadBit()) f.chromaArrayType = 0;
    f.codedWidth = br.ReadUE();
    f.codedHeight = br.ReadUE();
    int64_t width = f.codedWidth;
    int64_t height = f.codedHeight;
    if (br.ReadBit()) {
        static const int kSubW[4] = {1, 2, 2, 1};
        static const int kSubH[4] = {1, 2, 1, 1};
        const int64_t l = br.ReadUE(), r = br.ReadUE(), t = br.ReadUE(), b = br.ReadUE();
        // An unchecked chroma format beyond 3 crops as 4:4:4.
        const uint32_t c = f.chromaArrayType <= 3 ? f.chromaArrayType : 3;
        width -= kSubW[c] * (l + r);
        height -= kSubH[c] * (t + b);
    }
    f.width = width < 0 || width > 0x7FFFFFFF ? 0 : static_cast<int32_t>(width);
    f.height = height < 0 || height > 0x7FFFFFFF ? 0 : static_cast<int32_t>(height);
    return Error::None;
}

// bit_depth_luma_minus8 and bit_depth_chroma_minus8, right after the head.
template <class Reader>
void ReadBitDepths(Reader& br, Fields& f)
{
    f.bitDepthLumaMinus8 = br.ReadUE();
    f.bitDepthChromaMinus8 = br.ReadUE();
}

namespace detail {
template <class Reader>
bool SkipScalingListData(Reader& br, bool withinData)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            if (!br.ReadBit()) {
                br.ReadUE();  // scaling_list_pred_matrix_id_delta
            } else {
                const int coefNum = (1 << (4 + (sizeId << 1))) < 64 ? (1 << (4 + (sizeId << 1))) : 64;
                if (sizeId > 1) br.ReadSE();  // scaling_list_dc_coef_minus8
                for (int i = 0; i < coefNum; ++i) br.ReadSE();
            }
            if (withinData && br.Exhausted()) return false;
        }
    }
    return true;
}
}  // namespace detail

// From the bit depths after the head to the VUI's timing.
template <class Reader>
Error ReadRest(Reader& br, Fields& f, const Checks& checks)
{
    ReadBitDepths(br, f);
    if (f.bitDepthLumaMinus8 != f.bitDepthChromaMinus8 && f.chromaArrayType != 0) return Error::BitDepths;
    const uint32_t log2PocLsbMinus4 = br.ReadUE();
    if (log2PocLsbMinus4 > 12) return Error::PocLsb;
    const uint32_t orderingPresent = br.ReadBit();
    for (uint32_t i = orderingPresent ? 0 : f.maxSubLayersMinus1; i <= f.maxSubLayersMinus1; ++i) {
        br.ReadUE();
        br.ReadUE();
        br.ReadUE();
    }
    f.log2MinCbMinus3 = br.ReadUE();
    if (f.log2MinCbMinus3 > 27) return Error::MinCodingBlock;
    f.log2DiffMaxMinCb = br.ReadUE();
    if (f.log2DiffMaxMinCb > 30) return Error::CodingBlockRange;
    const uint32_t log2MinTbMinus2 = br.ReadUE();
    if (log2MinTbMinus2 + 2 >= f.log2MinCbMinus3 + 3) return Error::MinTransformBlock;
    const uint32_t diffTb = br.ReadUE();
    if (diffTb >= 31) return Error::TransformBlockRange;
    if (checks.transformWithinTree) {
        const uint32_t ctbLog2 = f.log2MinCbMinus3 + 3 + f.log2DiffMaxMinCb;
        const uint32_t maxTbBound = ctbLog2 < 5 ? ctbLog2 : 5;
        if (log2MinTbMinus2 + 2 + diffTb > maxTbBound) return Error::TransformBlockRange;
    }
    br.ReadUE();  // max_transform_hierarchy_depth_inter
    br.ReadUE();  // max_transform_hierarchy_depth_intra
    if (br.ReadBit() && br.ReadBit() && !detail::SkipScalingListData(br, checks.scalingListsWithinData))
        return Error::Damaged;
    br.SkipBits(1);  // amp_enabled_flag
    br.SkipBits(1);  // sample_adaptive_offset_enabled_flag
    if (br.ReadBit()) {  // pcm_enabled_flag
        br.SkipBits(8);
        br.ReadUE();
        br.ReadUE();
        br.SkipBits(1);
    }
    const uint32_t numSets = br.ReadUE();
    if (numSets > 64) return Error::Damaged;
    uint32_t numDeltaPocs[65] = {0};
    for (uint32_t idx = 0; idx < numSets; ++idx) {
        const uint32_t inter = idx != 0 ? br.ReadBit() : 0;
        if (inter) {
            br.SkipBits(1);  // delta_rps_sign
            br.ReadUE();     // abs_delta_rps_minus1
            const uint32_t ref = idx - 1;  // delta_idx_minus1 is 0 inside the SPS
            uint32_t count = 0;
            for (uint32_t j = 0; j <= numDeltaPocs[ref]; ++j) {
                const uint32_t used = br.ReadBit();
                const uint32_t useDelta = used ? 1 : br.ReadBit();
                if (useDelta) ++count;
            }
            numDeltaPocs[idx] = count;
        } else {
            const uint32_t neg = br.ReadUE();
            const uint32_t pos = br.ReadUE();
            if (neg > 16 || pos > 16) return Error::Damaged;
            if (checks.deltaPocsAtMost16 && neg + pos > 16) return Error::Damaged;
            for (uint32_t k = 0; k < neg + pos; ++k) {
                br.ReadUE();
                br.SkipBits(1);
            }
            numDeltaPocs[idx] = neg + pos;
        }
        if (br.Exhausted()) return Error::Damaged;
    }
    if (br.ReadBit()) {  // long_term_ref_pics_present_flag
        const uint32_t num = br.ReadUE();
        if (num > 32) return Error::Damaged;
        for (uint32_t i = 0; i < num; ++i) br.SkipBits(static_cast<int>(log2PocLsbMinus4 + 4 + 1));
    }
    br.SkipBits(1);  // sps_temporal_mvp_enabled_flag
    br.SkipBits(1);  // strong_intra_smoothing_enabled_flag
    if (br.ReadBit()) {  // vui_parameters_present_flag
        if (br.ReadBit() && br.ReadBits(8) == 255) {
            f.sarWidth = static_cast<int32_t>(br.ReadBits(16));
            f.sarHeight = static_cast<int32_t>(br.ReadBits(16));
        }
        if (br.ReadBit()) br.SkipBits(1);  // overscan
        if (br.ReadBit()) {                // video signal type
            br.SkipBits(4);
            if (br.ReadBit()) br.SkipBits(24);
        }
        if (br.ReadBit()) {  // chroma location
            br.ReadUE();
            br.ReadUE();
        }
        br.SkipBits(3);  // neutral_chroma_indication, field_seq, frame_field_info_present
        if (br.ReadBit()) {  // default display window
            for (int i = 0; i < 4; ++i) br.ReadUE();
        }
        if (br.ReadBit()) {  // timing
            const uint32_t units = br.ReadBits(32);
            const uint32_t scale = br.ReadBits(32);
            if (units != 0) f.vuiRate = static_cast<int32_t>(scale / units);
        }
    }
    return Error::None;
}

}  // namespace HevcSps
}  // namespace Tarvo
