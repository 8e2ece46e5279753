/*
 * Turns one track's boxes into a sequence of frame records with file offset, size, times and key
 * flag. Parse descends from the track header to the sample tables, and Finish then settles the
 * frame count, allocates the stored records and works out the edit list shift. GetCurFrame
 * advances the separate table cursors together, once per frame, so a skipped or extra read would
 * misalign sizes, times and offsets for the rest of the track. It also stores what it hands out,
 * and GetFrameByIndex answers from those records after the tables are dropped.
 */
#include "FileAnalzyer/MP4/TrackBox.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "Tools/FSLog.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\TrackBox";
bool IsType(const uint8_t* b, const char* t) { return std::memcmp(b + 4, t, 4) == 0; }
} // namespace

// The searches run forward from pos, so mdia is looked for after tkhd. A missing tkhd costs only
// the rotation, while a failure in mdia or Finish refuses the track.
int64_t CTrackBox::Parse(const uint8_t* b, int64_t size, int64_t fileLength)
{
    m_fileLength = fileLength;
    if (!b || size < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "trak box has no emough data! nSize:%d,header:%d", static_cast<int>(size), 8);
        return 0;
    }
    const int64_t boxSize = BE32(b);
    if (!IsType(b, "trak") || boxSize > size || boxSize < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "trak box has a error tag! %x", BE32(b + 4));
        return 0;
    }
    int64_t pos = 8;
    const int64_t tkhd = FindMP4BoxFrom("tkhd", b, boxSize, pos);
    if (tkhd < 0) {
        FS_LOG(FS_LOG_WARN, kSource, "No tkhd Box! ");
    } else {
        pos = tkhd + ParseTkhd(b + tkhd, boxSize - tkhd);
    }
    ParseEdts(b, boxSize);
    const int64_t mdia = FindMP4BoxFrom("mdia", b, boxSize, pos);
    if (mdia < 0 || mdia >= boxSize) {
        FS_LOG(FS_LOG_WARN, kSource, "No mdia Box! ");
        return 0;
    }
    if (!ParseMdia(b + mdia, boxSize - mdia)) return 0;
    if (!Finish()) return 0;
    return boxSize;
}

// Returns how far the caller may skip. A header too short to read yields only its 8 bytes, so the
// search for mdia goes on right behind them.
int64_t CTrackBox::ParseTkhd(const uint8_t* b, int64_t n)
{
    if (n < 92) {
        FS_LOG(FS_LOG_WARN, kSource, "Tkhd has no enough data! ");
        return n < 8 ? n : 8;
    }
    // The matrix terms are signed 16.16 fixed-point numbers, hence the cast before dividing by
    // 65536.
    const double a = static_cast<int32_t>(BE32(b + 48)) / 65536.0;
    const double bb = static_cast<int32_t>(BE32(b + 52)) / 65536.0;
    const double c = static_cast<int32_t>(BE32(b + 60)) / 65536.0;
    const double d = static_cast<int32_t>(BE32(b + 64)) / 65536.0;
    const double sx = std::sqrt(a * a + c * c), sy = std::sqrt(bb * bb + d * d);
    if (sx > 0 && sy > 0) {
        // Dividing by the scales leaves only the angle. A quarter turn with a = 0 and b = 1 gives
        // atan2(1, 0) = 90 degrees; b = -1 gives -90, which becomes 270.
        double deg = std::atan2(bb / sy, a / sx) * 180.0 / M_PI;
        if (deg < 0) deg += 360;
        // Rounding to thousandths removes floating-point noise, so the later comparisons with
        // exactly 90, 180 and 270 can hold.
        m_rotation = std::round(deg * 1000) / 1000;
    }
    const int64_t size = BE32(b);
    return size >= 8 && size <= n ? size : n;
}

void CTrackBox::ParseEdts(const uint8_t* b, int64_t size)
{
    // The edit list is a direct child of the track: its boxes are walked, not searched.
    for (int64_t pos = 8; size - pos >= 8;) {
        const int64_t child = BE32(b + pos);
        // A child shorter than its own header would stall the walk, and one longer than the rest
        // would leave the box.
        if (child < 8 || child > size - pos) return;
        // The list is accepted only as the first box inside edts; 16 bytes cover both headers.
        if (IsType(b + pos, "edts") && child >= 16 && IsType(b + pos + 8, "elst")) {
            ParseElst(b + pos + 8, child - 8);
            return;
        }
        pos += child;
    }
}

