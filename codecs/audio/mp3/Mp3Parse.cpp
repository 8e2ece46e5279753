// Layer III frame syntax: header, side information, free-format measurement, scale
// factors and Huffman data.
#include "Mp3Decoder.h"
#include "Mp3Tables.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Turns the bytes of a layer III frame into header fields, side information, scale factors and
// quantised spectral lines, all kept in the decoder state. The header comes first, since its
// version, channel count and band tables steer the later steps; the side information follows,
// then, per granule and channel, the scale factors and the Huffman data, which share one running
// bit offset. Band edges and decoding trees are built from compact tables on first use and then
// shared by all decoders. The free-format search serves frames whose header gives no bitrate.
const int16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// Indexed by the header's rate bits and shifted right by the version: 44100 becomes 22050 for
// MPEG-2 and 11025 for MPEG-2.5.
const int kRates[3] = {44100, 48000, 32000};

// Band widths per rate: MPEG-1 44.1, 48, 32 kHz, MPEG-2 22.05, 24, 16, MPEG-2.5 11.025, 12, 8.
const uint8_t kLongWidths[9][22] = {
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158},
    {4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 10, 12, 16, 18, 22, 28, 34, 40, 46, 54, 54, 192},
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 10, 12, 16, 20, 24, 30, 38, 46, 56, 68, 84, 102, 26},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 18, 22, 26, 32, 38, 46, 54, 62, 70, 76, 36},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2}};
const uint8_t kShortWidths[9][13] = {
    {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56}, {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66},
    {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42, 12}, {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12}, {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18}, {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26}};

// Band edges as running sums of the widths: long band i covers l[r][i] up to l[r][i + 1], and the
// last edge is 576. Short edges end at 192, the lines of one window, so callers multiply them by 3
// to get positions in the whole spectrum.
struct BandTables {
    int16_t l[9][23];
    int16_t s[9][14];
    BandTables()
    {
        for (int r = 0; r < 9; ++r) {
            l[r][0] = s[r][0] = 0;
            for (int i = 0; i < 22; ++i) l[r][i + 1] = int16_t(l[r][i] + kLongWidths[r][i]);
            for (int i = 0; i < 13; ++i) s[r][i + 1] = int16_t(s[r][i] + kShortWidths[r][i]);
        }
    }
};
// Built on first use, not when the library loads.
const BandTables& Bands()
{
    static const BandTables tables;
    return tables;
}

// Decoding trees: node pairs; a child >= 0 is a node index, < 0 encodes a leaf -(value + 1).
struct HuffTree {
    // Node 0 is the root and never a child, so a child of 0 can mark a code the table does not
    // hold. A full tree of 256 leaves needs 255 nodes.
    int16_t node[512][2];
    // By the next 8 bits: a leaf's value (or -1 for a code the tree does not hold) and its
    // length, or with length 0 the node reached after 8 bits.
    int16_t fastVal[256];
    uint8_t fastLen[256];
    // Walks the tree for each possible byte, so that codes of up to 8 bits later decode with one
    // lookup. The tree must be complete before this runs.
    void BuildFast()
    {
        for (int idx = 0; idx < 256; ++idx) {
            int at = 0;
            fastLen[idx] = 0;
            fastVal[idx] = 0;
            for (int n = 1; n <= 8; ++n) {
                const int next = node[at][(idx >> (8 - n)) & 1];
                // A leaf or a hole ends the walk: -18 stands for the value 17, while 0 becomes -1.
                if (next <= 0) {
                    fastLen[idx] = uint8_t(n);
                    fastVal[idx] = int16_t(next == 0 ? -1 : -next - 1);
                    break;
                }
                at = next;
            }
            if (!fastLen[idx]) fastVal[idx] = int16_t(at);
        }
    }
};
// Eighteen pair trees serve 32 table numbers: 16 to 23 share one set of codes and 24 to 31
// another, differing in their escape bits.
struct HuffTrees {
    HuffTree pair[18];  // tables 0..15, then the codes of 16 and of 24
    HuffTree quad;      // count1 table A
    HuffTrees()
    {
        std::memset(this, 0, sizeof(*this));
        for (int n = 0; n < 18; ++n) {
            const Mp3HuffTable& h = kMp3HuffTables[n < 16 ? n : n == 16 ? 16 : 24];
            if (h.codes) Build(pair[n], h.codes, h.bits, h.xsize * h.xsize, h.xsize);
            pair[n].BuildFast();
        }
        uint16_t c[16];
        for (int i = 0; i < 16; ++i) c[i] = kMp3Count1Codes[i];
        Build(quad, c, kMp3Count1Bits, 16, 0);
        quad.BuildFast();
    }
    // Pair tables (xsize > 0) keep a leaf's two values as x * 16 + y; the quadruple table
    // keeps its value.
    static void Build(HuffTree& tree, const uint16_t* codes, const uint8_t* bits, int n, int xsize)
    {
        int used = 1;
        for (int v = 0; v < n; ++v) {
            int at = 0;
            // With xsize 3, entry 5 is the pair x = 1, y = 2 and is kept as 18, so the decoder can
            // split it with a shift and a mask whatever the table's size.
            const int leaf = xsize ? (v / xsize) * 16 + v % xsize : v;
            for (int b = bits[v] - 1; b >= 0; --b) {
                const int bit = (codes[v] >> b) & 1;
                if (b == 0) {
                    tree.node[at][bit] = int16_t(-(leaf + 1));
                } else {
                    if (tree.node[at][bit] <= 0) tree.node[at][bit] = int16_t(used++);
                    at = tree.node[at][bit];
                }
            }
        }
    }
};
const HuffTrees& Trees()
{
    static const HuffTrees trees;
    return trees;
}

