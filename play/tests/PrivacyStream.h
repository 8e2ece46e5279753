// Masked H.264 streams whose frames carry the hidden picture as a privacy stream, laid out
// as the privacy-demix stand-in reads them (standins/privacydemix): one NAL unit of type 24
// after each access unit's slices.
#pragma once

#include "AccessUnits.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace klplay::test {

struct PrivacyRegion {
    uint16_t x, y, width, height;
};

// The fixture of the tests: 2 s of 160x120 at 25 fps, coded losslessly by ffmpeg (its input
// and codec options), and a mask that covers exactly the rectangle the recovery copies for
// the frames' one region (32 x 32 at (64, 48), copied with its margins as 64 x 64 from
// (48, 32)). A restored picture is then the clear one.
#define KLPLAY_PRIVACY_SRC "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
#define KLPLAY_PRIVACY_CODEC \
    "-c:v libx264 -preset ultrafast -qp 0 -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 -bsf:v h264_metadata=aud=insert"
inline const char* const kPrivacyClearArgs = KLPLAY_PRIVACY_SRC "-vf format=yuv420p " KLPLAY_PRIVACY_CODEC;
inline const char* const kPrivacyMaskedArgs =
    KLPLAY_PRIVACY_SRC "-vf format=yuv420p,drawbox=x=48:y=32:w=64:h=64:color=black:t=fill " KLPLAY_PRIVACY_CODEC;
inline const std::vector<PrivacyRegion> kPrivacyRegions = {{64, 48, 32, 32}};

// The privacy unit (start code included) carrying `privacy` as the one privacy stream.
inline std::vector<uint8_t> PrivacyUnit(const std::vector<PrivacyRegion>& regions, const uint8_t* privacy,
                                        size_t size)
{
    std::vector<uint8_t> raw = {'P', 'R', 'I', 'V', 1, 1, 0, uint8_t(regions.size())};
    for (const PrivacyRegion& r : regions) {
        for (uint16_t v : {r.x, r.y, r.width, r.height}) {
            raw.push_back(uint8_t(v >> 8));
            raw.push_back(uint8_t(v));
        }
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        raw.push_back(uint8_t(size >> shift));
    }
    raw.insert(raw.end(), privacy, privacy + size);
    raw.push_back(0x80);
    std::vector<uint8_t> unit = {0, 0, 0, 1, 0x18};
    int zeros = 0;
    for (uint8_t b : raw) {
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

// Writes the masked stream with each access unit's privacy unit (the same access unit of
// `clear`) to `path`. False when the streams do not pair up.
inline bool WritePrivacyStream(const std::vector<uint8_t>& masked, const std::vector<uint8_t>& clear,
                               const std::vector<PrivacyRegion>& regions, const std::string& path)
{
    const std::vector<AccessUnit> a = SplitAccessUnits(masked);
    const std::vector<AccessUnit> b = SplitAccessUnits(clear);
    if (a.empty() || a.size() != b.size()) {
        return false;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < a.size(); ++i) {
        out.insert(out.end(), masked.begin() + long(a[i].begin), masked.begin() + long(a[i].end));
        const std::vector<uint8_t> unit = PrivacyUnit(regions, clear.data() + b[i].begin, b[i].end - b[i].begin);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), long(out.size()));
    return bool(file);
}

} // namespace klplay::test