void CTrackBox::ParseElst(const uint8_t* b, int64_t n)
{
    const int64_t size = BE32(b);
    if (size < 16 || size > n) return;
    const int version = b[8];
    // Version 1 entries have 64-bit duration and media time (8 + 8 + 4 bytes), version 0 entries
    // 32-bit ones (4 + 4 + 4).
    const int64_t entrySize = version == 1 ? 20 : 12;
    const uint32_t count = BE32(b + 12);
    // Empty edits delay the track; the first edit with media says where it starts.
    uint64_t empty = 0;
    for (uint32_t i = 0; i < count && 16 + (i + 1) * entrySize <= size; ++i) {
        const uint8_t* e = b + 16 + i * entrySize;
        const uint64_t duration = version == 1 ? BE64(e) : BE32(e);
        const int64_t mediaTime = version == 1 ? static_cast<int64_t>(BE64(e + 8))
                                               : static_cast<int32_t>(BE32(e + 4));
        if (mediaTime == -1) {
            // Both limits are tested before adding, which keeps the sum at or below 2^41.
            // Returning here leaves m_hasEdit false, so no shift is applied.
            if (duration > (uint64_t(1) << 40) || empty > (uint64_t(1) << 40)) return;  // damaged
            empty += duration;
            continue;
        }
        if (mediaTime < 0 || mediaTime > (int64_t(1) << 40)) return;  // damaged
        // Only the first edit with media counts; the walk ends here and later edits are not read.
        m_editEmpty = empty;
        m_editMediaTime = mediaTime;
        m_hasEdit = true;
        return;
    }
}

// Each search starts behind the box found before, so mdhd, hdlr and minf must come in that order.
// The handler has to be known before ParseStbl, which passes the track type to the stsd parser.
bool CTrackBox::ParseMdia(const uint8_t* b, int64_t n)
{
    if (n < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "Mdia box has no emough data! nSize:%d,header:%d", static_cast<int>(n), 8);
        return false;
    }
    const int64_t size = BE32(b);
    if (!IsType(b, "mdia") || size > n || size < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "trak box has a error tag! %x", BE32(b + 4));
        return false;
    }
    const int64_t mdhd = FindMP4BoxFrom("mdhd", b, size, 8);
    if (mdhd < 0) {
        FS_LOG(FS_LOG_WARN, kSource, "No mdhd Box! ");
        return false;
    }
    if (size - mdhd <= 34) {
        FS_LOG(FS_LOG_WARN, kSource, "Mdhd has no enough data! ");
        return false;
    }
    const uint8_t* h = b + mdhd;
    const int64_t mdhdSize = BE32(h);
    if (mdhdSize > size - mdhd) {
        FS_LOG(FS_LOG_WARN, kSource, "mdhd box has too much size! %x", static_cast<unsigned>(mdhdSize));
        return false;
    }
    m_creationTime = BE32(h + 12);
    m_timeScale = BE32(h + 20);
    m_duration = BE32(h + 24);
    // A damaged size below 8 still moves past the header, so the next search does not start at
    // mdhd again.
    int64_t pos = mdhd + (mdhdSize >= 8 ? mdhdSize : 8);
    const int64_t hdlr = FindMP4BoxFrom("hdlr", b, size, pos);
    if (hdlr < 0 || size - hdlr < 32) {
        FS_LOG(FS_LOG_WARN, kSource, "No hdlr Box! ");
        return false;
    }
    // Other handlers leave the type at -1; for those and for hint tracks GetCurFrame returns -1.
    const uint8_t* handler = b + hdlr + 16;
    if (std::memcmp(handler, "vide", 4) == 0) m_trackType = 0;
    else if (std::memcmp(handler, "soun", 4) == 0) m_trackType = 1;
    else if (std::memcmp(handler, "hint", 4) == 0) m_trackType = 2;
    const int64_t hdlrSize = BE32(b + hdlr);
    pos = hdlr + (hdlrSize >= 8 && hdlrSize <= size - hdlr ? hdlrSize : 8);
    const int64_t minf = FindMP4BoxFrom("minf", b, size, pos);
    if (minf < 0) return false;
    const uint8_t* m = b + minf;
    const int64_t left = size - minf;
    if (left < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "No minf Box data! ");
        return false;
    }
    const int64_t minfSize = BE32(m);
    if (minfSize > left || minfSize < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "trak box has too much data! %x", static_cast<unsigned>(minfSize));
        return false;
    }
    const int64_t stbl = FindMP4BoxFrom("stbl", m, minfSize, 8);
    if (stbl < 0) return false;
    return ParseStbl(m + stbl, minfSize - stbl);
}

