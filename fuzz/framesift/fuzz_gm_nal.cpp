// GM-protected SVAC 2.0 access units on arbitrary bytes: the first bytes choose the key
// material given beforehand, the rest is split into NAL units, decrypted, hashed and
// verified; the output never grows beyond the re-escaped input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ESParse/SvacESParser.h"
#include "FuzzGmOperations.h"
#include "Tools/GmFrameSecurity.h"
#include "framesift/FSFrameInfo.h"
#include "framesift/FSDecryptParam.h"

using namespace Tarvo::FrameSift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    SetGmOperations(fuzzgm::Operations());
    const uint8_t choice = data[0];
    ++data;
    --size;
    CGmFrameSecurity security;
    uint8_t key[16] = {choice, 1, 2, 3};
    uint8_t id[20] = {};
    uint8_t publicKey[64] = {choice};
    DECRYPT_PARAM p{};
    p.pKey = key;
    p.nKeyLen = 16;
    p.pKey2 = id;
    p.nKey2Len = (choice & 1) ? 20 : 0;
    p.nFlag = 1;
    p.pBlock64 = publicKey;
    security.SetKeyPair(&p);
    if (choice & 2) {
        security.SetItem(CGmFrameSecurity::kWrappedKey, key, 16);
        security.SetItem(CGmFrameSecurity::kIv, key, 16);
        security.SetItemCode(CGmFrameSecurity::kKeyAlgorithm, choice >> 6);
        security.SetItemCode(CGmFrameSecurity::kDataAlgorithm, 2);
    }
    // On the heap at its exact size, so that any read past the input shows.
    std::vector<uint8_t> input(data, data + size);
    FS_FRAME_RECORD r{};
    r.encodetype = 13;
    r.frameseq = choice & 4 ? 1 : -1;
    CSvacESParser parser;
    std::vector<uint8_t> out;
    parser.ParseGmEncryptFrame(input.data(), static_cast<int>(input.size()), &r, &security, &out);
    if (out.size() > input.size() + input.size() / 2 + 16) __builtin_trap();
    // A second access unit through the same parser and component (state carried over).
    parser.ParseGmEncryptFrame(input.data(), static_cast<int>(input.size()), &r, &security, &out);
    security.VerifySignature(input.data(), static_cast<int>(input.size() < 256 ? input.size() : 256));
    return 0;
}
