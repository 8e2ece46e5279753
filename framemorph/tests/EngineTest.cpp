// The conversion engine through the flat API: arguments and handles, raw-frame output,
// KLAV pass-through, the key check, the end of input, settings routing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "FmTestSupport.h"
#include "engine/StreamConvManager.h"
#include "framemorph/FrameMorphAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace EngineTest_cpp {
using namespace Tarvo::FrameMorph;
namespace {

// Shared fixture: the H.264 clip is encoded and split once for the whole suite, and the tests take
// it from the static recipe. ready stays false when ffmpeg or the clip is missing, and then SetUp
// skips the test before its body runs.
class Engine : public ::testing::Test {
protected:
    // FM_Init comes before the early returns, so the library is initialised even when the clip
    // can't be made. The clip has 50 pictures at 25 per second, so 2 seconds, and -bf 0 leaves out
    // B-frames, so pictures are stored in the order they are shown.
    static void SetUpTestSuite() {
        FM_Init();
        if (!fmtest::hasTool("ffmpeg")) return;
        ready = fmtest::makeInput("fm_in.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 -g 25 "
                                                 "-pix_fmt yuv420p -f h264");
        if (!ready) return;
        recipe.video = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
        // The tests count on exactly 50 pictures and read recipe.video[0] without a check, so a
        // split that gives another number marks the whole suite as not ready.
        ready = recipe.video.size() == 50;
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "ffmpeg or its input is missing";
    }
    static bool ready;
    static fmtest::KlavRecipe recipe;
};
bool Engine::ready = false;
fmtest::KlavRecipe Engine::recipe;

// What onFrame collects: infos[i] and lengths[i] describe the same frame, because both vectors
// grow together in one call. The payload itself is not kept.
struct Frames {
    std::vector<FM_FRAME_INFO> infos;
    std::vector<uint32_t> lengths;
};

// The user pointer given at open must be a Frames that lives until the handle is closed. The
// description is copied, so the tests can read it after the callback has returned.
void onFrame(const FM_FRAME_INFO* info, const void*, uint32_t length, void* user) {
    auto* f = static_cast<Frames*>(user);
    f->infos.push_back(*info);
    f->lengths.push_back(length);
}

// Appends to the vector behind the user pointer, so the pieces join into one stream in the order
// of the calls, wherever the engine cuts them.
void onBytes(const void* data, uint32_t length, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
}

// Atomic members let the test read the code and the count without a lock, whichever thread
// delivers the notice.
struct Notice {
    std::atomic<int> code{0};
    std::atomic<int> count{0};
};
void onNotice(int32_t code, void* context) {
    auto* n = static_cast<Notice*>(context);
    n->code = code;
    ++n->count;
}

// Cuts the input into pieces without regard to frame borders: 10,000 bytes with a piece of 4000 go
// in as 4000, 4000 and 2000. Feeding goes on after an error, and the first non-zero code is
// returned, so a later 0 can't hide it. The piece must be above 0 or the loop never ends; empty
// input returns 0 without a call.
int feed(FM_HANDLE h, const std::vector<uint8_t>& bytes, size_t piece) {
    int first = 0;
    for (size_t i = 0; i < bytes.size(); i += piece) {
        int rc = FM_InputData(h, bytes.data() + i, static_cast<uint32_t>(std::min(piece, bytes.size() - i)));
        if (rc != 0 && first == 0) first = rc;
    }
    return first;
}

}  // namespace

