/*
 * Copies three-plane 8-bit or 10-bit pictures into a caller's surface buffer, changing plane
 * order, packing and bit depth on the way. Copy picks one routine from the surface format and the
 * picture's bit depth; that routine checks all sizes through Valid before it touches a sample,
 * then writes luma followed by chroma, or both together for packed formats. ChromaRow and
 * ChromaStep choose the source row and sample for each 4:2:0 position, so finer chroma is thinned
 * out without averaging. No state is kept between calls.
 */
#include "VideoRender/CSurfaceCopy.h"

#include <cstring>

namespace klplay {

namespace {

// Source row and sample of 4:2:0 chroma position (x, row) in a chroma plane of cw x ch.
inline int ChromaRow(const SF_YUV_FRAME* p, int plane, int row, int rows)
{
    // With 540 output rows, a 540-row plane maps row 3 to 3 and a 1080-row plane maps it to 6. The
    // product is taken in 64 bits so it cannot overflow; the clamp matters only for a row at or
    // past rows.
    const int r = int(int64_t(row) * p->nHeight[plane] / rows);
    return r < p->nHeight[plane] ? r : p->nHeight[plane] - 1;
}

// For a 1920-wide picture samples is 960: a plane 1920 wide gives 2, so the last sample read is
// 1918, and a plane 960 wide gives 1.
inline int ChromaStep(const SF_YUV_FRAME* p, int plane, int samples)
{
    // 1 for 4:2:0 chroma, 2 where the plane has twice the samples of 4:2:0.
    return p->nWidth[plane] >= 2 * samples ? 2 : 1;
}

bool Valid(const SF_YUV_FRAME* p, int w, int h, int bytesPerSample)
{
    if (!p || w <= 0 || h <= 0 || p->nWidth[0] < w || p->nHeight[0] < h) {
        return false;
    }
    // Chroma sizes round up so that an odd last column or row still has chroma: 5 x 3 luma needs 3
    // x 2.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int i = 0; i < 3; ++i) {
        const int needW = i ? cw : w, needH = i ? ch : h;
        // nWidth counts samples but nStride counts bytes, so 10-bit planes pass 2 as
        // bytesPerSample. Since nWidth is positive here, a zero or negative stride is refused too.
        if (!p->pPlane[i] || p->nWidth[i] < needW || p->nHeight[i] < needH ||
            p->nStride[i] < p->nWidth[i] * bytesPerSample) {
            return false;
        }
    }
    return true;
}

} // namespace

size_t CSurfaceCopy::SurfaceSize(uint32_t fourcc, int pitch, int height)
{
    // Pitch 1920 and height 1080 give 2073600 + 2 * 960 * 540 = 3110400 bytes for YV12. The casts
    // come first so that the products are formed in size_t. An unknown format is sized like a
    // packed one, although Copy refuses it.
    switch (fourcc) {
    case FOURCC_YV12:
        return size_t(pitch) * height + 2 * size_t(pitch / 2) * ((height + 1) / 2);
    case FOURCC_P010:
        return size_t(pitch) * height + size_t(pitch) * ((height + 1) / 2);
    default:
        return size_t(pitch) * height;
    }
}

int CSurfaceCopy::Copy(uint32_t fourcc, const SF_YUV_FRAME* picture, uint8_t* surface, int pitch, int width,
                       int height)
{
    // The bit depth is read before any routine reaches Valid, so a null picture has to be stopped
    // here.
    if (!surface || !picture) {
        return -1;
    }
    // Only a depth of exactly 10 selects the 16-bit sample routines; any other value is read as
    // one byte per sample.
    const bool ten = picture->nBitDepth == 10;
    switch (fourcc) {
    case FOURCC_YV12:
        return ten ? CopyYV12From10(picture, surface, pitch, width, height)
                   : CopyYV12(picture, surface, pitch, width, height);
    case FOURCC_UYVY:
    case FOURCC_YUY2:
        // A 10-bit picture is never drawn on a packed 8-bit surface.
        return ten ? -1 : CopyPacked(fourcc == FOURCC_UYVY, picture, surface, pitch, width, height);
    case FOURCC_P010:
        return ten ? CopyP010(picture, surface, pitch, width, height) : -1;
    default:
        return -1;
    }
}

