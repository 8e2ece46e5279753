// The three components, their factories and interfaces, the library initialiser and the
// small classes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "FmTestSupport.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "component/StreamToStream.h"
#include "component/TypeNames.h"
#include "engine/FMFile.h"
#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"
#include "framesift/FrameSiftComponent.h"
#include "framewrap/FrameWrapComponent.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace ComponentTest_cpp {
using namespace Tarvo::FrameMorph;
using Tarvo::Component::Detail::CComponentHelper;
using Tarvo::Vuzaz::getLastError;
namespace {

// Drives the conversion components through the factory lookup a client would use, checking both
// what they refuse and what they produce. This function finds the factory registered under an
// interface's iid and make builds an object from it, so a test has to initialise the library
// before using either, and it gives objects back with CComponentHelper::release. The conversion
// tests share one generated recording and are skipped when ffmpeg cannot make it; finished files
// are decoded with ffmpeg as proof. The last tests use CFMFile alone, comparing file contents
// across write buffer sizes.
template <class I>
typename I::IFactory* factoryOf() {
    Tarvo::Component::IClient* client = nullptr;
    // The cast yields null both when no factory was found and when it belongs to another
    // interface, so callers need a single null test.
    return dynamic_cast<typename I::IFactory*>(CComponentHelper::getComponentFactory(
        I::iid(), Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
}

// Returns null when the factory is not registered. Otherwise the caller owns a reference and must
// release it, also before reusing the same variable for another object.
template <class I>
I* make(const char* from, const char* to) {
    auto* f = factoryOf<I>();
    if (!f) return nullptr;
    return static_cast<I*>(CComponentHelper::makeComponentObject(f->create(from, to)));
}

// Builds the recording on the first successful call and returns a copy of the cached bytes
// afterwards. An empty result means that ffmpeg could not supply the pictures; callers skip on it,
// and a later call tries again.
std::vector<uint8_t> recording() {
    static std::vector<uint8_t> bytes;
    if (!bytes.empty()) return bytes;
    if (!fmtest::makeInput("fm_in.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 "
                                         "-g 25 -pix_fmt yuv420p -f h264"))
        return bytes;
    fmtest::KlavRecipe r;
    r.video = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
    bytes = fmtest::makeKlav(r);
    return bytes;
}

}  // namespace

TEST(Components, FactoriesAndInterfaces) {
    initFrameMorphComponentLibrary();
    auto* first = factoryOf<IFileToFile>();
    initFrameMorphComponentLibrary();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(factoryOf<IFileToFile>(), first) << "a second initialisation registers nothing new";
    EXPECT_NE(factoryOf<IStreamToFile>(), nullptr);
    EXPECT_NE(factoryOf<IStreamToStream>(), nullptr);
    EXPECT_STREQ(GetFrameMorphComponentLibraryVersion(), "1.3.31.38871");

    IFileToFile* f = make<IFileToFile>("UNKNOWN ", "MP4");
    ASSERT_NE(f, nullptr);
    // Clears the code first, so that the value read below can only come from the refused call.
    Tarvo::Vuzaz::setLastError(0);
    EXPECT_FALSE(f->rev_func1());
    EXPECT_EQ(getLastError(), 0x10030010);
    EXPECT_FALSE(f->startTransform(FrameMorphNotice())) << "before open";
    EXPECT_FALSE(f->close()) << "without a handle";
    EXPECT_TRUE(f->setParam("convertmode", 1)) << "before open: accepted, reaches no converter";
    EXPECT_FALSE(f->setParam("other", 1));
    // Starts at -1 so that the 0 expected below proves the call wrote to it.
    int64_t v = -1;
    EXPECT_TRUE(f->getParam("never stored", v));
    EXPECT_EQ(v, 0);
    // Starts at 7 for the same purpose: without a conversion the call succeeds and reports 0.
    unsigned percent = 7;
    EXPECT_TRUE(f->getProcess(percent));
    EXPECT_EQ(percent, 0u);
    CComponentHelper::release(f);

    IStreamToStream* s = make<IStreamToStream>("kav", "kav");
    ASSERT_NE(s, nullptr);
    Tarvo::Vuzaz::setLastError(0);
    EXPECT_FALSE(s->rev_func22());
    EXPECT_EQ(getLastError(), 0x10030010);
    CComponentHelper::release(s);

    CFrameMorphDataImpl empty;
    EXPECT_EQ(empty.getBuffer(), nullptr);
    EXPECT_EQ(empty.getLen(), 0u);
}

TEST(Components, TypeNames) {
    struct Case {
        const char* name;
        // Expected results of the three lookups. An unknown name gives -1 as a file or stream
        // output but 0 as a source.
        int file, stream, source;
    };
    // Matching depends on case: "MP4" is file type 3 while "Mp4" is unknown. The same name can
    // also differ by role: "kav" is 11 as a file, 12 as a stream and 8 as a source.
    const Case cases[] = {
        {"MP4", 3, -1, 0},      {"Mp4", -1, -1, 0},  {"mp4noseek", 10, -1, 0}, {"mov64", 19, -1, 0},
        {"MOV", 17, -1, 0},     {"GDPS", -1, 4, 0},   {"Gdps", -1, -1, 0},      {"ts_new", -1, 15, 0},
        {"ts", 0, 0, 12},       {"kav", 11, 12, 8},   {"KAV", 11, 12, 8},       {"rtp", -1, 2, 20},
        {"UNKNOWN ", -1, -1, 0}, {"RAW264", -1, -1, 22}, {"dongyang", -1, -1, 153}, {"klps", 21, 22, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileOutputTypeOfName(c.name), c.file);
        EXPECT_EQ(StreamOutputTypeOfName(c.name), c.stream);
        EXPECT_EQ(SourceTypeOfName(c.name), c.source);
    }
}

TEST(Components, FileToFileRefusals) {
    initFrameMorphComponentLibrary();
    auto bytes = recording();
    if (bytes.empty()) GTEST_SKIP() << "no ffmpeg";
    fmtest::writeFile("fm_comp.kav", bytes);
    // Removes what an earlier run may have left, or the check that no file was created would mean
    // nothing.
    std::remove("fm_comp_unknown.out");
    // The mixed-case name is no known type; open must refuse it before it creates the destination.
    IFileToFile* f = make<IFileToFile>("UNKNOWN ", "Mp4");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->open("fm_comp.kav", "fm_comp_unknown.out"));
    EXPECT_EQ(getLastError(), FM_ERR_UNSUPPORTED);
    EXPECT_FALSE(fmtest::exists("fm_comp_unknown.out"));
    // The cast makes the null a path, which selects the overload that takes a destination file.
    EXPECT_FALSE(f->open("fm_comp.kav", static_cast<const char*>(nullptr)));
    EXPECT_FALSE(f->open("fm_no_such.kav", "fm_comp_unknown.out"));
    EXPECT_FALSE(f->setExtInfo("encryptkey_other", "k", 1));
    EXPECT_FALSE(f->setExtInfo("encryptkey_aes", "k", 0));
    CComponentHelper::release(f);

    // A source converted into a functor comes back as positioned writes.
    f = make<IFileToFile>("kav", "mp4");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> assembled;
    // Rebuilds the file in memory from the positioned writes.
    struct Sink {
        std::vector<uint8_t>* out;
        size_t position = 0;
        bool put(FrameMorphInfoMap& info, const FrameMorphDataPtr& data) {
            const int64_t offset = info[Tarvo::Vuzaz::flex_string("fileoffset")];
            const int64_t origin = info[Tarvo::Vuzaz::flex_string("offsettype")];
            // Origin 0 makes the offset absolute; with another origin the bytes go where the last
            // write ended. A 4-byte write at absolute offset 4 replaces bytes 4 to 7 and leaves
            // the position at 8.
            size_t at = origin == 0 ? static_cast<size_t>(offset) : position;
            // Only ever grows the vector, so a write that goes back to patch a header keeps
            // everything behind it.
            if (out->size() < at + data->getLen()) out->resize(at + data->getLen());
            std::memcpy(out->data() + at, data->getBuffer(), data->getLen());
            position = at + data->getLen();
            return true;
        }
    } sink{&assembled};
    // The functor refers to sink, and sink to assembled, so both must outlive the conversion; the
    // object is released before either goes out of scope.
    ASSERT_TRUE(f->open("fm_comp.kav", FrameMorphOutput(&sink, &Sink::put)));
    ASSERT_TRUE(f->startTransform(FrameMorphNotice()));
    unsigned percent = 0;
    while (f->getProcess(percent) && percent < 100) std::this_thread::yield();
    // The loop also ends when getProcess returns false, so this tells a finished conversion from a
    // failed one.
    EXPECT_EQ(percent, 100u);
    EXPECT_TRUE(f->close());
    CComponentHelper::release(f);
    fmtest::writeFile("fm_comp_functor.mp4", assembled);
    int st = 0;
    // With -xerror ffmpeg exits with a failure on an error, so a status of 0 means that the whole
    // file decoded.
    fmtest::run("ffmpeg -nostdin -v error -xerror -i fm_comp_functor.mp4 -f null -", &st);
    EXPECT_EQ(st, 0);
}

TEST(Components, StreamToFile) {
    initFrameMorphComponentLibrary();
    auto bytes = recording();
    if (bytes.empty()) GTEST_SKIP() << "no ffmpeg";
    IStreamToFile* s = make<IStreamToFile>("kav", "MP4");
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->setParam("convertmode", 2));
    EXPECT_TRUE(s->close()) << "nothing open";
    EXPECT_FALSE(s->put(bytes.data(), 10)) << "not open";
    ASSERT_TRUE(s->open("fm_s2f.mp4"));
    EXPECT_TRUE(s->setParam("convertmode", 0));
    // Pieces of 5000 bytes cut frames at arbitrary places, so the component has to join them; the
    // last piece is whatever remains.
    for (size_t i = 0; i < bytes.size(); i += 5000)
        ASSERT_TRUE(s->put(bytes.data() + i, static_cast<unsigned>(std::min<size_t>(5000, bytes.size() - i))));
    EXPECT_TRUE(s->close());
    int64_t files = 0;
    // The count is still readable after close, and one open has produced one file.
    EXPECT_TRUE(s->getParam("filecount", files));
    EXPECT_EQ(files, 1);
    CComponentHelper::release(s);
    int st = 0;
    fmtest::run("ffmpeg -nostdin -v error -xerror -i fm_s2f.mp4 -f null -", &st);
    EXPECT_EQ(st, 0);

