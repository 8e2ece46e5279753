#include "StreamAnalzyer/AVIStream/WavStream.h"

#include "framesift/FSError.h"
#include "utils/ByteOrder.h"

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;

namespace Tarvo {
namespace FrameSift {

namespace {
} // namespace

int CWavStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    const int n = data->Size();
    if (!m_formatParsed) {
        if (n <= 35) return n > 0 ? data->SaveRemain(0) : FS_OK;
        const uint8_t* f = data->GetData(16, 20);
        if (!f) return FS_ERR_PARAM;
        m_formatSize = ReadLe32(f);
        m_formatTag = ReadLe16(f + 4);
        m_channels = ReadLe16(f + 6);
        m_samplesPerSec = static_cast<int32_t>(ReadLe32(f + 8));
        m_avgBytesPerSec = static_cast<int32_t>(ReadLe32(f + 12));
        m_blockAlign = ReadLe16(f + 16);
        m_bitsPerSample = ReadLe16(f + 18);
        if (m_formatTag == 17 && m_blockAlign > 0) m_blockSize = m_blockAlign;
        m_formatParsed = true;
    }
    int pos = 0;
    if (!m_dataFound) {
        int tag = -1;
        // Bytes searched by earlier calls are not searched again.
        for (int i = m_searchFrom; i + 4 <= n; ++i) {
            if (data->GetByte(i) == 'd' && data->GetByte(i + 1) == 'a' && data->GetByte(i + 2) == 't' &&
                data->GetByte(i + 3) == 'a') {
                tag = i;
                break;
            }
        }
        if (tag < 0) {
            // No "data" tag in a whole megabyte: only the bytes that may begin it are kept.
            if (n > kMaxSearch) {
                m_searchFrom = 0;
                return data->SaveRemain(n - 3);
            }
            m_searchFrom = n > 3 ? n - 3 : 0;
            return data->SaveRemain(0);
        }
        const uint8_t* h = data->GetData(tag, 8);
        if (!h) return data->SaveRemain(0);  // the size behind the tag is still to come
        m_dataStart = tag + 8;
        m_dataSize = ReadLe32(h + 4);
        m_dataFound = true;
        pos = m_dataStart;
    } else if (m_firstRound) {
        pos = m_dataStart;
    }
    for (;;) {
        int64_t want = m_dataSize - m_delivered;
        if (want > m_blockSize) want = m_blockSize;
        if (want <= 0) return FS_OK;
        if (n - pos < want) break;
        const int length = static_cast<int>(want);
        uint8_t* bytes = data->GetData(pos, length);
        if (!bytes) break;
        FS_FRAME_RECORD r{};
        r.frametype = FS_FRAME_AUDIO;
        r.streamtype = 17;
        switch (m_formatTag) {
        case 1: r.encodetype = 16; break;
        case 6: r.encodetype = 14; break;
        case 7: r.encodetype = 22; break;
        case 17: r.encodetype = 9; break;  // IMA ADPCM (13 is Microsoft ADPCM to the decoders)
        default: r.encodetype = 0; break;
        }
        r.channels = m_channels;
        r.samplespersec = m_samplesPerSec;
        r.bitspersample = (m_bitsPerSample == 8 || m_bitsPerSample == 16) ? m_bitsPerSample : 16;
        r.framedata = r.framebody = bytes;
        r.framedatalen = r.framebodylen = length;
        r.frameseq = ++m_counter;
        data->SetFramePos(pos, pos);
        sink->OnFrame(&r, nullptr);
        m_delivered += length;
        pos += length;
        m_firstRound = false;
    }
    if (pos >= n) {
        // Nothing to keep: the next block begins where the frames go on.
        if (m_firstRound) m_dataStart = 0;
        return FS_OK;
    }
    const int rc = data->SaveRemain(pos);
    if (!m_firstRound) return rc;
    // Nothing delivered yet: the kept bytes begin at the data start.
    m_dataStart -= pos;
    if (m_dataStart < 0) m_dataStart = 0;
    return rc;
}

} // namespace FrameSift
} // namespace Tarvo
