#include "engine/FMFile.h"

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
    if ((flags & 0xF) != 0) m_file.setvbuf(nullptr, Vuzaz::CLfsFile::ioNone, 0);
    return m_file.isOpen();
}

bool CFMFile::close() {
    m_path.clear();
    if (m_file.isOpen()) m_file.close();
    return true;
}

bool CFMFile::isOpen() { return m_file.isOpen(); }

int64_t CFMFile::read(void* buffer, uint64_t length) {
    if (!m_file.isOpen()) return 0;
    return m_file.read(buffer, length);
}

int64_t CFMFile::write(const void* buffer, uint64_t length) {
    if (!m_file.isOpen()) return 0;
    return m_file.write(buffer, length);
}

bool CFMFile::seek(int64_t offset, int origin) {
    if (!m_file.isOpen()) return false;
    if (origin < 0 || origin > 2) return true;
    if (origin == 1 && offset == 0) return true;
    uint64_t at = m_file.seek(offset, origin);
    return origin != 0 || at == static_cast<uint64_t>(offset);
}

uint64_t CFMFile::getLength() { return m_file.isOpen() ? m_file.getLength() : 0; }
uint64_t CFMFile::getPosition() { return m_file.isOpen() ? m_file.getPosition() : 0; }

}  // namespace FrameMorph
}  // namespace Tarvo
