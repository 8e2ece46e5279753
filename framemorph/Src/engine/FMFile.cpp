/*
 * Wraps one CLfsFile and, when a buffer size is set, gathers small writes in memory in front of
 * it. The pending bytes belong at the file's current position, so read, getLength and a seek that
 * moves away flush them first, while getPosition counts them in.
 */
#include "engine/FMFile.h"

#include <cstring>
#include <new>

namespace Tarvo {
namespace FrameMorph {

unsigned CFMFile::FlagsOfMode(int mode) {
    switch (mode) {
    case 0: return 128;
    case 1: return 129;
    case 2: return 130;
    case 3: return 4226;
    case 4: return 4225;
    default: return 0;
    }
}

CFMFile::~CFMFile() { close(); }

bool CFMFile::open(const char* path, int mode) {
    m_path = path ? path : "";
    if (m_file.isOpen()) m_file.close();
    unsigned flags = FlagsOfMode(mode);
    if (!path || flags == 0) return false;
    if (!m_file.open(path, flags)) return false;
    // The low four bits are zero only for mode 0 (128); the writing modes 129, 130, 4225 and 4226
    // leave 1 or 2, so a file opened for reading allocates no buffer.
    if ((flags & 0xF) != 0) {
        m_file.setvbuf(nullptr, Vuzaz::CLfsFile::ioNone, 0);
        if (m_bufferSize && !m_buffer) m_buffer.reset(new (std::nothrow) uint8_t[m_bufferSize]);
    }
    return m_file.isOpen();
}

bool CFMFile::flush() {
    if (m_pending == 0) return true;
    const uint32_t n = m_pending;
    // Cleared before the write, so bytes that fail to go out are dropped and a later flush or
    // close does not send them again.
    m_pending = 0;
    return m_file.write(m_buffer.get(), n) == static_cast<int64_t>(n);
}

bool CFMFile::close() {
    m_path.clear();
    bool ok = true;
    if (m_file.isOpen()) {
        ok = flush();
        m_file.close();
    }
    m_pending = 0;
    return ok;
}

bool CFMFile::isOpen() { return m_file.isOpen(); }

int64_t CFMFile::read(void* buffer, uint64_t length) {
    if (!m_file.isOpen()) return 0;
    if (!flush()) return -1;
    return m_file.read(buffer, length);
}

int64_t CFMFile::write(const void* buffer, uint64_t length) {
    if (!m_file.isOpen()) return 0;
    if (!m_buffer) return m_file.write(buffer, length);
    // With a 4096-byte buffer and 4000 bytes pending, a write of 200 would reach 4200, so the 4000
    // go out first and the 200 start at offset 0.
    if (m_pending + length > m_bufferSize && !flush()) return 0;
    // What does not fit an empty buffer goes out at once.
    if (length >= m_bufferSize) return m_file.write(buffer, length);
    std::memcpy(m_buffer.get() + m_pending, buffer, static_cast<size_t>(length));
    m_pending += static_cast<uint32_t>(length);
    return static_cast<int64_t>(length);
}

bool CFMFile::seek(int64_t offset, int origin) {
    if (!m_file.isOpen()) return false;
    if (origin < 0 || origin > 2) return true;
    if (origin == 1 && offset == 0) return true;
    // A packet placed where the last one ended stays in the buffer.
    if (origin == 0 && m_pending && static_cast<uint64_t>(offset) == getPosition()) return true;
    // Flushing first moves the file past its pending bytes, which is where an offset from the
    // current position has to count from.
    if (!flush()) return false;
    uint64_t at = m_file.seek(offset, origin);
    return origin != 0 || at == static_cast<uint64_t>(offset);
}

uint64_t CFMFile::getLength() {
    if (!m_file.isOpen() || !flush()) return 0;
    return m_file.getLength();
}
uint64_t CFMFile::getPosition() { return m_file.isOpen() ? m_file.getPosition() + m_pending : 0; }

}  // namespace FrameMorph
}  // namespace Tarvo