// Reads bits MSB first: Peek32 needs 5 readable bytes from the current byte on, Peek64 8
// (the main data buffer keeps 8 zero bytes after its data).
struct BitReader {
    const uint8_t* p;
    int pos;
    uint32_t Peek32() const
    {
        const uint8_t* q = p + (pos >> 3);
        const uint32_t v = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
        const int sh = pos & 7;
        // At bit 13 the read starts in byte 1 with a shift of 5: 27 bits come from the first four
        // bytes and 5 from the fifth.
        return sh ? (v << sh) | (q[4] >> (8 - sh)) : v;
    }
    int Get(int n)
    {
        if (n == 0) return 0;
        const uint32_t v = Peek32() >> (32 - n);
        pos += n;
        return int(v);
    }
    // The next 57 bits or more at the top of a 64-bit word; needs 8 readable bytes from the
    // current byte on.
    uint64_t Peek64() const
    {
        uint64_t v;
        std::memcpy(&v, p + (pos >> 3), 8);
        // On a little-endian machine the swap puts the first byte on top. The shift then drops up
        // to 7 bits already read, which leaves at least 57.
        return __builtin_bswap64(v) << (pos & 7);
    }
};

// Walks a tree on the bits at the top of w (codes are at most 19 bits): the leaf's value and
// its length in *len, or -1 for a code the tree does not hold.
inline int DecodeWord(const HuffTree& t, uint64_t w, int* len)
{
    const int idx = int(w >> 56);
    if (const int n = t.fastLen[idx]) {
        *len = n;
        return t.fastVal[idx];
    }
    int at = t.fastVal[idx];
    w <<= 8;
    for (int n = 9; n <= 19; ++n, w <<= 1) {
        const int next = t.node[at][w >> 63];
        if (next <= 0) {
            *len = n;
            return next == 0 ? -1 : -next - 1;
        }
        at = next;
    }
    // On this path *len stays unset, so a caller must test the value before it uses the length.
    return -1;
}

int MinInt(int a, int b) { return a < b ? a : b; }

// MPEG-1 scale factor widths in bits, picked by scalefacCompress: 11 gives 3 bits in the lower
// bands and 1 bit in the upper ones.
const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// Number of scale factors in each of four width groups, by table, kind (0 long, 1 short, 2 mixed)
// and group. The rows add up to 21, to 36 (12 bands of three windows) or to 33 (6 long bands, then
// 9 short ones of three windows).
const uint8_t kNrSfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},     {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},   {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};

}  // namespace

// The zeroed state stands for an empty bit reservoir, silent overlaps and no measured free format.
// Returns null when memory runs out; the caller releases the result with Mp3DecoderFree.
MP3_DECODER* Mp3DecoderCreate()
{
    auto* d = static_cast<MP3_DECODER*>(std::calloc(1, sizeof(MP3_DECODER)));
    return d;
}

