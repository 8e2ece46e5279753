// DES and triple DES (FIPS 46-3, SP 800-67) over caller-supplied keys, ECB or CBC.
#pragma once

#include <cstddef>

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {

class INFRACORE_EXPORT CTripleDes {
public:
    // blockDouble selects the 16-byte double block for keys of 9 to 24 bytes; any other
    // value the standard 8-byte block.
    enum BlockType { blockSingle = 0, blockDouble = 1 };

    // Keys of 1-8 bytes: single DES; 9-16: two-key triple DES; 17-24: three-key triple DES
    // (longer keys use their first 24 bytes). With an IV (block-size bytes) CBC, else ECB.
    CTripleDes(const void* key, unsigned int keyLength, BlockType type, const void* iv = nullptr);
    ~CTripleDes();

    // Transform whole blocks of input into output (no padding). False when the key is empty
    // or the length is not a multiple of the block size (whole blocks are still done).
    bool encrypt(void* output, const void* input, size_t length);
    bool decrypt(void* output, const void* input, size_t length);

    // 8, or 16 for the double block.
    unsigned int blockSize() const;

private:
    CTripleDes(const CTripleDes&) = delete;
    CTripleDes& operator=(const CTripleDes&) = delete;
    struct Internal;
    Internal* m_internal;
};

} // namespace Utils
} // namespace Tarvo