// The children may come in any order, and a repeated type replaces the earlier table. Absent
// tables are not an error here; GetCurFrame checks for the five it needs.
bool CTrackBox::ParseStbl(const uint8_t* b, int64_t n)
{
    if (n < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "Stbl box has no emough data! nSize:%d,headerlen:%d", static_cast<int>(n), 8);
        return false;
    }
    const int64_t size = BE32(b);
    if (!IsType(b, "stbl") || size > n || size < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "trak box has too much size! %x", static_cast<unsigned>(size));
        return false;
    }
    int64_t pos = 8;
    while (size - pos >= 8) {
        const uint8_t* c = b + pos;
        // Each parser is given all bytes up to the end of stbl and reads the box size itself.
        const int64_t avail = size - pos;
        int64_t childSize = BE32(c);
        try {
            if (IsType(c, "stco") || IsType(c, "co64")) {
                m_stco.reset(new CStcoBox);
                m_stco->Parse(c, avail);
            } else if (IsType(c, "stsc")) {
                m_stsc.reset(new CStscBox);
                m_stsc->Parse(c, avail);
            } else if (IsType(c, "stsd")) {
                m_stsd.reset(new CStsdBox);
                m_stsd->Parse(c, avail, m_trackType);
            } else if (IsType(c, "stss")) {
                m_stss.reset(new CStssBox);
                m_stss->Parse(c, avail);
            } else if (IsType(c, "stts")) {
                m_stts.reset(new CSttsBox);
                m_stts->Parse(c, avail);
            } else if (IsType(c, "ctts")) {
                m_ctts.reset(new CSttsBox);
                m_ctts->Parse(c, avail);
            } else if (IsType(c, "stsz")) {
                m_stsz.reset(new CStszBox);
                m_stsz->Parse(c, avail);
            }
        } catch (...) {
            // An exception ends the walk but keeps the tables read so far, and the method still
            // returns true.
            break;
        }
        // Sizes below 8 are raised so that the loop always advances.
        if (childSize < 8) childSize = 8;
        pos += childSize;
    }
    return true;
}

// Must run after the tables are parsed and before the first GetCurFrame, as it reads totals from
// the tables and takes the first sync number.
bool CTrackBox::Finish()
{
    if (m_stsd) m_encodeType = m_stsd->EncodeType();
    uint64_t a = 0;
    if (m_stts) {
        m_duration = m_timeScale ? m_stts->TotalDuration() / m_timeScale : 0;
        a = m_stts->TotalSamples();
    }
    uint64_t b = m_stsz ? m_stsz->SampleCount() : 0;
    m_perChunk = m_encodeType == 9 ||
                 (m_trackType == 1 && m_stsz && m_stsz->FixedSize() > 0 && m_stsz->FixedSize() <= 8);
    if (m_perChunk && m_stco) b = m_stco->EntryCount();
    // The smaller count wins, so a frame is promised only when both its time and its size, or its
    // chunk, are on record.
    const uint64_t count = a < b ? a : b;
    m_frameCount = static_cast<int64_t>(count);
    if (m_stsz) m_largest = m_stsz->LargestSize();
    // Every sample has at least one byte in the file (fixed-size tables: the fixed size).
    const int64_t least = m_stsz && m_stsz->FixedSize() > 0 && !m_perChunk ? m_stsz->FixedSize() : 1;
    // With a fixed size of 100, a file of 1000 bytes can hold at most 10 samples. The first limit
    // keeps frame numbers within 32 bits, and an unknown file length of 0 skips the second test.
    if (m_frameCount > 0x7FFFFFF0 || (m_fileLength > 0 && m_frameCount > m_fileLength / least)) {
        FS_LOG(FS_LOG_WARN, kSource, "track claims %lld samples, more than the file holds",
               static_cast<long long>(m_frameCount));
        return false;
    }
    try {
        // One extra element, because sample numbers start at 1 and slot 0 stays unused.
        m_samples.assign(static_cast<size_t>(m_frameCount) + 1, Sample{});
    } catch (...) {
        return false;
    }
    // Without an stss table this is -1, which never equals the counter.
    m_nextSync = m_stss ? m_stss->GetCurItem() : -1;
    m_counter = 1;
    m_shift = 0;
    if (m_hasEdit && m_timeScale) {
        // Stamps count from the start the edit list gives the track: its empty edits (on the
        // movie's clock) less the media time where the track's presentation begins.
        unsigned __int128 delay = 0;
        // The product can exceed 64 bits, hence the wide type. With a movie clock of 1000, a track
        // clock of 90000 and 500 empty units, the delay is 45000; a media start of 3000 then gives
        // a shift of 42000.
        if (m_movieTimeScale) delay = static_cast<unsigned __int128>(m_editEmpty) * m_timeScale / m_movieTimeScale;
        if (delay <= (uint64_t(1) << 40)) m_shift = static_cast<int64_t>(delay) - m_editMediaTime;
    }
    return true;
}