    // A video codec MP4 cannot carry: the notice arrives at the end of that same put.
    s = make<IStreamToFile>("kav", "mp4");
    ASSERT_NE(s, nullptr);
    struct Notices {
        std::vector<int> codes;
        bool on(int code) {
            codes.push_back(code);
            return true;
        }
    } notices;
    // Installed before open, so it is in place when the first put meets the codec.
    ASSERT_TRUE(s->setExceptionProc(FrameMorphNotice(&notices, &Notices::on)));
    ASSERT_TRUE(s->open("fm_s2f_mpeg2.mp4"));
    fmtest::KlavRecipe r;
    fmtest::HandFrame f;
    f.key = true;
    f.seq = 1;
    f.payload = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13};
    r.encodeType = 9;
    auto frame = fmtest::klavFrameByHand(f, r, nullptr);
    frame[24 + 6] = 9;  // codec byte of item 0x81: MPEG-2 video
    EXPECT_FALSE(s->put(frame.data(), static_cast<unsigned>(frame.size())));
    EXPECT_EQ(getLastError(), FM_ERR_UNSUPPORTED);
    ASSERT_EQ(notices.codes.size(), 1u);
    EXPECT_EQ(notices.codes[0], 2);
    EXPECT_FALSE(s->close()) << "the output is incomplete";
    CComponentHelper::release(s);
}

