/*
 * Walks the two Vorbis headers field by field and answers yes or no. VorbisParseIdent fills a
 * VorbisIdent from fixed byte offsets; VorbisSetupCheck then reads the setup packet through one
 * BitReader shared by the Read functions, so each must consume exactly its own fields for the next
 * to start at the right bit. Codebooks come first and are kept as Book records, because floors and
 * residues are checked against them; mappings need the floor and residue counts, and modes the
 * mapping count. Running out of bits sets a flag in the reader, which ends in a refusal.
 */
#include "VorbisSetupCheck.h"

#include <cstring>
#include <vector>

namespace {

// Least significant bit first, as Vorbis packs its headers; reading past the end sets a flag.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t bytes) : m_data(data), m_bits(uint64_t(bytes) * 8) {}

    // Bit i of the result is the i-th bit read: from a byte 0x0D, Read(3) gives 5 and the next
    // Read(3) gives 1. A read that crosses the end gives 0, not the bits it got, and the flag
    // stays set, so callers may test End once after several reads. count is at most 32; 0 gives 0
    // and takes nothing.
    uint32_t Read(int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_bits) {
                m_end = true;
                return 0;
            }
            v |= uint32_t((m_data[m_pos >> 3] >> (m_pos & 7)) & 1) << i;
            ++m_pos;
        }
        return v;
    }
    bool End() const { return m_end; }

private:
    const uint8_t* m_data;
    uint64_t m_bits;
    uint64_t m_pos = 0;
    bool m_end = false;
};

