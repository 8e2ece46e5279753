/*
 * Builds KLAV recordings in memory in two ways: makeKlav drives the FW_ packager, while
 * makeKlavByHand lays out the bytes itself through klavFrameByHand. Both take their pictures from
 * the recipe and, if it asks for audio, follow each picture with its slice of one continuous 8 kHz
 * tone. When a key is given, the hand-made frames are stamped with the value that
 * referenceKeyCheck works out. patchPmtStreamType stands apart and edits a finished transport
 * stream in place.
 */
#include "FmTestSupport.h"

#include <openssl/evp.h>
#include <zlib.h>

#include "audio/G711.h"
#include "framewrap/KeyCheckTag.h"

namespace fmtest {

std::vector<uint8_t> makeKlav(const KlavRecipe& r) {
    std::vector<uint8_t> out;
    FW_CREATE_PARAM p{};
    p.size = sizeof p;
    p.user = &out;
    p.data_callback = collect;
    FW_HANDLE h = FW_CreateHandle(3, &p);
    // The caller gets an empty vector if the packager gives no handle, so a test should check for
    // that before it relies on the bytes.
    if (!h) return out;
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    FW_CreateHeader(h, &header);
    const int perFrame = 8000 / r.rate;
    std::vector<int16_t> sound = tone(perFrame * static_cast<int>(r.video.size()), 8000);
    uint32_t seq = 1;
    for (size_t i = 0; i < r.video.size(); ++i) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_pointer = const_cast<uint8_t*>(r.video[i].bytes.data());
        f.frame_size = static_cast<uint32_t>(r.video[i].bytes.size());
        f.frame_type = 1;
        f.frame_sub_type = r.video[i].key ? 0 : 1;
        f.encode_type = static_cast<uint32_t>(r.encodeType);
        // Multiplied before dividing, so rounding doesn't add up: at 30 pictures per second,
        // picture 1 is at 33 ms and picture 30 at exactly 1000. The UTC time below moves on by a
        // second after each full r.rate pictures.
        f.timestamp = static_cast<uint32_t>(i * 1000 / r.rate);
        f.utc_time = 1552608000u + static_cast<uint32_t>(i / r.rate);
        f.width = static_cast<uint32_t>(r.width);
        f.height = static_cast<uint32_t>(r.height);
        f.frame_rate = static_cast<uint32_t>(r.rate);
        f.frame_seq = seq++;
        FW_InputFrame(h, &f);
        if (!r.audio) continue;
        std::vector<uint8_t> payload;
        const int16_t* pcm = sound.data() + i * static_cast<size_t>(perFrame);
        // 16 stores the samples as they are, 2 bytes each, so 640 bytes per frame at 25 pictures
        // per second. Other values get A-law at one byte per sample.
        if (r.audioEncode == 16) {
            payload.resize(static_cast<size_t>(perFrame) * 2);
            std::memcpy(payload.data(), pcm, payload.size());
        } else {
            payload.resize(static_cast<size_t>(perFrame));
            for (int k = 0; k < perFrame; ++k) {
                payload[static_cast<size_t>(k)] = Tarvo::FrameMorph::G711_AlawOfSample(pcm[k]);
            }
        }
        FW_FRAME_INFO a{};
        a.size = sizeof a;
        a.frame_pointer = payload.data();
        a.frame_size = static_cast<uint32_t>(payload.size());
        a.frame_type = 2;
        // 22 is handed to the packager as 14; its payload was already made as A-law above.
        a.encode_type = static_cast<uint32_t>(r.audioEncode == 22 ? 14 : r.audioEncode);
        a.timestamp = f.timestamp;
        a.utc_time = f.utc_time;
        a.sample_rate = 8000;
        a.bits_per_sample = 16;
        a.channels = 1;
        // Audio has its own count from 1, separate from seq, which numbers the pictures.
        a.frame_seq = static_cast<uint32_t>(i + 1);
        FW_InputFrame(h, &a);
    }
    FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    return out;
}

