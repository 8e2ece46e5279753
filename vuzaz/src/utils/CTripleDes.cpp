/*
 * Implements DES and two- or three-key triple DES, on 8-byte blocks or on 16-byte double blocks
 * that mix two DES blocks. The constructor fixes key, block size and optional IV. Each encrypt or
 * decrypt call then goes through Internal::run, which builds the round keys for its direction,
 * transforms the whole blocks and wipes the round keys. With an IV the blocks are chained as in
 * CBC, without one each block stands alone.
 */
#include "utils/CTripleDes.h"
#include "utils/ByteOrder.h"

#include <cstdint>
#include <cstring>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

namespace {

// FIPS 46-3 tables, bit positions counted from 1 at the most significant bit.
const uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIP: kIP sends input bit 1 to position 40, and the first entry here fetches bit
// 40 back.
const uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                         38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                         36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                         34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Positions 8, 16 and so on up to 64 are absent, so the lowest bit of each key byte, the parity
// bit, has no effect.
const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, a full turn of each 28-bit half.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is stored flat, four rows of 16 values, and indexed as row * 16 + column.
const uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0, 5,  10, 3, 13, 4, 7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4, 14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5, 2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1, 7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Moves bit table[i] (1-based from the top of an inBits-wide value) to output bit i.
uint64_t permute(uint64_t in, const uint8_t* table, int outBits, int inBits)
{
    // The first table entry ends up as the highest output bit. An entry of 1 with inBits 64 shifts
    // by 63 and so reads the top bit, which is why inBits must be the width the table was written
    // for.
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i)
        out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    return out;
}

// S-box output already passed through P, per box and 6-bit input.
struct SpTables {
    uint32_t sp[8][64];
    SpTables()
    {
        for (int box = 0; box < 8; ++box) {
            for (int v = 0; v < 64; ++v) {
                // The outer two of the six bits choose the row and the middle four the column. For
                // v = 33 (100001 in binary) the row is 3 and the column 0, so entry 48 is read.
                int row = ((v >> 4) & 2) | (v & 1);
                int col = (v >> 1) & 15;
                // Box 0 fills the top four bits and box 7 the lowest four. P only moves bits, so
                // it can be applied to each box alone and feistel can simply OR the eight results.
                uint32_t s = uint32_t(kS[box][row * 16 + col]) << (28 - 4 * box);
                sp[box][v] = uint32_t(permute(s, kP, 32, 32));
            }
        }
    }
};

// Built on first use; the language guarantees that a local static is initialized once even when
// several threads arrive together.
const SpTables& spTables()
{
    static const SpTables tables;
    return tables;
}

struct KeySchedule {
    uint64_t sub[16]; // 48-bit round keys in the order they are applied
};

// Derives the 16 round keys from 8 key bytes. Decryption uses the same keys in reverse order, so
// desPass needs no notion of direction.
void makeSchedule(const uint8_t key[8], bool decrypt, KeySchedule& ks)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | key[i];
    uint64_t cd = permute(k, kPC1, 56, 64);
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    uint64_t sub[16];
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kShifts[r]; ++s) {
            // Rotates a 28-bit half left by one: the shift by 27 brings its top bit down to bit 0,
            // and the mask drops the bit that moved out above.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        sub[r] = permute((uint64_t(c) << 28) | d, kPC2, 48, 56);
    }
    for (int r = 0; r < 16; ++r)
        ks.sub[r] = decrypt ? sub[15 - r] : sub[r];
}

// Expands the half block to 48 bits, mixes in the round key and looks up six bits per box: box 0
// takes the top six with a shift of 42, box 7 the lowest six with a shift of 0.
inline uint32_t feistel(uint32_t r, uint64_t subkey, const SpTables& t)
{
    uint64_t e = permute(r, kE, 48, 32) ^ subkey;
    uint32_t out = 0;
    for (int box = 0; box < 8; ++box)
        out |= t.sp[box][(e >> (42 - 6 * box)) & 63];
    return out;
}

// One DES pass over a block held as two big-endian halves.
void desPass(uint32_t& left, uint32_t& right, const KeySchedule& ks)
{
    const SpTables& t = spTables();
    uint64_t block = permute((uint64_t(left) << 32) | right, kIP, 64, 64);
    uint32_t l = uint32_t(block >> 32), r = uint32_t(block);
    for (int i = 0; i < 16; ++i) {
        uint32_t next = l ^ feistel(r, ks.sub[i], t);
        l = r;
        r = next;
    }
    // The halves go in as r, l, which undoes the swap of the last round. Without this, running the
    // reversed keys would not restore the block.
    block = permute((uint64_t(r) << 32) | l, kFP, 64, 64);
    left = uint32_t(block >> 32);
    right = uint32_t(block);
}