// The bit width of v: 0 for 0, 3 for 7, 4 for 8.
int ILog(uint32_t v)
{
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The greatest r with r^dims <= entries.
uint32_t Lookup1Values(uint32_t entries, uint32_t dims)
{
    uint32_t r = 0;
    for (;;) {
        uint64_t p = 1;
        // The product stops growing once it passes entries, so it stays within 64 bits. For 27
        // entries and 3 dims, 3^3 = 27 fits and 4^3 = 64 does not, so r is 3. dims must be above
        // 0, or p stays 1 and the search never ends; ReadBook refuses 0 beforehand.
        for (uint32_t d = 0; d < dims && p <= entries; ++d) p *= r + 1;
        if (p > entries) return r;
        ++r;
    }
}

struct Book {
    uint32_t dims = 0;
    uint32_t entries = 0;
    // Set when the book carries a vector lookup; floor 0 and the residue stages refuse books
    // without one.
    bool values = false;
};

// Above this many vector values a book is not a real stream's (the decoder would unpack it whole).
constexpr uint64_t kMaxBookValues = uint64_t(1) << 22;
// A floor 1 curve has at most 65 points, the two ends included.
constexpr int kMaxFloor1Points = 65;

bool ReadBook(BitReader& br, Book* book)
{
    if (br.Read(24) != 0x564342) return false;
    book->dims = br.Read(16);
    book->entries = br.Read(24);
    if (br.End() || book->dims == 0 || book->entries == 0) return false;
    // Tested before the allocation below; as dims is at least 1, it also limits entries, and with
    // them the lengths and the value loop.
    if (uint64_t(book->dims) * book->entries > kMaxBookValues) return false;
    std::vector<uint8_t> lengths(book->entries, 0);
    if (br.Read(1) == 0) {
        const bool sparse = br.Read(1) != 0;
        for (uint32_t i = 0; i < book->entries && !br.End(); ++i) {
            // Lengths run from 1 to 32; 0 stays for an entry a sparse book leaves out.
            if (!sparse || br.Read(1) != 0) lengths[i] = uint8_t(br.Read(5) + 1);
        }
    } else {
        uint32_t entry = 0;
        uint32_t length = br.Read(5) + 1;
        while (entry < book->entries) {
            // Ordered books store how many entries share each length, the length rising by one per
            // run. The field is as wide as the remaining count needs, so it can hold too much: 5
            // remaining take 3 bits, which can say 7. Hence the test before the memset.
            const uint32_t number = br.Read(ILog(book->entries - entry));
            if (br.End() || length > 32 || number > book->entries - entry) return false;
            std::memset(lengths.data() + entry, int(length), number);
            entry += number;
            ++length;
        }
    }
    if (br.End()) return false;
    // Huffman lengths must fill the code space exactly, unless one entry is used.
    uint64_t space = 0;
    uint32_t used = 0;
    for (uint8_t l : lengths) {
        if (l == 0) continue;
        ++used;
        // A code of length l takes 2^(32 - l) of 2^32 units. Lengths 1, 2, 2 take 2^31 + 2^30 +
        // 2^30 and fill the space exactly; 1, 2 alone leave a gap and are refused below.
        space += uint64_t(1) << (32 - l);
        if (space > (uint64_t(1) << 32)) return false;
    }
    if (used == 0 || (used > 1 && space != (uint64_t(1) << 32))) return false;
    const uint32_t lookup = br.Read(4);
    if (lookup > 2) return false;
    if (lookup != 0) {
        // The minimum, the delta and the later sequence flag are read only to keep the position;
        // their values are not judged.
        br.Read(32);
        br.Read(32);
        const int valueBits = int(br.Read(4)) + 1;
        br.Read(1);
        const uint64_t count = lookup == 1 ? Lookup1Values(book->entries, book->dims)
                                           : uint64_t(book->entries) * book->dims;
        if (lookup == 1 && count == 0) return false;
        for (uint64_t i = 0; i < count && !br.End(); ++i) br.Read(valueBits);
        book->values = true;
    }
    return !br.End();
}

bool ReadFloor(BitReader& br, const std::vector<Book>& books)
{
    const uint32_t type = br.Read(16);
    if (type == 0) {
        const uint32_t order = br.Read(8);
        const uint32_t rate = br.Read(16);
        const uint32_t barkMap = br.Read(16);
        const uint32_t ampBits = br.Read(6);
        br.Read(8);
        const uint32_t nbooks = br.Read(4) + 1;
        if (order < 1 || rate < 1 || barkMap < 1 || ampBits < 1) return false;
        for (uint32_t i = 0; i < nbooks; ++i) {
            const uint32_t b = br.Read(8);
            if (b >= books.size() || !books[b].values) return false;
        }
        return !br.End();
    }
    if (type != 1) return false;
    const uint32_t partitions = br.Read(5);
    std::vector<uint32_t> partClass(partitions);
    uint32_t maxClass = 0;
    bool any = false;
    for (uint32_t& c : partClass) {
        c = br.Read(4);
        if (!any || c > maxClass) maxClass = c;
        any = true;
    }
    // Class descriptions are stored for every number up to the highest one used, including those
    // no partition names. Without partitions there are none.
    std::vector<uint32_t> classDims(any ? maxClass + 1 : 0);
    for (uint32_t c = 0; c < classDims.size(); ++c) {
        classDims[c] = br.Read(3) + 1;
        const uint32_t subclasses = br.Read(2);
        if (subclasses != 0 && br.Read(8) >= books.size()) return false;
        for (uint32_t j = 0; j < (1u << subclasses); ++j) {
            // Stored plus one: 0 becomes -1, meaning no book, and passes the signed comparison.
            const int b = int(br.Read(8)) - 1;
            if (b >= int(books.size())) return false;
        }
    }
    br.Read(2);
    const int rangeBits = int(br.Read(4));
    // Both ends of the curve are implied. Each coded point has rangeBits bits and so lies below
    // the right end; it can only collide with 0 or another coded point.
    std::vector<uint32_t> xs{0, 1u << rangeBits};
    for (uint32_t c : partClass) {
        for (uint32_t k = 0; k < classDims[c]; ++k) {
            xs.push_back(br.Read(rangeBits));
            if (int(xs.size()) > kMaxFloor1Points) return false;
        }
    }
    // The points sort into the curve: two at one place break it.
    for (size_t i = 0; i < xs.size(); ++i) {
        for (size_t j = i + 1; j < xs.size(); ++j) {
            if (xs[i] == xs[j]) return false;
        }
    }
    return !br.End();
}

bool ReadResidue(BitReader& br, const std::vector<Book>& books, const VorbisIdent& ident)
{
    const uint32_t type = br.Read(16);
    if (type > 2) return false;
    const uint32_t begin = br.Read(24);
    const uint32_t end = br.Read(24);
    br.Read(24);
    const uint32_t classifications = br.Read(6) + 1;
    const uint32_t classbook = br.Read(8);
    if (br.End() || classbook >= books.size()) return false;
    // The range lies inside the vector the residue fills: half a long block, or for type 2
    // all channels interleaved.
    const uint64_t vector = uint64_t(ident.blocksize1 / 2) * (type == 2 ? uint32_t(ident.channels) : 1u);
    // With a long block of 2048 and two channels, end may reach 1024 for types 0 and 1, and 2048
    // for type 2.
    if (begin > end || end > vector) return false;
    // The classbook's entries spell exactly classifications^dims partition classes.
    const Book& cb = books[classbook];
    uint64_t partVals = 1;
    for (uint32_t d = 0; d < cb.dims; ++d) {
        // Three classifications and 2 dims need a book of 9 entries. Leaving as soon as the
        // product passes entries keeps it from overflowing.
        partVals *= classifications;
        if (partVals > cb.entries) return false;
    }
    if (partVals != cb.entries) return false;
    std::vector<uint32_t> cascade(classifications);
    for (uint32_t& c : cascade) {
        const uint32_t low = br.Read(3);
        const uint32_t high = br.Read(1) != 0 ? br.Read(5) : 0;
        // An 8-bit mask with one bit per pass: low 5 and high 1 give 13, so passes 0, 2 and 3 each
        // have a book. Those book numbers follow only after all the masks, hence the two loops.
        c = high << 3 | low;
    }
    for (uint32_t c : cascade) {
        for (int j = 0; j < 8; ++j) {
            if ((c >> j) & 1) {
                const uint32_t b = br.Read(8);
                if (b >= books.size() || !books[b].values) return false;
            }
        }
    }
    return !br.End();
}

bool ReadMapping(BitReader& br, size_t floors, size_t residues, int channels)
{
    if (br.Read(16) != 0) return false;
    const uint32_t submaps = br.Read(1) != 0 ? br.Read(4) + 1 : 1;
    if (br.Read(1) != 0) {
        const uint32_t steps = br.Read(8) + 1;
        // With one channel the width is 0, both numbers read as 0, and the equality test refuses
        // any coupling step.
        const int bits = ILog(uint32_t(channels - 1));
        for (uint32_t i = 0; i < steps; ++i) {
            const uint32_t magnitude = br.Read(bits);
            const uint32_t angle = br.Read(bits);
            if (magnitude == angle || magnitude >= uint32_t(channels) || angle >= uint32_t(channels)) return false;
        }
    }
    if (br.Read(2) != 0) return false;
    if (submaps > 1) {
        for (int c = 0; c < channels; ++c) {
            if (br.Read(4) >= submaps) return false;
        }
    }
    for (uint32_t i = 0; i < submaps; ++i) {
        br.Read(8);
        if (br.Read(8) >= floors || br.Read(8) >= residues) return false;
    }
    return !br.End();
}

} // namespace

