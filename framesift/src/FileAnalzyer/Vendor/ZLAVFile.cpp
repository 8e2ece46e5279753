/*
 * Creates the ZLAV analyzer, passes a key to it and to the read-back decryptor, and decrypts
 * frames as they are read back.
 */
#include "FileAnalzyer/Vendor/ZLAVFile.h"

#include <new>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CZLAVFile::CZLAVFile() { m_analyzer = new (std::nothrow) CZLAVStream(); }

int CZLAVFile::SetEncryptKey(int keyType, const uint8_t* key, int keyLength)
{
    if (m_analyzer) m_analyzer->SetDecryptKey(keyType, key, keyLength);
    // The lock guards m_decryptor's key; the analyzer got its copy beforehand.
    CFSAutoMutexLock lock(m_readLock);
    m_decryptor.SetDecryptKey(keyType, key, keyLength);
    return FS_OK;
}

int CZLAVFile::AfterReadBack(FS_INDEX_INFO*, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (info->encrypttype == 1 && info->encryptlen != 0) m_decryptor.DecryptFrame(info);
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
