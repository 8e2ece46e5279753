// Bitstream reading of the AAC core: sync search, ADTS and ADIF headers, syntax elements
// and the individual channel stream down to the quantised spectral values.
#include "AacCore.h"
#include "AacTables.h"

#include <cstring>

namespace aac {

namespace {

// Canonical Huffman decoding in two steps. The top 8 of the peeked maxLen bits index a table whose
// entries hold symbol << 4 | length, so maxLen must be at least 8. A zero entry means the table
// cannot decide, and the code is then searched for length by length. Returns the symbol, or -1
// when no codeword matches.
inline __attribute__((always_inline)) int DecodeHuff(ReadPos& r, const HuffBook& b, const HuffFast& fast)
{
    const uint32_t look = r.Peek(b.maxLen);
    // Most codewords are short: one table look-up.
    const uint16_t e = fast.e[look >> (b.maxLen - 8)];
    if (e) {
        r.Skip(e & 15);
        return e >> 4;
    }
    uint32_t first = 0;  // first code of the current length
    int index = 0;       // symbols of shorter codes
    for (int len = 1; len <= b.maxLen; ++len) {
        const uint32_t code = look >> (b.maxLen - len);
        const uint32_t n = b.count[len];
        // A code that missed at the shorter length was at least first + n there, so it is never
        // below the new first and one unsigned compare is enough. With one code of length 1, first
        // becomes 2 and index 1, so the bits 10 select symbol 1 if length 2 has any codes.
        if (code - first < n) {
            r.Skip(len);
            return b.symbols[index + int(code - first)];
        }
        index += int(n);
        first = (first + n) << 1;
    }
    r.Skip(b.maxLen);
    return -1;
}

// Quantised values of one band with spectral codebook cb: quadruples (1-4) or pairs
// (5-11) of kDim values below kMod, signed books offset by half, unsigned ones followed by
// the sign bits of their non-zero values, book 11 with escapes. False on a bad codeword.
template <int kDim, int kMod, bool kUnsigned, bool kEscape, int kOffset>
inline __attribute__((always_inline)) bool DecodeRun(ReadPos& r, const HuffBook& book, const HuffFast& fast,
                                                     int32_t* base, int lo, int hi)
{
    for (int k = lo; k < hi;) {
        const int sym = DecodeHuff(r, book, fast);
        if (sym < 0 || r.Overrun()) return false;
        int v[kDim];
        if constexpr (kDim == 4) {
            // The symbol is a four-digit base-3 number, first value on top. Symbol 40 has the
            // digits 1, 1, 1, 1, which is four zeros in a signed book (offset 1) and four ones in
            // an unsigned one.
            v[0] = sym / 27 - kOffset;
            v[1] = sym / 9 % 3 - kOffset;
            v[2] = sym / 3 % 3 - kOffset;
            v[3] = sym % 3 - kOffset;
        } else {
            v[0] = sym / kMod - kOffset;
            v[1] = sym % kMod - kOffset;
        }
        if constexpr (kUnsigned) {
            int nz = 0;
            for (int i = 0; i < kDim; ++i) nz += v[i] != 0;
            if (nz) {
                // One bit per non-zero value, read in one go with the first value's sign on top.
                // The loop lowers nz only for non-zero values, so 1, 0, 2, 0 with sign bits 01
                // becomes 1, 0, -2, 0.
                const uint32_t signs = r.Get(nz);
                for (int i = 0; i < kDim; ++i)
                    if (v[i] && (signs >> --nz & 1)) v[i] = -v[i];
            }
        }
        // A magnitude of 16 announces an escape. The signs of both values precede the escapes in
        // the stream, so this step must follow the sign step and accept -16 too.
        if constexpr (kEscape) {
            for (int i = 0; i < kDim; ++i) {
                if (v[i] != 16 && v[i] != -16) continue;
                int ones = 0;
                // The count of leading ones sets the size: two ones give 64 plus 6 bits, so 64 to
                // 127. Eight ones are the limit and reach 8191; a ninth fails the band. The
                // overrun test also ends the loop at the end of the data.
                while (r.Get(1)) {
                    if (++ones > 8 || r.Overrun()) return false;
                }
                const int mag = (1 << (ones + 4)) + int(r.Get(ones + 4));
                v[i] = v[i] < 0 ? -mag : mag;
            }
        }
        // The test on hi keeps the last group from writing into the next band when the width is
        // not a multiple of kDim.
        for (int i = 0; i < kDim && k < hi; ++i) base[k++] = v[i];
    }
    return true;
}


template <int kDim, int kMod, bool kUnsigned, bool kEscape>
bool DecodeValues(ReadPos& pos, const HuffBook& book, const HuffFast& fast, int32_t* base, int lo, int hi)
{
    // Centres the signed books: kMod 3 gives -1..1 and kMod 9 gives -4..4.
    constexpr int kOffset = kUnsigned ? 0 : kMod / 2;
    ReadPos r = pos;  // a local copy stays in registers
    const bool ok = DecodeRun<kDim, kMod, kUnsigned, kEscape, kOffset>(r, book, fast, base, lo, hi);
    pos = r;
    return ok;
}

// Maps the codebook number to its tuple size, value range and sign form. The default case is meant
// for book 11 alone, so callers must filter out 0 and everything above 11, as AacParseChannel
// does.
bool DecodeBand(ReadPos& r, int cb, int32_t* base, int lo, int hi)
{
    const HuffBook& b = kSpecBooks[cb];
    const HuffFast& f = Derived().huffFast[cb];
    switch (cb) {
    case 1:
    case 2: return DecodeValues<4, 3, false, false>(r, b, f, base, lo, hi);
    case 3:
    case 4: return DecodeValues<4, 3, true, false>(r, b, f, base, lo, hi);
    case 5:
    case 6: return DecodeValues<2, 9, false, false>(r, b, f, base, lo, hi);
    case 7:
    case 8: return DecodeValues<2, 8, true, false>(r, b, f, base, lo, hi);
    case 9:
    case 10: return DecodeValues<2, 13, true, false>(r, b, f, base, lo, hi);
    default: return DecodeValues<2, 17, true, true>(r, b, f, base, lo, hi);
    }
}

// The return value is always 0; a truncated element shows only in r.Overrun(), which the callers
// test afterwards.
int ReadPce(ReadPos& r, Pce& pc)
{
    pc.tag = int(r.Get(4));
    pc.objectType = int(r.Get(2));
    pc.rateIndex = int(r.Get(4));
    pc.nFront = int(r.Get(4));
    pc.nSide = int(r.Get(4));
    pc.nBack = int(r.Get(4));
    pc.nLfe = int(r.Get(2));
    pc.nAssoc = int(r.Get(3));
    pc.nCc = int(r.Get(4));
    for (int i = 0; i < 3; ++i) {  // mono, stereo, matrix mixdown
        if (r.Get(1)) r.Get(i == 2 ? 3 : 4);
    }
    auto list = [&](uint8_t* dst, int n, int flagBits) {
        for (int i = 0; i < n; ++i) {
            const uint32_t flag = flagBits ? r.Get(1) : 0;
            // The flag goes to bit 4 above the 4-bit tag; PceChannels gets it back with >> 4.
            dst[i] = uint8_t((flag << 4) | r.Get(4));
        }
    };
    list(pc.front, pc.nFront, 1);
    list(pc.side, pc.nSide, 1);
    list(pc.back, pc.nBack, 1);
    list(pc.lfe, pc.nLfe, 0);
    list(pc.assoc, pc.nAssoc, 0);
    list(pc.cc, pc.nCc, 1);
    r.Align();
    const int comment = int(r.Get(8));
    r.Skip(8 * comment);
    return 0;
}

// Each listed element counts as one channel, and a set flag adds the second channel of a pair. LFE
// entries have no flag; associated data and coupling elements do not count. Two front elements,
// one of them a pair, plus a back pair and an LFE give 4 + 2 = 6.
int PceChannels(const Pce& pc)
{
    int n = pc.nFront + pc.nSide + pc.nBack + pc.nLfe;
    for (int i = 0; i < pc.nFront; ++i) n += pc.front[i] >> 4;
    for (int i = 0; i < pc.nSide; ++i) n += pc.side[i] >> 4;
    for (int i = 0; i < pc.nBack; ++i) n += pc.back[i] >> 4;
    return n;
}

int ReadIcsInfo(AAC_DECODER* d, ReadPos& r, IcsInfo& ics)
{
    r.Get(1);
    ics.windowSequence = int(r.Get(2));
    ics.windowShape = int(r.Get(1));
    ics.predictorPresent = 0;
    if (ics.windowSequence == kEightShort) {
        ics.maxSfb = int(r.Get(4));
        ics.grouping = int(r.Get(7));
        ics.numGroups = 0;
        int len = 1;
        for (int w = 0; w < 7; ++w) {
            // Bit 6 belongs to window 1 and bit 0 to window 7; a set bit joins the window to the
            // one before. Grouping 1100101 gives the lengths 3, 1, 2, 2. The lengths add up to 8
            // whatever the bits are, and there are 1 to 8 groups.
            if (ics.grouping & (0x40 >> w)) {
                ++len;
            } else {
                ics.groupLen[ics.numGroups++] = uint8_t(len);
                len = 1;
            }
        }
        ics.groupLen[ics.numGroups++] = uint8_t(len);
        return 0;
    }
    ics.maxSfb = int(r.Get(6));
    ics.numGroups = 1;
    ics.groupLen[0] = 1;
    ics.predictorPresent = int(r.Get(1));
    if (ics.predictorPresent) {
        // The reset group and the per-band prediction flags are only stepped over, but their exact
        // number must be consumed or everything after them is misread.
        if (r.Get(1)) r.Get(5);
        const int limit = kPredictionLimit[d->pDecoder->rateIndex];
        r.Skip(ics.maxSfb < limit ? ics.maxSfb : limit);
    }
    return 0;
}

}  // namespace

// Finds the first 12 set bits that start on a byte boundary. Two bytes are needed, so a lone 0xFF
// at the end is not reported and a count below 2 gives -1.
int AacSeekSync(const uint8_t* bytes, int count)
{
    for (int p = 0; p < count - 1; ++p)
        if (bytes[p] == 0xFF && bytes[p + 1] >= 0xF0) return p;
    return -1;
}

// Reads through a copy of the position. The caller's position and the decoder fields change only
// on kOk, so a call that returned kNeedMore can be repeated from the same place with more data.
int AacParseAdtsHeader(AAC_DECODER* d, ReadPos& pos)
{
    if (!d || !d->pDecoder) return kNoRecord;
    ReadPos r = pos;
    AdtsHeader h{};
    const uint32_t sync = r.Get(12);
    h.id = int(r.Get(1));
    h.layer = int(r.Get(2));
    h.protectionAbsent = int(r.Get(1));
    h.profile = int(r.Get(2));
    h.rateIndex = int(r.Get(4));
    r.Get(1);
    h.channelConfig = int(r.Get(3));
    r.Get(4);
    h.frameLength = int(r.Get(13));
    h.fullness = int(r.Get(11));
    h.blocks = int(r.Get(2)) + 1;
    if (!h.protectionAbsent) h.crc = int(r.Get(16));
    r.Align();
    // Tested before the field checks, so that a cut-off header asks for more data instead of being
    // reported as bad.
    if (r.Overrun()) return kNeedMore;
    // The length limit grows with the channel configuration, 2048 bytes for configuration 2.
    // Configuration 0 makes the limit 0, so such headers are refused here. The rate check also
    // guards the kSampleRates index below.
    if (sync != 0xFFF || h.layer != 0 || h.profile == 2 || h.rateIndex >= 12 ||
        h.frameLength < 1 || h.frameLength > 1024 * h.channelConfig)
        return kBadAdts;
    static const int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    AAC_WORK* w = d->pDecoder;
    w->adts = h;
    w->rateIndex = h.rateIndex;
    d->sampleRate = kSampleRates[h.rateIndex];
    d->channels = kChannels[h.channelConfig];
    d->prevElement = d->curElement = d->curTag = -1;
    d->bitRate = 0;
    d->profile = h.profile;
    d->blocksLeft = h.blocks;
    pos = r;
    return kOk;
}

int AacParseAdifHeader(AAC_DECODER* d, ReadPos& pos)
{
    if (!d || !d->pDecoder) return kNoRecord;
    ReadPos r = pos;
    static const char kId[4] = {'A', 'D', 'I', 'F'};
    for (char c : kId)
        if (r.Get(8) != uint8_t(c)) return r.Overrun() ? kNeedMore : kBadAdif;
    AAC_WORK* w = d->pDecoder;
    w->adifCopyrightPresent = int(r.Get(1));
    if (w->adifCopyrightPresent)
        for (auto& b : w->adifCopyright) b = uint8_t(r.Get(8));
    r.Get(2);
    w->adifBitstreamType = int(r.Get(1));
    w->adifBitrate = int(r.Get(23));
    w->adifNumPce = int(r.Get(4)) + 1;
    int channels = 0, rateIndex = -1;
    // Faults are collected and reported only after the whole header has been read, so truncated
    // input yields kNeedMore first. All program configs must share one sampling rate, while their
    // channels are summed.
    bool bad = false;
    for (int i = 0; i < w->adifNumPce; ++i) {
        if (w->adifBitstreamType == 0) r.Get(20);
        Pce& pc = w->pce[i];
        ReadPce(r, pc);
        if (r.Overrun()) return kNeedMore;
        if (pc.objectType >= 3 || pc.nCc > 0 || pc.rateIndex >= 12) bad = true;
        if (rateIndex >= 0 && pc.rateIndex != rateIndex) bad = true;
        rateIndex = pc.rateIndex;
        channels += PceChannels(pc);
    }
    r.Align();
    if (r.Overrun()) return kNeedMore;
    if (bad) return kBadAdif;
    w->rateIndex = rateIndex;
    d->sampleRate = kSampleRates[rateIndex];
    d->channels = channels;
    d->prevElement = d->curElement = d->curTag = -1;
    d->bitRate = 0;
    d->profile = w->pce[0].objectType;
    pos = r;
    return kOk;
}

// Reads the element id and what precedes the channel streams; for single channels, LFE and pairs
// AacParseChannel continues from the new position. The position and the element history move only
// on kOk.
int AacParseElement(AAC_DECODER* d, ReadPos& pos)
{
    if (!d || !d->pDecoder) return kNoRecord;
    AAC_WORK* w = d->pDecoder;
    ReadPos r = pos;
    const int id = int(r.Get(3));
    // Cleared for every element, because AacParseChannel reads its own window info exactly when
    // this is 0.
    w->commonWindow = 0;
    switch (id) {
    case kSce:
    case kLfe:
    case kCpe:
        d->curTag = int(r.Get(4));
        if (d->curTag != 0) return kRefused;
        if (id == kCpe) {
            w->commonWindow = int(r.Get(1));
            w->msMaskPresent = 0;
            if (w->commonWindow) {
                IcsInfo& ics = w->ch[0].ics;
                ReadIcsInfo(d, r, ics);
                // The second channel needs its own copy, since AacParseChannel skips ReadIcsInfo
                // for both channels of a common-window pair.
                w->ch[1].ics = ics;
                w->msMaskPresent = int(r.Get(2));
                std::memset(w->msUsed, 0, sizeof w->msUsed);
                if (w->msMaskPresent == 1) {
                    const int maxSfb = ics.maxSfb;
                    // Eight groups of 15 short bands make 120 flags, the most that the field
                    // widths allow; a long block has at most 63.
                    if (ics.numGroups * maxSfb > 120) return kInvalid;
                    for (int g = 0; g < ics.numGroups; ++g)
                        for (int b = 0; b < maxSfb; ++b) {
                            const int i = g * maxSfb + b;
                            // Flags use the same g * maxSfb + b index as the codebooks and scale
                            // factors; index 13 is bit 5 of byte 1.
                            if (r.Get(1)) w->msUsed[i >> 3] |= uint8_t(1 << (i & 7));
                        }
                }
            }
        }
        break;
    case kCce:
        break;
    case kDse: {
        d->curTag = int(r.Get(4));
        const int align = int(r.Get(1));
        int n = int(r.Get(8));
        if (n == 255) n += int(r.Get(8));
        if (align) r.Align();
        w->dseCount = n;
        for (int i = 0; i < n; ++i) w->dse[i] = uint8_t(r.Get(8));
        break;
    }
    case kPce:
        ReadPce(r, w->pce[0]);
        break;
    case kFil: {
        int n = int(r.Get(4));
        // The escape byte replaces one count: 15 followed by 0 means 14 bytes, and 15 followed by
        // 255 means 269.
        if (n == 15) n += int(r.Get(8)) - 1;
        w->fillCount = n;
        for (int i = 0; i < n; ++i) w->fill[i] = uint8_t(r.Get(8));
        d->curTag = -1;
        break;
    }
    default:
        break;
    }
    if (r.Overrun()) return kNeedMore;
    d->prevElement = d->curElement;
    d->curElement = id;
    pos = r;
    return kOk;
}

// The fields follow each other without markers, so every part must be read in this order even if
// unused. The caller's position moves only on kOk, but the channel data is overwritten in place
// and may be half filled after an error.
int AacParseChannel(AAC_DECODER* d, ReadPos& pos, int chIndex)
{
    if (!d || !d->pDecoder) return kNoRecord;
    AAC_WORK* w = d->pDecoder;
    ChannelData& ch = w->ch[chIndex];
    IcsInfo& ics = ch.ics;
    ReadPos r = pos;
    const int globalGain = int(r.Get(8));
    if (!w->commonWindow) ReadIcsInfo(d, r, ics);
    const bool isShort = ics.windowSequence == kEightShort;
    const BandTable& bands = isShort ? ShortBands(w->rateIndex) : LongBands(w->rateIndex);
    // 8 kHz has 40 long bands: all of them is a valid block, more is the band bound.
    if (!isShort && w->rateIndex == 11 && ics.maxSfb > 40) return kBandBound;
    // A max_sfb past the rate's bands would index past the band edges.
    if (ics.maxSfb > bands.count) return kInvalid;
    const int maxSfb = ics.maxSfb;

    // Section data.
    std::memset(ch.cb, 0, sizeof ch.cb);
    const int lenBits = isShort ? 3 : 5;
    const int escape = (1 << lenBits) - 1;
    for (int g = 0; g < ics.numGroups; ++g) {
        int k = 0;
        while (k < maxSfb) {
            const int cb = int(r.Get(4));
            int len = 0, piece;
            // A piece of all ones means that another follows: with 5 bits, 35 bands are sent as 31
            // and 4, and exactly 31 as 31 and 0.
            do {
                piece = int(r.Get(lenBits));
                len += piece;
            } while (piece == escape && !r.Overrun());
            // Keeps a section inside its group's row of ch.cb. A zero-length section leaves k
            // where it is, so the overrun test is what ends a run of them.
            if (r.Overrun() || cb == 12 || k + len > maxSfb) return kInvalid;
            for (int i = 0; i < len; ++i) ch.cb[g * maxSfb + k + i] = uint8_t(cb);
            k += len;
        }
    }

    // Scale factors, noise energies and intensity positions.
    int sf = globalGain, nrg = globalGain - 90 - 256, is = 0;
    const HuffFast& sfFast = Derived().huffFast[0];
    // Scale factors, noise energies and intensity positions are three separate running sums that
    // carry over from group to group. Only the first noise energy is a raw 9-bit number: global
    // gain 150 and 260 give 150 - 346 + 260 = 64. Later ones are Huffman differences, where symbol
    // 60 means no change.
    bool firstNoise = true;
    for (int g = 0; g < ics.numGroups; ++g)
        for (int b = 0; b < maxSfb; ++b) {
            const int i = g * maxSfb + b;
            const int cb = ch.cb[i];
            int v = 0;
            if (cb >= 1 && cb <= 11) {
                sf += DecodeHuff(r, kSfBook, sfFast) - 60;
                v = sf;
            } else if (cb == 13) {
                if (firstNoise) {
                    nrg += int(r.Get(9));
                    firstNoise = false;
                } else {
                    nrg += DecodeHuff(r, kSfBook, sfFast) - 60;
                }
                v = nrg;
            } else if (cb == 14 || cb == 15) {
                is += DecodeHuff(r, kSfBook, sfFast) - 60;
                v = is;
            }
            if (v < -32768 || v > 32767) return kInvalid;
            ch.sf[i] = int16_t(v);
        }

    // Pulse data.
    PulseData& pd = ch.pulse;
    pd.present = int(r.Get(1));
    if (pd.present) {
        pd.count = int(r.Get(2)) + 1;
        pd.startSfb = int(r.Get(6));
        for (int i = 0; i < pd.count; ++i) {
            pd.offset[i] = uint8_t(r.Get(5));
            pd.amp[i] = uint8_t(r.Get(4));
        }
    }

    // TNS data.
    TnsData& tns = ch.tns;
    tns.present = int(r.Get(1));
    if (tns.present) {
        d->tnsUsed = 1;
        const int windows = isShort ? 8 : 1;
        // Filters and coefficients are packed across all windows, not per window, so a reader must
        // walk them in the same order. A filter of order 0 still takes a slot but has no
        // coefficients.
        int filt = 0, coefs = 0;
        for (int win = 0; win < windows; ++win) {
            tns.nFilt[win] = uint8_t(r.Get(isShort ? 1 : 2));
            if (!tns.nFilt[win]) continue;
            tns.coefRes[win] = uint8_t(r.Get(1) + 3);
            for (int f = 0; f < tns.nFilt[win]; ++f, ++filt) {
                if (filt >= 8) return kInvalid;
                tns.length[filt] = uint8_t(r.Get(isShort ? 4 : 6));
                tns.order[filt] = uint8_t(r.Get(isShort ? 3 : 5));
                tns.direction[filt] = 0;
                if (!tns.order[filt]) continue;
                tns.direction[filt] = uint8_t(r.Get(1));
                const int bits = tns.coefRes[win] - int(r.Get(1));
                if (coefs + tns.order[filt] > 60) return kInvalid;
                for (int i = 0; i < tns.order[filt]; ++i) {
                    int c = int(r.Get(bits));
                    // Sign extension from the 2 to 4 bits read: with 3 bits, 6 becomes -2.
                    if (c & (1 << (bits - 1))) c -= 1 << bits;
                    tns.coef[coefs++] = int8_t(c);
                }
            }
        }
    }

    // Gain control data, read and not used.
    if (r.Get(1)) {
        const int maxBand = int(r.Get(2));
        static const int kWindows[4] = {1, 2, 8, 2};
        static const int kLocBits[4][2] = {{5, 5}, {4, 2}, {2, 2}, {4, 5}};
        const int seq = ics.windowSequence;
        for (int b = 1; b <= maxBand; ++b)
            for (int win = 0; win < kWindows[seq]; ++win) {
                const int n = int(r.Get(3));
                for (int a = 0; a < n; ++a) {
                    r.Get(4);
                    r.Get(kLocBits[seq][win == 0 ? 0 : 1]);
                }
            }
    }

    // Spectral data.
    int32_t* q = ch.coef;
    // Bands skipped below, which have codebook 0, noise or intensity, rely on this to hold zeros.
    std::memset(q, 0, sizeof ch.coef);
    const uint16_t* off = bands.offsets;
    int win0 = 0;
    for (int g = 0; g < ics.numGroups; ++g) {
        for (int b = 0; b < maxSfb; ++b) {
            const int cb = ch.cb[g * maxSfb + b];
            if (cb == 0 || cb > 11) continue;
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                // Codewords come band by band across the windows of a group, but are stored window
                // by window, 128 values apart. A long block has just window 0.
                int32_t* base = q + (win0 + wi) * 128;
                if (!DecodeBand(r, cb, base, off[b], off[b + 1])) return kInvalid;
            }
        }
        win0 += ics.groupLen[g];
    }
    if (pd.present && !isShort) {
        if (pd.startSfb > bands.count) return kInvalid;
        // Startsfb may equal the band count, as the offsets hold one end edge more than there are
        // bands. Each pulse offset counts from the previous pulse, hence the bound check on every
        // step.
        int k = off[pd.startSfb];
        for (int i = 0; i < pd.count; ++i) {
            k += pd.offset[i];
            if (k > 1023) return kInvalid;
            // The pulse increases the magnitude: -3 with amplitude 2 becomes -5. A zero counts as
            // negative and becomes -2.
            q[k] += q[k] > 0 ? pd.amp[i] : -pd.amp[i];
        }
    }
    // Running out of data inside a channel is an error here, not a request for more as in
    // AacParseElement.
    if (r.Overrun()) return kInvalid;
    pos = r;
    return kOk;
}

}  // namespace aac