bool VorbisParseIdent(const uint8_t* packet, size_t bytes, VorbisIdent* ident)
{
    if (packet == nullptr || bytes < 30 || packet[0] != 1 || std::memcmp(packet + 1, "vorbis", 6) != 0) return false;
    const uint32_t version = uint32_t(packet[7] | packet[8] << 8 | packet[9] << 16 | uint32_t(packet[10]) << 24);
    const uint32_t rate = uint32_t(packet[12] | packet[13] << 8 | packet[14] << 16 | uint32_t(packet[15]) << 24);
    // The block sizes are powers of two, exponents 6 to 13, the short one in the low four bits:
    // 0xB8 gives 256 and 2048.
    const int b0 = packet[28] & 15;
    const int b1 = packet[28] >> 4;
    if (version != 0 || packet[11] == 0 || rate == 0 || b0 < 6 || b1 > 13 || b0 > b1 || (packet[29] & 1) == 0) return false;
    // Written only after every test has passed, so a refused packet leaves ident as it was.
    ident->channels = packet[11];
    ident->blocksize0 = 1 << b0;
    ident->blocksize1 = 1 << b1;
    return true;
}

bool VorbisSetupCheck(const uint8_t* packet, size_t bytes, const VorbisIdent& ident)
{
    if (packet == nullptr || bytes < 7 || packet[0] != 5 || std::memcmp(packet + 1, "vorbis", 6) != 0) return false;
    // A default VorbisIdent fails here; ident has to come from a successful VorbisParseIdent.
    if (ident.channels < 1 || ident.blocksize1 < 64) return false;
    BitReader br(packet + 7, bytes - 7);
    std::vector<Book> books(br.Read(8) + 1);
    for (Book& b : books) {
        if (!ReadBook(br, &b)) return false;
    }
    const uint32_t times = br.Read(6) + 1;
    for (uint32_t i = 0; i < times; ++i) {
        // Time-domain placeholders, which the format requires to be 0.
        if (br.Read(16) != 0) return false;
    }
    const size_t floors = br.Read(6) + 1;
    for (size_t i = 0; i < floors; ++i) {
        if (!ReadFloor(br, books)) return false;
    }
    const size_t residues = br.Read(6) + 1;
    for (size_t i = 0; i < residues; ++i) {
        if (!ReadResidue(br, books, ident)) return false;
    }
    const size_t mappings = br.Read(6) + 1;
    for (size_t i = 0; i < mappings; ++i) {
        if (!ReadMapping(br, floors, residues, ident.channels)) return false;
    }
    const uint32_t modes = br.Read(6) + 1;
    for (uint32_t i = 0; i < modes; ++i) {
        br.Read(1);
        // Window type and transform type must both be 0, then comes the mapping number.
        if (br.Read(16) != 0 || br.Read(16) != 0 || br.Read(8) >= mappings) return false;
    }
    // A packet that ends early reads this framing bit as 0.
    return br.Read(1) == 1 && !br.End();
}