TEST(EngineArguments, CodesOfTheFlatApi) {
    FM_Init();
    uint8_t byte = 0;
    FM_HANDLE h = 0;
    struct Case {
        const char* what;
        int got, want;
    };
    // The calls run in row order while the array is built, before the first comparison. This test
    // opens no handle, so 15 for null data on handle 1, against 1 for handle 4000, shows that
    // arguments are judged before the handle is looked up. The wrong path length is 4 for the five
    // characters of x.mp4; the ASF row passes the correct 12, so its 2 comes from the output type.
    const Case cases[] = {
        {"input on handle 0", FM_InputData(0, &byte, 1), 15},
        {"input of null data", FM_InputData(1, nullptr, 1), 15},
        {"input of 0 bytes", FM_InputData(1, &byte, 0), 15},
        {"input on a handle never opened", FM_InputData(4000, &byte, 1), 1},
        {"input on a handle beyond the table", FM_InputData(5000, &byte, 1), 1},
        {"close of handle 0", FM_Close(0), 15},
        {"close of a free handle", FM_Close(4001), 1},
        {"end of a free handle", FM_EndInput(4001), 1},
        {"MP4 as a stream", FM_Open(3, onBytes, nullptr, &h), 2},
        {"WAV as a stream", FM_Open(20, onBytes, nullptr, &h), 2},
        {"an output type above 26", FM_Open(27, onBytes, nullptr, &h), 15},
        {"a path length that differs", FM_OpenFile(3, "x.mp4", 4, &h), 15},
        {"a null path", FM_OpenFile(3, nullptr, 0, &h), 15},
        {"ASF in its stream form into a file", FM_OpenFile(8, "fm_never.asf", 12, &h), 2},
        {"raw frames without a frame callback", FM_OpenProc(0, 25, nullptr, nullptr, nullptr, &h), 2},
        {"MP4 through a callback without one", FM_OpenProc(0, 3, nullptr, onFrame, nullptr, &h), 2},
        {"ext info without data", FM_SetExtInfo(1, "Decryptkey_aes", nullptr, 16), 4},
        {"ext info of length 0", FM_SetExtInfo(1, "Decryptkey_aes", &byte, 0), 4},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_STREQ(FM_GetVersion(), "1.3.31.38871");
    EXPECT_EQ(FM_Cleanup(), 1);
}

TEST(EngineArguments, HandlesAreReusedLowestFirst) {
    // Needed again here, because the test above ends with FM_Cleanup and normally runs first in
    // the same process.
    FM_Init();
    Frames sink;
    FM_HANDLE a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(FM_OpenProc(0, 25, nullptr, onFrame, &sink, &a), 0);
    ASSERT_EQ(FM_OpenProc(0, 25, nullptr, onFrame, &sink, &b), 0);
    ASSERT_EQ(FM_OpenProc(0, 25, nullptr, onFrame, &sink, &c), 0);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Numbering starts at 1, which leaves 0 free to mean no handle; the calls on handle 0 above
    // return 15 for that reason.
    EXPECT_GE(a, 1u);
    // Closing the middle handle leaves a gap below c. The next open has to fill that gap, so d
    // gets the number b had instead of one above c.
    ASSERT_EQ(FM_Close(b), 0);
    ASSERT_EQ(FM_OpenProc(0, 25, nullptr, onFrame, &sink, &d), 0);
    EXPECT_EQ(d, b);
    EXPECT_EQ(FM_EndInput(a), 0) << "raw-frame output has nothing to finish";
    // b is left out because d now holds its number; closing both would close the same handle
    // twice.
    for (FM_HANDLE x : {a, c, d}) EXPECT_EQ(FM_Close(x), 0);
    EXPECT_EQ(FM_Close(a), 1);
}

// Uses the recording laid out by hand, so the expected values come from bytes that the packager
// had no part in. The 4000-byte pieces end in the middle of frames, so the parser has to join them
// again.
TEST_F(Engine, RawFramesCarryTheirDescription) {
    auto bytes = fmtest::makeKlavByHand(recipe);
    Frames frames;
    FM_HANDLE h = 0;
    ASSERT_EQ(FM_OpenProc(0, 25, nullptr, onFrame, &frames, &h), 0);
    EXPECT_EQ(feed(h, bytes, 4000), 0);
    EXPECT_EQ(FM_EndInput(h), 0);
    EXPECT_EQ(FM_Close(h), 0);
    int video = 0, audio = 0;
    for (size_t i = 0; i < frames.infos.size(); ++i) {
        const FM_FRAME_INFO& f = frames.infos[i];
        EXPECT_EQ(f.valid, 1u);
        // klavFrameByHand writes the same date, 15 March 2019, into every header, so year and
        // month can be compared with constants for both frame types.
        EXPECT_EQ(f.year, 2019u);
        EXPECT_EQ(f.month, 3u);
        if (f.frame_type == 1) {
            EXPECT_EQ(f.encode_type, 4u);
            // The hand-made frames carry size and rate in their extension only when they are key
            // frames, as 320 / 8 = 40 and 240 / 8 = 30. The pictures in between must report 320,
            // 240 and 25 as well, so the values have to be carried over from earlier data.
            EXPECT_EQ(f.format1, 320u);
            EXPECT_EQ(f.format2, 240u);
            EXPECT_EQ(f.format3, 25u);
            // The count of video frames so far is the index into the recipe, so this also checks
            // the order: a lost or swapped picture shifts the lengths that follow.
            EXPECT_EQ(frames.lengths[i], recipe.video[static_cast<size_t>(video)].bytes.size());
            ++video;
        } else if (f.frame_type == 2) {
            EXPECT_EQ(f.encode_type, 14u);
            EXPECT_EQ(f.format1, 1u);
            EXPECT_EQ(f.format2, 8000u);
            // One audio frame covers one picture: 8000 samples / 25 pictures = 320 samples, at one
            // byte each in A-law.
            EXPECT_EQ(frames.lengths[i], 320u);
            ++audio;
        }
    }
    EXPECT_EQ(video, 50);
    EXPECT_EQ(audio, 50);
}

// KLAV in and KLAV out must give the same bytes, so headers, sequence numbers and the packager's
// closing data all have to survive. The two halves use pieces of 3000 and 7777 bytes, so the input
// is cut at different places.
TEST_F(Engine, KlavFramesPassThroughUnchanged) {
    auto bytes = fmtest::makeKlav(recipe);
    ASSERT_FALSE(bytes.empty());
    // Into a file of the KLAV output, and into the data callback of the stream form.
    FM_HANDLE h = 0;
    const std::string path = "fm_pass.kav";
    ASSERT_EQ(FM_OpenFile(11, path.c_str(), static_cast<uint32_t>(path.size()), &h), 0);
    EXPECT_EQ(feed(h, bytes, 3000), 0);
    EXPECT_EQ(FM_EndInput(h), 0);
    EXPECT_EQ(FM_Close(h), 0);
    // Read after FM_Close, when the engine has finished with the file.
    EXPECT_TRUE(fmtest::readFile(path) == bytes);

    std::vector<uint8_t> streamed;
    ASSERT_EQ(FM_Open(12, onBytes, &streamed, &h), 0);
    EXPECT_EQ(feed(h, bytes, 7777), 0);
    EXPECT_EQ(FM_EndInput(h), 0);
    EXPECT_EQ(FM_Close(h), 0);
    EXPECT_TRUE(streamed == bytes);
}

// The frames carry a key check but their payload is not encrypted, so a wrong key can be noticed
// through the check alone. The two keys differ in their last character only.
TEST_F(Engine, KeyCheck) {
    const std::string key = "0123456789ABCDEF";
    const std::string other = "0123456789ABCDEX";
    auto bytes = fmtest::makeKlavByHand(recipe, &key);
    auto& engine = CStreamConvManager::instance();
    struct Case {
        const char* what;
        const std::string* key;
        int want;
        int notices;
    };
    // The three rows cover no key, the right key and a wrong one. A null key skips FM_SetExtInfo
    // altogether, and that must convert as well as the right key does.
    for (Case c : {Case{"no key given: nothing to compare", nullptr, 0, 0}, Case{"the right key", &key, 0, 0},
                   Case{"another key", &other, 14, 1}}) {
        SCOPED_TRACE(c.what);
        Frames frames;
        Notice notice;
        FM_HANDLE h = 0;
        ASSERT_EQ(FM_OpenProc(0, 25, nullptr, onFrame, &frames, &h), 0);
        // Raw-frame output has no converter; the check needs one: use MP4 through a callback.
        FM_Close(h);
        std::vector<uint8_t> sink;
        // The output is thrown away, since this test looks at return codes, notices and counters.
        // The lambda captures nothing, which is what lets it convert to a plain function pointer.
        ASSERT_EQ(engine.openProc(0, 3, [](const void*, uint32_t, int64_t, int64_t, void*) {}, nullptr, nullptr, &h, 0), 0);
        // Registered before the first byte goes in, so a notice raised by the very first frame is
        // not missed.
        ASSERT_EQ(engine.setNoticeCallback(onNotice, &notice, h), 0);
        if (c.key) {
            ASSERT_EQ(FM_SetExtInfo(h, "Decryptkey_aes", c.key->data(), 16), 0);
        }
        EXPECT_EQ(feed(h, bytes, 65536), c.want);
        // The count is reduced to 0 or 1, because feed goes on after the error and the number of
        // notices may depend on how many pieces the input makes.
        EXPECT_EQ(notice.count.load() > 0 ? 1 : 0, c.notices);
        if (c.notices) {
            EXPECT_EQ(notice.code.load(), 14);
        }
        if (c.want == 0) {
            // 50 pictures and 50 audio frames make 100, and they are all counted before any end of
            // input is signalled.
            EXPECT_EQ(engine.getFramesConverted(h), 100u);
        } else {
            // The error can still be asked for after feeding has stopped, not only taken from the
            // return value of FM_InputData.
            EXPECT_EQ(engine.getError(h), 14);
        }
        FM_Close(h);
    }
    // A frame whose key-check value is 0 is not checked, with any key.
    fmtest::HandFrame f;
    f.key = true;
    f.payload = recipe.video[0].bytes;
    f.seq = 1;
    auto plain = fmtest::klavFrameByHand(f, recipe, nullptr);
    f.seq = 2;
    auto next = fmtest::klavFrameByHand(f, recipe, nullptr);
    // Two frames with consecutive numbers go in as one piece. The wrong key is set on purpose:
    // with nothing to compare, it must not stop the conversion.
    plain.insert(plain.end(), next.begin(), next.end());
    FM_HANDLE h = 0;
    ASSERT_EQ(engine.openProc(0, 3, [](const void*, uint32_t, int64_t, int64_t, void*) {}, nullptr, nullptr, &h, 0), 0);
    ASSERT_EQ(FM_SetExtInfo(h, "Decrypt", other.data(), 16), 0) << "a leading part of the key name selects AES-128";
    EXPECT_EQ(feed(h, plain, plain.size()), 0);
    EXPECT_EQ(FM_EndInput(h), 0);
    EXPECT_GE(engine.getFramesConverted(h), 1u);
    FM_Close(h);
}

TEST_F(Engine, EncryptedRecordingOfThePackagerConverts) {
    // The packager encrypts with the key and stamps each frame with the key check; the
    // engine hands the key to the parser and checks every frame with it.
    const char key[] = "K3y-0f-sixteen!!";
    std::vector<uint8_t> bytes;
    FW_CREATE_PARAM p{};
    p.size = sizeof p;
    p.user = &bytes;
    p.data_callback = fmtest::collect;
    FW_HANDLE w = FW_CreateHandle(3, &p);
    ASSERT_NE(w, nullptr);
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    FW_CreateHeader(w, &header);
    // Set after the header and before the first frame, so that all 50 pictures are packed with the
    // key. The length 16 leaves out the terminator of the key string.
    ASSERT_EQ(FW_SetEncryptType(w, 0, key, 16), 0);
    for (size_t i = 0; i < recipe.video.size(); ++i) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_pointer = const_cast<uint8_t*>(recipe.video[i].bytes.data());
        f.frame_size = static_cast<uint32_t>(recipe.video[i].bytes.size());
        f.frame_type = 1;
        f.frame_sub_type = recipe.video[i].key ? 0 : 1;
        f.encode_type = 4;
        f.width = 320;
        f.height = 240;
        f.frame_rate = 25;
        f.frame_seq = static_cast<uint32_t>(i + 1);
        // 1552608000 is 15 March 2019, 00:00:00 UTC. All frames share that second, so they are
        // told apart by their sequence number.
        f.utc_time = 1552608000u;
        // Asks for 64 bytes starting at byte 8 of the picture, which is four whole AES blocks of
        // 16 bytes.
        f.encrypt_offset = 8;
        f.encrypt_length = 64;
        ASSERT_EQ(FW_InputFrame(w, &f), 0);
    }
    FW_DestroyHandle(w);

    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "the right key" : "another key");
        const std::string out = right ? "fm_encrypted.mp4" : "fm_encrypted_wrong.mp4";
        FM_HANDLE h = 0;
        ASSERT_EQ(FM_OpenFile(3, out.c_str(), static_cast<uint32_t>(out.size()), &h), 0);
        ASSERT_EQ(FM_SetExtInfo(h, "Decryptkey_aes", right ? key : "another-key-1234", 16), 0);
        // The code is kept while the handle is ended and closed, so the wrong-key round also
        // releases its handle before it moves on.
        const int rc = feed(h, bytes, 10240);
        FM_EndInput(h);
        FM_Close(h);
        if (!right) {
            EXPECT_EQ(rc, 14);
            continue;
        }
        EXPECT_EQ(rc, 0);
        // Without ffprobe the round stops at the return code; the output file is then not looked
        // into.
        if (!fmtest::hasTool("ffprobe")) continue;
        std::string count = fmtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=nb_read_frames -of csv=p=0 " + out);
        EXPECT_EQ(std::atoi(count.c_str()), 50);
        // Compares the decoded pictures, not the files. Badly decrypted data could still give 50
        // frames, but not the same MD5 as the source clip.
        EXPECT_EQ(fmtest::run("ffmpeg -nostdin -v error -i " + out + " -map 0:v -f md5 -"),
                  fmtest::run("ffmpeg -nostdin -v error -f h264 -i fm_in.h264 -map 0:v -f md5 -"));
    }
}

