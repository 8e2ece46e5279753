// Elementary-stream inputs made by ffmpeg at test time, and splitters that cut them into
// the frames a recorder would hand over.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"

namespace fwtest {

struct EsFrame {
    std::vector<uint8_t> bytes;
    int sub = 1;  // 0 key frame, 1 P frame
};

inline bool isStart3(const std::vector<uint8_t>& b, size_t i) {
    return i + 3 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// NAL units of an Annex B stream: (start of the start code, start of the NAL header).
inline std::vector<std::pair<size_t, size_t>> nalUnits(const std::vector<uint8_t>& b) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (isStart3(b, i)) {
            size_t sc = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
            out.emplace_back(sc, i + 3);
            i += 2;
        }
    }
    return out;
}

// Access units of H.264 (hevc false) or H.265: a new unit begins at a parameter set, SEI
// or delimiter after a slice, or at a slice that starts a picture.
inline std::vector<EsFrame> splitAnnexB(const std::vector<uint8_t>& b, bool hevc) {
    std::vector<EsFrame> out;
    auto nals = nalUnits(b);
    size_t auStart = 0;
    bool hasSlice = false, key = false;
    for (size_t k = 0; k < nals.size(); ++k) {
        size_t h = nals[k].second;
        if (h >= b.size()) break;
        int type = hevc ? (b[h] >> 1) & 0x3F : b[h] & 0x1F;
        bool slice = hevc ? type < 32 : (type == 1 || type == 5);
        bool firstSlice = slice && h + (hevc ? 2 : 1) < b.size() && (b[h + (hevc ? 2 : 1)] & 0x80);
        bool prefix = hevc ? (type >= 32 && type <= 35) || type == 39 : (type >= 6 && type <= 9);
        if (hasSlice && (prefix || firstSlice)) {
            out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(auStart), b.begin() + static_cast<long>(nals[k].first)), key ? 0 : 1});
            auStart = nals[k].first;
            hasSlice = false;
            key = false;
        }
        if (slice) {
            hasSlice = true;
            if (hevc ? (type >= 16 && type <= 21) : type == 5) key = true;
        }
    }
    if (hasSlice) out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(auStart), b.end()), key ? 0 : 1});
    return out;
}

// MPEG-4 part 2: each frame ends with its VOP; headers before a VOP belong to it.
inline std::vector<EsFrame> splitMpeg4(const std::vector<uint8_t>& b) {
    std::vector<EsFrame> out;
    size_t start = 0;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (!isStart3(b, i) || b[i + 3] != 0xB6) continue;
        size_t j = i + 4;
        while (j + 4 <= b.size() && !isStart3(b, j)) ++j;
        if (j + 4 > b.size()) j = b.size();
        int codingType = b[i + 4] >> 6;
        out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(j)), codingType == 0 ? 0 : 1});
        start = j;
        i = j - 1;
    }
    return out;
}

// Motion JPEG: one picture from each SOI to the next.
inline std::vector<EsFrame> splitMjpeg(const std::vector<uint8_t>& b) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) starts.push_back(i);
    std::vector<EsFrame> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
        out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(starts[k]), b.begin() + static_cast<long>(end)), 8});
    }
    return out;
}

// ADTS frames of an AAC stream.
inline std::vector<std::vector<uint8_t>> splitAdts(const std::vector<uint8_t>& b) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i + 7 <= b.size() && b[i] == 0xFF && (b[i + 1] & 0xF0) == 0xF0) {
        size_t len = ((b[i + 3] & 3) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5);
        if (len < 7 || i + len > b.size()) break;
        out.emplace_back(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + len));
        i += len;
    }
    return out;
}

// Makes a file with ffmpeg once (kept in the test's working folder).
inline bool makeInput(const std::string& path, const std::string& args) {
    if (!readFile(path).empty()) return true;
    int st = 0;
    std::string out = run("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + path, &st);
    if (st != 0) fprintf(stderr, "ffmpeg failed: %s\n", out.c_str());
    return st == 0 && !readFile(path).empty();
}

// The elementary streams most tests use: 60 frames of 320x240 at 25 frames/s, and sound.
inline bool makeStandardInputs() {
    const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 60 ";
    return makeInput("fw_in.h264", src + "-vf setsar=5/4 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -f h264") &&
           makeInput("fw_in.hevc", src + "-vf setsar=5/4 -c:v libx265 -x265-params bframes=0:keyint=25:log-level=error -pix_fmt yuv420p -f hevc") &&
           makeInput("fw_in.m4v", src + "-vf setsar=12/11 -c:v mpeg4 -bf 0 -g 25 -f m4v") &&
           makeInput("fw_in.mjpeg", src + "-c:v mjpeg -pix_fmt yuvj420p -f mjpeg") &&
           makeInput("fw_in.aac", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a aac -b:a 64k -f adts") &&
           makeInput("fw_in.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a libmp3lame -b:a 128k -f mp3") &&
           makeInput("fw_in.alaw", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -c:a pcm_alaw -f alaw");
}

// One box of an ISO file.
struct Box {
    std::string type;
    size_t offset = 0;   // of the header
    uint64_t size = 0;   // header included
    size_t header = 8;
    size_t body() const { return offset + header; }
};

inline std::vector<Box> boxes(const std::vector<uint8_t>& f, size_t start, size_t end) {
    std::vector<Box> out;
    size_t pos = start;
    while (pos + 8 <= end) {
        Box b;
        b.offset = pos;
        b.size = be32(&f[pos]);
        b.type.assign(reinterpret_cast<const char*>(&f[pos + 4]), 4);
        if (b.size == 1 && pos + 16 <= end) {
            b.size = be64(&f[pos + 8]);
            b.header = 16;
        }
        if (b.size < b.header || pos + b.size > end) break;
        out.push_back(b);
        pos += static_cast<size_t>(b.size);
    }
    return out;
}

// Finds a box by a path such as "moov/trak/mdia/minf/stbl/stco"; `nth` picks among equal
// siblings at the first level that has several ("trak").
inline bool findBox(const std::vector<uint8_t>& f, const std::string& path, Box& out, int nth = 0) {
    size_t start = 0, end = f.size();
    size_t pos = 0;
    bool first = true;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string name = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        int skip = (name == "trak") ? nth : 0;
        bool found = false;
        for (const Box& b : boxes(f, start, end)) {
            if (b.type != name) continue;
            if (skip-- > 0) continue;
            out = b;
            found = true;
            break;
        }
        if (!found) return false;
        start = out.body();
        if (name == "stsd") start += 8;
        if (name == "avc1" || name == "hvc1" || name == "mp4v" || name == "jpeg") start += 78;
        if (name == "mp4a") start += 28;
        end = out.offset + static_cast<size_t>(out.size);
        (void)first;
        first = false;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return true;
}

}  // namespace fwtest