int64_t CTrackBox::LargestFrame() const
{
    int64_t n = m_largest;
    if (m_trackType == 0 && m_stsd) n += m_stsd->CodecLength();
    if (m_trackType == 1) n += 7;
    return n;
}

// Frees the tables once the track is exhausted. The description stays, since GetFrameByIndex and
// LargestFrame still use it, and later GetCurFrame calls end at its check for missing tables.
void CTrackBox::DropTables()
{
    m_stts.reset();
    m_ctts.reset();
    m_stsz.reset();
    m_stco.reset();
    m_stsc.reset();
    m_stss.reset();
}

int32_t CTrackBox::Milliseconds(int64_t mediaTime) const
{
    if (!m_timeScale) return 0;
    int64_t t = 0;
    // On overflow the sum sticks at the limit on the side of the shift's sign, and the clamp below
    // brings it into 32 bits.
    if (__builtin_add_overflow(mediaTime, m_shift, &t)) t = m_shift < 0 ? INT64_MIN : INT64_MAX;
    __int128 ms = static_cast<__int128>(t) * 1000 / m_timeScale;
    if (ms > INT32_MAX) ms = INT32_MAX;
    if (ms < INT32_MIN) ms = INT32_MIN;
    return static_cast<int32_t>(ms);
}

// Whole frames per second over count samples from first: 50 samples of delta 3600 on a clock of
// 90000 last 180000 units and give 25. Fractions are cut, so 30000 / 1001 gives 29. Zero means
// unknown.
int CTrackBox::RateOf(int64_t first, int64_t count) const
{
    if (!m_stts) return 0;
    const int64_t d = m_stts->GetDurationByIndex(first, first + count);
    if (d <= 0) return 0;
    return static_cast<int>(count * static_cast<int64_t>(m_timeScale) / d);
}

