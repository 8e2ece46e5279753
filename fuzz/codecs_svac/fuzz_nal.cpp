// The NAL unit splitter on an exactly sized buffer: start codes, payload ends,
// emulation prevention and trailing bits. Every step must move forward and stay inside
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitstream.h"

// Each round finds a start code, skips it and one header byte, finds the payload end, unescapes or
// copies the payload into its own buffer, counts its bits and resumes where the payload stopped. A
// result out of range aborts, so the fuzzer records the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The cap keeps the conversion to int32_t lossless.
    if (size > (1u << 24))
        return 0;
    const int32_t length = int32_t(size);
    std::unique_ptr<uint8_t[]> in(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(in.get(), data, size);
    int32_t p = 0;
    while (true) {
        const int32_t sc = svac_find_start_code(in.get(), length, p);
        if (sc < p)
            std::abort();
        // At least one byte must follow the three of the start code: with length 4, sc = 0 goes on
        // with an empty payload and sc = 1 stops.
        if (sc + 3 >= length)
            break;
        const int32_t at = sc + 4 <= length ? sc + 4 : length; // one header byte
        bool escaped = false;
        const int32_t end = svac_find_payload_end(in.get(), length, at, &escaped);
        if (end < at || end > length)
            std::abort();
        // An escaped payload gets room up to the end of the input, because svac_unescape reports
        // its own stopping point in next, which is checked against length, not end.
        const int32_t room = (escaped ? length : end) - at;
        std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(room) + SVAC_BS_PADDING]);
        int32_t bytes, next;
        if (escaped) {
            bytes = svac_unescape(in.get(), length, at, out.get(), &next);
            if (bytes > room || next < at || next > length)
                std::abort();
        } else {
            if (room > 0)
                std::memcpy(out.get(), in.get() + at, size_t(room));
            bytes = room;
            next = end;
        }
        const int64_t bits = svac_payload_bits(out.get(), bytes);
        if (bits < 0 || bits > 8 * int64_t(bytes))
            std::abort();
        // Here next is at least sc + 4, so p grows every round and the loop ends.
        p = next > sc ? next : sc + 1;
    }
    return 0;
}
