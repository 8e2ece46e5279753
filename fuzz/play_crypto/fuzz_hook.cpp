// Frame decryption through a hook whose output length, frame layout and buffer capacity
// come from the input: the frame buffer is never written past its capacity.
#include "C3rdDecryptBase.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int g_outLength;
int g_result;

void* Open() { return reinterpret_cast<void*>(1); }
int Decrypt(void*, const uint8_t* input, int length, uint8_t* output, int* outLength)
{
    // Reads the whole span the caller claims (the sanitizer catches a span past the frame).
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) sum += input[i];
    int n = g_outLength;
    if (n > 0 && n <= *outLength) std::memset(output, int(sum & 0xFF), size_t(n));
    *outLength = n;
    return g_result;
}
int Close(void*) { return 1; }

uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool registered = [] {
        klplay::DECRYPT_HOOK hook{4, nullptr, nullptr, Open, Decrypt, Close};
        return klplay::C3rdDecryptBase::RegisterHook(&hook) == 1;
    }();
    if (!registered || size < 17 || size > 8192) return 0;
    int header = int(Read32(data) % 5000) - 100;
    int span = int(Read32(data + 4) % 9000) - 100;
    g_outLength = int(Read32(data + 8) % 600000) - 100;
    int extra = int(Read32(data + 12) % 4096);
    g_result = data[16] & 1 ? 1 : 0;
    int frameLength = int(size - 17);
    int capacity = frameLength + extra;
    std::vector<uint8_t> frame(size_t(capacity) + 1);
    std::memcpy(frame.data(), data + 17, size_t(frameLength));
    frame[size_t(capacity)] = 0x5C; // a byte past the capacity
    klplay::C3rdDecryptBase base;
    int length = frameLength;
    int rc = base.Decrypt(4, frame.data(), &length, capacity, header, span);
    if (frame[size_t(capacity)] != 0x5C) std::abort();
    if (rc == 1 && (length < 0 || length > capacity)) std::abort();
    if (rc == 0 && length != frameLength) std::abort();
    return 0;
}
