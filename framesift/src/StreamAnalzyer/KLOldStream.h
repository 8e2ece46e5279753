// The older stream layouts of the KLAV family, built on MPEG-style start codes and on a
// "KLPT" packet head: CKLOldStream finds out which one a stream uses and hands it to
// CKLPTStream, CNewStream or CHBStream.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

// MPEG-4 "KLPT" packets with 8-byte audio frames (stream type 3).
class CKLPTStream : public CStreamParseBase, public CFrameHelper {
public:
    int GetStreamType() override { return 3; }
    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    bool IsNextFrameHead(uint32_t window) override;

private:
    CMPEG4ESParser m_parser;
    int32_t m_audioSeq = 0;
    int32_t m_videoSeq = 0;
};

// Start-code video heads of three layouts (variants 4, 192 and 193; stream type 4).
class CNewStream : public CStreamParseBase, public CFrameHelper {
public:
    explicit CNewStream(int variant) : m_variant(variant) {}
    int GetStreamType() override { return 4; }
    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    bool IsNextFrameHead(uint32_t window) override;
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    int Variant() const { return m_variant; }

private:
    int m_variant;
    int32_t m_videoSeq = 0;
    int32_t m_audioSeq = 0;
    int32_t m_dataSeq = 0;
    FS_FRAME_RECORD m_lastI{};
    int64_t m_dataSearchStart = -1;
    int64_t m_dataSearchedTo = 0;
};

// Fixed 1040-byte video blocks that carry an MPEG-4 stream, with 16-byte audio frames
// (stream type 5). The pictures are reassembled from the blocks by an inner cutter.
class CRawMPEG4StreamEx;

class CHBStream : public CStreamParseBase, public IFrameCallBack {
public:
    CHBStream();
    ~CHBStream() override;
    int GetStreamType() override { return 5; }
    int Init() override;
    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    bool IsNextFrameHead(uint32_t window) override;
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void BeginParse() override;
    int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // Starts reassembly over: waits for the next I-frame of the inner stream.
    virtual int ResetReassembly();

private:
    // Drops the inner bytes and the inner analyzer's open picture and search position.
    void ClearInner();

    CRawMPEG4StreamEx* m_inner;
    CLogicData m_innerData;
    CFSDataList m_copies;
    FS_FRAME_RECORD m_lastBlock{};
    bool m_hasLastSeq = false;
    int32_t m_lastSeq = 0;
    int32_t m_audioSeq = 0;
    int m_state = 2;
    IFrameCallBack* m_outer = nullptr;
};

// Reads the bare audio frames all these layouts share until a video head tells which
// layout the stream uses; then passes everything to that analyzer (stream type 194 in the
// factory).
class CKLOldStream : public IStreamAnalzyer {
public:
    CKLOldStream() = default;
    ~CKLOldStream() override;
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return m_chosen ? m_chosen->GetStreamType() : 0; }
    int SetDecryptKey(int, const uint8_t*, int) override { return 0; }
    IStreamAnalzyer* Chosen() const { return m_chosen; }
    // File positions of a record this analyzer delivers before it has chosen a layout (the
    // audio frames it holds until then): false for any other record.
    bool HeldFramePos(const FS_FRAME_RECORD* record, int64_t& payloadPos, int64_t& framePos) const
    {
        for (const auto& w : m_waiting)
            if (&w.record == record) {
                payloadPos = w.payloadPos;
                framePos = w.framePos;
                return true;
            }
        return false;
    }

private:
    struct Waiting {
        FS_FRAME_RECORD record;
        int64_t payloadPos;
        int64_t framePos;
    };
    // 0: nothing yet, else the kind of analyzer (3, 4, 192, 193, 5). -1: not decidable yet.
    int Detect(CLogicData* data, int from, int* waitAt);
    IStreamAnalzyer* m_chosen = nullptr;
    int m_audioKind = 0;  // 0 undecided, 8 or 16 byte heads
    std::vector<Waiting> m_waiting;
    int32_t m_audioSeq = 0;
    int m_count1F2 = 0;
    int64_t m_lastCounted1F2 = -1;
};

} // namespace FrameSift
} // namespace Tarvo