TEST_F(Engine, EndOfInputConvertsWhatIsHeldAndFinishesOnce) {
    auto bytes = fmtest::makeKlav(recipe);
    auto& engine = CStreamConvManager::instance();
    FM_HANDLE h = 0;
    const std::string out = "fm_end.mp4";
    ASSERT_EQ(FM_OpenFile(3, out.c_str(), static_cast<uint32_t>(out.size()), &h), 0);
    EXPECT_EQ(feed(h, bytes, 10240), 0);
    // Not compared with anything, because how many frames are held back is up to the engine. It
    // appears in the failure message below, to show how much the end of input added.
    const uint64_t before = engine.getFramesConverted(h);
    EXPECT_EQ(FM_EndInput(h), 0);
    EXPECT_EQ(engine.getFramesConverted(h), 100u) << before << " frames before the end of input";
    // Taken after the first end, so that a second one that wrote the closing data again would show
    // as a larger file.
    const auto size = fmtest::readFile(out).size();
    EXPECT_EQ(FM_EndInput(h), 0) << "a second end finds nothing to finish";
    EXPECT_EQ(fmtest::readFile(out).size(), size);
    EXPECT_EQ(FM_Close(h), 0);
    // The audio encoder was drained: all 16,000 samples (2 s at 8 kHz) come back.
    if (!fmtest::hasTool("ffmpeg")) return;
    fmtest::run("ffmpeg -nostdin -v error -y -i " + out + " -map 0:a -f s16le -ac 1 -ar 8000 fm_end.s16");
    // The raw output has 2 bytes per sample, hence the division. The test asks for at least 16,000
    // because an encoder may pad its last block; fewer would mean that samples were still inside
    // it when the file was finished.
    EXPECT_GE(fmtest::readFile("fm_end.s16").size() / 2, 16000u);
}

