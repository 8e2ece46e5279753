/*
 * Turns UTF-8 text into codes, fetches each glyph from the font, scales it to the font size and
 * paints it on a 16-bit surface that getBitmapBits packs into a mask. drawText first measures
 * through getCharBitmap without a buffer and picks the codes of a single line; drawLine then
 * fetches the glyphs again, with a buffer, and paints them. Every drawText wipes the surface, so
 * the mask has to be read before the next one. The font size in force at the call counts for both
 * measuring and drawing.
 */
#include "CSFCdc.h"

#include "CFontManager.h"
#include "CRasterFont.h"
#include "Common/SFLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace klplay {

CSFCdc::CSFCdc(int width, int height, const char* fontPath)
{
    SF_LOG(5, "CSFCdc init, width: %d, height: %d\n", width, height);
    CFontManager::GetInstance()->LoadFont(fontPath);
    m_font = CFontManager::GetInstance()->GetCurrentFont();
    Init(width, height);
}

CSFCdc::CSFCdc(int width, int height, const CRasterFont* font) : m_font(font)
{
    Init(width, height);
}

CSFCdc::~CSFCdc() = default;

void CSFCdc::Init(int width, int height)
{
    // Negative sizes become 0, so the pixel count below cannot wrap to a huge size_t.
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_pixels.assign(size_t(m_width) * m_height, 0);
    m_stride = 2 * m_width;
    m_clip.set(0, 0, m_width, m_height);
}

int CSFCdc::setFontSize(int size)
{
    // A refused size leaves the old one in force. The lower bound keeps the height that
    // getCharBitmap divides by above zero, and at 144 the glyph buffer still holds rows of 2592 /
    // 144 = 18 bytes.
    if (size < 1 || size > 144)
        return -1;
    m_fontSize = size;
    return 0;
}

// Tells which codes drawText keeps together as a word; any other code is a place where the line
// may end early. 1024 to 1279 is the Cyrillic block.
bool CSFCdc::IsWordCharacter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '(' || c == ')' || (c >= '0' && c <= '9') ||
           (c >= 128 && c <= 255) || (c >= 1024 && c <= 1279);
}

int CSFCdc::DecodeUtf8(const char* text, int available, int* code)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    *code = 0;
    if (available <= 0)
        return 0;
    const uint8_t b = s[0];
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    int length;
    if (b >= 0xC0 && b <= 0xDF)
        length = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3;
    else
        return 0; // a continuation byte or a lead of four bytes or more
    // The lead byte gives its low 5 or 4 bits, each following byte 6 more: D0 96 gives 0x10, then
    // 0x10 << 6 | 0x16 = 0x416.
    int value = b & (length == 2 ? 0x1F : 0x0F);
    for (int i = 1; i < length; ++i) {
        if (i >= available)
            return 0; // cut short by the end of the text
        if ((s[i] & 0xC0) != 0x80)
            break; // broken: the bits so far, with the sequence's length
        value = value << 6 | (s[i] & 0x3F);
    }
    *code = value;
    return length;
}

std::vector<int> CSFCdc::Characters(const char* text, int maxLength) const
{
    std::vector<int> codes;
    if (!text || maxLength <= 0)
        return codes;
    const int n = int(strnlen(text, size_t(maxLength)));
    for (int at = 0; at < n;) {
        int code = 0;
        const int length = DecodeUtf8(text + at, n - at, &code);
        // Length 0 would never advance at, so the loop has to stop; the codes decoded so far are
        // kept. This also drops a character that maxLength cuts in half.
        if (length == 0)
            break;
        codes.push_back(code);
        at += length;
    }
    return codes;
}

int CSFCdc::getCharBitmap(int code, int size[2], uint8_t* buffer)
{
    int a = 0, h = 0;
    const uint8_t* glyph = nullptr;
    const int r = m_font ? m_font->LookUp(code, &a, &h, &glyph) : 0;
    if (!glyph || h <= 0) {
        size[0] = size[1] = 0;
        return 0;
    }
    // A glyph within 2 pixels of the wanted height is used unscaled: at size 24, heights 22 to 26
    // stay as stored. Height 16 is scaled to 24, and an advance of 10 becomes 10 * 24 / 16 = 15.
    const int H = std::abs(h - m_fontSize) > 2 ? m_fontSize : h;
    int W = a * H / h;
    if (W == a && H == h) {
        size[0] = a;
        size[1] = h;
        if (buffer) // the font's glyphs fit the buffer (checked at load)
            memcpy(buffer, glyph, size_t(h) * r);
        return r;
    }
    // Scaled glyphs are bounded by the glyph buffer.
    W = std::min(W, CRasterFont::kGlyphBufferSize / H * 8);
    // Rows are repacked to the scaled width, so callers must step by the returned byte count: 15
    // pixels take 2 bytes.
    const int rowBytes = (W + 7) / 8;
    size[0] = W;
    size[1] = H;
    // W > 0 implies a > 0, so the divisions by a below cannot divide by zero.
    if (buffer && W > 0) {
        memset(buffer, 0, size_t(rowBytes) * H);
        const int columns = std::min(a, r * 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < columns; ++x) {
                if (!(glyph[y * r + x / 8] & (0x80 >> (x % 8))))
                    continue;
                // Each set pixel fills its block of target pixels: from height 16 to 24, row 3
                // covers rows 4 and 5. When shrinking, a block can be empty and the pixel
                // vanishes: from 16 to 8, only odd rows survive.
                for (int ty = y * H / h; ty < (y + 1) * H / h; ++ty)
                    for (int tx = x * W / a; tx < (x + 1) * W / a; ++tx)
                        buffer[ty * rowBytes + tx / 8] |= uint8_t(0x80 >> (tx % 8));
            }
    }
    return rowBytes;
}

