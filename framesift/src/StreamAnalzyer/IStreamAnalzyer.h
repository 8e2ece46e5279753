// Interface of every stream analyzer and of the frame sink analyzers deliver to.
#pragma once

#include <cstdint>

#include "Tools/FSFrameInfo.h"
#include "Tools/LogicData.h"

// The typed key record (framesift/FSDecryptParam.h).
struct DECRYPT_PARAM;

namespace Tarvo {
namespace FrameSift {

// Receives every frame an analyzer finds, good or damaged. The records and the bytes
// they point to stay valid until the analyzer's next call.
class IFrameCallBack {
public:
    virtual ~IFrameCallBack();
    virtual int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) = 0;
};

class IStreamAnalzyer {
public:
    virtual ~IStreamAnalzyer();
    virtual int ParseData(CLogicData* data, IFrameCallBack* sink) = 0;
    virtual int GetStreamType() = 0;
    virtual bool GetParam(const char* name, int64_t* value);
    virtual bool SetParam(const char* name, int64_t value);
    virtual int Init();
    virtual int FlushData(CLogicData* data, IFrameCallBack* sink);
    virtual int SetDecryptKey(int keyType, const uint8_t* key, int keyLength);
    // A typed key record (analyzer key types 9 to 13, playback build); 6 when the analyzer
    // takes none.
    virtual int SetKeyRecord(int keyType, const DECRYPT_PARAM* record);
};

} // namespace FrameSift
} // namespace Tarvo
