/*
 * Runs the shared file base over a WAV file and gives it a bit rate where the frame record yields
 * none. Both parse entries read the format chunk before they hand over to the base, so the rate is
 * known by the time frames are timed.
 */
#include "FileAnalzyer/AVI/WavFile.h"

#include <new>

#include "StreamAnalzyer/AVIStream/WavStream.h"
#include "utils/ByteOrder.h"

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;

namespace Tarvo {
namespace FrameSift {

namespace {
} // namespace

CWavFile::CWavFile() { m_analyzer = new (std::nothrow) CWavStream(); }

int CWavFile::ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink)
{
    if (file) ReadFormat(*file);
    return CFileParseBase::ParseFile(file, sink);
}

int CWavFile::ParseSlice(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, int64_t start, int64_t length)
{
    if (file) ReadFormat(*file);
    return CFileParseBase::ParseSlice(file, sink, start, length);
}

void CWavFile::ReadFormat(IFileManipulate& file)
{
    m_bitsPerSecond = 0;
    uint8_t head[4096];
    const int64_t n = file.ReadAt(0, head, sizeof head);
    if (n < 12 || ReadLe32(head) != 0x46464952u /* RIFF */ || ReadLe32(head + 8) != 0x45564157u /* WAVE */) return;
    int64_t at = 12;
    while (at + 8 <= n) {
        const uint32_t tag = ReadLe32(head + at);
        const uint32_t size = ReadLe32(head + at + 4);
        // The search ends at the sample data, so a format chunk is used only when it comes first.
        if (tag == 0x61746164u /* data */) return;
        if (tag == 0x20746D66u /* fmt  */) {
            if (size < 16 || at + 24 > n) return;
            const uint8_t* f = head + at + 8;
            const uint32_t format = ReadLe16(f);
            const uint32_t rate = ReadLe32(f + 4);
            const uint32_t byteRate = ReadLe32(f + 8);
            const uint32_t blockAlign = ReadLe16(f + 12);
            // ADPCM blocks (MS 2, IMA 0x11) hold a fixed number of samples, given after cbSize.
            uint32_t samplesPerBlock = 0;
            if ((format == 2 || format == 0x11) && size >= 20 && at + 28 <= n && ReadLe16(f + 16) >= 2)
                samplesPerBlock = ReadLe16(f + 18);
            // A block of blockAlign bytes plays samplesPerBlock samples. At 8000 Hz, 256-byte
            // blocks of 505 samples take 8.0 * 8000 * 256 / 505, about 32443 bits a second.
            if (samplesPerBlock > 0 && blockAlign > 0)
                m_bitsPerSecond = 8.0 * rate * blockAlign / samplesPerBlock;
            else
                m_bitsPerSecond = 8.0 * byteRate;
            return;
        }
        // Chunks are padded to an even size: one of 5 bytes at 12 puts the next at 12 + 8 + 5 + 1
        // = 26. The sum is 64-bit, so a huge size ends the loop instead of wrapping.
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
}

int64_t CWavFile::AudioBitsPerSecond(const FS_FRAME_RECORD& r) const
{
    const int64_t byRecord = CFileParseBase::AudioBitsPerSecond(r);
    if (byRecord > 0) return byRecord;
    return static_cast<int64_t>(m_bitsPerSecond);
}

} // namespace FrameSift
} // namespace Tarvo