void Mp3DecoderFree(MP3_DECODER* dec) { std::free(dec); }

void Mp3FrameInfo(const MP3_DECODER* dec, MP3_FRAME_INFO* info)
{
    if (!info) return;
    std::memset(info, 0, sizeof(*info));
    if (!dec || dec->layer != 3) return;
    info->bitrate = dec->bitrate;
    info->nChans = dec->channels;
    info->samprate = dec->sampleRate;
    info->bitsPerSample = 16;
    info->outputSamps = dec->granules * dec->granuleSamples * dec->channels;
    info->layer = dec->layer;
    info->version = dec->version;
}

// Reads 4 bytes, or 6 when the protection bit announces a CRC word, so the caller must have that
// many. Returns the header's length, or -1, before any field is changed, for invalid sync, layer,
// bitrate or rate bits.
int Mp3ParseHeader(MP3_DECODER* dec, const uint8_t* b)
{
    if (!dec) return -1;
    if (b[0] != 0xFF || b[1] < 0xE0) return -1;
    Mp3Header& h = dec->header;
    const int vbits = (b[1] >> 3) & 3;
    const int lbits = (b[1] >> 1) & 3;
    const int rate = (b[2] >> 4) & 15, sr = (b[2] >> 2) & 3;
    if (lbits == 0 || rate == 15 || sr == 3) return -1;
    h.version = vbits == 2 ? 1 : vbits == 0 ? 2 : 0;
    h.layer = 4 - lbits;
    h.crc = (b[1] & 1) == 0;
    h.bitrateIndex = rate;
    h.srIndex = sr;
    h.padding = (b[2] >> 1) & 1;
    h.privateBit = b[2] & 1;
    h.mode = b[3] >> 6;
    // The extension bits count in joint stereo alone. Zeroing them otherwise lets later code test
    // modeExt without looking at the mode.
    h.modeExt = h.mode == 1 ? (b[3] >> 4) & 3 : 0;
    h.copyright = (b[3] >> 3) & 1;
    h.original = (b[3] >> 2) & 1;
    h.emphasis = b[3] & 3;
    h.crcWord = h.crc ? (b[4] << 8 | b[5]) : 0;
    // Three rates per version: MPEG-2 at 24 kHz is version 1 and rate index 1, hence row 4.
    const int table = h.version * 3 + sr;
    h.sfbLong = Bands().l[table];
    h.sfbShort = Bands().s[table];
    dec->version = h.version;
    dec->layer = h.layer;
    dec->channels = h.mode == 3 ? 1 : 2;
    dec->sampleRate = kRates[sr] >> h.version;
    dec->granules = h.version == 0 ? 2 : 1;
    const int spf = h.layer == 1 ? 384 : (h.layer == 2 || h.version == 0) ? 1152 : 576;
    dec->granuleSamples = spf / dec->granules;
    const int sideBytes = h.version == 0 ? (dec->channels == 1 ? 17 : 32) : (dec->channels == 1 ? 9 : 17);
    // Index 0 is free format: bitrate and slots keep their old values here and are set in
    // Mp3FrameDecode.
    if (rate != 0) {
        const int kbps = kBitrates[h.version == 0 ? 0 : 1][h.layer - 1][rate];
        dec->bitrate = kbps * 1000;
        // Layer III frame size.
        const int bytes = (h.version == 0 ? 144000 : 72000) * kBitrates[h.version == 0 ? 0 : 1][2][rate] / dec->sampleRate;
        // Main data bytes carried by this frame. For 128 kbit/s at 44.1 kHz, stereo without CRC,
        // 144000 * 128 / 44100 is 417; less 32 and 4 that leaves 381, or 382 with padding.
        dec->slots = bytes - sideBytes - 4 - (h.crc ? 2 : 0) + h.padding;
    }
    return h.crc ? 6 : 4;
}

