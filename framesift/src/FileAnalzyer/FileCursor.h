// A reader over one file object that keeps its own idea of the position: every operation
// moves the file and the position by the same amount.
#pragma once

#include <cstdint>

#include "Tools/FSFile.h"

namespace Tarvo {
namespace FrameSift {

class CFileCursor {
public:
    CFileCursor(const CFSSmartPtr<IFileManipulate>& file, int64_t start) : m_file(file), m_position(start) {}
    // Bytes read (0 at the end, on error or without a file).
    int64_t Read(void* buffer, int64_t n);
    // Reads exactly n bytes; false (position unchanged in the file's sense) when fewer came.
    bool ReadFull(void* buffer, int64_t n);
    bool Skip(int64_t n);
    bool SeekTo(int64_t pos);
    int64_t Position() const { return m_position; }
    IFileManipulate* File() const { return m_file.Get(); }

private:
    CFSSmartPtr<IFileManipulate> m_file;
    int64_t m_position;
};

} // namespace FrameSift
} // namespace Tarvo