TEST(Components, StreamToStream) {
    initFrameMorphComponentLibrary();
    auto bytes = recording();
    if (bytes.empty()) GTEST_SKIP() << "no ffmpeg";
    IStreamToStream* s = make<IStreamToStream>("kav", "kav");
    ASSERT_NE(s, nullptr);
    FrameMorphDataPtr out;
    EXPECT_FALSE(s->get(out)) << "nothing produced yet";
    // Output of this type is the input's frames themselves.
    std::vector<uint8_t> back;
    size_t capacityAt300k = 0;
    // BufferCapacity belongs to the implementation and not to the interface, hence the cast.
    auto* impl = dynamic_cast<CStreamToStream*>(s);
    ASSERT_NE(impl, nullptr);
    // The recording twice over, or more, so that the output passes 300,000 bytes.
    std::vector<uint8_t> input;
    while (input.size() <= 300000) input.insert(input.end(), bytes.begin(), bytes.end());
    // No get is called in this loop, so the output piles up and forces the buffer to grow.
    for (size_t i = 0; i < input.size(); i += 4096) {
        ASSERT_TRUE(s->put(input.data() + i, static_cast<unsigned>(std::min<size_t>(4096, input.size() - i))));
        // Keeps the first capacity seen above 262,144 and ignores later growth. That is the first
        // step by a fixed amount: 262,144 + 65,536 = 327,680.
        if (!capacityAt300k && impl->BufferCapacity() > 262144) capacityAt300k = impl->BufferCapacity();
    }
    ASSERT_TRUE(s->get(out));
    // Copies the bytes before the next get, because the view does not own them.
    back.assign(out->getBuffer(), out->getBuffer() + out->getLen());
    EXPECT_FALSE(s->get(out)) << "a second get right after";
    EXPECT_TRUE(back == input);
    EXPECT_EQ(capacityAt300k, 327680u) << "16,384 doubling to 262,144, then +65,536";
    CComponentHelper::release(s);

    // RTP: one packet per get, in the order made; program stream: all bytes at once.
    for (const char* to : {"rtp", "ps"}) {
        SCOPED_TRACE(to);
        s = make<IStreamToStream>("kav", to);
        ASSERT_NE(s, nullptr);
        for (size_t i = 0; i < bytes.size(); i += 4096)
            ASSERT_TRUE(s->put(bytes.data() + i, static_cast<unsigned>(std::min<size_t>(4096, bytes.size() - i))));
        size_t gets = 0, total = 0;
        // Each turn takes one piece until nothing is left: at least one per picture for "rtp",
        // exactly one for "ps".
        while (s->get(out)) {
            ASSERT_GT(out->getLen(), 0u);
            if (!std::strcmp(to, "ps")) {
                // Where char is signed, 0xBA would read as -70 and never match, hence the cast.
                EXPECT_EQ(static_cast<uint8_t>(out->getBuffer()[3]), 0xBA) << "a pack header first";
            }
            ++gets;
            total += out->getLen();
        }
        EXPECT_FALSE(s->get(out));
        if (!std::strcmp(to, "rtp")) {
            EXPECT_GE(gets, 50u) << "one packet or more per picture";
        } else {
            EXPECT_EQ(gets, 1u);
            EXPECT_GT(total, bytes.size() / 2);
        }
        CComponentHelper::release(s);
    }

    // Frame by frame into a transport stream: each frame comes back with its description.
    s = make<IStreamToStream>("kav", "ts");
    ASSERT_NE(s, nullptr);
    struct Seen {
        int calls = 0;
        bool on(FrameMorphInfoMap& info, const void*, unsigned length, void*) {
            // Counts only calls that bring bytes.
            if (length) ++calls;
            (void)info;
            return true;
        }
    } seen;
    // Has to be set before putOneFrame, since the count is examined right after that call.
    ASSERT_TRUE(s->SetDataCallBack(FrameMorphFrameOutput(&seen, &Seen::on)));
    // The first video frame of the recording, as one KLAV frame.
    fmtest::KlavRecipe r;
    fmtest::HandFrame f;
    f.key = true;
    f.seq = 1;
    // Relies on the file recording() has written; the skip at the top of the test covers the case
    // where it could not.
    f.payload = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false)[0].bytes;
    auto one = fmtest::klavFrameByHand(f, r, nullptr);
    f.seq = 2;
    auto two = fmtest::klavFrameByHand(f, r, nullptr);
    // Both frames carry the same picture under consecutive sequence numbers and go in as one
    // block.
    one.insert(one.end(), two.begin(), two.end());
    if (s->putOneFrame(one.data(), static_cast<unsigned>(one.size())) && seen.calls > 0) {
        FrameMorphInfoMap info;
        ASSERT_TRUE(s->getOneFrame(out, info));
        EXPECT_GT(out->getLen(), 0u);
        EXPECT_EQ(info[Tarvo::Vuzaz::flex_string("FrameType")], 1);
        EXPECT_EQ(info[Tarvo::Vuzaz::flex_string("VideoWidth")], 320);
        // Uses count because the index operator would insert the missing key and return 0, hiding
        // its absence.
        EXPECT_EQ(info.count(Tarvo::Vuzaz::flex_string("AudioEncodeType")), 0u);
    } else {
        ADD_FAILURE() << "no transport-stream packet came back";
    }
    CComponentHelper::release(s);

    // The component pair of "ts_new" needs the parser's and the packager's factories.
    initFrameSiftComponentLibrary();
    initFrameWrapComponentLibrary();
    s = make<IStreamToStream>("UNKNOWN", "ts_new");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(dynamic_cast<CStreamToStream*>(s)->IsOpen());
    EXPECT_FALSE(s->put(bytes.data(), 100));
    EXPECT_FALSE(s->get(out));
    CComponentHelper::release(s);
}