// Fills dec->side and returns the side information's size in bytes, which the caller must have
// available. The header has to be parsed first, as version and channel count decide the field
// widths.
int Mp3ParseSideInfo(MP3_DECODER* dec, const uint8_t* bytes)
{
    if (!dec) return -1;
    Mp3SideInfo& si = dec->side;
    const bool mpeg1 = dec->header.version == 0;
    const int nch = dec->channels;
    // The bit reader looks 5 bytes ahead: read from a padded copy, not past the caller's bytes.
    uint8_t padded[32 + 8] = {};
    std::memcpy(padded, bytes, size_t(mpeg1 ? (nch == 1 ? 17 : 32) : (nch == 1 ? 9 : 17)));
    BitReader br{padded, 0};
    if (mpeg1) {
        si.mainDataBegin = br.Get(9);
        si.privateBits = br.Get(nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ++ch)
            for (int g = 0; g < 4; ++g) si.scfsi[ch][g] = br.Get(1);
    } else {
        si.mainDataBegin = br.Get(8);
        si.privateBits = br.Get(nch == 1 ? 1 : 2);
    }
    for (int gr = 0; gr < dec->granules; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            Mp3Granule& g = si.gr[gr][ch];
            g.part23Length = br.Get(12);
            g.bigValues = br.Get(9);
            g.globalGain = br.Get(8);
            g.scalefacCompress = br.Get(mpeg1 ? 4 : 9);
            g.windowSwitching = br.Get(1);
            if (g.windowSwitching) {
                g.blockType = br.Get(2);
                g.mixedBlock = br.Get(1);
                g.tableSelect[0] = br.Get(5);
                g.tableSelect[1] = br.Get(5);
                g.tableSelect[2] = 0;
                for (int w = 0; w < 3; ++w) g.subblockGain[w] = br.Get(3);
                g.region0Count = g.blockType == 2 && !g.mixedBlock ? 8 : 7;
                g.region1Count = 20 - g.region0Count;
                // Block type 0 is not valid with window switching. With these three at zero the
                // granule reads no bits and decodes to zero lines.
                if (g.blockType == 0) g.bigValues = g.part23Length = g.scalefacCompress = 0;
            } else {
                g.blockType = 0;
                g.mixedBlock = 0;
                for (int t = 0; t < 3; ++t) g.tableSelect[t] = br.Get(5);
                for (int w = 0; w < 3; ++w) g.subblockGain[w] = 0;
                g.region0Count = br.Get(4);
                g.region1Count = br.Get(3);
            }
            g.preflag = mpeg1 ? br.Get(1) : 0;
            g.scalefacScale = br.Get(1);
            g.count1Table = br.Get(1);
            // Out-of-range values would index past the spectrum.
            if (g.bigValues > 288) g.bigValues = 288;
        }
    }
    return mpeg1 ? (nch == 1 ? 17 : 32) : (nch == 1 ? 9 : 17);
}

// Measures a free-format frame by finding the next header, whose first two bytes must match and
// whose third may differ in the padding and private bits. The distance is returned without this
// frame's padding, as the caller adds each frame's own: with padding set, a match at 400 gives
// 399. Returns -1 when no header is found.
int Mp3SeekFreeFormat(const uint8_t* bytes, const uint8_t* header, int count)
{
    for (int i = 0; i + 2 < count; ++i) {
        if (bytes[i] == header[0] && bytes[i + 1] == header[1] && (bytes[i + 2] & 0xFC) == (header[2] & 0xFC))
            return i - ((header[2] >> 1) & 1);
    }
    return -1;
}

