/*
 * Puts two independent text overlays on decoded pictures. DrawTexts turns the picture into a
 * 24-bit bitmap, stamps glyphs of the built-in font on it and converts the result back into the
 * output planes. The caller's items take two steps: RenderItems draws them into one-bit bitmaps
 * with colour, angle and box worked out beforehand, and Paint then hands that list to the image
 * processor for picture after picture. The list points into the bitmaps kept by the object, so
 * they must stay untouched between a RenderItems and the Paints that follow. There is no locking
 * here, so calls on one object must not overlap.
 */
#include "PlayGraph/CGraphOverlay.h"

#include "Common/SFLog.h"
#include "ImageProcessor/CImageProcessor.h"
#include "ImageProcessor/osd/CSFCdc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace klplay {

namespace {

// A 5 x 7 font in a 6 x 8 cell: rows top down, bit 4 the left column.
struct Glyph {
    char code;
    uint8_t rows[7];
};

// Capitals only, as GlyphRows folds small letters before searching. Row 0x04 of '1' is binary
// 00100, a dot in the middle column.
const Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};

// A hollow frame stands in for characters without a glyph, so they stay visible and keep their
// cell width.
const uint8_t kBox[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};
const uint8_t kBlank[7] = {};

const uint8_t* GlyphRows(int code)
{
    if (code == ' ') {
        return kBlank;
    }
    if (code >= 'a' && code <= 'z') {
        code -= 'a' - 'A';
    }
    // The loop variable has to be a reference: the returned rows then point into the static table,
    // while those of a copy would dangle.
    for (const Glyph& g : kGlyphs) {
        if (g.code == code) {
            return g.rows;
        }
    }
    return kBox;
}

// The character codes of a zero-terminated UTF-8 text of at most `limit` bytes.
std::vector<int> Codes(const char* text, int limit)
{
    // Null text gives an empty list, and a sequence the decoder refuses ends the text there,
    // keeping the characters before it.
    std::vector<int> codes;
    int at = 0;
    while (text != nullptr && at < limit && text[at] != 0) {
        int code = 0;
        const int n = CSFCdc::DecodeUtf8(text + at, limit - at, &code);
        if (n <= 0) {
            break;
        }
        codes.push_back(code);
        at += n;
    }
    return codes;
}

// Pixels per font dot, in whole steps: a height of 72 gives 9, and heights below 16, zero
// included, give 1, so text is at least 8 pixels high.
int Scale(int fontHeight)
{
    return std::max(1, fontHeight / 8);
}

uint8_t ToByte(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Days from 1970-01-01 of a civil date.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day at the very end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years or 146097 days. The shift by 399 makes the division round down for
    // negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days before a month counted from March: April (1) gives 155 / 5 = 31, May (2) gives 308 / 5
    // = 61.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 in this count: era 4 is 584388 days and day 135080 of
    // that era makes up the rest, so that date returns 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: day 0 becomes 719468, which is era 4, year 369 of the era, day 306
// from March and so month 10 from March, giving 1970-01-01.
void CivilFromDays(int64_t z, int* y, int* m, int* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days are taken out first, so that dividing by 365 gives the year of the era even on
    // its last day.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = int(yoe + era * 400 + (*m <= 2));
}

} // namespace

CGraphOverlay::CGraphOverlay() : m_pList(new OSD_OVERLAY_LIST{}) {}

// Defined here because deleting the drawing context and the list needs their complete types, which
// the header only declares.
CGraphOverlay::~CGraphOverlay() = default;

void CGraphOverlay::TextExtent(const char* text, int fontHeight, int* width, int* height)
{
    // Six dots per character include the gap to the next one: five characters at font height 72
    // take 270 x 72 pixels.
    const int s = Scale(fontHeight);
    const std::vector<int> codes = Codes(text, 128);
    *width = int(codes.size()) * 6 * s;
    *height = 8 * s;
}

