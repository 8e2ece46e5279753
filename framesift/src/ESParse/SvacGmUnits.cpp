// The GM-protected units of SVAC 2.0 access units: security parameters, authentication
// data, encrypted and signed units (members of CSvacESParser).
#include "ESParse/SvacESParser.h"

#include <cstring>
#include <new>

#include "ESParse/BitReader.h"
#include "Tools/FSLog.h"
#include "Tools/GmFrameSecurity.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\ESParse\\SvacESParser";

// Bounds the copy from which the header fields are read. Units that are decrypted or rewritten use
// m_gmWork, which is sized to the unit.
constexpr int kWorkArea = 1024;
constexpr int kSvac2 = 13;

enum NalType { kSequence = 7, kSecurity = 9, kAuthentication = 10 };

// Turns a failed allocation into false, so no exception reaches the callers.
bool Append(std::vector<uint8_t>* out, const uint8_t* bytes, size_t length)
{
    try {
        out->insert(out->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Reads `count` bytes from the bit reader into `out`.
void ReadBytes(CBitReader& br, uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(br.ReadBits(8));
}
} // namespace

// Drops a 03 behind two zeros: 00 00 03 01 becomes 00 00 01. A leading start code passes
// unchanged, so a whole unit can be given, and the result is never longer than the input.
int CSvacESParser::NalToRbsp(const uint8_t* input, int length, uint8_t* output, int room)
{
    int out = 0;
    int zeros = 0;
    for (int i = 0; i < length && out < room; ++i) {
        const uint8_t b = input[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        output[out++] = b;
    }
    return out;
}

// The reverse of NalToRbsp: a byte of 3 or less behind two zeros gets a 03 in front, so 00 00 01
// becomes 00 00 03 01. The count restarts after the insert, and the byte itself is then counted:
// five zeros become 00 00 03 00 00 03 00.
int CSvacESParser::RbspToNal(const uint8_t* input, int length, uint8_t* output, int* count)
{
    int out = 0;
    int zeros = 0;
    for (int i = 0; i < length; ++i) {
        const uint8_t b = input[i];
        if (zeros >= 2 && b <= 3) {
            output[out++] = 3;
            zeros = 0;
        }
        output[out++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (count) *count = out;
    return out;
}

void CSvacESParser::AppendEscaped(const uint8_t* bytes, int length, std::vector<uint8_t>* out)
{
    if (length <= 0) return;
    try {
        // Room for the worst case, all zeros: 5 bytes reserve 8 and use 7.
        m_gmEscaped.resize(static_cast<size_t>(length) + (static_cast<size_t>(length) + 1) / 2);
    } catch (const std::bad_alloc&) {
        return;
    }
    const int n = RbspToNal(bytes, length, m_gmEscaped.data(), nullptr);
    Append(out, m_gmEscaped.data(), static_cast<size_t>(n));
}

bool CSvacESParser::ParseGmEncryptFrame(const uint8_t* data, int length, FS_FRAME_RECORD* record,
                                        CGmFrameSecurity* security, std::vector<uint8_t>* out)
{
    if (!data || length <= 6 || !out) return false;
    bool result = true;
    int start = -1;
    int startCodeLength = 0;
    int i = 0;
    // The bound keeps the look-ahead of four bytes inside the data. Start codes in the last six
    // bytes are not split off; they stay with the last unit.
    while (i < length - 6) {
        // A byte above 1 cannot belong to a start code, so no code can begin at i, i + 1 or i + 2
        // and all three are skipped.
        if (data[i + 2] > 1) {
            i += 3;
            continue;
        }
        if (data[i] > 1) {
            i += 1;
            continue;
        }
        // The four-byte form is recognised at its first zero, so that zero goes to the new unit
        // and not to the end of the one before.
        const bool four = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1;
        const bool three = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
        if (!four && !three) {
            i += 1;
            continue;
        }
        if (start >= 0) {
            // The call stands left of the &&, so a unit is still processed after an earlier one
            // failed.
            result = ParseGmEncryptNal(data + start, i - start, startCodeLength, record, security, out) && result;
        }
        startCodeLength = four ? 4 : 3;
        start = i;
        i += startCodeLength;
    }
    // The last unit has no start code behind it and runs to the end. Data without a start code
    // adds nothing and gives true.
    if (start >= 0) {
        result = ParseGmEncryptNal(data + start, length - start, startCodeLength, record, security, out) && result;
    }
    return result;
}

bool CSvacESParser::ParseGmEncryptNal(const uint8_t* nal, int length, int startCodeLength, FS_FRAME_RECORD* record,
                                      CGmFrameSecurity* security, std::vector<uint8_t>* out)
{
    if (!record || record->encodetype != kSvac2 || !nal || length < 1 || startCodeLength < 1 || !security || !out)
        return false;
    record->encrypttype = 13;
    if (length <= startCodeLength) return Append(out, nal, static_cast<size_t>(length));
    uint8_t area[kWorkArea];
    const int areaLength = NalToRbsp(nal, length, area, kWorkArea);
    CBitReader br;
    br.Init(area + startCodeLength, static_cast<uint32_t>(areaLength - startCodeLength));
    // Two bits, four of type, then the encrypted and signed flags: 0x1E is type 7, encrypted and
    // not signed. The masks 0xFD and 0xFE further down clear these same two flags.
    br.SkipBits(2);
    const int type = static_cast<int>(br.ReadBits(4));
    const bool encrypted = br.ReadBit() != 0;
    const bool signedUnit = br.ReadBit() != 0;

    // Security units only update the security object and are not copied to out. Algorithm codes
    // other than 0 and 1 leave the earlier setting.
    if (type == kSecurity) {
        const bool present = br.ReadBit() != 0;
        br.SkipBits(1);
        if (present) {
            const uint32_t encryptionType = br.ReadBits(4);
            if (encryptionType == 0) security->SetItemCode(CGmFrameSecurity::kDataAlgorithm, 0);
            else if (encryptionType == 1) security->SetItemCode(CGmFrameSecurity::kDataAlgorithm, 2);
            const bool keyFlag = br.ReadBit() != 0;
            const bool ivFlag = br.ReadBit() != 0;
            if (keyFlag) {
                const uint32_t keyEncryptionType = br.ReadBits(4);
                if (keyEncryptionType == 0) security->SetItemCode(CGmFrameSecurity::kKeyAlgorithm, 1);
                else if (keyEncryptionType == 1) security->SetItemCode(CGmFrameSecurity::kKeyAlgorithm, 3);
                const uint32_t n = br.ReadBits(8);
                // Lengths are stored less one, so 15 means the full 16 bytes. The wrapped key and
                // the IV are padded with zeros and passed as 16 bytes, while the key id goes on
                // with its real length.
                if (n <= 15) {
                    uint8_t wrapped[16] = {};
                    ReadBytes(br, wrapped, static_cast<int>(n) + 1);
                    security->SetItem(CGmFrameSecurity::kWrappedKey, wrapped, 16);
                }
                const uint32_t m = br.ReadBits(8);
                if (m <= 31) {
                    uint8_t id[32] = {};
                    ReadBytes(br, id, static_cast<int>(m) + 1);
                    security->SetItem(CGmFrameSecurity::kKeyId, id, static_cast<int>(m) + 1);
                }
            }
            if (ivFlag) {
                const uint32_t n = br.ReadBits(8);
                if (n <= 15) {
                    uint8_t iv[16] = {};
                    ReadBytes(br, iv, static_cast<int>(n) + 1);
                    security->SetItem(CGmFrameSecurity::kIv, iv, 16);
                }
            }
        }
        if (signedUnit && areaLength > startCodeLength + 1) {
            security->AppendSignedData(record->frameseq, area + startCodeLength + 1,
                                       areaLength - startCodeLength - 1);
        }
        return true;
    }
    if (type == kAuthentication) {
        br.SkipBits(8);
        // The flag comes from the last sequence unit, possibly of an earlier frame, and shifts the
        // signature length by a byte. Sequence units must therefore pass through here before the
        // authentication units that depend on them.
        if (m_sequenceExtension) br.SkipBits(8);
        // Stored less one, so n lies between 1 and 256 and fits the buffer.
        const int n = static_cast<int>(br.ReadBits(8)) + 1;
        uint8_t signature[256];
        ReadBytes(br, signature, n);
        bool checked = true;
        const bool ok = security->Authenticate(signature, n, &checked);
        if (!ok) FS_LOG(FS_LOG_ERROR, kSource, "GM Verify Error.");
        // A signature that was not checked is only logged; the result depends on ok alone.
        if (!checked) FS_LOG(FS_LOG_DEBUG, kSource, "GM signature of a run read from its middle not checked.");
        return ok;
    }
    // Unlike the two kinds above, a sequence unit does not return here; it goes on to be copied or
    // decrypted like a picture unit.
    if (type == kSequence) {
        br.SkipBits(65);
        if (br.ReadBit()) br.SkipBits(2);
        m_sequenceExtension = br.ReadBit() != 0;
        if (m_sequenceExtension) record->streamtype = 13;
    }
    // Plain units are copied from the input, with their escapes still in place.
    if (!encrypted && !signedUnit) return Append(out, nal, static_cast<size_t>(length));

    try {
        m_gmWork.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int unitLength = NalToRbsp(nal, length, m_gmWork.data(), length);
    uint8_t* unit = m_gmWork.data();
    const int n = unitLength - startCodeLength;  // header and payload
    uint8_t header = unit[startCodeLength];
    uint8_t* payload = unit + startCodeLength + 1;
    if (encrypted) {
        Append(out, unit, static_cast<size_t>(startCodeLength));
        int produced = 0;
        // The header and the last byte are not encrypted, so 2 is taken off. With n = 20, the 18
        // bytes behind the header are decrypted in place and the last byte stays at payload + 18.
        if (n < 2 || !security->Decrypt(payload, n - 2, payload, &produced) || produced < 0 || produced > n - 2) {
            FS_LOG(FS_LOG_ERROR, kSource, "GM Decrypt Error.");
            return false;
        }
        header &= 0xFD;
        if (signedUnit) {
            // Runs after Decrypt has written into payload, so the signed data is the decrypted
            // bytes plus the last byte.
            security->AppendSignedData(record->frameseq, payload, n - 1);
            header &= 0xFE;
        }
        Append(out, &header, 1);
        // Decrypted bytes may happen to form a start code, so they are escaped again before
        // output.
        AppendEscaped(payload, produced, out);
        Append(out, payload + n - 2, 1);
        return true;
    }
    // The signed data begins behind the header, so clearing the flag does not change it.
    security->AppendSignedData(record->frameseq, payload, n - 1);
    header &= 0xFE;
    Append(out, unit, static_cast<size_t>(startCodeLength));
    unit[startCodeLength] = header;
    // Header and payload are escaped as one run, while the start code was added raw above;
    // escaping it would break it.
    AppendEscaped(unit + startCodeLength, n, out);
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
