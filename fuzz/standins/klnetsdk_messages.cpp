// Feeds arbitrary bytes, in arbitrary pieces, through the frame reader and every message
// decoder of the network device library, and copies decoded search entries into records.
#include "Wire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace klnet::wire;

static void decodeAll(const FrameReader::Frame& f)
{
    const auto& b = f.body;
    // The decoder of the frame's own type, and every other one: none may misread.
    decodeLoginChallengeReply(b);
    decodeLoginRequest(b);
    decodeLoginReply(b);
    decodeStatus(b);
    decodeTime(b);
    decodeTimeReply(b);
    decodeFindStartRequest(b);
    decodeFindStartReply(b);
    decodeFindNextRequest(b);
    decodeFindCloseRequest(b);
    decodePlayOpenRequest(b);
    decodePlayOpenReply(b);
    decodePlayPause(b);
    decodePlaySeek(b);
    decodePlayEnd(b);
    if (auto d = decodePlayData(b)) {
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < d->length; ++i) sum = static_cast<uint8_t>(sum + d->data[i]);
    }
    if (auto r = decodeFindNextReply(b)) {
        auto rec = std::make_unique<KLNET_FIND_RESULT>();
        rec->dwSize = KLNET_FIND_RESULT_SIZE;
        for (const auto& e : r->entries) {
            fillFindResult(*rec, e);
            if (rec->szFilePath[KLNET_PATH_LEN - 1] != 0 || rec->nItemCount > KLNET_MAX_ITEMS) __builtin_trap();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the size of the pieces in which the rest arrives.
    size_t piece = 1 + data[0] % 64;
    if (data[0] >= 192) piece = size; // all at once
    FrameReader reader;
    FrameReader::Frame f;
    for (size_t off = 1; off < size; off += piece) {
        reader.append(data + off, std::min(piece, size - off));
        while (reader.next(f)) decodeAll(f);
        if (reader.failed()) break;
    }
    return 0;
}