void CSFCdc::getTextExtent(int size[2], const char* text, int maxLength)
{
    size[0] = size[1] = 0;
    if (!text) {
        SF_LOG(5, "CFontManager::GetTextExtent, str is NULL\n");
        return;
    }
    // Measures all the codes as one row, with none of drawText's cutting; a newline is looked up
    // like any other code.
    for (int code : Characters(text, maxLength)) {
        int s[2];
        getCharBitmap(code, s, nullptr);
        size[0] += s[0];
        size[1] = std::max(size[1], s[1]);
    }
}

void CSFCdc::drawText(const CRect& rect, const char* text, int maxLength)
{
    // Wiped before the early return, so text that misses the surface leaves it blank instead of
    // showing the previous text.
    std::fill(m_pixels.begin(), m_pixels.end(), uint16_t(0));
    CRect r = rect;
    r.offset(m_clip.left, m_clip.top);
    if (!r.intersects(m_clip))
        return;
    const CRect q = r & m_clip;
    const std::vector<int> codes = Characters(text, maxLength);
    const int n = int(codes.size());
    std::vector<int> advance(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        int s[2];
        getCharBitmap(codes[i], s, nullptr);
        advance[size_t(i)] = s[0];
    }
    const int64_t x0 = r.left;
    int64_t w = 0;
    for (int i = 0; i < n; ++i) {
        const int c = codes[size_t(i)];
        const int a = advance[size_t(i)];
        const bool last = i == n - 1;
        int64_t look = 0;
        // Before a word, look adds up the whole word plus the code after it, so a word that would
        // not fit is left out whole. With advances of 10 and a width of 55, "ab cd " reaches 20 +
        // 10 + 30 = 60 at the first space, and only "ab " is drawn.
        if (!IsWordCharacter(c) && !last && IsWordCharacter(codes[size_t(i) + 1])) {
            int j = i + 1;
            while (j < n && IsWordCharacter(codes[size_t(j)]))
                look += advance[size_t(j++)];
            if (j < n)
                look += advance[size_t(j)];
        }
        if (c == '\n' || x0 + w + a + look > r.right || last) {
            // A newline, or a code that itself crosses the right edge, is left out; one stopped
            // only by look, or the last one if it fits, is still drawn.
            const bool keep = c != '\n' && x0 + w + a <= r.right;
            std::vector<int> line(codes.begin(), codes.begin() + i + (keep ? 1 : 0));
            // The unclipped left and bottom are passed on, so a rectangle partly off the surface
            // shows the matching part of the text and does not shift it.
            drawLine(q, int(x0), r.bottom, line);
            return;
        }
        w += a;
    }
}

// y is the exclusive bottom edge shared by all glyphs, so glyphs of different heights line up at
// the bottom. q must lie within the surface, since pixels are written without a further check.
void CSFCdc::drawLine(const CRect& q, int x, int y, const std::vector<int>& codes)
{
    uint8_t glyph[CRasterFont::kGlyphBufferSize];
    int64_t cx = x;
    for (int code : codes) {
        int s[2];
        const int r = getCharBitmap(code, s, glyph);
        const int64_t a = s[0], h = s[1];
        // A glyph wholly left of the clip is not painted, but its advance still counts for the
        // ones after it.
        if (cx + a - 1 < q.left) {
            cx += a;
            continue;
        }
        if (cx >= q.right)
            break;
        const int64_t left = std::max<int64_t>(cx, q.left), right = std::min<int64_t>(cx + a, q.right);
        const int64_t top = std::max<int64_t>(y - h, q.top), bottom = std::min<int64_t>(y, q.bottom);
        for (int64_t py = top; py < bottom; ++py)
            for (int64_t px = left; px < right; ++px) {
                const int64_t gx = px - cx, gy = py - (y - h);
                // The advance can be wider than the stored row; those columns get the background,
                // where reading on would pick up bits of the next row.
                const bool on = gx < int64_t(r) * 8 && (glyph[gy * r + gx / 8] & (0x80 >> (gx % 8)));
                m_pixels[size_t(py) * m_width + size_t(px)] = uint16_t(on ? m_foreground : m_background);
            }
        cx += a;
    }
}

void CSFCdc::getBitmapBits(const CRect& rect, uint8_t* mask)
{
    // The whole rectangle must lie on the surface, in whole bytes.
    if (!mask || !rect.isValid() || rect.height() > m_height || rect.width() > m_width || rect.left < 0 ||
        rect.top < 0 || rect.right > m_width || rect.bottom > m_height || rect.width() % 8) {
        SF_LOG(5, "CDC::GetBitmapBits rect out of range\n");
        return;
    }
    // Rows are packed without padding, so the mask needs width / 8 * height bytes: 64 x 24 takes
    // 192. On refusal above it is left untouched.
    const int bytes = rect.width() / 8;
    for (int y = 0; y < rect.height(); ++y) {
        const uint16_t* row = m_pixels.data() + size_t(rect.top + y) * m_width + rect.left;
        uint8_t* out = mask + size_t(y) * bytes;
        for (int b = 0; b < bytes; ++b) {
            uint8_t v = 0;
            // The leftmost pixel goes to the highest bit, and any non-zero value counts as set:
            // pixels 0 and 7 alone give 0x81.
            for (int k = 0; k < 8; ++k)
                if (row[b * 8 + k])
                    v |= uint8_t(0x80 >> k);
            out[b] = v;
        }
    }
}

} // namespace klplay
