/*
 * Appends each packet to the dump file, opening and closing it per call, so no file stays open
 * between packets; if the open fails, the packet is skipped.
 */
#include "conv/DebugDump.h"

#include "vuzaz3/CLfsFile.h"

namespace Tarvo {
namespace FrameMorph {

void CDebugDump::Append(const uint8_t* data, uint32_t length) {
    if (!Active() || !data || !length) return;
    std::string path = m_folder;
    // back() needs a non-empty string, which Active() has ensured.
    if (path.back() != '/') path += '/';
    path += m_fileName;
    Vuzaz::CLfsFile f;
    if (!f.open(path.c_str(), Vuzaz::CLfsFile::modeWrite | Vuzaz::CLfsFile::modeAppend | Vuzaz::CLfsFile::modeNoInherit))
        return;
    f.write(data, length);
    f.close();
}

}  // namespace FrameMorph
}  // namespace Tarvo