namespace {
// The CRC of MPEG-2 sections: highest bit first, starting from all ones, with no inversion at the
// end. The crc32 of zlib works in reflected bit order and would give another value.
uint32_t mpegCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}
}  // namespace

// The PMT's PID is learned from the PAT, so a PMT that comes before the first PAT is left as it
// is. Sections have to start and end within one packet; longer ones are skipped.
void patchPmtStreamType(std::vector<uint8_t>& ts, uint8_t from, uint8_t to) {
    int pmtPid = -1;
    for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
        uint8_t* pk = &ts[off];
        if (pk[0] != 0x47 || !(pk[1] & 0x40)) continue;
        const int pid = ((pk[1] & 0x1F) << 8) | pk[2];
        size_t at = 4;
        if ((pk[3] & 0x30) == 0x30) at += 1 + pk[4];
        if (at >= 188) continue;
        at += 1 + pk[at];  // pointer field
        if (at + 12 > 188) continue;
        uint8_t* sec = pk + at;
        const size_t length = static_cast<size_t>(((sec[1] & 0x0F) << 8) | sec[2]);
        if (at + 3 + length > 188) continue;
        // 13 is the smallest length with one program in it: 5 bytes of remaining header, 4 for the
        // entry and 4 for the CRC. Just the first entry is read.
        if (pid == 0 && sec[0] == 0x00 && length >= 13) {
            pmtPid = ((sec[10] & 0x1F) << 8) | sec[11];
        } else if (pid == pmtPid && sec[0] == 0x02) {
            size_t i = 12 + static_cast<size_t>(((sec[10] & 0x0F) << 8) | sec[11]);
            // Stops before the 4 CRC bytes. With a section length of 23 the section has 26 bytes,
            // end is 22 and the CRC sits at 22 to 25.
            const size_t end = 3 + length - 4;
            while (i + 5 <= end) {
                if (sec[i] == from) sec[i] = to;
                i += 5 + static_cast<size_t>(((sec[i + 3] & 0x0F) << 8) | sec[i + 4]);
            }
            // Worked out after the types have been changed, because a demuxer that checks the CRC
            // would drop a table that still had the old one.
            const uint32_t crc = mpegCrc(sec, end);
            sec[end] = static_cast<uint8_t>(crc >> 24);
            sec[end + 1] = static_cast<uint8_t>(crc >> 16);
            sec[end + 2] = static_cast<uint8_t>(crc >> 8);
            sec[end + 3] = static_cast<uint8_t>(crc);
        }
    }
}

// Takes the MD5 of the key as 32 upper-case hex characters, adds the 4 tag bytes and the frame's
// two bytes w0 and w1, and runs the CRC-32 of zlib over these 38 bytes. Lower-case digits would
// give a different result.
uint32_t referenceKeyCheck(const std::string& key, uint8_t w0, uint8_t w1) {
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(key.data(), key.size(), digest, &n, EVP_md5(), nullptr);
    char text[40];
    // The size 3 leaves room for two digits and a terminator, which the next round overwrites; the
    // last one lands at text[32], inside the buffer.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    std::vector<uint8_t> input(text, text + 32);
    input.insert(input.end(), Tarvo::KeyCheck::kKeyCheckTag, Tarvo::KeyCheck::kKeyCheckTag + 4);
    input.push_back(w0);
    input.push_back(w1);
    return static_cast<uint32_t>(crc32(0L, input.data(), static_cast<uInt>(input.size())));
}

namespace {
void le16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    le16(v, at, x & 0xFFFF);
    le16(v, at + 2, x >> 16);
}
}  // namespace