TEST_F(Engine, EndOfInputFlushesTheParser) {
    // A raw H.264 stream: the parser can only tell that the last picture is complete when
    // it is told that no more bytes come.
    auto bytes = fmtest::readFile("fm_in.h264");
    Frames frames;
    FM_HANDLE h = 0;
    ASSERT_EQ(FM_OpenProc(22, 25, nullptr, onFrame, &frames, &h), 0);
    EXPECT_EQ(feed(h, bytes, 4096), 0);
    const size_t before = frames.infos.size();
    EXPECT_EQ(FM_EndInput(h), 0);
    EXPECT_EQ(FM_Close(h), 0);
    // The count is read after the close, so frames delivered by FM_EndInput are included. Together
    // with the check below, it shows that the end of input brings out the rest.
    EXPECT_EQ(frames.infos.size(), 50u) << before << " frames before the end of input";
    EXPECT_LT(before, 50u) << "the parser held nothing back: this test no longer shows the flush";
}

TEST_F(Engine, OpenFileToFileRefusesSourcesItCannotParse) {
    std::vector<uint8_t> junk(50000, 0x33);
    fmtest::writeFile("fm_flat_junk.bin", junk);
    // A file left by an earlier run would make the exists checks below fail. The result is
    // ignored, since it is normal for the file not to be there.
    std::remove("fm_never.mp4");
    FM_HANDLE h = 0;
    // A source that exists but can't be parsed gives 2, and one that can't be found gives 4. In
    // both cases the refusal has to come before the output is created, or an empty MP4 would stay
    // behind.
    EXPECT_EQ(CStreamConvManager::instance().openFileToFile(0, 3, "fm_never.mp4", "fm_flat_junk.bin", &h, 0), 2);
    EXPECT_FALSE(fmtest::exists("fm_never.mp4"));
    EXPECT_EQ(CStreamConvManager::instance().openFileToFile(0, 3, "fm_never.mp4", "fm_no_such_source.kav", &h, 0), 4);
    EXPECT_FALSE(fmtest::exists("fm_never.mp4"));
}

