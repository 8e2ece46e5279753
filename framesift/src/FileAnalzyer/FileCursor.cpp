/*
 * Wraps a shared file object and advances m_position only by what the file confirmed.
 */
#include "FileAnalzyer/FileCursor.h"

namespace Tarvo {
namespace FrameSift {

int64_t CFileCursor::Read(void* buffer, int64_t n)
{
    if (!m_file || !buffer || n <= 0) return 0;
    const int64_t got = m_file->Read(buffer, n);
    if (got <= 0) return 0;
    m_position += got;
    return got;
}

bool CFileCursor::ReadFull(void* buffer, int64_t n)
{
    const int64_t got = Read(buffer, n);
    if (got == n) return true;
    // Example: 60 of 100 bytes came, so the file and m_position both go back by 60 and the caller
    // can retry.
    if (got > 0) Skip(-got);
    return false;
}

bool CFileCursor::Skip(int64_t n)
{
    if (!m_file || !m_file->Seek(n, 1)) return false;
    m_position += n;
    return true;
}

bool CFileCursor::SeekTo(int64_t pos)
{
    if (!m_file) return false;
    const bool ok = pos >= 0 && m_file->Seek(pos, 0);
    if (ok) m_position = pos;
    return ok;
}

} // namespace FrameSift
} // namespace Tarvo
