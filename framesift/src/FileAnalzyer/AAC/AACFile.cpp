/*
 * Indexes a file of ADTS-framed AAC. FindSync moves the shared cursor to the next acceptable
 * header; ParseFrames peeks at that header, indexes the frame, skips its length and calls FindSync
 * again, so bytes between frames are passed over. The first search, through FindFirst, has to
 * succeed before ParseFrames starts. The running time built up from the frames becomes the
 * duration of the file.
 */
#include "FileAnalzyer/AAC/AACFile.h"

#include <cstring>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
// The 13-bit length is spread over three bytes and includes the header: low bits 0 in p[3], 0x2E
// in p[4] and 0x60 in p[5] give 46 * 8 + 3 = 371.
int FrameLength(const uint8_t* p) { return ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5); }
} // namespace

bool CAACFile::IsHeader(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
    const int layer = (p[1] >> 1) & 3;
    const int privateBit = (p[2] >> 1) & 1;
    const int rest = (p[3] >> 2) & 0xF;  // original/copy, home, both copyright bits
    // Index 13 and up has no entry in kRates, so this check also guards the table.
    return layer == 0 && privateBit == 0 && rest == 0 && ((p[2] >> 2) & 0xF) < 13 && FrameLength(p) >= 7;
}

int CAACFile::FindSync()
{
    uint8_t block[1024];
    while (!m_stop.load()) {
        const int64_t here = m_cursor->Position();
        const int64_t n = m_cursor->Read(block, sizeof block);
        if (n <= 0) break;
        // Puts the cursor back: the block is only looked at, and SeekTo then sets the final place.
        m_cursor->Skip(-n);
        for (int64_t i = 0; i + 7 <= n; ++i)
            if (block[i] == 0xFF && IsHeader(block + i)) return m_cursor->SeekTo(here + i) ? FS_OK : FS_ERR_BAD_FORMAT;
        // Blocks overlap by the six bytes a header could start in.
        if (n < 7 || !m_cursor->SeekTo(here + n - 6)) break;
        // A short block was the end of the file, so there is nothing more to search.
        if (n < static_cast<int64_t>(sizeof block)) break;
    }
    return FS_ERR_BAD_FORMAT;
}

int CAACFile::ParseFrames()
{
    uint8_t h[7];
    while (!m_stop.load()) {
        if (!m_cursor->ReadFull(h, 7)) break;
        m_cursor->Skip(-7);
        const int freq = (h[2] >> 2) & 0xF;
        if (freq >= 13) break;
        const int length = FrameLength(h);
        if (length < 7 || !IsHeader(h)) {
            // Not a frame here (a length below its own header never advances): look again
            // one byte on.
            if (!m_cursor->Skip(1) || FindSync() != FS_OK) break;
            continue;
        }
        m_sampleRate = kRates[freq];
        m_channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        m_frameLength = length;
        m_bitsPerSample = 16;
        // A frame holds 1024 samples, so this is its length in whole milliseconds: 23 at 44100 Hz,
        // 21 at 48000 Hz. It is added before the record is filled, so a timestamp marks the end of
        // its frame.
        m_time += 1024000 / m_sampleRate;
        FS_FRAME_RECORD r;
        std::memset(&r, 0, sizeof r);
        r.frametype = 2;
        r.encodetype = 26;
        r.streamtype = 156;
        r.timestamp = m_time;
        r.samplespersec = m_sampleRate;
        r.bitspersample = 16;
        r.channels = m_channels;
        const int idx = IndexFrame(r, length);
        // Only an indexing error is passed on. Running out of data or headers ends the walk with
        // FS_OK.
        if (idx != FS_OK) return idx;
        if (!m_cursor->Skip(length)) break;
        UpdateProgress();
        if (FindSync() != FS_OK) break;
    }
    return FS_OK;
}

void CAACFile::FillFileInfo(FS_FILE_INFO& info)
{
    info.filelength = static_cast<uint32_t>(m_fileLength);
    info.framecount = info.audiocount = static_cast<uint32_t>(m_frameCounter - 1);
    info.duration = static_cast<uint32_t>(m_time);
}

} // namespace FrameSift
} // namespace Tarvo