// Fills the record, advances the tables and stores a copy under m_counter. On -1 the record may
// already be partly filled.
int CTrackBox::GetCurFrame(FS_FRAME_RECORD* r, FS_INDEX_INFO* index)
{
    if (!m_stsd || !m_stts || !m_stsz || !m_stco || !m_stsc) {
        FS_LOG(FS_LOG_ERROR, kSource, "Lost Box %p, %p, %p, %p, %p", static_cast<void*>(m_stsd.get()),
               static_cast<void*>(m_stts.get()), static_cast<void*>(m_stsz.get()), static_cast<void*>(m_stco.get()),
               static_cast<void*>(m_stsc.get()));
        return -1;
    }
    if (m_counter > m_frameCount) {
        DropTables();
        return -1;
    }
    r->streamtype = 15;
    if (m_trackType == 0) {
        r->frametype = FS_FRAME_VIDEO;
        r->width = m_stsd->Width();
        r->height = m_stsd->Height();
        r->deinterlace = 2;
        // An unrotated picture matches no branch and leaves the field as the caller passed it.
        if (m_rotation == 90) r->rotationangle = 1;
        else if (m_rotation == 180) r->rotationangle = 2;
        else if (m_rotation == 270) r->rotationangle = 3;
        else if (m_rotation != 0) r->rotationangle = 0;
    } else if (m_trackType == 1) {
        r->frametype = FS_FRAME_AUDIO;
        r->samplespersec = m_stsd->SampleRate();
        r->bitspersample = m_stsd->BitsPerSample();
        r->channels = m_stsd->Channels();
    } else {
        r->frametype = FS_FRAME_DATA;
        return -1;
    }
    r->encodetype = m_encodeType;
    int64_t size = m_stsz->GetCurItem();
    if (size < 0) {
        DropTables();
        return -1;
    }
    // Taken before m_decodeTime advances and without the edit shift, because the calendar date
    // counts from the creation time.
    const int32_t decodeMs = m_timeScale ? static_cast<int32_t>(m_decodeTime * 1000 / m_timeScale) : 0;
    r->timestamp = Milliseconds(static_cast<int64_t>(m_decodeTime));
    // Copied now because a composition offset below moves only the timestamp, not the decoding
    // time.
    r->dts = r->timestamp;
    r->dtsvalid = 1;
    int64_t offset = -1;
    if (m_perChunk) {
        // The chunk's samples at once: its count comes from the file and may be 2^32.
        const int64_t n = m_stsc->GetCurItem();
        if (n > 0) {
            m_decodeTime += m_stts->Take(static_cast<uint64_t>(n));
            if (m_ctts) m_ctts->Take(static_cast<uint64_t>(n));
            // The first sample's size was taken above, so only n - 1 remain. For 1024 samples of 2
            // bytes, 2 + 2046 gives a frame of 2048 bytes. The time tables have not moved yet and
            // take all n.
            const uint64_t more = m_stsz->Take(static_cast<uint64_t>(n - 1));
            size = more > static_cast<uint64_t>(INT64_MAX - size) ? INT64_MAX : size + static_cast<int64_t>(more);
        }
        offset = m_stco->GetCurItem();
    } else {
        const int64_t delta = m_stts->GetCurItem();
        const FSDateTime t = Mp4TimeToDateTime(static_cast<int64_t>(decodeMs / 1000) + m_creationTime);
        // The presentation time is the decoding time moved by the sample's composition
        // offset (signed in version 1 tables).
        const int64_t shift = m_ctts ? m_ctts->GetCurItem() : -1;
        // A negative offset arrives as a large unsigned value and passes this test; 4294966296
        // becomes -1000 through the cast below. Only -1, for no table or no more entries, is
        // skipped.
        if (shift >= 0 && m_timeScale) {
            const int64_t pts = static_cast<int64_t>(m_decodeTime) + static_cast<int32_t>(static_cast<uint32_t>(shift));
            r->timestamp = Milliseconds(pts);
        }
        // Added after the stamps are made, so the sample keeps its start time and the next one
        // begins at its end.
        if (delta > 0) m_decodeTime += static_cast<uint64_t>(delta);
        r->year = t.year;
        r->month = t.month;
        r->day = t.day;
        r->hour = t.hour;
        r->minute = t.minute;
        r->second = t.second;
        // Chunks that hold no sample are passed over (a bounded number of times).
        for (int guard = 0; m_takenInChunk >= m_samplesInChunk && guard < 1 << 20; ++guard) {
            // The sample count and the offset belong to the same chunk, so both cursors must move
            // in the same pass.
            m_samplesInChunk = m_stsc->GetCurItem();
            m_chunkCursor = m_stco->GetCurItem();
            m_takenInChunk = 0;
            if (m_samplesInChunk < 0 || m_chunkCursor < 0) {
                m_samplesInChunk = 0;
                m_chunkCursor = -1;
                break;
            }
        }
        // Samples lie back to back in a chunk: sizes 100 and 200 in a chunk at 5000 give offsets
        // 5000 and 5100. Without a chunk the sample is still handed out, with offset -1.
        if (m_chunkCursor >= 0 && m_takenInChunk < m_samplesInChunk) {
            offset = m_chunkCursor;
            m_chunkCursor += size;
            ++m_takenInChunk;
        }
    }
    // Fits the signed length field and leaves the top bit of the stored size free for the key
    // flag.
    if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
    r->framedatalen = static_cast<int32_t>(size);
    r->framebodylen = r->framedatalen;
    index->payloadoffset = offset;
    index->frameoffset = offset;
    r->frameseq = static_cast<int32_t>(m_counter);
    bool key = false;
    if (m_trackType == 0) {
        if (m_encodeType == 3) {
            r->framesubtype = 8;
            m_rate = RateOf(m_counter, 1);
            key = true;
        } else if (!m_stss) {
            r->framesubtype = 0;
            m_rate = RateOf(m_counter, 1);
            key = true;
        } else if (m_nextSync >= 0 && m_nextSync == m_counter) {
            r->framesubtype = 0;
            key = true;
            m_nextSync = m_stss->GetCurItem();
            // The rate is averaged up to the next key frame: keys at 1 and 51 measure 50 samples.
            // After the last key the next number is 0, and one sample is measured instead.
            const int64_t k = m_nextSync > m_counter ? m_nextSync - m_counter : 1;
            const int rate = RateOf(m_counter, k);
            if (rate > 0) m_rate = rate;
        } else {
            r->framesubtype = 1;
        }
        // Covers tracks whose deltas give no usable rate.
        if (m_rate <= 0) m_rate = 25;
        r->rate = m_rate;
    }
    Sample& s = m_samples[static_cast<size_t>(m_counter)];
    s.subtype = r->framesubtype;
    s.rate = r->rate;
    s.offset = offset;
    s.size = static_cast<uint32_t>(size) | (key ? 0x80000000u : 0);
    s.timestamp = r->timestamp;
    s.dts = r->dts;
    s.date[0] = r->year;
    s.date[1] = r->month;
    s.date[2] = r->day;
    s.date[3] = r->hour;
    s.date[4] = r->minute;
    s.date[5] = r->second;
    ++m_counter;
    return 0;
}

