#include "FileAnalzyer/KLAVFile.h"

#include <new>

#include "framesift/FSDecryptParam.h"

#include "Tools/FSBuildMode.h"
#include "Tools/FSError.h"
#include "Tools/FSTools.h"
#include "StreamAnalzyer/KLAVFormat.h"

namespace Tarvo {
namespace FrameSift {

CKLAVFile::CKLAVFile()
{
    m_klav = new (std::nothrow) CKLAVStream();
    m_analyzer = m_klav;
}

int32_t CKLAVFile::FileLength(const FS_FRAME_RECORD& r)
{
    // Called while the analyzer delivers the frame: it knows whether it rebuilt it.
    return m_klav ? m_klav->StreamLength(&r) : r.framedatalen;
}

int CKLAVFile::SetEncryptKey(int keyType, const uint8_t* key, int keyLength)
{
    if (!m_analyzer) return FS_ERR_NO_MEMORY;
    if (keyType >= 10 && keyType <= 13) {
        // A GM key record for the stream analyzer.
        if (!key || keyLength != static_cast<int>(sizeof(DECRYPT_PARAM))) return FS_ERR_PARAM;
        const auto* record = reinterpret_cast<const DECRYPT_PARAM*>(key);
        {
            CFSAutoMutexLock lock(m_readLock);
            m_decryptor.SetKeyRecord(keyType, record);
        }
        return m_analyzer->SetKeyRecord(keyType, record);
    }
    if (keyType != 1 && keyType != 8) return 0;  // no key given: nothing to hand on
    {
        CFSAutoMutexLock lock(m_readLock);
        m_decryptor.SetDecryptKey(keyType, key, keyLength);
    }
    return m_analyzer->SetDecryptKey(keyType, key, keyLength);
}

int CKLAVFile::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* ext)
{
    // Key material carried in the recording reaches the read-back decryptor as well.
    if (r && r->frametype == FS_FRAME_DATA && r->framesubtype == 25 && r->framebody && r->framebodylen >= 1 &&
        r->framebody[0] == 4) {
        CFSAutoMutexLock lock(m_readLock);
        m_decryptor.TakeGmKeyFrame(r->framebody, r->framebodylen);
    }
    if (r && r->frametype == FS_FRAME_DATA && r->framesubtype == 25 && r->framebody && r->framebodylen >= 4 &&
        r->framebody[0] == 3) {
        const int n = ReadLe16(r->framebody + 1);
        if (n >= 2 && 4 + (n - 1) <= r->framebodylen) {
            CFSAutoMutexLock lock(m_readLock);
            m_decryptor.SetDecryptKey(8, r->framebody + 4, n - 1);
        }
    }
    if (r && r->frametype == FS_FRAME_VIDEO && r->encodetype == 13) {
        CFSAutoMutexLock lock(m_readLock);
        if (m_firstSvacSeq < 0) m_firstSvacSeq = r->frameseq;
        if (m_klav && m_klav->FrameEndsSignedRun()) {
            try {
                m_signedRunEnds.insert(r->frameseq);
            } catch (const std::bad_alloc&) {
                // Unknown run ends only leave more runs unchecked after a seek.
            }
        }
    }
    return CFileParseBase::OnFrame(r, ext);
}

int CKLAVFile::AfterReadBack(FS_INDEX_INFO*, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!m_analyzer) return FS_OK;
    if (r->frametype == FS_FRAME_VIDEO && r->encodetype == 13 && PlaybackBuild()) {
        // SVAC 2.0: the frame is handed out as the stream read hands it out, rebuilt, with
        // no encryption type left. Signed parts chain from frame to frame up to an
        // authentication unit: a frame that does not follow the last one rebuilt starts the
        // chain again, whole when the frame before it ended a run (or it is the first),
        // otherwise lacking the run's first parts, whose signature then cannot be checked.
        if (r->frameseq != m_lastRebuiltSeq + 1 || m_lastRebuiltSeq < 0) {
            const bool whole = r->frameseq <= m_firstSvacSeq || m_signedRunEnds.count(r->frameseq - 1) != 0;
            m_decryptor.RestartSignedChain(whole);
        }
        m_lastRebuiltSeq = r->frameseq;
        if (m_decryptor.RebuildSvacFrame(r))
            MarkDecrypted(r);
        else
            r->valid = FS_VALID_DECRYPT_FAILED;
        return FS_OK;
    }
    if (r->encryptlen == 0) return FS_OK;
    uint8_t* f = r->framedata;
    const int L = r->framedatalen;
    if (r->encrypttype == 1) {
        if (m_decryptor.DecryptFrame(r)) {
            const int64_t at = static_cast<int64_t>(r->encryptitempos) + 1;
            if (r->encryptitempos > 0 && at < L) f[at] = 0xFF;
            r->encrypttype = 0;
            r->encryptlen = 0;
        }
    } else if (r->encrypttype >= 10 && r->encrypttype <= 13) {
        // GM-protected span (item 0xB6): the decryptor reads the frame's items for its
        // vector and key, then deciphers the span where it lies; the record read from the
        // index stays as it is, but for the encryption fields.
        FS_FRAME_RECORD items = *r;
        if (m_decryptor.ParseFrame(f, &items) == FS_OK && m_decryptor.DecryptGmFrame(&items)) {
            const int64_t at = static_cast<int64_t>(items.encryptitempos) + 2;
            if (items.encryptitempos > 0 && at < L) f[at] = 0;
            r->encrypttype = 0;
            r->encryptlen = 0;
        }
    } else if (r->encrypttype == 8) {
        const bool data = r->frametype == FS_FRAME_DATA;
        if (data && L >= kKlavHeaderSize) {
            // Data frames were indexed past their sub-header; decryption works on the payload.
            const int64_t start = kKlavHeaderSize + f[22];
            if (start > L) return FS_OK;
            r->framebody = f + start;
            const int64_t room = L - start - kKlavTailSize;
            r->framebodylen = static_cast<int32_t>(room < 0 ? 0 : room);
        }
        if (m_decryptor.DecryptFrame(r)) {
            const int64_t at = static_cast<int64_t>(r->keyringitempos) + 2;
            if (r->keyringitempos > 0 && at < L) f[at] = 0;
            r->encrypttype = 0;
            r->encryptlen = 0;
            if (data && r->framebodylen > 0) {
                int skip = 0;
                const uint8_t* p = r->framebody;
                if (r->framesubtype == 4 || r->framesubtype == 5 || r->framesubtype == 6) skip = 12;
                else if (r->framesubtype == 21) skip = p[0];
                else if (r->framesubtype == 22 && r->framebodylen >= 2) skip = ReadLe16(p);
                if (skip > r->framebodylen) skip = r->framebodylen;
                r->framebody += skip;
                r->framebodylen -= skip;
            }
        }
    }
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