TEST(SmallClasses, FileWrapper) {
    CFMFile f;
    // A refused mode leaves the object closed, and the calls below must then fail by their return
    // values: 0 bytes written, no seek, length 0.
    EXPECT_FALSE(f.open("fm_file_mode5.bin", 5));
    EXPECT_FALSE(f.isOpen());
    uint8_t b = 1;
    EXPECT_EQ(f.write(&b, 1), 0);
    EXPECT_FALSE(f.seek(0, 0));
    EXPECT_EQ(f.getLength(), 0u);
    ASSERT_TRUE(f.open("fm_file.bin", 3));
    EXPECT_EQ(f.write("abcdef", 6), 6);
    // An origin of 0 counts from the start, so "XY" replaces "cd" and the length stays at 6.
    EXPECT_TRUE(f.seek(2, 0));
    EXPECT_EQ(f.write("XY", 2), 2);
    EXPECT_EQ(f.getLength(), 6u);
    EXPECT_TRUE(f.close());
    ASSERT_TRUE(f.open("fm_file.bin", 0));
    // The seventh byte stays zero and ends the string for the comparison.
    char text[7] = {};
    EXPECT_EQ(f.read(text, 6), 6);
    EXPECT_STREQ(text, "abXYef");
    EXPECT_LE(f.write("z", 1), 0) << "read-only";
}

