/*
 * Pushes bytes or single frames into an engine handle and keeps what comes back until the caller
 * pulls it. The engine's callbacks end in setPacket, which stores the result in one of three ways:
 * output type 2 queues separate packets, frame mode remembers only the latest frame, and otherwise
 * bytes collect in a growing buffer. get and getOneFrame read from that same storage. Output types
 * 15 and 16 hold a pair record instead of a handle, and put and get refuse them.
 */
#include "component/StreamToStream.h"

#include <cstring>
#include <new>

#include "component/TypeNames.h"
#include "engine/StreamConvManager.h"
#include "vuzaz3/Error.h"

namespace Tarvo {
namespace FrameMorph {

Vuzaz::CVersion LibraryVersion();

IStreamToStream* CStreamToStream::CFactory::create(const Vuzaz::flex_string& source,
                                                   const Vuzaz::flex_string& destination) {
    return new (std::nothrow) CStreamToStream(source, destination);
}

// A constructor has no result to return, so a failed open shows only as IsOpen being false and put
// refusing data. The engine receives this object's address, so the object must stay in place until
// the destructor closes the handle.
CStreamToStream::CStreamToStream(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) {
    m_sourceType = SourceTypeOfName(source.c_str());
    m_outputType = StreamOutputTypeOfName(destination.c_str());
    auto& engine = CStreamConvManager::instance();
    // These are "ts_new" and "ps_new"; the source type plays no part in opening them.
    if (m_outputType == 15 || m_outputType == 16) {
        engine.openStreamToStream(m_outputType, &m_pair);
        return;
    }
    if (engine.openStream(m_sourceType, m_outputType, DataCallback, FrameCallback, this, &m_handle) != 0) m_handle = 0;
}

CStreamToStream::~CStreamToStream() {
    auto& engine = CStreamConvManager::instance();
    if (m_handle) engine.closeHandle(m_handle);
    if (m_pair) engine.closeStreamToStream(m_pair);
}

Vuzaz::CVersion CStreamToStream::getVersion() { return LibraryVersion(); }

void CStreamToStream::DataCallback(const void* data, uint32_t length, void* user) {
    if (length) static_cast<CStreamToStream*>(user)->setPacket(nullptr, data, length);
}

void CStreamToStream::FrameCallback(const FM_FRAME_INFO* info, const void* data, uint32_t length, void* user) {
    auto* self = static_cast<CStreamToStream*>(user);
    if (!length || !data) return;
    // Stored first because fillInfo reads m_lastInfo, which setPacket updates.
    self->setPacket(info, data, length);
    if (!self->m_dataCallback.empty()) {
        FrameMorphInfoMap map;
        self->fillInfo(map);
        self->m_dataCallback(map, data, length, self);
    }
}

bool CStreamToStream::append(const void* data, uint32_t length) {
    const size_t need = m_size + length;
    if (need > m_capacity) {
        // Growth starts at 16384 and doubles while at or below 256000, then adds 65536. A need of
        // 100000 in an empty buffer gives 131072; a need of 300000 passes 262144 and ends at
        // 327680.
        size_t cap = m_capacity ? m_capacity : 16384;
        while (cap < need) cap = cap <= 256000 ? cap * 2 : cap + 65536;
        try {
            m_buffer.resize(cap);
        } catch (const std::bad_alloc&) {
            // Returns before m_capacity changes, so the bytes already collected and their size
            // stay valid.
            return false;
        }
        m_capacity = cap;
    }
    std::memcpy(m_buffer.data() + m_size, data, length);
    m_size += length;
    return true;
}

bool CStreamToStream::setPacket(const FM_FRAME_INFO* description, const void* data, uint32_t length) {
    if (m_outputType == 2) {
        try {
            // One element for each call keeps the packet boundaries, which a joined buffer would
            // lose.
            m_queue.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        } catch (const std::bad_alloc&) {
        }
        return true;
    }
    if (m_frameMode) {
        // Without a description the old one is cleared here, so a frame never carries its
        // predecessor's fields. In buffer mode below, the previous description is kept instead.
        if (description) m_lastInfo = *description;
        else std::memset(&m_lastInfo, 0, sizeof m_lastInfo);
        // Only the pointer is kept, and the next frame replaces it. getOneFrame therefore has to
        // run while the engine still holds these bytes, and when one input yields several frames
        // only the last can be read.
        m_lastPacket = data;
        m_lastLength = length;
        m_haveLast = true;
        return true;
    }
    if (description) m_lastInfo = *description;
    append(data, length);
    m_haveLast = true;
    return true;
}

bool CStreamToStream::put(const void* data, unsigned length) {
    if (!data || length == 0 || !m_handle || m_outputType == 15 || m_outputType == 16) return false;
    int rc = CStreamConvManager::instance().inputData(m_handle, data, length);
    if (rc != 0) {
        Vuzaz::setLastError(rc);
        return false;
    }
    return true;
}

bool CStreamToStream::putOneFrame(const void* data, unsigned length) {
    // Set before inputData because its callbacks choose their storage by this flag. It is never
    // reset, so from here on, except for output type 2, new output is read with getOneFrame and no
    // longer reaches the buffer behind get.
    m_frameMode = true;
    if (!data || length == 0 || !m_handle) return false;
    int rc = CStreamConvManager::instance().inputData(m_handle, data, length);
    if (rc != 0) {
        Vuzaz::setLastError(rc);
        return false;
    }
    return true;
}

bool CStreamToStream::get(FrameMorphDataPtr& data) {
    if (m_outputType == 15 || m_outputType == 16) return false;
    if (m_outputType == 2) {
        // An empty queue also releases the packet held from the previous call.
        if (m_queue.empty()) {
            m_handedOut.clear();
            return false;
        }
        m_handedOut = std::move(m_queue.front());
        m_queue.pop_front();
        data = FrameMorphDataPtr(new (std::nothrow) CFrameMorphDataImpl(
            reinterpret_cast<const char*>(m_handedOut.data()), static_cast<unsigned>(m_handedOut.size())));
        return static_cast<bool>(data.get());
    }
    if (m_size == 0) return false;
    data = FrameMorphDataPtr(
        new (std::nothrow) CFrameMorphDataImpl(reinterpret_cast<const char*>(m_buffer.data()), static_cast<unsigned>(m_size)));
    // Empties the buffer but keeps its memory, so the next append writes from the start without
    // allocating.
    m_size = 0;
    return static_cast<bool>(data.get());
}

void CStreamToStream::fillInfo(FrameMorphInfoMap& info) const {
    const FM_FRAME_INFO& f = m_lastInfo;
    auto put = [&](const char* k, int64_t v) { info[Vuzaz::flex_string(k)] = v; };
    put("FrameType", f.frame_type);
    put("FrameSubType", f.frame_sub_type);
    put("Year", f.year);
    put("Month", f.month);
    put("Day", f.day);
    put("Hour", f.hour);
    put("Minute", f.minute);
    put("Second", f.second);
    put("MilliSecond", f.millisecond);
    put("PTS", f.pts);
    put("DTS", f.dts);
    put("Valid", f.valid);
    // The three format fields change meaning with the frame type: 1920, 1080 and 25 would be
    // width, height and rate for video, while audio uses them for channels, sample rate and bits.
    // Entries are added to the caller's map without clearing it, so a map reused from a video
    // frame still holds VideoWidth after an audio one.
    if (f.frame_type == 2) {
        put("AudioEncodeType", f.encode_type);
        put("AudioChannel", f.format1);
        put("AudioSampleRate", f.format2);
        put("AudioBitPerSample", f.format3);
    } else if (f.frame_type == 1) {
        put("VideoEncodeType", f.encode_type);
        put("VideoWidth", f.format1);
        put("VideoHeight", f.format2);
        put("VideoFrameRate", f.format3);
    }
}

bool CStreamToStream::getOneFrame(FrameMorphDataPtr& data, FrameMorphInfoMap& info) {
    // Queued packets have no description, so info is left as it was.
    if (m_outputType == 2) return get(data);
    // The flag is not cleared by reading, so a second call without new input returns the same
    // frame again.
    if (!m_haveLast) return false;
    const char* p = m_frameMode ? static_cast<const char*>(m_lastPacket) : reinterpret_cast<const char*>(m_buffer.data());
    const unsigned n = m_frameMode ? m_lastLength : static_cast<unsigned>(m_size);
    data = FrameMorphDataPtr(new (std::nothrow) CFrameMorphDataImpl(p, n));
    fillInfo(info);
    return true;
}

bool CStreamToStream::setParam(const char* name, int64_t value) {
    if (!name) return false;
    CStreamConvManager::instance().setNamedParam(m_handle, name, value);
    return true;
}

bool CStreamToStream::getParam(const char* name, int64_t& value) {
    if (!name) return false;
    CStreamConvManager::instance().getNamedParam(m_handle, name, &value);
    return true;
}

bool CStreamToStream::setExtInfo(const char* name, const void* data, unsigned length) {
    if (!name || !data) return false;
    auto& engine = CStreamConvManager::instance();
    if (!std::strcmp(name, "encryptkey_aes") || !std::strcmp(name, "encryptkey_aes_decrypt"))
        engine.setKey(m_handle, 1, data, length);
    else if (!std::strcmp(name, "encryptkey_aes256_decrypt"))
        engine.setKey(m_handle, 8, data, length);
    else
        engine.setNamedData(m_handle, name, data, length);
    return true;
}

bool CStreamToStream::getExtInfo(const char* name, void* buffer, unsigned& length) {
    if (!name || !buffer || length == 0) return false;
    // In and out value: the buffer's capacity on entry, the engine's count afterwards.
    uint32_t n = length;
    CStreamConvManager::instance().getNamedData(m_handle, name, buffer, &n);
    length = n;
    return true;
}

bool CStreamToStream::SetDataCallBack(const FrameMorphFrameOutput& fn) {
    // An installed functor can be replaced but not removed, since an empty one is refused.
    if (fn.empty()) return false;
    m_dataCallback = fn;
    return true;
}

}  // namespace FrameMorph
}  // namespace Tarvo
