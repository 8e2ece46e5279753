/*
 * Walks an MPEG audio file frame by frame. SkipID3Tag leaves the cursor just past the tag, and
 * ParseFrames then steps from header to header by the length each one gives, indexing as it goes.
 * The walk overwrites the stream fields with every frame, and FillFileInfo works from the values
 * left behind.
 */
#include "FileAnalzyer/MP3/MP3File.h"

#include <cstring>

#include "FileAnalzyer/MP3/MPEGAudioHeader.h"
#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

int CMP3File::SkipID3Tag()
{
    uint8_t block[1024];
    while (!m_stop.load()) {
        const int64_t here = m_cursor->Position();
        const int64_t n = m_cursor->Read(block, sizeof block);
        if (n <= 0) return FS_ERR_BAD_FORMAT;
        m_cursor->Skip(-n);
        for (int64_t i = 0; i + 3 <= n; ++i) {
            if (block[i] != 'I' || block[i + 1] != 'D' || block[i + 2] != '3') continue;
            uint8_t h[10];
            if (!m_cursor->SeekTo(here + i) || !m_cursor->ReadFull(h, 10)) return FS_ERR_BAD_FORMAT;
            // The size has seven bits in each byte and leaves out the ten header bytes: 00 00 02
            // 01 gives 2 * 128 + 1 = 257, so the audio starts 267 bytes after the tag does.
            const int64_t size = ((h[6] & 0x7F) << 21) | ((h[7] & 0x7F) << 14) | ((h[8] & 0x7F) << 7) | (h[9] & 0x7F);
            return m_cursor->SeekTo(here + i + 10 + size) ? FS_OK : FS_ERR_BAD_FORMAT;
        }
        // The loop tested starts up to n - 3, so the next block begins at n - 2 and a tag mark
        // split between two blocks is still found.
        if (n < static_cast<int64_t>(sizeof block) || !m_cursor->SeekTo(here + n - 2)) return FS_ERR_BAD_FORMAT;
    }
    return FS_ERR_BAD_FORMAT;
}

int CMP3File::ParseFrames()
{
    uint8_t h[4];
    while (!m_stop.load()) {
        if (!m_cursor->ReadFull(h, 4)) break;
        // Steps back so that the cursor stands on the frame's first byte again.
        m_cursor->Skip(-4);
        const uint32_t header = (static_cast<uint32_t>(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        if (((header >> 19) & 3) == 1) break;  // reserved version: the end
        MPEGAudioFrame f;
        const uint32_t length = MPEGAudioFrameLength(header, &f);
        // No length to step by (free format, reserved fields, no sync): the walk ends here
        // instead of standing on the same spot.
        if (length == 0) break;
        m_sampleRate = static_cast<int32_t>(f.sampleRate);
        m_channels = static_cast<int32_t>(f.channels);
        m_bitrate = static_cast<int32_t>(f.bitRate);
        m_bitsPerSample = 16;
        m_frameLength = static_cast<int32_t>(length);
        // Whole milliseconds, cut off: 1152 samples at 44100 Hz give 26.
        m_time = static_cast<int32_t>(f.samples * 1000 / static_cast<int>(f.sampleRate));
        FS_FRAME_RECORD r;
        std::memset(&r, 0, sizeof r);
        r.frametype = 2;
        r.encodetype = 33;
        r.streamtype = 155;
        r.timestamp = m_time * m_frameCounter;
        r.samplespersec = m_sampleRate;
        r.bitspersample = 16;
        r.channels = m_channels;
        const int idx = IndexFrame(r, length);
        if (idx != FS_OK) return idx;
        if (r.valid != 0 || !m_cursor->Skip(length)) break;
        UpdateProgress();
    }
    return FS_OK;
}

void CMP3File::FillFileInfo(FS_FILE_INFO& info)
{
    info.filelength = static_cast<uint32_t>(m_fileLength);
    info.framecount = info.audiocount = static_cast<uint32_t>(m_frameCounter - 1);
    // Uses the length of the frame walked last: 1000 frames of 26 ms give 26000.
    info.duration = static_cast<uint32_t>((m_frameCounter - 1) * m_time);
}

} // namespace FrameSift
} // namespace Tarvo