// Reads only the description and the stored records, so it works in any order and does not disturb
// the iteration. A number GetCurFrame has not reached yet returns 0 with the default record,
// offset -1 and size 0.
int CTrackBox::GetFrameByIndex(int64_t number, FS_FRAME_RECORD* r, FS_INDEX_INFO* index) const
{
    if (number < 1 || number > m_frameCount || number >= static_cast<int64_t>(m_samples.size())) {
        FS_LOG(FS_LOG_WARN, kSource, "index is invailed [%d] ", static_cast<int>(number));
        return -1;
    }
    if (!r || !index || !m_stsd) {
        FS_LOG(FS_LOG_ERROR, kSource, "pFrameInfo is NULL ");
        return -2;
    }
    const Sample& s = m_samples[static_cast<size_t>(number)];
    r->frameseq = static_cast<int32_t>(number);
    r->streamtype = 15;
    if (m_trackType == 0) {
        r->frametype = FS_FRAME_VIDEO;
        r->width = m_stsd->Width();
        r->height = m_stsd->Height();
        r->deinterlace = 2;
        if (m_rotation == 90) r->rotationangle = 1;
        else if (m_rotation == 180) r->rotationangle = 2;
        else if (m_rotation == 270) r->rotationangle = 3;
        r->framesubtype = s.subtype;
        r->rate = s.rate;
    } else if (m_trackType == 1) {
        r->frametype = FS_FRAME_AUDIO;
        r->samplespersec = m_stsd->SampleRate();
        r->bitspersample = m_stsd->BitsPerSample();
        r->channels = m_stsd->Channels();
    } else {
        r->frametype = FS_FRAME_DATA;
        FS_LOG(FS_LOG_WARN, kSource, "TrackType is invailed [%d] ", m_trackType);
        return -1;
    }
    r->encodetype = m_encodeType;
    index->payloadoffset = s.offset;
    index->frameoffset = s.offset;
    // The mask strips the key flag kept in the top bit.
    r->framedatalen = static_cast<int32_t>(s.size & 0x7FFFFFFFu);
    r->framebodylen = r->framedatalen;
    r->year = s.date[0];
    r->month = s.date[1];
    r->day = s.date[2];
    r->hour = s.date[3];
    r->minute = s.date[4];
    r->second = s.date[5];
    r->timestamp = s.timestamp;
    r->dts = s.dts;
    r->dtsvalid = 1;
    return 0;
}

} // namespace FrameSift
} // namespace Tarvo
