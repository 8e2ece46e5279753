/*
 * Indexes an FLV file and rebuilds single frames from their tags on request. While indexing,
 * OnFrame records each change of parameter sets, start-code use or AAC header as a Setup that
 * counts from a given entry on. Read-back runs later, when the analyzer's state may have moved on,
 * so it looks up the Setup for the entry's number and builds the payload from that. m_readLock
 * guards the setups and the buffers used for this.
 */
#include "FileAnalzyer/FLV/FLVFile.h"

#include <cstring>
#include <new>

#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const uint8_t kStartCode[4] = {0, 0, 0, 1};
uint32_t BE24(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]; }
uint32_t BE32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | BE24(p + 1); }
} // namespace

CFLVFile::CFLVFile() { m_analyzer = new (std::nothrow) CFlvStream(); }

// Each 4-byte length prefix is replaced by a 4-byte start code, so the output is as long as the
// input plus any `sets` in front. A payload that already has start codes is copied unchanged. On
// an error `out` may hold the units done so far.
int CFLVFile::RebuildAvc(const uint8_t* p, int64_t length, bool key, const std::vector<uint8_t>& sets,
                         bool& startCodes, std::vector<uint8_t>& out)
{
    out.clear();
    if (key) {
        bool ownSets = false;
        // The scan covers at most the first 256 bytes; the 4 taken off keep both the length and
        // the unit's first byte inside the payload. With 4 bytes or fewer the loop does not run.
        const int64_t limit = (length < 256 ? length : 256) - 4;
        for (int64_t q = 0; q < limit;) {
            const uint32_t unit = BE32(p + q);
            if (unit == 1) {
                startCodes = true;
                break;
            }
            // Unit types 7 and 8 are the sequence and picture parameter sets; a key frame that
            // brings its own needs no others.
            if (q + 4 < length && ((p[q + 4] & 0x1F) == 7 || (p[q + 4] & 0x1F) == 8)) ownSets = true;
            if (unit == 0 || unit > static_cast<uint64_t>(length)) break;
            q += 4 + static_cast<int64_t>(unit);
        }
        if (!startCodes && !ownSets) out = sets;
    } else if (length >= 4 && BE32(p) == 1) {
        startCodes = true;
    }
    if (startCodes) {
        out.assign(p, p + length);
        return FS_OK;
    }
    int64_t q = 0;
    // A unit needs its 4 length bytes and at least one more, so up to 4 bytes left at the end are
    // dropped without an error.
    while (length - q >= 5) {
        const uint32_t unit = BE32(p + q);
        if (unit == 0 || unit > static_cast<uint64_t>(length - q - 4)) return FS_ERR_PARAM;
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), p + q + 4, p + q + 4 + unit);
        q += 4 + static_cast<int64_t>(unit);
    }
    return FS_OK;
}

int CFLVFile::OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!info) return 0;
    // Taken before the base adds the frame, so it is the number the new entry is expected to get.
    const int64_t number = m_index.Size();
    auto* flv = static_cast<CFlvStream*>(m_analyzer);
    {
        // A new sequence header (or the analyzer's first sight of start codes, or a new AAC
        // configuration) starts a new setup from this entry on.
        CFSAutoMutexLock lock(m_readLock);
        const Setup* last = m_setups.empty() ? nullptr : &m_setups.back();
        Setup next;
        // Starting from the last setup carries its AAC header over video frames, which bring none.
        if (last) next = *last;
        next.first = number;
        if (flv) {
            next.sets = flv->ParameterSets();
            next.startCodes = flv->StartCodes();
        }
        if (info->frametype == FS_FRAME_AUDIO && info->encodetype == 26 && info->framebody && info->framebodylen > 7) {
            std::memcpy(next.adts, info->framebody, 7);
            next.haveAdts = true;
        }
        // The frame length sits in bytes 3 to 5 of an ADTS header and varies by frame; comparing
        // those bytes too would start a setup for almost every audio frame.
        const bool changed = !last || last->sets != next.sets || last->startCodes != next.startCodes ||
                             last->haveAdts != next.haveAdts ||
                             (next.haveAdts && std::memcmp(last->adts, next.adts, 3) != 0);
        if (changed) {
            try {
                m_setups.push_back(std::move(next));
            } catch (...) {
                return FS_ERR_NO_MEMORY;
            }
        }
    }
    return CFileParseBase::OnFrame(info, ext);
}

