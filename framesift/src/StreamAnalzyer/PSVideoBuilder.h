// Joins the PES payloads of one video elementary stream into one frame record per coded
// picture, and reads PES headers for the program- and transport-stream analyzers.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"
#include "Tools/FSBuffer.h"
#include "Tools/LogicData.h"
#include "StreamAnalzyer/IStreamAnalzyer.h"

namespace Tarvo {
namespace FrameSift {

struct FS_PES_PAYLOAD {
    const uint8_t* data = nullptr;
    int length = 0;
    uint8_t flags = 0;           // codecs above 36: bit 7 present, bit 1 continues, bit 0 more follow
    uint8_t noPictureInfo = 0;   // non-zero: do not read picture information
};

struct FS_PES_HEADER {
    uint8_t start[4] = {0, 0, 0, 0};  // start-code prefix and stream id
    int totalLength = 0;              // 6 + PES_packet_length
    int payloadLength = 0;            // PES_packet_length - 3 - PES_header_data_length
    int headerLength = 0;             // 9 + PES_header_data_length
    uint32_t pts = 0;                 // low 32 bits of the PTS
    uint32_t dts = 0;                 // low 32 bits of the DTS; the PTS when the header has none
};

class CPSVideoBuilder {
public:
    CPSVideoBuilder();
    ~CPSVideoBuilder();
    CPSVideoBuilder(const CPSVideoBuilder&) = delete;
    CPSVideoBuilder& operator=(const CPSVideoBuilder&) = delete;

    void SetFrameSink(IFrameCallBack* sink) { m_sink = sink; }
    // With a pool, each delivered frame's storage goes to the pool (where it stays valid
    // until the pool is freed) instead of being copied by the sink; the collection goes on
    // in a block taken from the pool.
    void SetBlockPool(CFSDataList* pool) { m_pool = pool; }
    int SetEncodeType(int type);
    int InputData(const FS_PES_PAYLOAD& packet);
    int BuildVideoFrame();

private:
    bool StartsPicture(const FS_PES_PAYLOAD& packet, bool& parameterSet);
    void Deliver(FS_FRAME_RECORD& record);
    void ApplyPendingChange();

    CESParser* m_parser = nullptr;
    int m_encodeType = 0;
    int m_pendingType = 0;
    bool m_changePending = false;
    IFrameCallBack* m_sink = nullptr;
    CFSDataList* m_pool = nullptr;
    CFSBuffer m_buffer;
    int m_structure = 0;
    int m_pieceStart = 0;  // where the bytes since the last picture start begin
    bool m_pictureSeen = false;
};

// 16 null pointer; 6 fewer than 12 bytes or no 00 00 01; else 0.
int ParsePESHeader(const uint8_t* bytes, int length, FS_PES_HEADER* header);
// Payload pointer and length (cut at what is available, 0 above 65536); returns the total length.
int GetPESPayload(const uint8_t* bytes, int available, const uint8_t** payload, int* payloadLength);

} // namespace FrameSift
} // namespace Tarvo
