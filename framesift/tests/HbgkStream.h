// Builds HBGK V30 streams for the tests: a stream header text, then frames behind the
// marker 68 00 62 FF with their 16-byte header, the video extension and text records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fstest {

struct HbgkFrame {
    int kind = 1;   // 0 audio, 1 I, 2 P, 3 B, 4 other video, 5..7 invalid
    int codec = 0;  // bits 3-7 of header byte 6
    int width = 352, height = 288, rate = 25;
    uint32_t seq = 0;
    int64_t time = 0;
    std::vector<std::string> texts;  // text records (type 0)
    int otherRecords = 0;            // records of type 1 put before the texts
    std::vector<uint8_t> payload = std::vector<uint8_t>(32, 0x5A);
};

inline void PutLE(std::vector<uint8_t>& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> HbgkFrameBytes(const HbgkFrame& f)
{
    std::vector<uint8_t> records;
    auto record = [&](int type, const std::string& text) {
        const size_t length = 16 + text.size() + 2;  // text from byte 14, then a zero
        std::vector<uint8_t> r(length, 0);
        const uint32_t word = static_cast<uint32_t>(length) | (static_cast<uint32_t>(type) << 11);
        for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(word >> (8 * i));
        for (size_t i = 0; i < text.size(); ++i) r[14 + i] = static_cast<uint8_t>(text[i]);
        records.insert(records.end(), r.begin(), r.end());
    };
    for (int i = 0; i < f.otherRecords; ++i) record(1, "skipped");
    for (const auto& t : f.texts) record(0, t);
    const bool video = f.kind >= 1 && f.kind <= 4;
    const size_t headerLength = 16 + (video ? 24 + records.size() : 0);
    std::vector<uint8_t> b = {0x68, 0x00, 0x62, 0xFF};
    PutLE(b, headerLength, 2);
    b.push_back(static_cast<uint8_t>((f.kind & 7) | (f.codec << 3)));
    b.push_back(static_cast<uint8_t>(f.texts.size() + f.otherRecords));
    PutLE(b, 0, 4);
    PutLE(b, f.payload.size(), 3);
    b.push_back(0);
    if (video) {
        // The area behind offset 16 before the records: the rest of the extension.
        PutLE(b, 24 | (static_cast<uint32_t>(f.width / 4) << 18), 4);
        PutLE(b, static_cast<uint32_t>(f.height / 4) | (static_cast<uint32_t>(f.rate) << 13), 4);
        PutLE(b, f.seq, 4);
        PutLE(b, 0, 4);
        PutLE(b, static_cast<uint64_t>(f.time), 8);
        b.insert(b.end(), records.begin(), records.end());
    }
    b.insert(b.end(), f.payload.begin(), f.payload.end());
    return b;
}

inline std::vector<uint8_t> HbgkStream(const std::vector<HbgkFrame>& frames, const std::string& head = "HBGKSTREAMV30")
{
    std::vector<uint8_t> b(head.begin(), head.end());
    b.resize(b.size() + 20, 0);
    for (const auto& f : frames) {
        auto bytes = HbgkFrameBytes(f);
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    return b;
}

} // namespace fstest