TEST_F(Engine, SettingsRouting) {
    auto& engine = CStreamConvManager::instance();
    FM_HANDLE h = 0;
    std::vector<uint8_t> sink;
    // KLAV stream output: the KLAV writer's options, and the parser's RTP block.
    ASSERT_EQ(engine.openStream(20, 12, onBytes, nullptr, &sink, &h), 0);
    EXPECT_EQ(FM_SetParam(h, "package_kav_use_extern_time", 1), 0);
    // The handle is open here, so 15 is for the null name. The next two lines use a good name:
    // handle 0 is a bad argument, 15, while 4002 is a handle that isn't open, 1.
    EXPECT_EQ(FM_SetParam(h, nullptr, 1), 15);
    EXPECT_EQ(FM_SetParam(0, "x", 1), 15);
    EXPECT_EQ(FM_SetParam(4002, "x", 1), 1);
    FM_Close(h);
    // RTP output: the packager's RTP block.
    ASSERT_EQ(FM_Open(2, onBytes, &sink, &h), 0);
    // Separate names for writing and reading, because they are not always the same:
    // package_rtp_all_output_flag is read back as packet_rtp_all_output_flag.
    struct Field {
        const char* set;
        const char* get;
        int64_t value;
        int64_t back;
    };
    // The sequence number row passes 0x7'0000'0010 and expects 0x10, so the bits above the low 32
    // must be dropped without an error.
    for (Field f : {Field{"package_rtp_ssrc", "package_rtp_ssrc", 0x1234, 0x1234},
                    Field{"package_rtp_sequence_number", "package_rtp_sequence_number", 0x7'0000'0010LL, 0x10},
                    Field{"package_rtp_all_output_flag", "packet_rtp_all_output_flag", 1, 1},
                    Field{"package_rtp_audio_payload_type", "package_rtp_audio_payload_type", 97, 97}}) {
        SCOPED_TRACE(f.set);
        EXPECT_EQ(engine.setNamedParam(h, f.set, f.value), 0);
        int64_t back = -1;
        EXPECT_EQ(engine.getNamedParam(h, f.get, &back), 0);
        EXPECT_EQ(back, f.back);
    }
    // A name that can't be read still returns 0 and leaves the variable alone. The return code
    // doesn't tell the two cases apart; a start value that can't be mistaken for a setting does.
    int64_t untouched = -5;
    EXPECT_EQ(engine.getNamedParam(h, "package_rtp_all_output_flag", &untouched), 0);
    EXPECT_EQ(untouched, -5) << "the set name does not read";
    const char custom[] = "custom-data";
    EXPECT_EQ(FM_SetExtInfo(h, "package_rtp_custom_data", custom, 11), 0);
    char buffer[32] = {};
    // Works in both directions: the capacity of the buffer goes in and the number of bytes written
    // comes out. It has to be set again before the next call.
    uint32_t length = sizeof buffer;
    EXPECT_EQ(engine.getNamedData(h, "package_rtp_custom_data", buffer, &length), 0);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(std::string(buffer, length), "custom-data");
    // 4 is less than the 11 bytes stored. The call still returns 0 and reports a length of 0
    // instead of handing over a cut-off value.
    length = 4;
    EXPECT_EQ(engine.getNamedData(h, "package_rtp_custom_data", buffer, &length), 0);
    EXPECT_EQ(length, 0u) << "a buffer too short gets nothing";
    FM_Close(h);

    // Raw frames have no converter: settings are refused.
    Frames frames;
    ASSERT_EQ(FM_OpenProc(0, 25, nullptr, onFrame, &frames, &h), 0);
    EXPECT_EQ(FM_SetParam(h, "write_enable", 1), 4);
    FM_Close(h);
}