// White, bold: every dot is s x s pixels and one more column.
void CGraphOverlay::DrawText(uint8_t* bitmap, int W, int H, const char* text, int x, int y, int fontHeight)
{
    const int s = Scale(fontHeight);
    const std::vector<int> codes = Codes(text, 128);
    for (size_t n = 0; n < codes.size(); ++n) {
        const uint8_t* rows = GlyphRows(codes[n]);
        const int left = x + int(n) * 6 * s;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 5; ++c) {
                if (!(rows[r] & (0x10 >> c))) {
                    continue;
                }
                for (int dy = 0; dy < s; ++dy) {
                    // The extra column falls into the gap dot of the cell, so bold glyphs do not
                    // run into their neighbours.
                    for (int dx = 0; dx <= s; ++dx) {
                        const int px = left + c * s + dx;
                        const int py = y + r * s + dy;
                        // Clipping by pixel lets a text begin outside the picture, as a
                        // right-aligned line wider than the picture does with its negative x.
                        if (px < 0 || py < 0 || px >= W || py >= H) {
                            continue;
                        }
                        // The bitmap is stored bottom row first, so picture row 0 is its row H -
                        // 1; rows follow each other without padding.
                        std::memset(bitmap + (size_t(H - 1 - py) * size_t(W) + size_t(px)) * 3, 255, 3);
                    }
                }
            }
        }
    }
}

int CGraphOverlay::DrawTexts(const YUV_OSD_INFO& info, const SF_YUV_FRAME* in, SF_YUV_FRAME* out, int frameRate)
{
    const int W = in->nWidth[0];
    const int H = in->nHeight[0];
    if (!m_toBitmap.FromYUV(in)) {
        return -1;
    }
    uint8_t* bitmap = m_toBitmap.GetBuffer();
    // The shorter side sets the size: 1920 x 1080 gives 72, nine pixels per dot.
    const int fontHeight = std::min(W, H) / 15;
    if (info.nFlags & 1) {
        // Right-aligned lines from the bottom up.
        char lines[129] = {};
        // The record's text may fill its 128 bytes without a terminator; the 129th byte supplies
        // one.
        std::memcpy(lines, info.szLines, sizeof(info.szLines));
        std::vector<std::string> parts;
        std::string all(lines);
        size_t start = 0;
        // Empty parts are kept: "A--B" gives three lines with a blank one between, and a text
        // without a dash gives one.
        while (true) {
            const size_t dash = all.find('-', start);
            parts.push_back(all.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
            if (dash == std::string::npos) {
                break;
            }
            start = dash + 1;
        }
        // Kept as a double so the fractions add up before truncation: with H 1080 and lines of 72
        // the last line starts at 993 (993.6) and the one above at 914 (914.4).
        double bottom = H;
        for (size_t i = parts.size(); i-- > 0;) {
            int w = 0;
            int h = 0;
            TextExtent(parts[i].c_str(), fontHeight, &w, &h);
            bottom -= h * (i + 1 == parts.size() ? 1.2 : 1.1);
            DrawText(bitmap, W, H, parts[i].c_str(), W - w, int(bottom), fontHeight);
        }
    }
    if (info.nFlags & 2) {
        char line[129] = {};
        std::memcpy(line, info.szLine, sizeof(info.szLine));
        int w = 0;
        int h = 0;
        TextExtent(line, fontHeight, &w, &h);
        DrawText(bitmap, W, H, line, 0, H - h, fontHeight);
    }
    if (info.nFlags & 4) {
        const int rate = frameRate > 0 ? frameRate : 25;
        // Index 2, the day of the week, is skipped, and the milliseconds do not count.
        const int64_t base = DaysFromCivil(info.stTime[0], info.stTime[1], info.stTime[3]) * 86400 +
                             info.stTime[4] * 3600 + info.stTime[5] * 60 + info.stTime[6];
        // 50 pictures at rate 25 make 2000 ms, so 2 seconds. The whole count is divided by the
        // current rate, so a changed rate also rescales the time already elapsed.
        const int64_t t = base + int64_t(m_nFrameCounter) * 1000 / rate / 1000;
        int64_t days = t / 86400;
        int64_t second = t % 86400;
        // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1
        // becomes second 86399 of day -1.
        if (second < 0) {
            second += 86400;
            --days;
        }
        int y = 0;
        int m = 0;
        int d = 0;
        CivilFromDays(days, &y, &m, &d);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %02d:%02d:%02d", y, m, d, int(second / 3600),
                      int(second / 60 % 60), int(second % 60));
        const int small = fontHeight * 2 / 3;
        int w = 0;
        int h = 0;
        TextExtent(stamp, small, &w, &h);
        DrawText(bitmap, W, H, stamp, W - w, 0, small);
        // Advances only when a stamp is drawn, so the clock stands still while flag 4 is off;
        // drawing one picture twice would make it run fast.
        ++m_nFrameCounter;
    }
    if (!m_toPicture.ToYUV(bitmap, W, H)) {
        return -1;
    }
    // The planar result: Y, then U at W x H, then V at W x H x 5 / 4.
    const uint8_t* planes[3] = {m_toPicture.GetBuffer(), m_toPicture.GetBuffer() + size_t(W) * size_t(H),
                                m_toPicture.GetBuffer() + size_t(W) * size_t(H) * 5 / 4};
    const int widths[3] = {W, W / 2, W / 2};
    const int heights[3] = {H, H / 2, H / 2};
    // Copied row by row because the output strides may be wider than the tightly packed source
    // rows.
    for (int i = 0; i < 3; ++i) {
        for (int y = 0; y < heights[i]; ++y) {
            std::memcpy(out->pPlane[i] + size_t(y) * size_t(out->nStride[i]), planes[i] + size_t(y) * widths[i],
                        size_t(widths[i]));
        }
    }
    return 0;
}

