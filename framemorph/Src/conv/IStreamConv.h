// Base of the per-format converters: each takes the parser's frame records one at a time,
// maps them to the packager's frame record, re-encodes audio where its format needs it and
// hands every packet the packager emits to a callback or its output file.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "framemorph/FrameMorphAPI.h"
#include "framesift/FSFrameInfo.h"
#include "framewrap/FrameWrapAPI.h"

namespace Tarvo {
namespace FrameMorph {

using FrameSift::FS_FRAME_INFO;

// Callbacks a converter takes from the engine's record in its callback modes.
struct ConvCallbacks {
    FM_DATA_CALLBACK plain = nullptr;      // (data, length, user)
    FM_PROC_CALLBACK raw = nullptr;        // (data, length, offset, origin, user)
    FM_FRAME_CALLBACK described = nullptr; // (description, data, length, user)
    void* user = nullptr;
};

class IStreamConv {
public:
    virtual ~IStreamConv() = default;

    // Converts one parser frame record. The first two arguments are the engine's output
    // buffer and its length; only converters that return their output use them.
    virtual int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) = 0;
    // The output type the converter was made for (every MP4 variant reports 3).
    virtual int GetType() = 0;
    // File output: `path`; callback modes: `callbacks` with mode 0 (plain and described
    // callbacks) or 2 (raw and described callbacks). `value` is the MP4 header reserve.
    virtual int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) {
        (void)path, (void)callbacks, (void)mode, (void)value;
        return -1;
    }
    virtual int SetOutputCallback(FM_PROC_CALLBACK fn, void* user) {
        (void)fn, (void)user;
        return -1;
    }
    // Writes a frame that is already in the output's format unchanged; false when the
    // converter has no output of its own to write it to.
    virtual bool PassThrough(const uint8_t* data, uint32_t length) {
        (void)data, (void)length;
        return false;
    }
    // Converts what the audio encoder still holds; called once at the end of the input.
    virtual int Drain() { return 0; }
    // Ends the container.
    virtual int Finish() { return 0; }
    // Gathers the writes to the output file in `bytes` of memory; set before Open.
    virtual void SetWriteBuffer(uint32_t bytes) { (void)bytes; }
    virtual int GetBackup(FW_BACKUP_INFO* out) {
        (void)out;
        return 0;
    }
    virtual int SetParam(const char* name, int64_t value) {
        (void)name, (void)value;
        return 0;
    }
    virtual int GetParam(const char* name, int64_t* value) {
        (void)name, (void)value;
        return -1;
    }
    // Folder of the debug packet dump (PS and TS converters).
    virtual void SetDumpFolder(const char* folder) { (void)folder; }
    // The packager handle (RTP parameter blocks), null when there is none.
    virtual FW_HANDLE PackagerHandle() { return nullptr; }
    // A write failed at some point (sticky): the conversion cannot be complete.
    virtual bool WriteFailed() const { return false; }
    // Frames the packager accepted and wrote out (a frame it holds back or drops does not
    // count): a conversion that writes none has produced no media.
    uint64_t FramesWritten() const { return m_framesWritten; }
    // Receives notice 2 when a track cannot go into the output; keeps the old values when
    // `fn` is empty.
    virtual int SetNoticeCallback(FM_NOTICE_CALLBACK fn, void* user) {
        if (fn) {
            m_noticeFn = fn;
            m_noticeUser = user;
        }
        return 0;
    }

protected:
    void Notice(int code) {
        if (m_noticeFn) m_noticeFn(code, m_noticeUser);
    }
    // A track of `frameType` and `encodeType` that the output cannot carry: reported (notice
    // 2 and a warning line) on its first frame, never silently dropped.
    void TrackDropped(uint32_t frameType, uint32_t encodeType);
    // An audio record without a coding: reported once as a track not converted; true when it is one.
    bool UnnamedAudio(const FS_FRAME_INFO& in);
    // Marks a track as reported by the converter's own notice.
    void MarkDropped(uint32_t frameType, uint32_t encodeType) {
        m_dropped.insert((frameType << 16) | (encodeType & 0xFFFF));
    }
    // Counts packager output: a frame counts as written when the packager accepted it and
    // delivered bytes during that call.
    void Delivered(uint32_t length) { m_deliveredBytes += length; }
    // FW_InputFrame with the counting and dropped-track report above.
    int InputCounted(FW_HANDLE handle, FW_FRAME_INFO& record);
    // Packagers that start their file with the first video frame drop the sound that comes
    // before it. Such sound is held (a copy) until a video frame has been written, then goes
    // in first; false when the frame cannot be held (limits reached: what is held must then
    // go in before it). `input` writes one record.
    bool HoldAudio(const FW_FRAME_INFO& record);
    template <class Input>
    void ReleaseHeldAudio(Input&& input) {
        std::vector<HeldAudio> held;
        held.swap(m_held);
        m_heldBytes = 0;
        for (HeldAudio& h : held) {
            h.record.frame_pointer = h.bytes.data();
            input(h.record);
        }
    }
    // Holds, or writes through `input` and releases what is held after the first video frame
    // that reached the output.
    template <class Input>
    int InputHoldingAudio(FW_FRAME_INFO& record, Input&& input) {
        if (record.frame_type == 1) m_videoSeen = true;
        if (record.frame_type == 2 && !m_videoWritten && record.frame_pointer && record.frame_size > 0) {
            if (HoldAudio(record)) return 0;
            EnsureStarted(!m_videoSeen);
            ReleaseHeldAudio(input);
        }
        EnsureStarted(record.frame_type == 2 && !m_videoSeen);
        const uint64_t before = m_framesWritten;
        const int r = input(record);
        if (record.frame_type == 1 && !m_videoWritten && m_framesWritten > before) {
            m_videoWritten = true;
            ReleaseHeldAudio(input);
        }
        return r;
    }
    // The end of the input: nothing more is held back.
    template <class Input>
    void EndHolding(Input&& input) {
        // Sound held to the end came without any picture: the output is sound only.
        EnsureStarted(!m_videoSeen && !m_held.empty());
        m_videoWritten = true;
        ReleaseHeldAudio(input);
    }
    // Converters that hold sound start their output (the packager's header) only when the
    // first record goes in, so that a source without video gives a sound-only output.
    // `audioOnly`: no video came before the sound that must now be written.
    virtual void StartOutput(bool audioOnly) { (void)audioOnly; }
    void EnsureStarted(bool audioOnly) {
        if (m_outputStarted) return;
        m_outputStarted = true;
        StartOutput(audioOnly);
    }
    // A new output (file) was opened: its header is still to be written.
    void OutputOpened() { m_outputStarted = false; }

