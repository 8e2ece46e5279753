// vqr-klav-wrap: packs an H.264 elementary stream (Annex B) into the recorder's KLAV frame
// format through the stream packager, one KLAV frame per access unit.
//
//   vqr-klav-wrap <in.264> <out.kav> --start YYYYMMDDhhmmss [--fps N] [--width W] [--height H]
//
// The start is the recording's first second in the recorder's local time; frame times
// follow from the frame rate.
#include "framewrap/FrameWrapAPI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Nal {
    size_t begin; // first byte of the NAL header (after the start code)
    size_t end;
};

// Splits an Annex B stream at its start codes (00 00 01 or 00 00 00 01).
std::vector<Nal> splitNals(const std::vector<uint8_t>& b)
{
    std::vector<size_t> starts; // first byte after each start code
    std::vector<size_t> codes;  // first byte of each start code
    for (size_t i = 0; i + 2 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            codes.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Nal> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? codes[k + 1] : b.size();
        if (end > starts[k]) nals.push_back({starts[k], end});
    }
    return nals;
}

// Reads unsigned Exp-Golomb codes from the start of a slice header.
struct Bits {
    const uint8_t* p;
    size_t n, pos = 0;
    int bit()
    {
        if (pos >= n * 8) return 0;
        int v = (p[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (bit() == 0 && zeros < 31) ++zeros;
        uint32_t v = 0;
        for (int i = 0; i < zeros; ++i) v = (v << 1) | static_cast<uint32_t>(bit());
        return (1u << zeros) - 1 + v;
    }
};

struct AccessUnit {
    size_t begin = 0, end = 0; // bytes of the stream, start codes included
    bool hasSlice = false;
    bool intra = false;
};

std::vector<AccessUnit> accessUnits(const std::vector<uint8_t>& b, const std::vector<Nal>& nals)
{
    std::vector<AccessUnit> aus;
    AccessUnit cur;
    bool open = false;
    for (const Nal& nal : nals) {
        // Include the start code in front of the NAL.
        size_t codeStart = nal.begin >= 4 && b[nal.begin - 4] == 0 ? nal.begin - 4 : nal.begin - 3;
        int type = b[nal.begin] & 0x1F;
        bool vcl = type == 1 || type == 5;
        bool firstSlice = false, intra = false;
        if (vcl) {
            Bits bits{b.data() + nal.begin + 1, nal.end - nal.begin - 1};
            firstSlice = bits.ue() == 0;
            uint32_t sliceType = bits.ue() % 5;
            intra = type == 5 || sliceType == 2 || sliceType == 4;
        }
        bool startsNew = open && cur.hasSlice && ((vcl && firstSlice) || type == 6 || type == 7 || type == 8 || type == 9);
        if (startsNew) {
            aus.push_back(cur);
            open = false;
        }
        if (!open) {
            cur = AccessUnit{};
            cur.begin = codeStart;
            open = true;
        }
        cur.end = nal.end;
        if (vcl) {
            cur.hasSlice = true;
            cur.intra = cur.intra || intra;
        }
    }
    if (open && cur.hasSlice) aus.push_back(cur);
    return aus;
}

struct Output {
    std::FILE* f = nullptr;
    bool failed = false;
};

void onData(FW_PACKET_INFO* info, void* user)
{
    auto* out = static_cast<Output*>(user);
    if (info->seek_origin == 0 && std::fseek(out->f, static_cast<long>(info->offset64), SEEK_SET) != 0)
        out->failed = true;
    if (std::fwrite(info->data, 1, info->length, out->f) != info->length) out->failed = true;
    if (info->seek_origin == 0) std::fseek(out->f, 0, SEEK_END);
}

int usage(const char* why)
{
    std::fprintf(stderr,
                 "vqr-klav-wrap: %s\nusage: vqr-klav-wrap <in.264> <out.kav> --start YYYYMMDDhhmmss "
                 "[--fps N] [--width W] [--height H]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage("input and output are required");
    std::string in = argv[1], outPath = argv[2], start;
    int fps = 25, width = 0, height = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--start") start = argv[i + 1];
        else if (a == "--fps") fps = std::atoi(argv[i + 1]);
        else if (a == "--width") width = std::atoi(argv[i + 1]);
        else if (a == "--height") height = std::atoi(argv[i + 1]);
        else return usage(("unknown option " + a).c_str());
    }
    if (fps < 1 || fps > 240 || width < 0 || height < 0) return usage("bad frame rate or size");
    std::tm tm{};
    if (start.size() != 14 || !strptime(start.c_str(), "%Y%m%d%H%M%S", &tm)) return usage("bad --start");
    // Seconds since 1970 of the local calendar fields: the packager dates frames in local
    // time, so the frames carry the fields given here in any time zone.
    tm.tm_isdst = -1;
    const time_t utcStart = mktime(&tm);

    std::ifstream src(in, std::ios::binary);
    if (!src) return usage("cannot read the input");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
    std::vector<AccessUnit> aus = accessUnits(bytes, splitNals(bytes));
    if (aus.empty() || !aus.front().intra) return usage("the input does not start with an intra frame");

    Output out;
    out.f = std::fopen(outPath.c_str(), "wb");
    if (!out.f) return usage("cannot write the output");
    FW_CREATE_PARAM param{};
    param.size = sizeof param;
    param.user = &out;
    param.data_callback = onData;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &param);
    if (!h) {
        std::fclose(out.f);
        return usage("the packager cannot be created");
    }
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    header.has_video = 1;
    header.video_encode_type = 4; // H.264
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height);
    header.frame_rate = static_cast<uint32_t>(fps);
    int rc = FW_CreateHeader(h, &header);
    for (size_t i = 0; rc == 0 && i < aus.size(); ++i) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_pointer = bytes.data() + aus[i].begin;
        f.frame_size = static_cast<uint32_t>(aus[i].end - aus[i].begin);
        f.frame_type = 1;                           // video
        f.frame_sub_type = aus[i].intra ? 0u : 1u; // I or P
        f.encode_type = 4;
        const uint64_t ms = i * 1000ull / static_cast<uint64_t>(fps);
        f.timestamp = static_cast<uint32_t>(ms);
        f.utc_time = static_cast<uint32_t>(utcStart + static_cast<time_t>(ms / 1000));
        f.width = static_cast<uint32_t>(width);
        f.height = static_cast<uint32_t>(height);
        f.frame_rate = static_cast<uint32_t>(fps);
        f.frame_seq = static_cast<uint32_t>(i) + 1;  // 0 asks the packager to number it
        rc = FW_InputFrame(h, &f);
    }
    if (rc == 0) rc = FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    bool closed = std::fclose(out.f) == 0;
    if (rc != 0 || out.failed || !closed) {
        std::remove(outPath.c_str());
        std::fprintf(stderr, "vqr-klav-wrap: packaging failed (%d)\n", rc);
        return 1;
    }
    return 0;
}