TEST_F(Engine, ParserRtpBlock) {
    auto& engine = CStreamConvManager::instance();
    FM_HANDLE h = 0;
    std::vector<uint8_t> sink;
    // An RTP source converted to KLAV: the parser's RTP block is read and written whole.
    ASSERT_EQ(engine.openStream(20, 12, onBytes, nullptr, &sink, &h), 0);
    int64_t v = -1;
    // The frame rate belongs to the video depacketizer, which the video coding creates:
    // without one it is not kept.
    EXPECT_EQ(engine.setNamedParam(h, "parser_rtp_frame_rate", 30), 0);
    // Setting the rate returned 0, yet 0 is read back instead of 30: success here doesn't mean
    // that the value was kept.
    EXPECT_EQ(engine.getNamedParam(h, "parser_rtp_framerate", &v), 0);
    EXPECT_EQ(v, 0);
    // Has to come before the frame rate is set again, since it is the coding that brings the
    // depacketizer into being. The same call with 30 then takes effect.
    EXPECT_EQ(engine.setNamedParam(h, "parser_rtp_encode_type", 4), 0);
    EXPECT_EQ(engine.setNamedParam(h, "parser_rtp_frame_rate", 30), 0);
    struct Field {
        const char* set;
        const char* get;
        int64_t value, expected;
    } fields[] = {
        {"parser_rtp_payload_type", "parser_rtp_payload_type", 0x1'0000'0060LL, 0x60},
        {"parser_rtp_audio_encode_type", "parser_rtp_audio_encode_type", 14, 14},
        {"parser_rtp_audio_payload_type", "parser_rtp_audio_payload_type", 8, 8},
        {"parser_rtp_audio_sample_rate", "parser_rtp_audio_sample_rate", 8000, 8000},
        {"parser_rtp_audio_channels", "parser_rtp_audio_channels", 1, 1},
        {"parser_rtp_channel_id", "parser_rtp_channel_id", 3, 3},
        {"parser_rtp_deinter_lace", "parser_rtp_deinter_lace", 2, 2},
    };
    // All fields are written before the first is read. If writing one field reset another, the
    // second loop would find it; a write and read in turn would not.
    for (const Field& f : fields) EXPECT_EQ(engine.setNamedParam(h, f.set, f.value), 0) << f.set;
    // Every field reads back, set one by one through whole-block writes; only the low 32
    // bits of a value are stored.
    for (const Field& f : fields) {
        v = -1;
        EXPECT_EQ(engine.getNamedParam(h, f.get, &v), 0) << f.get;
        EXPECT_EQ(v, f.expected) << f.get;
    }
    v = -1;
    // Coding and frame rate were set before the seven fields above, so reading them now shows that
    // the later block writes left them alone.
    EXPECT_EQ(engine.getNamedParam(h, "parser_rtp_encode_type", &v), 0);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(engine.getNamedParam(h, "parser_rtp_framerate", &v), 0);
    EXPECT_EQ(v, 30) << "kept by the video depacketizer";
    // The frame rate reads back under its other name only.
    v = -1;
    EXPECT_EQ(engine.getNamedParam(h, "parser_rtp_frame_rate", &v), 0);
    EXPECT_EQ(v, -1);
    FM_Close(h);

    // Other converters have no parser block: the names change nothing.
    ASSERT_EQ(engine.openStream(20, 1, onBytes, nullptr, &sink, &h), 0);
    // Returns 0 although nothing is stored, so the only sign is that v keeps its -1 below.
    EXPECT_EQ(engine.setNamedParam(h, "parser_rtp_payload_type", 0x60), 0);
    v = -1;
    EXPECT_EQ(engine.getNamedParam(h, "parser_rtp_payload_type", &v), 0);
    EXPECT_EQ(v, -1);
    FM_Close(h);
}