// Setups are added in rising order of `first`, so the last one not beyond the number applies: with
// 0, 40 and 90, entry 57 gets the one from 40. The pointer holds only under m_readLock, since a
// later push can move the vector.
const CFLVFile::Setup* CFLVFile::SetupFor(int64_t number) const
{
    const Setup* found = nullptr;
    for (const Setup& s : m_setups) {
        if (s.first > number) break;
        found = &s;
    }
    return found;
}

int CFLVFile::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    CFSAutoMutexLock lock(m_readLock);
    // Frees the copy given out by the previous call, so a caller must be done with that frame's
    // data before asking for another.
    m_copies.FreeAll();
    if (!index || !info) return FS_ERR_PARAM;
    int r = m_index.GetEntry(index->index, index, info, nullptr);
    if (r != FS_OK) return r;
    if (!m_analyzer) return FS_ERR_NO_MEMORY;
    if (info->frametype != FS_FRAME_VIDEO && info->frametype != FS_FRAME_AUDIO) return FS_OK;
    // The tag header gives its data size; then the tag itself.
    r = ReadAt(index->frameoffset, 11, m_tag);
    if (r != FS_OK) return r;
    const uint32_t size = BE24(m_tag.data() + 1);
    if (size < 2) return FS_ERR_BAD_FORMAT;
    r = ReadAt(index->frameoffset, 11 + static_cast<int64_t>(size), m_tag);
    if (r != FS_OK) return r;
    const uint8_t* data = m_tag.data() + 11;
    const Setup* setup = SetupFor(index->index);
    static const Setup kNone;
    if (!setup) setup = &kNone;
    if (info->frametype == FS_FRAME_VIDEO) {
        if (info->encodetype == 4) {
            if (size < 6) return FS_ERR_BAD_FORMAT;
            // A local copy, because RebuildAvc may set the flag and the stored setup must stay as
            // it was indexed.
            bool startCodes = setup->startCodes;
            r = RebuildAvc(data + 5, size - 5, info->framesubtype == FS_VIDEO_I, setup->sets, startCodes, m_rebuilt);
            if (r != FS_OK) return r;
        } else {
            m_rebuilt.assign(data + 1, data + size);
        }
    } else if (info->encodetype == 26) {
        // Two bytes of the tag data precede the raw AAC frame, and 7 header bytes replace them. A
        // size of 402 gives 407, written as 0 in byte 3, 50 in byte 4 and 7 in the top bits of
        // byte 5 (50 * 8 + 7). The field has 13 bits, hence the limit 0x1FFF.
        const int total = static_cast<int>(size) - 2 + 7;
        if (!setup->haveAdts || total > 0x1FFF) return FS_ERR_BAD_FORMAT;
        m_rebuilt.assign(setup->adts, setup->adts + 7);
        m_rebuilt[3] = static_cast<uint8_t>((m_rebuilt[3] & 0xFC) | ((total >> 11) & 3));
        m_rebuilt[4] = static_cast<uint8_t>(total >> 3);
        m_rebuilt[5] = static_cast<uint8_t>((m_rebuilt[5] & 0x1F) | ((total & 7) << 5));
        m_rebuilt.insert(m_rebuilt.end(), data + 2, data + size);
    } else {
        m_rebuilt.assign(data + 1, data + size);
    }
    if (m_rebuilt.empty()) {
        info->framedata = info->framebody = nullptr;
        info->framedatalen = info->framebodylen = 0;
        return FS_OK;
    }
    uint8_t* copy = m_copies.AddCopy(m_rebuilt.data(), static_cast<int>(m_rebuilt.size()));
    if (!copy) return FS_ERR_NO_MEMORY;
    info->framedata = info->framebody = copy;
    info->framedatalen = info->framebodylen = static_cast<int32_t>(m_rebuilt.size());
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
