// The first byte picks the decoder (public key, signature, cipher); the rest is its input.
// A record that decodes encodes and decodes back to itself.
#include "klplay/klplay_gm.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const uint8_t* in = data + 1;
    int length = int(size - 1);
    uint8_t out[300];
    int outLength = 0;
    switch (data[0] % 3) {
    case 0: {
        ECCrefPublicKey a, b;
        if (DecodePublicKey(&a, in, length) == 0) {
            EncodePublicKey(&a, out, &outLength);
            if (DecodePublicKey(&b, out, outLength) != 0 || std::memcmp(&a, &b, sizeof(a)) != 0) std::abort();
        }
        break;
    }
    case 1: {
        ECCSignature a, b;
        if (DecodeECCSignature(&a, in, length) == 0) {
            EncodeECCSignature(&a, out, &outLength);
            if (outLength > 72 || DecodeECCSignature(&b, out, outLength) != 0 || std::memcmp(&a, &b, sizeof(a)) != 0)
                std::abort();
        }
        break;
    }
    default: {
        ECCCipher a, b;
        if (DecodeECCCipher(&a, in, length) == 0) {
            if (a.L > 136) std::abort();
            EncodeECCCipher(&a, out, &outLength);
            if (outLength > 246 || DecodeECCCipher(&b, out, outLength) != 0) std::abort();
        }
        break;
    }
    }
    return 0;
}
