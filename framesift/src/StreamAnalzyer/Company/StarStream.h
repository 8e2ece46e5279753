// STAR streams, indexed form: "FGGF" index blocks list the sizes, times, codec tags and
// picture sizes of the frames that follow them; some tags mean another container inside
// the frame, read by an inner analyzer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CKLAVStream;
class CHikPrivateStream;
class CHikPsStream;

// Appends the H.264 units of a length-prefixed layout (a 16-bit length in front of each
// start code) to `join`. 0, or -1 for null arguments.
int CollectLengthPrefixedNals(const uint8_t* data, int length, CFSBuffer* join);

class CStarStream : public CStreamParseBase, public IFrameCallBack {
public:
    CStarStream();
    ~CStarStream() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 146; }
    bool IsFrameHead(uint32_t w) override { return w == 0x46474746u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x46474746u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void BeginParse() override { m_copies.FreeAll(); }
    int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // Reads the index block at `pos`; false when it is not all buffered. `pos` moves
    // behind the block.
    virtual bool ReadIndexBlock(CLogicData* data, int* pos);

    int32_t Rate() const { return m_rate; }
    int Pending() const { return m_pendingCount; }

private:
    struct Entry {
        uint32_t size;
        uint32_t time;
        char tag[4];
        uint16_t width, height, kind;
    };
    void KeyFrameFill(FS_FRAME_RECORD* r);

    uint32_t m_baseTime = 0;
    int m_pendingCount = 0;
    std::deque<Entry> m_entries;
    int32_t m_rate = 0;
    int32_t m_videoSeq = 1;
    CFSBuffer m_join;
    CFSDataList m_copies;
    FS_FRAME_RECORD m_outer;
    FS_FRAME_RECORD m_savedI;
    std::unique_ptr<CKLAVStream> m_klav;
    std::unique_ptr<CHikPrivateStream> m_hikPrivate;
    std::unique_ptr<CHikPsStream> m_hikPs;
};

} // namespace FrameSift
} // namespace Tarvo