    uint64_t m_framesWritten = 0;
    uint64_t m_deliveredBytes = 0;
    FM_NOTICE_CALLBACK m_noticeFn = nullptr;
    void* m_noticeUser = nullptr;
    std::set<uint32_t> m_dropped;  // (frame type, encode type) pairs already reported

private:
    struct HeldAudio {
        FW_FRAME_INFO record;
        std::vector<uint8_t> bytes;
    };
    std::vector<HeldAudio> m_held;
    size_t m_heldBytes = 0;
    bool m_videoWritten = false;
    bool m_videoSeen = false;      // a video record came (written or not)
    bool m_outputStarted = true;   // set false by OutputOpened
};

// Decoding time of a parser record, in milliseconds on its `timestamp` clock; false when
// the record has none.
bool ParserDecodingTime(const FS_FRAME_INFO& in, uint32_t* dts);
// Shared mapping of a parser record to the packager's record (zero-filled, size set); a
// video record with a decoding time gets it with its presentation time.
void MapCommonFields(const FS_FRAME_INFO& in, FW_FRAME_INFO& out);
bool IsKeySubtype(int subtype);
int MapVideoSubtype(int subtype);
// Fills an FM_FRAME_INFO from the packager's frame summary (zeros when none is given).
void DescribePacket(const FW_PACKET_FRAME_INFO* summary, FM_FRAME_INFO& out);
// Length of the ADTS frame at `p` (header included) when a whole one starts there, else 0.
uint32_t AdtsFrameLength(const uint8_t* p, uint32_t available);
// Creation record of a packager handle.
FW_CREATE_PARAM MakeCreateParam(void* user, bool allocators, FW_DATA_CALLBACK data, FW_PACKET_CALLBACK packet);
// Calendar seconds (local) of a parser record's date; 0 for an unset year.
uint32_t CalendarSeconds(const FS_FRAME_INFO& in);

}  // namespace FrameMorph
}  // namespace Tarvo