TEST_F(Engine, DebugDumpOnlyWhereAskedFor) {
    auto bytes = fmtest::makeKlav(recipe);
    // The result is ignored, because the folder may be there from an earlier run.
    mkdir("fm_dump", 0755);
    // Both values are non-zero, but only 1 may produce a dump. Any code that took every non-zero
    // value as on would fail the round with 2.
    for (int enable : {2, 1}) {
        SCOPED_TRACE(enable);
        std::remove("fm_dump/Convertps.ps");
        std::vector<uint8_t> streamed;
        FM_HANDLE h = 0;
        ASSERT_EQ(FM_Open(1, onBytes, &streamed, &h), 0);
        EXPECT_EQ(FM_SetParam(h, "write_enable", enable), 0);
        // Without a folder nothing is written anywhere; then the folder is named.
        EXPECT_EQ(feed(h, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2000), 2000), 0);
        EXPECT_EQ(FM_SetExtInfo(h, "dump_folder", "fm_dump", 7), 0);
        // The rest of the same stream, from byte 2000 on, now that the folder is known. The dump
        // therefore starts later than the streamed output and is normally shorter.
        EXPECT_EQ(feed(h, std::vector<uint8_t>(bytes.begin() + 2000, bytes.end()), 8192), 0);
        FM_EndInput(h);
        FM_Close(h);
        ASSERT_FALSE(streamed.empty());
        auto dumped = fmtest::readFile("fm_dump/Convertps.ps");
        if (enable == 1) {
            ASSERT_FALSE(dumped.empty());
            // Compared from the last byte backwards, because the two begin at different points but
            // must end together. This needs the dump to be no longer than the stream.
            EXPECT_TRUE(std::equal(dumped.rbegin(), dumped.rend(), streamed.rbegin())) << "the dump is the stream's tail";
        } else {
            EXPECT_TRUE(dumped.empty());
        }
    }
}