// The schedules of one call: passes 1 to 3 (pass 2 and 3 unused for single DES).
struct CallSchedules {
    // 1 for keys of up to 8 bytes, otherwise 3. The double-block path does not read it and runs
    // three passes, so it relies on a key longer than 8 bytes.
    int passes;
    KeySchedule ks[3];
};

} // namespace

// Filled by the constructor and only read by run, so a call leaves nothing behind that changes the
// next one.
struct CTripleDes::Internal {
    // Bytes beyond keyLength stay zero, so a short key is padded with zeros.
    uint8_t key[24];
    unsigned keyLength;
    uint8_t iv[16];
    bool ivGiven;
    unsigned blockSize;
    bool doubleBlock;

    bool run(const void* self, bool decrypt, void* output, const void* input, size_t length);
};

// The key is copied, cut to 24 bytes if longer. A null key counts as length 0, which makes every
// later encrypt or decrypt fail. If iv is given, it must have as many readable bytes as the block
// size chosen here, 8 or 16.
CTripleDes::CTripleDes(const void* key, unsigned int keyLength, BlockType type, const void* iv)
    : m_internal(new Internal)
{
    std::memset(m_internal, 0, sizeof(*m_internal));
    if (!key)
        keyLength = 0;
    m_internal->keyLength = keyLength > 24 ? 24 : keyLength;
    if (m_internal->keyLength)
        std::memcpy(m_internal->key, key, m_internal->keyLength);
    // Double blocks need the three passes of triple DES. With a key of 8 bytes or fewer,
    // blockDouble falls back to 8-byte blocks, so callers should size their data by blockSize().
    m_internal->doubleBlock = m_internal->keyLength > 8 && type == blockDouble;
    m_internal->blockSize = m_internal->doubleBlock ? 16 : 8;
    if (iv) {
        std::memcpy(m_internal->iv, iv, m_internal->blockSize);
        m_internal->ivGiven = true;
    }
}

CTripleDes::~CTripleDes()
{
    // Keys do not outlive the object in memory we own.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(m_internal);
    // The writes go through a volatile pointer because the compiler could otherwise drop them as
    // dead stores just before the delete.
    for (size_t i = 0; i < sizeof(Internal); ++i)
        p[i] = 0;
    delete m_internal;
}

unsigned int CTripleDes::blockSize() const
{
    return m_internal->blockSize;
}

namespace {

// Chooses the passes by key length: up to 8 bytes is single DES, 9 to 16 bytes is two-key triple
// DES, and more is three-key. Encryption runs encrypt, decrypt, encrypt. With equal key parts the
// first two passes cancel out, which leaves single DES.
void setupSchedules(const uint8_t key[24], unsigned keyLength, bool decrypt, CallSchedules& cs)
{
    if (keyLength <= 8) {
        cs.passes = 1;
        makeSchedule(key, decrypt, cs.ks[0]);
        return;
    }
    const uint8_t* k1 = key;
    const uint8_t* k2 = key + 8;
    // With two keys the first also serves the third pass.
    const uint8_t* k3 = keyLength > 16 ? key + 16 : key;
    cs.passes = 3;
    if (!decrypt) {
        makeSchedule(k1, false, cs.ks[0]);
        makeSchedule(k2, true, cs.ks[1]);
        makeSchedule(k3, false, cs.ks[2]);
    } else {
        // Undoes encryption from the outside in: the last key comes first, and every pass has the
        // opposite direction.
        makeSchedule(k3, true, cs.ks[0]);
        makeSchedule(k2, false, cs.ks[1]);
        makeSchedule(k1, true, cs.ks[2]);
    }
}

// Reads the whole input block before it writes any output, so in and out may be the same block.
void transformBlock(const CallSchedules& cs, bool doubleBlock, const uint8_t* in, uint8_t* out)
{
    if (!doubleBlock) {
        uint32_t l = ReadBe32(in), r = ReadBe32(in + 4);
        for (int p = 0; p < cs.passes; ++p)
            desPass(l, r, cs.ks[p]);
        WriteBe32(out, l);
        WriteBe32(out + 4, r);
        return;
    }
    uint32_t w[4] = {ReadBe32(in), ReadBe32(in + 4), ReadBe32(in + 8), ReadBe32(in + 12)};
    for (int p = 0; p < 3; ++p) {
        desPass(w[0], w[1], cs.ks[p]);
        desPass(w[2], w[3], cs.ks[p]);
        // Swapping the middle words between passes makes each 8-byte half depend on the other. The
        // swap is its own inverse and does not follow the last pass, so the same sequence with the
        // decryption schedules undoes it exactly.
        if (p < 2) {
            uint32_t t = w[1];
            w[1] = w[2];
            w[2] = t;
        }
    }
    for (int i = 0; i < 4; ++i)
        WriteBe32(out + 4 * i, w[i]);
}

} // namespace

