// The keys the KLAV fuzz targets set when their first byte asks for them: an AES key, the
// key material of type 8 and the GM key pairs whose ids the GM seeds use (all 0x11 and all
// zero). Shared so that the stream and the file targets open the same seeds.
#pragma once

#include <cstdint>

namespace fuzzkeys {

// Calls key(type, bytes, length) for the AES key and the material, then record(pair) for
// each GM key pair, with the pair given as the analyzers' DECRYPT_PARAM.
template <class Param, class Key, class Record> void ForEachKlavKey(Key key, Record record)
{
    static const uint8_t aesKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    key(1, aesKey, 16);
    static const uint8_t material[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    key(8, material, 8);
    static uint8_t kek[16] = {3};
    static uint8_t ids[2][20] = {{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                  0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
                                 {0}};
    static uint8_t publicKey[64] = {7};
    for (auto& id : ids) {
        Param p{};
        p.pKey = kek;
        p.nKeyLen = 16;
        p.pKey2 = id;
        p.nKey2Len = 20;
        p.nFlag = 1;
        p.pBlock64 = publicKey;
        record(p);
    }
}

} // namespace fuzzkeys
