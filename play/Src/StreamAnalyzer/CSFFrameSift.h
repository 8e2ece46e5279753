// The binding of the built-in stream parser: bytes pushed in, every complete frame
// converted to an SF_FRAME_INFO and handed to the owner's callback. Frames that wrap
// another maker's stream feed a second parser. Keys given to the binding outlive Close and
// are applied to every parser it opens. The owner serialises every call.
#pragma once

#include "StreamAnalyzer/CSFKeySlots.h"
#include "StreamAnalyzer/ISFFrameSift.h"
#include "framesift/FSFrameInfo.h"

namespace klplay {

class CSFFrameSift : public ISFFrameSift {
public:
    static constexpr int kParserBuffer = 0x100000;

    CSFFrameSift() = default;
    ~CSFFrameSift() override;
    CSFFrameSift(const CSFFrameSift&) = delete;
    CSFFrameSift& operator=(const CSFFrameSift&) = delete;

    // Starts the parser library once per process: 1, or 0 when it refuses.
    static int Startup();

    int Open(intptr_t user, ISFParserCallback* callback) override;
    int InputData(int unused, const uint8_t* buffer, int length) override;
    int Close() override;
    int Flush() override;
    int GetRemainLen() override;
    int ClearBuffer() override;

    int SetSecurityKey(const uint8_t* key, uint32_t length);
    int SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size);

    int GetRawStreamFlag() const { return m_rawStream; }
    int GetNestedCount() const { return m_nestedCount; }
    int GetKeySlotIndex() const { return m_keys.Current(); }

private:
    int InputFrameData(int handle, const uint8_t* buffer, int length);
    bool FrameComplete(Tarvo::FrameSift::FS_FRAME_INFO* record);
    int GetFrameSiftSecond();

    int m_parser = 0;
    int m_second = 0;
    ISFParserCallback* m_callback = nullptr;
    intptr_t m_user = 0;
    int m_rawStream = 0;
    int m_nestedCount = 0;
    CSFKeySlots m_keys;
    Tarvo::FrameSift::FS_FRAME_INFO m_record{};
};

} // namespace klplay