// Output needs room for the whole blocks in length. No padding is added; a length that is not a
// multiple of blockSize() returns false, although the whole blocks before the remainder are still
// written.
bool CTripleDes::encrypt(void* output, const void* input, size_t length)
{
    return m_internal->run(this, false, output, input, length);
}

bool CTripleDes::decrypt(void* output, const void* input, size_t length)
{
    return m_internal->run(this, true, output, input, length);
}

// Shared body of both directions; self is the owning object's address and serves only the log
// messages.
bool CTripleDes::Internal::run(const void* self, bool decrypt, void* output, const void* input,
                               size_t length)
{
    Internal* st = this;
    const int tid = Tarvo::Vuzaz::CThread::getCurrentThreadID();
    if (st->keyLength == 0) {
        Tarvo::Vuzaz::logError("[%s:%d] this:%p tid:%d, key_length is %u,is unvalid!\n",
                               __FILE_NAME__, __LINE__, self, tid, st->keyLength);
        return false;
    }
    const size_t bs = st->blockSize;
    // For a length of 20 and 8-byte blocks this is 16: the last 4 bytes are neither read nor
    // written, and the call returns false.
    const size_t realSize = length / bs * bs;
    const bool whole = realSize == length;
    if (!whole) {
        if (!decrypt)
            Tarvo::Vuzaz::logError(
                "[%s:%d] this:%p tid:%d, CTripleDes::encrypt(): size is not the multiple of the "
                "'BlockSize'!!! size(%zu), real_size(%zu)\n",
                __FILE_NAME__, __LINE__, self, tid, length, realSize);
        else
            Tarvo::Vuzaz::logError(
                "[%s:%d] this:%p tid:%d, CTripleDes::decrypt(): size is not the multiple of the "
                "'BlockSize'!!! size(%zu), real_size(%zu)\n",
                __FILE_NAME__, __LINE__, self, tid, length, realSize);
    }
    if (!input) {
        Tarvo::Vuzaz::logError("en_de_crypt(): src is NULL!!\n");
        return whole;
    }
    if (!output) {
        Tarvo::Vuzaz::logError("en_de_crypt(): dst is NULL!!\n");
        return whole;
    }
    // Each call sets up its own schedules, so calls on different objects or threads never
    // share working state.
    CallSchedules cs;
    setupSchedules(st->key, st->keyLength, decrypt, cs);
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint8_t* out = static_cast<uint8_t*>(output);
    uint8_t chain[16];
    // Chaining starts from the stored IV on every call, so a message split over two calls with an
    // IV gives different bytes than one call over the whole.
    std::memcpy(chain, st->iv, sizeof(chain));
    uint8_t work[16];
    for (size_t pos = 0; pos < realSize; pos += bs) {
        if (!st->ivGiven) {
            transformBlock(cs, st->doubleBlock, in + pos, out + pos);
        } else if (!decrypt) {
            // The plaintext is mixed with the previous ciphertext block, or the IV for the first
            // one. Going through work leaves the input untouched when the buffers differ.
            for (size_t i = 0; i < bs; ++i)
                work[i] = in[pos + i] ^ chain[i];
            transformBlock(cs, st->doubleBlock, work, out + pos);
            std::memcpy(chain, out + pos, bs);
        } else {
            // The input block is kept before the output is written, so decryption in
            // place (output == input) works too.
            uint8_t saved[16];
            std::memcpy(saved, in + pos, bs);
            transformBlock(cs, st->doubleBlock, saved, work);
            for (size_t i = 0; i < bs; ++i)
                out[pos + i] = work[i] ^ chain[i];
            std::memcpy(chain, saved, bs);
        }
    }
    // Round keys reveal the key, so they are cleared from the stack, again through volatile so
    // that the writes are kept.
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&cs);
    for (size_t i = 0; i < sizeof(cs); ++i)
        wipe[i] = 0;
    return whole;
}

} // namespace Utils
} // namespace Tarvo