// A frame is a 24-byte header, the extension, the payload and an 8-byte tail. A forcedCheck other
// than 0 wins over the key, so a test can stamp a value that fits no key.
std::vector<uint8_t> klavFrameByHand(const HandFrame& f, const KlavRecipe& r, const std::string* keyCheck,
                                     uint32_t forcedCheck) {
    std::vector<uint8_t> ext;
    if (f.video) {
        if (f.key) {
            // The size is stored in units of 8 pixels in one byte each, so 320x240 becomes 40 and
            // 30. Sizes that aren't multiples of 8 are rounded down.
            ext.insert(ext.end(), {0x80, 2, static_cast<uint8_t>(r.width / 8), static_cast<uint8_t>(r.height / 8)});
            ext.insert(ext.end(), {0x81, 0, static_cast<uint8_t>(r.encodeType == 12 ? 12 : 8), static_cast<uint8_t>(r.rate)});
        }
    } else {
        ext.insert(ext.end(), {0x83, 1, static_cast<uint8_t>(r.audioEncode), 2});
    }
    if (keyCheck || forcedCheck) {
        // Both bytes come from the sequence number, so the check varies from frame to frame: for
        // seq 40, w0 is 280 mod 256 = 24 and w1 is 5.
        const uint8_t w0 = static_cast<uint8_t>(f.seq * 7), w1 = static_cast<uint8_t>(f.seq >> 3);
        const uint32_t v = forcedCheck ? forcedCheck : referenceKeyCheck(*keyCheck, w0, w1);
        // The two bytes sit in the middle of the value: 0x11223344 is written as 44 33 w0 w1 22
        // 11.
        ext.insert(ext.end(), {0xB3, 8, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), w0, w1,
                               static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
    }
    const uint32_t total = static_cast<uint32_t>(24 + ext.size() + f.payload.size() + 8);
    std::vector<uint8_t> out(24);
    std::memcpy(out.data(), "KLAV", 4);
    out[4] = f.video ? (f.key ? 0xFD : 0xFC) : 0xF0;
    out[6] = 1;
    le32(out, 8, f.seq);
    le32(out, 12, total);
    // 2019-03-15 10:20:30 in the frame's packed date-time.
    le32(out, 16, 30u | (20u << 6) | (10u << 12) | (15u << 17) | (3u << 22) | (19u << 26));
    le16(out, 20, f.ts);
    out[22] = static_cast<uint8_t>(ext.size());
    // The sum of the first 23 bytes modulo 256, so it has to be taken after all the other header
    // fields are filled in, the extension length included.
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i) sum = static_cast<uint8_t>(sum + out[static_cast<size_t>(i)]);
    out[23] = sum;
    out.insert(out.end(), ext.begin(), ext.end());
    out.insert(out.end(), f.payload.begin(), f.payload.end());
    out.insert(out.end(), {'k', 'l', 'a', 'v'});
    out.resize(out.size() + 4);
    // The total length is repeated at the very end and must equal the one at offset 12 of the
    // header.
    le32(out, out.size() - 4, total);
    return out;
}

std::vector<uint8_t> makeKlavByHand(const KlavRecipe& r, const std::string* keyCheck) {
    std::vector<uint8_t> out;
    const int perFrame = 8000 / r.rate;
    std::vector<int16_t> sound = tone(perFrame * static_cast<int>(r.video.size()), 8000);
    for (size_t i = 0; i < r.video.size(); ++i) {
        HandFrame v;
        v.key = r.video[i].key;
        v.payload = r.video[i].bytes;
        v.seq = static_cast<uint32_t>(i + 1);
        // The header has 16 bits for the time, so it wraps round after 65,535 ms. The audio frame
        // takes over the same value.
        v.ts = static_cast<uint16_t>(i * 1000 / r.rate);
        auto bytes = klavFrameByHand(v, r, keyCheck);
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (!r.audio) continue;
        HandFrame a;
        a.video = false;
        a.seq = static_cast<uint32_t>(i + 1);
        a.ts = v.ts;
        for (int k = 0; k < perFrame; ++k)
            a.payload.push_back(Tarvo::FrameMorph::G711_AlawOfSample(sound[i * static_cast<size_t>(perFrame) + static_cast<size_t>(k)]));
        bytes = klavFrameByHand(a, r, keyCheck);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

}  // namespace fmtest
