// Writes the seed corpus of the H.26L fuzz target from the tests' frame writer.
#include "H26lTestSupport.h"

#include <cstdio>
#include <string>

using namespace h26lt;
using h26lw::BitWriter;

namespace {

// Collects one seed file: the settings byte, then a four-byte prefix and payload per frame, in the
// order the fuzz target reads them. The target decodes at most 16 frames per input, so records
// beyond that go unused.
struct Stream {
    std::vector<uint8_t> bytes;
    explicit Stream(uint8_t settings) { bytes.push_back(settings); }
    void add(int type, int b, const std::vector<uint8_t>& f)
    {
        bytes.push_back(uint8_t(type));
        bytes.push_back(uint8_t(b));
        // Low byte, then high byte: 300 bytes give 0x2C, 0x01. The length has 16 bits, so a frame
        // must stay below 65536 bytes or the records after it are misread.
        bytes.push_back(uint8_t(f.size()));
        bytes.push_back(uint8_t(f.size() >> 8));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
};

std::vector<uint8_t> fr(const std::vector<uint8_t>& pic, uint32_t flags, int8_t qp = 16)
{
    h26lw::Header h;
    h.flags = flags;
    h.init_qp = qp;
    return h26lw::frame(h, pic);
}

// The path is relative and fopen creates no directories, so run this where corpus/decode already
// exists.
void save(const std::string& name, const Stream& s)
{
    FILE* f = std::fopen(("corpus/decode/" + name).c_str(), "wb");
    std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
    std::fclose(f);
}

}  // namespace

int main()
{
    const int mbs48 = 3 * 2;  // 48x32
    for (uint32_t flags : {0u, 0x02u, 0x03u}) {
        Stream s(0x51);  // 48x32, references 5
        s.add(0, 0, fr(textured_picture(mbs48, 1), flags));
        s.add(1, 2, fr(uniform_mv_picture(mbs48, 13, -7), flags));
        s.add(2, 2, fr(skipped_picture(mbs48), flags));
        BitWriter b;  // B: one 16x16 bi-predicted macroblock, then direct ones
        b.ue(0), b.ue(3), b.se(5), b.se(-3), b.se(2), b.se(9), b.ue(0);
        // A run of 5 covers the rest of the 6 macroblocks.
        b.ue(uint32_t(mbs48 - 1));
        s.add(2, 2, fr(b.bytes(), flags));
        s.add(1, 0, fr(textured_picture(mbs48, 2, true), flags));
        save("ipbbp_flags" + std::to_string(flags), s);
    }
    {
        Stream s(0x50);  // 16x16
        s.add(0, 0, fr(textured_picture(1, 3), 0x02));
        BitWriter w;
        w.ue(0), w.ue(3);
        for (int k : {1, 2, 3, 4}) w.ue(uint32_t(k));
        w.ue(7), w.ue(30);
        for (int i = 0; i < 8; ++i) w.se(i * 3 - 7), w.se(5 - i * 2);
        // 47 is 15 + 32: all four luma quarters plus chroma DC and AC. The scans below must supply
        // every part: 12 for three inter quarters of four blocks, 8 for the intra one in two
        // passes, 2 for chroma DC and 8 for chroma AC.
        w.ue(uint32_t(h26lw::cbp_index(47, false)));
        w.se(1);
        for (int i = 0; i < 12; ++i) h26lw::scan(w, 'A', {{3, 0}, {-1, 2}});
        for (int i = 0; i < 8; ++i) h26lw::scan(w, 'B', {{2, 0}, {-1, 1}});  // intra block: double scan
        for (int p = 0; p < 2; ++p) h26lw::scan(w, 'C', {{2, 1}});
        for (int p = 0; p < 8; ++p) h26lw::scan(w, 'A', {{1, 1}});
        s.add(1, 0, fr(w.bytes(), 0x02));
        s.add(1, 0, fr(skipped_picture(1), 0x02));
        save("p_partitions", s);
    }
    {
        Stream s(0x52);  // 64x64 field-coded
        const int f = 4 * 2;  // 64x32 per field
        // Each field is a picture of its own with 8 macroblocks, so frame() gets two pictures
        // under flag 0x20; fr() takes only one.
        s.add(0, 0, h26lw::frame({0, 0x20, 16}, textured_picture(f, 4), textured_picture(f, 5, true)));
        s.add(1, 0, h26lw::frame({0, 0x20, 16}, uniform_mv_picture(f, 4, 6), skipped_picture(f)));
        s.add(2, 1, h26lw::frame({0, 0x20, 16}, skipped_picture(f), skipped_picture(f)));
        s.add(1, 0, h26lw::frame({0, 0x20, 16}, skipped_picture(f), skipped_picture(f)));
        save("fields", s);
    }
    {
        Stream s(0x54);  // 16x16 8x8 mode, constrained intra
        BitWriter w;
        w.ue(0), w.ue(4), w.ue(17);
        // 15 sets the luma bits alone, so 4 x 4 x 2 = 32 luma scans follow and no chroma.
        w.ue(uint32_t(h26lw::cbp_index(15, true)));
        w.se(0);
        for (int k = 0; k < 4; ++k)
            for (int g = 0; g < 4; ++g)
                for (int pass = 0; pass < 2; ++pass) h26lw::scan(w, 'B', {{2, 0}, {-1, 3}});
        s.add(0, 0, fr(w.bytes(), 0x08, 10));
        s.add(1, 0, fr(skipped_picture(1), 0x08, 10));
        save("mode8x8", s);
    }
    {
        Stream s(0x5b);  // 40x24 (coded 48x32), syntax option, constrained intra
        // 40x24 rounds up to 3 x 2 macroblocks, the same 6 as 48x32.
        s.add(0, 0, fr(textured_picture(mbs48, 6), 0));
        s.add(1, 1, fr(textured_picture(mbs48, 7, true), 0));
        BitWriter b;  // skipped B macroblocks read a coded block pattern here
        b.ue(uint32_t(mbs48));
        for (int i = 0; i < mbs48; ++i) b.ue(0);
        s.add(2, 1, fr(b.bytes(), 0));
        save("syntax_option", s);
    }
    return 0;
}