namespace {
// The first data callback waits until the other thread is about to open a handle, so that
// the other open meets this handle's lock held.
struct OpenRace {
    // Counts the opens that succeeded inside the callback; the test compares it with the number of
    // frames.
    std::atomic<int> opened{0};
    std::atomic<bool> otherOpening{false};
    std::atomic<bool> firstCall{true};
};
// exchange hands back the old value, so the first call alone waits for the other thread. That wait
// has no time limit: the other thread must already be running, or feed never returns. The sink is
// local, so the inner handle is closed before the function leaves.
void openInsideCallback(const void*, uint32_t, void* user) {
    auto* race = static_cast<OpenRace*>(user);
    if (race->firstCall.exchange(false)) {
        while (!race->otherOpening) std::this_thread::yield();
    }
    Frames sink;
    FM_HANDLE inner = 0;
    if (FM_OpenProc(0, 25, nullptr, onFrame, &sink, &inner) == 0) {
        race->opened++;
        FM_Close(inner);
    }
}
}  // namespace

TEST_F(Engine, CallbacksMayOpenHandlesWhileOthersOpen) {
    // A data callback runs under its handle's lock and opens a handle of its own while
    // another thread opens handles: no open waits for a running conversion.
    auto bytes = fmtest::makeKlav(recipe);
    OpenRace race;
    FM_HANDLE h = 0;
    ASSERT_EQ(FM_Open(12, openInsideCallback, &race, &h), 0);
    std::atomic<bool> done{false};
    // Started before feeding, because the first callback spins until this thread has set
    // otherOpening. The flag is set just before the open, so the callback is let go at the moment
    // when both threads want a handle.
    std::thread other([&] {
        Frames sink;
        while (!done) {
            race.otherOpening = true;
            FM_HANDLE x = 0;
            if (FM_OpenProc(0, 25, nullptr, onFrame, &sink, &x) == 0) FM_Close(x);
        }
    });
    EXPECT_EQ(feed(h, bytes, 2048), 0);
    // Set after feeding, so opens keep running beside the conversion to its end. The join must
    // come before race and done go out of scope, as the thread uses both by reference.
    done = true;
    other.join();
    FM_Close(h);
    // 50 pictures and 50 audio frames give 100 callbacks, and the inner open must succeed in all
    // of them.
    EXPECT_EQ(race.opened.load(), 100) << "one open per frame passed through";
}
}  // namespace EngineTest_cpp