// Reads one channel's scale factors and moves *bitOffset behind them. The length is not checked
// here: the caller compares the bits used with part23Length. Values persist in dec->sf between
// granules, which the MPEG-1 reuse flags depend on.
int Mp3ParseScaleFactors(MP3_DECODER* dec, const uint8_t* data, int* bitOffset, int bitsAvail, int gr, int ch)
{
    if (!dec) return -1;
    BitReader br{data, *bitOffset};
    const int start = br.pos;
    const Mp3Granule& g = dec->side.gr[gr][ch];
    Mp3ScaleFactors& sf = dec->sf;
    uint8_t* l = sf.l[ch];
    uint8_t(*s)[3] = sf.s[ch];
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    (void)bitsAvail;
    if (dec->header.version == 0) {
        const int slen1 = kSlen[0][g.scalefacCompress], slen2 = kSlen[1][g.scalefacCompress];
        if (shortBlock) {
            std::memset(l, 0, 23);
            std::memset(s, 0, 39);
            int sfb = 0;
            if (g.mixedBlock) {
                for (; sfb < 8; ++sfb) l[sfb] = uint8_t(br.Get(slen1));
                sfb = 3;
            }
            for (; sfb < 12; ++sfb)
                for (int w = 0; w < 3; ++w) s[sfb][w] = uint8_t(br.Get(sfb < 6 ? slen1 : slen2));
        } else {
            static const int kGroup[5] = {0, 6, 11, 16, 21};
            for (int k = 0; k < 4; ++k) {
                // With the flag set, the second granule reads no bits for this group and keeps
                // what the first one left in l.
                const bool keep = gr == 1 && dec->side.scfsi[ch][k];
                if (keep) continue;
                for (int sfb = kGroup[k]; sfb < kGroup[k + 1]; ++sfb) l[sfb] = uint8_t(br.Get(k < 2 ? slen1 : slen2));
            }
            l[21] = l[22] = 0;
        }
    } else {
        int sfc = g.scalefacCompress;
        int slen[4] = {0, 0, 0, 0}, tindex;
        const bool isRight = ch == 1 && (dec->header.modeExt & 1);
        int preflag = 0;
        if (!isRight) {
            if (sfc < 400) {
                // The widths are packed into one number: 250 splits into 15 and 10, which give 3,
                // 0, 2 and 2 bits.
                slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
                tindex = 0;
            } else if (sfc < 500) {
                sfc -= 400;
                slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
                tindex = 1;
            } else {
                sfc -= 500;
                slen[0] = sfc / 3, slen[1] = sfc % 3;
                preflag = 1;
                tindex = 2;
            }
        } else {
            sf.intensityScale = sfc & 1;
            sfc >>= 1;
            if (sfc < 180) {
                slen[0] = sfc / 36, slen[1] = (sfc % 36) / 6, slen[2] = (sfc % 36) % 6;
                tindex = 3;
            } else if (sfc < 244) {
                sfc -= 180;
                slen[0] = (sfc & 63) >> 4, slen[1] = (sfc & 15) >> 2, slen[2] = sfc & 3;
                tindex = 4;
            } else {
                sfc -= 244;
                slen[0] = sfc / 3, slen[1] = sfc % 3;
                tindex = 5;
            }
        }
        dec->side.gr[gr][ch].preflag = preflag;
        const int kind = shortBlock ? (g.mixedBlock ? 2 : 1) : 0;
        uint8_t vals[40] = {};
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            const int count = kNrSfb[tindex][kind][k];
            // Stereo needs the widths to recognise illegal positions and the counts to find a
            // band's group.
            if (isRight) sf.slen[k] = slen[k], sf.nrSfb[k] = count;
            for (int i = 0; i < count && n < 40; ++i) vals[n++] = uint8_t(br.Get(slen[k]));
        }
        std::memset(l, 0, 23);
        std::memset(s, 0, 39);
        int i = 0;
        if (kind == 0) {
            for (int sfb = 0; sfb < 21; ++sfb) l[sfb] = vals[i++];
        } else {
            int sfb = 0;
            if (kind == 2) {
                for (; sfb < 6; ++sfb) l[sfb] = vals[i++];
                sfb = 3;
            }
            for (; sfb < 12; ++sfb)
                for (int w = 0; w < 3; ++w) s[sfb][w] = vals[i++];
        }
    }
    *bitOffset = br.pos;
    return (br.pos >> 3) - (start >> 3);
}