int CSurfaceCopy::CopyYV12(const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h)
{
    if (!Valid(p, w, h, 1) || pitch < w) {
        return -1;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, cp = pitch / 2;
    // An odd pitch can pass the luma check and still be too narrow for chroma: w = 5 and pitch = 5
    // give cw = 3 but cp = 2.
    if (cp < cw) {
        return -1;
    }
    // One block copy is possible only when neither side has padding; otherwise each row moves
    // alone and the surface bytes beyond w stay untouched.
    if (p->nStride[0] == pitch && w == pitch) {
        std::memcpy(s, p->pPlane[0], size_t(pitch) * h);
    } else {
        for (int row = 0; row < h; ++row) {
            std::memcpy(s + size_t(row) * pitch, p->pPlane[0] + size_t(row) * p->nStride[0], size_t(w));
        }
    }
    // For 1920 x 1080 at pitch 2048, V starts at 2211840 and U follows 1024 * 540 bytes later, at
    // 2764800.
    uint8_t* planes[2] = {s + size_t(pitch) * h, s + size_t(pitch) * h + size_t(cp) * ch};
    const int from[2] = {2, 1}; // V, then U
    for (int i = 0; i < 2; ++i) {
        const int src = from[i];
        const int step = ChromaStep(p, src, cw);
        for (int row = 0; row < ch; ++row) {
            const uint8_t* in = p->pPlane[src] + size_t(ChromaRow(p, src, row, ch)) * p->nStride[src];
            uint8_t* out = planes[i] + size_t(row) * cp;
            if (step == 1) {
                std::memcpy(out, in, size_t(cw));
            } else {
                for (int x = 0; x < cw; ++x) {
                    out[x] = in[2 * x];
                }
            }
        }
    }
    return 0;
}

// Each chroma row serves two output rows; the row ends pixel by pixel, so an odd or
// short width reads and writes nothing past its row.
int CSurfaceCopy::CopyPacked(bool uyvy, const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h)
{
    if (!Valid(p, w, h, 1) || pitch < 2 * w) {
        return -1;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int stepU = ChromaStep(p, 1, cw), stepV = ChromaStep(p, 2, cw);
    for (int row = 0; row < h; ++row) {
        const uint8_t* y = p->pPlane[0] + size_t(row) * p->nStride[0];
        // Rows 0 and 1 both use chroma row 0, rows 2 and 3 use row 1; an odd last row has one to
        // itself because ch rounds up.
        const uint8_t* u = p->pPlane[1] + size_t(ChromaRow(p, 1, row / 2, ch)) * p->nStride[1];
        const uint8_t* v = p->pPlane[2] + size_t(ChromaRow(p, 2, row / 2, ch)) * p->nStride[2];
        uint8_t* out = s + size_t(row) * pitch;
        const int pairs = w / 2;
        for (int i = 0; i < pairs; ++i) {
            const uint8_t y0 = y[2 * i], y1 = y[2 * i + 1], cu = u[i * stepU], cv = v[i * stepV];
            uint8_t* o = out + 4 * i;
            if (uyvy) {
                o[0] = cu, o[1] = y0, o[2] = cv, o[3] = y1;
            } else {
                o[0] = y0, o[1] = cu, o[2] = y1, o[3] = cv;
            }
        }
        // With w = 5, two pairs fill 8 bytes and this tail adds 2, exactly 2 * w. It holds luma
        // and U; V has no room and is dropped.
        if (w & 1) {
            // The last pixel shares its chroma with nobody: its pair is cut at the row end.
            const int i = pairs;
            uint8_t* o = out + 4 * i;
            if (uyvy) {
                o[0] = u[i * stepU], o[1] = y[2 * i];
            } else {
                o[0] = y[2 * i], o[1] = u[i * stepU];
            }
        }
    }
    return 0;
}

int CSurfaceCopy::CopyP010(const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // For an odd width the interleaved chroma row is longer than the luma row: w = 5 needs 10
    // bytes of luma but 12 of chroma, so both are tested.
    if (!Valid(p, w, h, 2) || pitch < 2 * w || pitch < 4 * cw) {
        return -1;
    }
    for (int row = 0; row < h; ++row) {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(p->pPlane[0] + size_t(row) * p->nStride[0]);
        uint16_t* out = reinterpret_cast<uint16_t*>(s + size_t(row) * pitch);
        for (int x = 0; x < w; ++x) {
            // P010 keeps its 10 bits at the top of each 16-bit word: 64 becomes 4096 and 1023
            // becomes 65472. The mask drops stray bits above the tenth.
            out[x] = uint16_t((in[x] & 0x3FF) << 6);
        }
    }
    const int stepU = ChromaStep(p, 1, cw), stepV = ChromaStep(p, 2, cw);
    for (int row = 0; row < ch; ++row) {
        const uint16_t* u = reinterpret_cast<const uint16_t*>(p->pPlane[1] +
                                                              size_t(ChromaRow(p, 1, row, ch)) * p->nStride[1]);
        const uint16_t* v = reinterpret_cast<const uint16_t*>(p->pPlane[2] +
                                                              size_t(ChromaRow(p, 2, row, ch)) * p->nStride[2]);
        // Chroma rows keep the full luma pitch, since half as many U, V pairs take the same space
        // as the luma samples.
        uint16_t* out = reinterpret_cast<uint16_t*>(s + size_t(pitch) * h + size_t(row) * pitch);
        for (int x = 0; x < cw; ++x) {
            out[2 * x] = uint16_t((u[x * stepU] & 0x3FF) << 6);
            out[2 * x + 1] = uint16_t((v[x * stepV] & 0x3FF) << 6);
        }
    }
    return 0;
}

int CSurfaceCopy::CopyYV12From10(const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, cp = pitch / 2;
    if (!Valid(p, w, h, 2) || pitch < w || cp < cw) {
        return -1;
    }
    for (int row = 0; row < h; ++row) {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(p->pPlane[0] + size_t(row) * p->nStride[0]);
        uint8_t* out = s + size_t(row) * pitch;
        for (int x = 0; x < w; ++x) {
            // Dropping the two low bits truncates without rounding or dithering: 64 to 67 all
            // become 16, and 1023 becomes 255. Without the mask, bits above the tenth would leak
            // into the byte.
            out[x] = uint8_t((in[x] & 0x3FF) >> 2);
        }
    }
    // Same surface layout and V-before-U order as CopyYV12; only the samples are narrowed.
    uint8_t* planes[2] = {s + size_t(pitch) * h, s + size_t(pitch) * h + size_t(cp) * ch};
    const int from[2] = {2, 1};
    for (int i = 0; i < 2; ++i) {
        const int src = from[i];
        const int step = ChromaStep(p, src, cw);
        for (int row = 0; row < ch; ++row) {
            const uint16_t* in = reinterpret_cast<const uint16_t*>(p->pPlane[src] +
                                                                   size_t(ChromaRow(p, src, row, ch)) * p->nStride[src]);
            uint8_t* out = planes[i] + size_t(row) * cp;
            for (int x = 0; x < cw; ++x) {
                out[x] = uint8_t((in[x * step] & 0x3FF) >> 2);
            }
        }
    }
    return 0;
}

} // namespace klplay