bool CGraphOverlay::RenderItems(const YUV_OSD_INFO_EX& info, int width, int height)
{
    // Cleared before the checks, so a failed call leaves nothing to paint. The size is noted even
    // then: IsSizedFor tells which size was last tried, not that items exist.
    m_nItems = 0;
    m_pList->count = 0;
    m_nSizedWidth = width;
    m_nSizedHeight = height;
    // No items, or more than kMaxItems, removes the overlay and counts as success.
    if (info.items == nullptr || info.count < 1 || info.count > kMaxItems) {
        return true;
    }
    if (info.fontPath == nullptr || access(info.fontPath, R_OK) != 0) {
        SF_LOG(6, "Access to font file failed, file path: %s\n", info.fontPath ? info.fontPath : "");
        return false;
    }
    if (!m_pCdc || m_nCdcWidth != width || m_nCdcHeight != height) {
        m_pCdc.reset(new (std::nothrow) CSFCdc(width, height, info.fontPath));
        if (!m_pCdc) {
            SF_LOG(2, "alloc cdc memory failed\n");
            return false;
        }
        m_nCdcWidth = width;
        m_nCdcHeight = height;
    }
    // Falls behind i when an item is skipped, which keeps list items and bitmaps dense and under
    // the same index.
    int count = 0;
    for (int i = 0; i < info.count; ++i) {
        const YUV_OSD_ITEM& in = info.items[i];
        if (m_pCdc->setFontSize(in.fontSize) < 0) {
            SF_LOG(2, "OsdOverlap info error, font size: %d\n", in.fontSize);
            continue;
        }
        int extent[2] = {0, 0};
        m_pCdc->getTextExtent(extent, in.text, 1024);
        // One-bit rows need whole bytes: an extent of 101 becomes 104, and a picture 1918 wide
        // caps it at 1912.
        const int w = std::min((extent[0] + 7) / 8 * 8, width / 8 * 8);
        const int h = std::min(extent[1], height);
        if (w <= 0 || h <= 0) {
            continue;
        }
        Bitmap& b = m_bitmaps[count];
        b.bits.assign(size_t(w) * size_t(h) / 8 + 256, 0);
        m_pCdc->drawText(CRect(0, 0, w, h), in.text, 1024);
        // The items share one drawing context, so the pixels are taken out before the next item
        // draws.
        m_pCdc->getBitmapBits(CRect(0, 0, w, h), b.bits.data());
        OSD_OVERLAY_ITEM& it = m_pList->items[count];
        // Wipes what an earlier rendering left, above all the rotated pointer and box, which are
        // not set for multiples of 90 degrees.
        it = OSD_OVERLAY_ITEM{};
        const double r = in.red;
        const double g = in.green;
        const double bl = in.blue;
        // RGB to limited-range YUV: white gives 235, 128, 128 and black 16, 128, 128.
        it.colorY = ToByte(0.257 * r + 0.504 * g + 0.098 * bl + 16);
        it.colorU = ToByte(0.439 * bl - 0.148 * r - 0.291 * g + 128);
        it.colorV = ToByte(0.439 * r - 0.368 * g - 0.071 * bl + 128);
        it.alpha = uint8_t(255 - in.transparency);
        it.x = in.x;
        it.y = in.y;
        it.width = w;
        it.height = h;
        // The remainder keeps the sign, hence the second step: -90 becomes 270.
        it.angle = uint32_t(((in.angle % 360) + 360) % 360);
        it.bitmap = b.bits.data();
        const double rad = it.angle * 3.14159265358979 / 180;
        // Fixed point with 16 fraction bits: 1.0 is 65536 and the cosine of 45 degrees is 46341.
        it.cos = int32_t(std::lround(std::cos(rad) * 65536));
        it.sin = int32_t(std::lround(std::sin(rad) * 65536));
        if (it.angle % 90 != 0) {
            // The rotated bitmap's box, clipped to the picture.
            int minX = it.x;
            int maxX = it.x;
            int minY = it.y;
            int maxY = it.y;
            // Turns the four corners about the item's top left; as y runs downwards, positive
            // angles go clockwise.
            for (int c : {0, w}) {
                for (int j : {0, h}) {
                    const int px = int((int64_t(c) * it.cos - int64_t(j) * it.sin) >> 16) + it.x;
                    const int py = int((int64_t(c) * it.sin + int64_t(j) * it.cos) >> 16) + it.y;
                    minX = std::min(minX, px);
                    maxX = std::max(maxX, px);
                    minY = std::min(minY, py);
                    maxY = std::max(maxY, py);
                }
            }
            // The margin of one pixel before and two after takes up the rounding of the shifted
            // products.
            it.boxLeft = std::clamp(minX - 1, 0, width);
            it.boxTop = std::clamp(minY - 1, 0, height);
            const int right = std::clamp(maxX + 2, it.boxLeft, width);
            // At least one byte, even for a box clipped away. From 10 to 75 is 65 pixels, so 9
            // bytes, and boxRight becomes 82.
            it.rotatedRowBytes = std::max(1, (right - it.boxLeft + 7) / 8);
            it.boxRight = it.boxLeft + it.rotatedRowBytes * 8;
            it.boxBottom = std::clamp(maxY + 2, it.boxTop, height);
            // The spare byte keeps the buffer from being empty when the box has no height.
            b.rotated.assign(size_t(it.rotatedRowBytes) * size_t(it.boxBottom - it.boxTop) + 1, 0);
            it.rotated = b.rotated.data();
        }
        ++count;
    }
    m_nItems = count;
    m_pList->count = uint32_t(count);
    m_bRasterise = true;
    return true;
}

int CGraphOverlay::Paint(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst)
{
    // Set for the first Paint after a successful rendering and 0 for the repeats, which reuse the
    // same bitmaps.
    m_pList->rasterise = m_bRasterise ? 1 : 0;
    uint8_t* const planes[3] = {src->pPlane[0], src->pPlane[1], src->pPlane[2]};
    const int r = CImageProcessor::OverlayOSD(planes, dst, m_pList.get());
    m_bRasterise = false;
    return r < 0 ? -1 : 0;
}

} // namespace klplay