// Decodes one channel's lines: pairs up to bigValues, then quadruples of magnitudes 0 and 1 while
// bits remain, then zeros. Values are stored as a magnitude with the sign in bit 31, not in two's
// complement; DequantRange relies on that. Returns -1 for an unknown pair code or a pair that
// passes the end.
int Mp3ParseHuffman(MP3_DECODER* dec, const uint8_t* data, int* bitOffset, int huffBits, int gr, int ch)
{
    if (!dec) return -1;
    const Mp3Granule& g = dec->side.gr[gr][ch];
    const int16_t* sl = dec->header.sfbLong;
    const int16_t* ss = dec->header.sfbShort;
    BitReader br{data, *bitOffset};
    const int start = br.pos;
    const int end = start + huffBits;
    int32_t* out = dec->lines[ch];
    const int bigEnd = MinInt(g.bigValues * 2, 576);
    int r1, r2;
    // Pure short blocks count region 0 in bands of three windows: a count of 8 gives edge 3, which
    // at 44.1 kHz is 12, so r1 is 36.
    if (g.windowSwitching && g.blockType == 2) {
        if (!g.mixedBlock)
            r1 = ss[MinInt((g.region0Count + 1) / 3, 13)] * 3;
        else if (dec->header.version == 0)
            r1 = sl[MinInt(g.region0Count + 1, 22)];
        else
            r1 = sl[6] + 2 * (ss[4] - ss[3]);
        r2 = 576;
    } else {
        // The counts are one less than the number of bands, hence + 1 and + 2.
        r1 = sl[MinInt(g.region0Count + 1, 22)];
        r2 = sl[MinInt(g.region0Count + g.region1Count + 2, 22)];
    }
    // All band widths are even, so no region ends in the middle of a pair.
    r1 = MinInt(r1, bigEnd);
    r2 = MinInt(r2, bigEnd);
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const int stop = region == 0 ? r1 : region == 1 ? r2 : bigEnd;
        const int tsel = g.tableSelect[region];
        const Mp3HuffTable& t = kMp3HuffTables[tsel];
        if (!t.codes) {
            for (; i < stop; ++i) out[i] = 0;
            continue;
        }
        const HuffTree* tr = &Trees().pair[tsel < 16 ? tsel : tsel < 24 ? 16 : 17];
        const int linbits = t.linbits;
        // One 64-bit look-ahead per pair: a code, two escapes and two signs take at most 47 bits.
        for (; i < stop; i += 2) {
            const uint64_t w = br.Peek64();
            int n;
            const int v = DecodeWord(*tr, w, &n);
            if (v < 0) return -1;
            int x = v >> 4, y = v & 15;
            // Sign bits follow non-zero values only; taken without a branch (zeros are common
            // and unpredictable).
            if (linbits && x == 15) x += int((w << n) >> (64 - linbits)), n += linbits;
            const uint32_t nx = x != 0;
            // The next bit is a sign only if x is not 0; otherwise the mask drops it and n stays
            // where it is.
            x |= int((uint32_t((w << n) >> 63) & nx) << 31);
            n += int(nx);
            // The stream sends escape and sign of x before those of y. Without linbits 15 is an
            // ordinary value, and the test also avoids a shift by 64.
            if (linbits && y == 15) y += int((w << n) >> (64 - linbits)), n += linbits;
            const uint32_t ny = y != 0;
            y |= int((uint32_t((w << n) >> 63) & ny) << 31);
            n += int(ny);
            br.pos += n;
            if (br.pos > end) return -1;
            out[i] = x;
            out[i + 1] = y;
        }
    }
    // Count1 region: quadruples while bits remain.
    const HuffTree& quad = Trees().quad;
    while (i + 4 <= 576 && br.pos < end) {
        const uint64_t w = br.Peek64();
        int v, n;
        if (g.count1Table) {
            // This table sends the four flags inverted: 1010 gives 15 - 10 = 5, the magnitudes 0,
            // 1, 0, 1.
            v = 15 - int(w >> 60);
            n = 4;
        } else {
            v = DecodeWord(quad, w, &n);
            // Unlike in the pairs, an unknown code just ends the region, and the remaining lines
            // become zero.
            if (v < 0) break;
        }
        int q[4] = {(v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1};
        for (int k = 0; k < 4; ++k) {
            const uint32_t nz = uint32_t(q[k]);
            q[k] |= int((uint32_t((w << n) >> 63) & nz) << 31);
            n += int(nz);
        }
        br.pos += n;
        if (br.pos > end) break;  // the last quadruple ran past the granule: dropped
        for (int k = 0; k < 4; ++k) out[i + k] = q[k];
        i += 4;
    }
    // Counts the decoded lines, which may include trailing zeros; it is not the place of the last
    // non-zero one.
    dec->nonzero[ch] = i;
    for (int k = i; k < 576; ++k) out[k] = 0;
    // The next part starts at the declared end, even if bits were left over or the last quadruple
    // ran past it.
    br.pos = end;
    *bitOffset = end;
    return (end >> 3) - (start >> 3);
}
