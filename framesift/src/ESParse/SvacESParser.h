// SVAC video parser (sequence headers and slice headers).
#pragma once

#include "ESParse/ESParser.h"
#include "ESParse/H264ESParser.h"

#include <vector>

namespace Tarvo {
namespace FrameSift {

class CGmFrameSecurity;

class CSvacESParser : public CESParser {
public:
    ~CSvacESParser() override;
    int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) override;
    int GetFrameType(const uint8_t* bytes, int length) override;
    int GetEncodeType() override { return 11; }
    bool HasPicture(const uint8_t* bytes, int length) override;
    bool IsFrameStart(const uint8_t* bytes, int length) override;
    virtual int ParseSPS(const uint8_t* nal, int length, H264SpsInfo* sps);
    virtual int ParseSlice(const uint8_t* nal, int length, H264SliceInfo* slice);

    // GM-protected SVAC 2.0 access units: splits `data` into NAL units and appends each,
    // decrypted and with its protection flags cleared, to `out`; security-parameter and
    // authentication units feed `security` and are left out. False when a unit fails to
    // decrypt or a signature does not verify (the other units are still processed).
    bool ParseGmEncryptFrame(const uint8_t* data, int length, FS_FRAME_RECORD* record, CGmFrameSecurity* security,
                             std::vector<uint8_t>* out);
    // One NAL unit with its start code of `startCodeLength` bytes.
    bool ParseGmEncryptNal(const uint8_t* nal, int length, int startCodeLength, FS_FRAME_RECORD* record,
                           CGmFrameSecurity* security, std::vector<uint8_t>* out);
    // Inserts emulation-prevention bytes; `output` has room for length + (length + 1) / 2.
    static int RbspToNal(const uint8_t* input, int length, uint8_t* output, int* count);
    // Removes them; returns the bytes written, at most `room`.
    static int NalToRbsp(const uint8_t* input, int length, uint8_t* output, int room);

private:
    void AppendEscaped(const uint8_t* bytes, int length, std::vector<uint8_t>* out);

    // Sequence extension flag of the last sequence parameter set, and the work buffers of
    // the GM units (the unescaped unit, the re-escaped output).
    bool m_sequenceExtension = false;
    std::vector<uint8_t> m_gmWork;
    std::vector<uint8_t> m_gmEscaped;

    int32_t m_frameFlag = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rate = 0;
};

} // namespace FrameSift
} // namespace Tarvo