// The same writes, seeks and reads give the same file with any write buffer: pieces that
// fit, pieces larger than the buffer, a patch behind the end, reading back while writing.
TEST(SmallClasses, FileWrapperBufferedWritesLandInPlace) {
    std::string expected;
    // The sizes cover no buffering, a buffer that holds the 3-byte piece but not the 19-byte one,
    // a larger one that is still too small for 19, and one that holds everything.
    for (uint32_t buffer : {0u, 4u, 16u, 1u << 20}) {
        SCOPED_TRACE(buffer);
        CFMFile f;
        f.setWriteBuffer(buffer);
        ASSERT_TRUE(f.open("fm_file_buffered.bin", 3));
        EXPECT_EQ(f.write("abc", 3), 3);
        EXPECT_EQ(f.getPosition(), 3u);
        EXPECT_TRUE(f.seek(3, 0)) << "where the last write ended";
        EXPECT_EQ(f.write("0123456789abcdefXYZ", 19), 19);
        EXPECT_EQ(f.write("de", 2), 2);
        // 3 + 19 + 2 bytes, counted whether or not they have left the buffer.
        EXPECT_EQ(f.getPosition(), 24u);
        EXPECT_EQ(f.getLength(), 24u);
        EXPECT_TRUE(f.seek(1, 0));
        // Overwrites "bc" near the start, so the length must stay at 24.
        EXPECT_EQ(f.write("BC", 2), 2);
        // An origin of 2 counts from the end, so the next byte lands at offset 24 and makes the
        // file 25 bytes long.
        EXPECT_TRUE(f.seek(0, 2));
        EXPECT_EQ(f.write("!", 1), 1);
        EXPECT_TRUE(f.seek(0, 0));
        char head[4] = {};
        // Must show the patch made above even if it was still buffered, so pending bytes have to
        // be written before reading.
        EXPECT_EQ(f.read(head, 3), 3);
        EXPECT_STREQ(head, "aBC");
        EXPECT_TRUE(f.close());
        const auto bytes = fmtest::readFile("fm_file_buffered.bin");
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text, "aBC0123456789abcdefXYZde!");
        // The unbuffered pass comes first and supplies the text the buffered passes must match.
        if (buffer == 0) expected = text;
        EXPECT_EQ(text, expected);
    }
}

// A full disk met by a buffered write still fails: at the flush that meets it, and at close.
TEST(SmallClasses, FileWrapperBufferedWriteFailureShows) {
    if (!fmtest::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CFMFile f;
    f.setWriteBuffer(8);
    ASSERT_TRUE(f.open("/dev/full", 3));
    EXPECT_EQ(f.write("abcd", 4), 4) << "held in the buffer";
    // 4 held bytes and 8 more exceed the buffer of 8, which forces the write that fails.
    EXPECT_EQ(f.write("efghijkl", 8), 0) << "the buffer's flush meets the full disk";
    // Accepted because 2 bytes fit in the buffer again; only close can report that they never
    // reached the disk.
    EXPECT_EQ(f.write("mn", 2), 2);
    EXPECT_FALSE(f.close()) << "the rest could not be written";
}
}  // namespace ComponentTest_cpp
