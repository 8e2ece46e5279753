// libtagimage.so: TIFF snapshots of planar YUV 4:2:0 pictures, written as uncompressed
// 8-bit RGB through libtiff into memory that the handle owns.
#include "VideoEncode/EncodeTiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// The macro pairs C linkage with default visibility, so callers can look the entry points up by
// their plain names even if the library is built with hidden symbols.
#define TAG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The file grows in memory; libtiff seeks and rewrites its header.
struct MemoryFile {
    // The vector's size is the length of the file. After a seek the position below may lie beyond
    // it, and the next write then fills the gap with zero bytes.
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// The finished file lives in the handle next to the picture size, so the pointer that
// KLS_Packet_Start gives out stays good until the next start or the close.
struct TagHandle {
    int32_t width;
    int32_t height;
    MemoryFile file;
};

// Copies at most what is left after the position: with 100 bytes stored and the position at 90, a
// request for 20 gives 10. A position at or past the end gives 0.
tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (size < 0 || f->position >= f->bytes.size())
        return 0;
    const size_t n = std::min<size_t>(size_t(size), f->bytes.size() - size_t(f->position));
    memcpy(buffer, f->bytes.data() + f->position, n);
    f->position += n;
    return tmsize_t(n);
}

// Overwrites stored bytes or extends the file, whichever the position calls for. A return of 0 for
// a non-empty write tells libtiff that the write failed.
tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (size < 0)
        return 0;
    const uint64_t end = f->position + uint64_t(size);
    if (end > (uint64_t(1) << 31) - 1)
        return 0; // the length must fit the output record
    // An exception must not unwind through libtiff's C frames, so a failed allocation is reported
    // as a write of 0 bytes.
    try {
        if (end > f->bytes.size())
            f->bytes.resize(size_t(end));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    memcpy(f->bytes.data() + f->position, buffer, size_t(size));
    f->position = end;
    return size;
}

// A target before the start gives -1 and leaves the position alone. A target past the end is
// accepted, because WriteProc grows the file to reach it.
toff_t SeekProc(thandle_t h, toff_t offset, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = int64_t(f->position);
    else if (whence == SEEK_END)
        base = int64_t(f->bytes.size());
    // toff_t is unsigned, so the cast to a signed type is what lets a backward offset count as
    // negative.
    const int64_t target = base + int64_t(offset);
    if (target < 0)
        return toff_t(-1);
    f->position = uint64_t(target);
    return toff_t(target);
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t h)
{
    return toff_t(static_cast<MemoryFile*>(h)->bytes.size());
}

// Zero says that there is no mapping, which makes libtiff use ReadProc instead.
int MapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Takes a sum scaled by 8192 back to a byte. 2088959 is 255 * 8192 - 1, so any larger sum becomes
// 255 before the cast could wrap it.
inline uint8_t Clip13(int32_t x)
{
    return x < 0 ? 0 : x > 2088959 ? 255 : uint8_t(x >> 13);
}

// One picture row as RGB: BT.601 limited range in 13-bit fixed point. An odd last
// column (row) takes the chroma column (row) before it; without chroma, grey.
void ConvertRow(const TagHandle& h, const klplay::TIFF_INPUT_PARAM& in, int row, uint8_t* rgb)
{
    const int w = h.width, cw = h.width / 2, ch = h.height / 2;
    const uint8_t* luma = in.y + int64_t(w) * row;
    // For a height of 5 there are 2 chroma rows; row 4 asks for chroma row 2 and is held at 1,
    // inside the plane.
    const int cy = std::min(row / 2, ch - 1);
    for (int x = 0; x < w; ++x) {
        int u = 128, v = 128;
        if (cw > 0 && ch > 0) {
            const int cx = std::min(x / 2, cw - 1);
            u = in.u[int64_t(cy) * cw + cx];
            v = in.v[int64_t(cy) * cw + cx];
        }
        // 152560 is 9535 * 16, which puts black at luma 16. Luma 235 without colour gives 2088165,
        // which the truncating shift turns into 254.
        const int32_t l = 9535 * luma[x] - 152560;
        rgb[0] = Clip13(l + 13074 * (v - 128));
        rgb[1] = Clip13(l - 3203 * (u - 128) - 6660 * (v - 128));
        rgb[2] = Clip13(l + 16531 * (u - 128));
        rgb += 3;
    }
}

} // namespace

// open: 3, width, height, 3, 1, 2, 0, 0 (the size is what counts here).
TAG_EXPORT void* KLS_Packet_Open(klplay::TIFF_OPEN_PARAM* open)
{
    if (!open)
        return nullptr;
    const int32_t w = open->value[1], h = open->value[2];
    // The product is taken in 64 bits, and the limit of 2^30 picture bytes leaves room under the
    // 2^31 - 1 bytes that WriteProc accepts.
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || int64_t(w) * h * 3 > (int64_t(1) << 30))
        return nullptr;
    return new (std::nothrow) TagHandle{w, h, {}};
}

// Writes the TIFF file of the picture; out points at the handle's bytes until close.
TAG_EXPORT int KLS_Packet_Start(void* handle, klplay::TIFF_INPUT_PARAM* in, klplay::TIFF_OUTPUT_PARAM* out)
{
    auto* h = static_cast<TagHandle*>(handle);
    // Chroma planes may be missing only when the width or height is 1, because ConvertRow then
    // finds no chroma samples and does not read them.
    if (!h || !in || !out || !in->y || ((!in->u || !in->v) && h->width > 1 && h->height > 1))
        return -1;
    // Starting from an empty file drops the previous picture, so an output pointer from an earlier
    // call on this handle is no longer valid.
    h->file = MemoryFile{};
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFClientOpen("snapshot.tif", "w", &h->file, ReadProc, WriteProc, SeekProc, CloseProc,
                               SizeProc, MapProc, UnmapProc);
    if (!tif)
        return -2;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(h->width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h->height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The whole picture is one strip, so the rows below must be written in order from the top.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h->height));
    int result = 0;
    std::vector<uint8_t> row;
    try {
        row.resize(size_t(h->width) * 3);
    } catch (const std::bad_alloc&) {
        result = -3;
    }
    for (int y = 0; result == 0 && y < h->height; ++y) {
        ConvertRow(*h, *in, y, row.data());
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0)
            result = -4;
    }
    if (result == 0 && !TIFFWriteDirectory(tif))
        result = -4;
    // Closing comes before the result check so that a failed picture also releases libtiff's
    // state; out is filled in on success alone.
    TIFFClose(tif);
    if (result != 0)
        return result;
    out->data = h->file.bytes.data();
    out->length = int32_t(h->file.bytes.size());
    return 0;
}

TAG_EXPORT void KLS_Packet_Close(void* handle)
{
    delete static_cast<TagHandle*>(handle);
}
