// The "StreamToStream" component: pushed stream bytes (or single frames) repackaged into a
// named output format and pulled back as bytes, queued RTP packets or single frames.
#pragma once

#include <deque>
#include <vector>

#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"

namespace Tarvo {
namespace FrameMorph {

// Used only through a pointer here, so the engine can keep the layout to itself.
struct StreamToStreamRecord;

class FRAMEMORPH_EXPORT CStreamToStream : public IStreamToStream {
public:
    CStreamToStream(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination);
    ~CStreamToStream() override;

    void destroy() override { delete this; }
    Vuzaz::CVersion getVersion() override;
    bool put(const void* data, unsigned length) override;
    bool get(FrameMorphDataPtr& data) override;
    bool setParam(const char* name, int64_t value) override;
    bool setExtInfo(const char* name, const void* data, unsigned length) override;
    bool putOneFrame(const void* data, unsigned length) override;
    bool getOneFrame(FrameMorphDataPtr& data, FrameMorphInfoMap& info) override;
    bool getParam(const char* name, int64_t& value) override;
    bool getExtInfo(const char* name, void* buffer, unsigned& length) override;
    bool SetDataCallBack(const FrameMorphFrameOutput& fn) override;

    // Capacity of the output buffer (growth: from 16,384, doubling up to 256,000 bytes,
    // then by 65,536).
    size_t BufferCapacity() const { return m_capacity; }
    // The only sign of whether the constructor succeeded. Either member counts, since output types
    // 15 and 16 set m_pair and leave the handle at 0.
    bool IsOpen() const { return m_handle != 0 || m_pair != nullptr; }

    class CFactory : public IStreamToStream::IFactory {
    public:
        CFactory() { registerFactory(IStreamToStream::iid()); }
        ~CFactory() override { unregisterFactory(IStreamToStream::iid()); }
        const char* clsid() override { return "Local"; }
        IStreamToStream* create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) override;
    };

private:
    static void DataCallback(const void* data, uint32_t length, void* user);
    static void FrameCallback(const FM_FRAME_INFO* info, const void* data, uint32_t length, void* user);
    // Single entry point for both callbacks, so the choice of storage is made in one place.
    bool setPacket(const FM_FRAME_INFO* description, const void* data, uint32_t length);
    bool append(const void* data, uint32_t length);
    void fillInfo(FrameMorphInfoMap& info) const;

    FM_HANDLE m_handle = 0;
    // Opened and closed by its own pair of engine calls, not by closeHandle.
    StreamToStreamRecord* m_pair = nullptr;
    int m_sourceType = 0;
    int m_outputType = -1;
    // Its vector size is the capacity, not the amount of output; the valid bytes are the first
    // m_size.
    std::vector<uint8_t> m_buffer;
    size_t m_size = 0;
    // Equals m_buffer.size() and is updated only after a resize has succeeded.
    size_t m_capacity = 0;
    // Packets of output type 2, oldest first.
    std::deque<std::vector<uint8_t>> m_queue;
    // Holds the packet last returned by get until the next get replaces or clears it.
    std::vector<uint8_t> m_handedOut;
    FM_FRAME_INFO m_lastInfo{};
    // Borrowed from the engine and not freed here; meaningful only in frame mode, together with
    // m_lastLength.
    const void* m_lastPacket = nullptr;
    uint32_t m_lastLength = 0;
    // Turned on by the first putOneFrame and kept for the object's lifetime.
    bool m_frameMode = false;
    // Set in buffer and frame mode, not for queued packets.
    bool m_haveLast = false;
    FrameMorphFrameOutput m_dataCallback;
};

}  // namespace FrameMorph
}  // namespace Tarvo
