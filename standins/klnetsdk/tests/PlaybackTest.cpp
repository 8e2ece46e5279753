// Playback of a recorded file through the C API: bytes and order, position reports, pause,
// seek, stop from any thread, and a recorder that vanishes mid-playback.
#include "TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

// This file's own names, apart from the other test sources built with it.
namespace PlaybackTest_cpp {
using namespace klnettest;
namespace {

// The playback thread fills this through onData and onPos while the test thread reads it, so m
// guards all but the onData hook. That hook is set before the playback starts and left alone
// afterwards.
struct Collector {
    std::mutex m;
    std::condition_variable cv;
    // Starts with one empty segment, so that back() is valid for the first piece.
    std::vector<std::string> segments{std::string()}; // bytes received, one segment per seek
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // (total, played KB)
    int dataCalls = 0;
    int ends = 0;
    std::set<std::thread::id> threads;
    std::function<void(long handle, int call)> onData; // runs inside the data callback, unlocked

    std::string all()
    {
        std::lock_guard<std::mutex> g(m);
        std::string s;
        for (auto& seg : segments) s += seg;
        return s;
    }
    // Call it while the playback is paused or ended; otherwise a piece from the old position could
    // still be added to the new segment.
    void newSegment()
    {
        std::lock_guard<std::mutex> g(m);
        segments.emplace_back();
    }
    int calls()
    {
        std::lock_guard<std::mutex> g(m);
        return dataCalls;
    }
    int endCount()
    {
        std::lock_guard<std::mutex> g(m);
        return ends;
    }
    // The count of ends runs over the Collector's whole life, so after a seek the caller waits for
    // the next total: 1, then 2, then 3. False means the limit passed first.
    bool waitEnds(int n, std::chrono::milliseconds limit = std::chrono::minutes(5))   // a hang guard only
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, limit, [&] { return ends >= n; });
    }
};

int onData(long handle, uint32_t type, const uint8_t* p, uint32_t n, void* user)
{
    auto* c = static_cast<Collector*>(user);
    int call;
    {
        std::lock_guard<std::mutex> g(c->m);
        EXPECT_EQ(type, KLNET_DATA_RECORDING);
        c->segments.back().append(reinterpret_cast<const char*>(p), n);
        c->threads.insert(std::this_thread::get_id());
        call = ++c->dataCalls;
    }
    // Called after the lock is released: the hook may block or stop the playback while the test
    // reads calls(), which takes the same mutex.
    if (c->onData) c->onData(handle, call);
    return 0;
}

void onPos(long, uint32_t total, uint32_t kb, void* user)
{
    auto* c = static_cast<Collector*>(user);
    {
        std::lock_guard<std::mutex> g(c->m);
        c->positions.emplace_back(total, kb);
        // The end mark comes in place of the played KB, and is stored in positions like any other
        // report.
        if (kb == KLNET_PLAY_END) ++c->ends;
    }
    c->cv.notify_all();
}

// Members are destroyed from the last to the first, so the service goes before the library scope,
// and the temporary directory last. A Collector is a local of the test and goes before all of
// them, so a test has to end its playback before it returns.
class PlaybackTest : public ::testing::Test {
protected:
    TempDir tmp;
    Recorder rec{tmp.path(), "SN-PLAY"};
    LibraryScope scope;
    std::unique_ptr<ServiceProcess> svc;
    long loginHandle = 0;

    // Adds a recording, starts the service, logs in and returns the playback record the
    // recordings page would build from the search result.
    KLNET_DEVICE_FILE_INFO prepare(const std::string& content, const std::string& name = "20240501080000_20240501080500.264")
    {
        rec.add("Record/video/" + name, content);
        svc = std::make_unique<ServiceProcess>(rec.dir);
        loginHandle = login(svc->port());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return one.
        EXPECT_NE(loginHandle, 0);
        return infoFor(name);
    }

    KLNET_DEVICE_FILE_INFO infoFor(const std::string& name)
    {
        KLNET_FIND_CONDITION cond{};
        cond.dwSize = KLNET_FIND_CONDITION_SIZE;
        cond.nFileFlag = -1;
        cond.stStartTime = makeTime(2000, 1, 1, 0, 0, 0);
        cond.stEndTime = makeTime(2099, 1, 1, 0, 0, 0);
        long find = KLNET_FindFileStart(loginHandle, KLNET_FIND_RECORD_FILES, &cond, nullptr, 10000);
        auto results = std::make_unique<KLNET_FIND_RESULT[]>(10);
        for (int i = 0; i < 10; ++i) results[i].dwSize = KLNET_FIND_RESULT_SIZE;
        // A failed search returns -1, so the loop below is skipped, nFileId stays 0 and the last
        // check reports the recording as not found.
        int n = KLNET_FindNextFile(find, 10, results.get(), 10 * KLNET_FIND_RESULT_SIZE, nullptr, 10000);
        KLNET_FindClose(find);
        KLNET_DEVICE_FILE_INFO info{};
        for (int i = 0; i < n; ++i) {
            const KLNET_FIND_RESULT& r = results[i];
            if (std::string(r.szFilePath).find(name) == std::string::npos) continue;
            // Some fields are read by byte offset, so these lines depend on the layout of
            // KLNET_FIND_RESULT. nDiskPart joins two of the bytes: 1 and 2 give 16 * 1 + 2 = 18.
            const auto* raw = reinterpret_cast<const uint8_t*>(&r);
            info.nChannel = r.nChannel;
            std::string path = r.szFilePath;
            char stampText[32];
            std::snprintf(stampText, sizeof stampText, "%4d%02d%02d%02d%02d%02d", r.stStartTime.nYear,
                          r.stStartTime.nMonth, r.stStartTime.nDay, r.stStartTime.nHour, r.stStartTime.nMinute,
                          r.stStartTime.nSecond);
            // The name is the start time and the path's last four characters: a start of
            // 2024-05-01 08:00:00 and a path ending in .264 give 20240501080000.264. This counts
            // on an extension of a dot and three characters.
            std::string fileName = stampText + path.substr(path.size() - 4);
            // The record began as zeros and the last byte is left out of the copy, so the name
            // stays terminated even when cut.
            std::strncpy(info.szFileName, fileName.c_str(), sizeof info.szFileName - 1);
            info.dwFileSize = r.dwFileSize;
            info.stStartTime = r.stStartTime;
            info.stEndTime = r.stEndTime;
            info.nDiskPart = 16 * raw[61] + raw[62];
            info.nFileId = r.nFileId;
            info.byRecordType = 0;
            info.byFileFlag = raw[63];
        }
        EXPECT_NE(info.nFileId, 0) << "recording not found: " << name;
        return info;
    }

    long play(const KLNET_DEVICE_FILE_INFO& info, Collector& c)
    {
        return KLNET_PlayBackByFile(loginHandle, &info, 0, onPos, &c, onData, &c);
    }
};

TEST_F(PlaybackTest, DeliversTheFilesBytesInOrderOnItsOwnThread)
{
    // 1,048,699 bytes, which is no whole number of KB: the last position must be 1024, rounded
    // down, while the total stays exact.
    const std::string content = patternBytes((1u << 20) + 123, 1);
    auto info = prepare(content);
    Collector c;
    long ph = play(info, c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(c.waitEnds(1));
    EXPECT_EQ(sha256Hex(c.all()), sha256Hex(content));
    {
        std::lock_guard<std::mutex> g(c.m);
        EXPECT_EQ(c.threads.size(), 1u);
        EXPECT_EQ(c.threads.count(std::this_thread::get_id()), 0u);
        ASSERT_GE(c.positions.size(), 2u);
        uint32_t last = 0;
        for (size_t i = 0; i + 1 < c.positions.size(); ++i) {
            EXPECT_EQ(c.positions[i].first, content.size());
            EXPECT_GE(c.positions[i].second, last);
            last = c.positions[i].second;
        }
        EXPECT_EQ(last, content.size() / 1024);
        EXPECT_EQ(c.positions.back(), std::make_pair(static_cast<uint32_t>(content.size()), KLNET_PLAY_END));
    }
    EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
    // An ended playback may be started again.
    Collector again;
    long ph2 = play(info, again);
    ASSERT_NE(ph2, 0) << KLNET_GetLastError();
    ASSERT_TRUE(again.waitEnds(1));
    EXPECT_EQ(again.all(), content);
    EXPECT_EQ(KLNET_StopPlayBack(ph2), 1);
}

TEST_F(PlaybackTest, EmptyRecordingEndsAtOnce)
{
    // With no byte to deliver the end mark must still come, or a caller waiting for it would wait
    // on.
    auto info = prepare("");
    Collector c;
    long ph = play(info, c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(c.waitEnds(1));
    EXPECT_EQ(c.calls(), 0);
    EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
}

TEST_F(PlaybackTest, PauseHoldsTheDataUntilResumed)
{
    const std::string content = patternBytes(2u << 20, 2);
    auto info = prepare(content);
    Collector c;
    // The test goes on once the callback's pause has been made: a resume before it would be
    // undone by it.
    std::atomic<bool> paused{false};
    c.onData = [&paused](long h, int call) {
        if (call == 1) {
            EXPECT_EQ(KLNET_PausePlayBack(h, 1), 1); // pause from the callback itself
            paused = true;
        }
    };
    long ph = play(info, c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(waitFor([&] { return paused.load(); }));
    // Time for further pieces to arrive if the pause did not hold them. After the resume the whole
    // content must be there, so held data is kept and not dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(c.calls(), 1);
    EXPECT_EQ(c.endCount(), 0);
    EXPECT_EQ(KLNET_PausePlayBack(ph, 0), 1);
    ASSERT_TRUE(c.waitEnds(1));
    EXPECT_EQ(c.all(), content);
    EXPECT_EQ(KLNET_PausePlayBack(ph, 2), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
}

TEST_F(PlaybackTest, SeekDeliversFromTheNewOffsetAndDropsOldData)
{
    const std::string content = patternBytes(3u << 20, 3);
    auto info = prepare(content);
    Collector c;
    std::atomic<bool> paused{false};
    c.onData = [&paused](long h, int call) {
        if (call == 1) paused = KLNET_PausePlayBack(h, 1) == 1;
    };
    long ph = play(info, c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(waitFor([&] { return paused.load(); }));
    // The order matters: the segment is opened while nothing flows, then comes the seek, then the
    // resume. What arrives next belongs wholly to the new offset, 1000 * 1024 = 1,024,000.
    c.newSegment();
    ASSERT_EQ(KLNET_SeekPlayBack(ph, 0xFFFFFFFFu, 1000), 1);
    ASSERT_EQ(KLNET_PausePlayBack(ph, 0), 1);
    ASSERT_TRUE(c.waitEnds(1));
    {
        std::lock_guard<std::mutex> g(c.m);
        ASSERT_EQ(c.segments.size(), 2u);
        EXPECT_TRUE(c.segments[1] == content.substr(1000 * 1024)) << "after the seek: " << c.segments[1].size()
                                                                   << " bytes";
        // Entry 0 is the report from before the seek, so entry 1 is the first after it and must
        // already count from the new offset.
        EXPECT_GE(c.positions[1].second, 1000u);
    }
    // Seeking past the end ends the playback again; seeking back plays again.
    ASSERT_EQ(KLNET_SeekPlayBack(ph, 0xFFFFFFFFu, 100000), 1);
    // The file is 3072 KB long, so the offset of 100000 KB lies past its end and the seek leads to
    // a second end mark.
    ASSERT_TRUE(c.waitEnds(2));
    c.newSegment();
    ASSERT_EQ(KLNET_SeekPlayBack(ph, 0xFFFFFFFFu, 0), 1);
    ASSERT_TRUE(c.waitEnds(3));
    {
        std::lock_guard<std::mutex> g(c.m);
        EXPECT_TRUE(c.segments.back() == content);
    }
    EXPECT_EQ(KLNET_SeekPlayBack(ph, 5, 0), 0); // seeking by time is not offered
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_UNSUPPORTED);
    EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
}

TEST_F(PlaybackTest, StopFromAnotherThreadEndsTheCallbacks)
{
    const std::string content = patternBytes(8u << 20, 4);
    auto info = prepare(content);
    Collector c;
    // From the fifth piece on, each callback holds the playback until the stop has taken its
    // handle, so the stop always comes while data still flows, never after the end, however
    // late the stopping thread runs. Seeking by time is refused without a message to the
    // recorder while the handle is valid, and as an unknown handle once the stop has it.
    c.onData = [](long h, int call) {
        if (call < 5) return;
        // The stop has to give up the handle before it waits for the callback to return. The other
        // way round the two would wait for each other until waitFor runs out.
        waitFor([h] {
            KLNET_SeekPlayBack(h, 5, 0);
            return KLNET_GetLastError() == KLNET_ERR_INVALID_HANDLE;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    long ph = play(info, c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(waitFor([&] { return c.calls() >= 5; }));
    std::thread stopper([&] { EXPECT_EQ(KLNET_StopPlayBack(ph), 1); });
    stopper.join();
    // Counted after the stop has returned: from then on no callback may run, so the number must
    // stay.
    int after = c.calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.calls(), after);
    EXPECT_EQ(c.endCount(), 0);
    EXPECT_EQ(content.compare(0, c.all().size(), c.all()), 0); // a prefix, in order
    EXPECT_EQ(KLNET_StopPlayBack(ph), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
    EXPECT_EQ(KLNET_PausePlayBack(ph, 1), 0);
    EXPECT_EQ(KLNET_SeekPlayBack(ph, 0xFFFFFFFFu, 0), 0);
}

TEST_F(PlaybackTest, StopFromInsideTheDataCallbackDoesNotDeadlock)
{
    const std::string content = patternBytes(4u << 20, 5);
    auto info = prepare(content);
    Collector c;
    std::atomic<int> stopResult{-1};
    c.onData = [&](long h, int call) {
        // This stop runs on the playback's own thread, which cannot wait for itself to finish; it
        // has to return and let the callback unwind.
        if (call == 2) stopResult = KLNET_StopPlayBack(h);
    };
    long ph = play(info, c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(waitFor([&] { return stopResult.load() != -1; }));
    EXPECT_EQ(stopResult.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.calls(), 2);
    std::lock_guard<std::mutex> g(c.m);
    EXPECT_EQ(c.positions.size(), 1u); // no position report after the stop
}

TEST_F(PlaybackTest, RecorderKilledMidPlaybackEndsTheCallbacksWithoutHanging)
{
    const std::string content = patternBytes(16u << 20, 6);
    auto info = prepare(content);
    Collector c;
    std::mutex gate;
    std::condition_variable gateCv;
    bool open = false;
    // The first callback is held until the recorder has been killed, so just one piece has been
    // handed over when the connection breaks.
    c.onData = [&](long, int call) {
        if (call != 1) return;
        std::unique_lock<std::mutex> lk(gate);
        // The condition is checked under the lock, so the callback goes on even if the notify came
        // before it began to wait.
        gateCv.wait(lk, [&] { return open; });
    };
    long ph = play(info, c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(waitFor([&] { return c.calls() >= 1; }));
    svc->kill(SIGKILL);
    {
        std::lock_guard<std::mutex> lk(gate);
        open = true;
    }
    gateCv.notify_all();
    // The bytes already under way may still arrive; then the callbacks end, with no end mark.
    int last = -1;
    // Settled means two counts in a row are equal, with 100 ms or more between them. The first
    // comparison is with -1, which no count equals, so at least two rounds are made.
    ASSERT_TRUE(waitFor([&] {
        int now = c.calls();
        bool settled = now == last;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return settled;
    }));
    EXPECT_EQ(c.endCount(), 0);
    EXPECT_LT(c.all().size(), content.size());
    EXPECT_EQ(content.compare(0, c.all().size(), c.all()), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kNoHang);
    // A new playback on the lost recorder fails instead of hanging.
    Collector c2;
    EXPECT_EQ(play(info, c2), 0);
}

TEST_F(PlaybackTest, RefusesBadRequests)
{
    auto info = prepare(patternBytes(1000, 7));
    Collector c;
    KLNET_DEVICE_FILE_INFO unknown = info;
    // Flipping bits by XOR gives an id that surely differs from the recording's. The next case
    // keeps the id and moves the start by one second, so both must match.
    unknown.nFileId ^= 0x1234;
    EXPECT_EQ(play(unknown, c), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_NOT_FOUND);
    KLNET_DEVICE_FILE_INFO otherTime = info;
    otherTime.stStartTime.nSecond += 1;
    EXPECT_EQ(play(otherTime, c), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_NOT_FOUND);
    EXPECT_EQ(KLNET_PlayBackByFile(loginHandle, &info, 0, onPos, &c, nullptr, &c), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    EXPECT_EQ(KLNET_PlayBackByFile(loginHandle, nullptr, 0, onPos, &c, onData, &c), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    EXPECT_EQ(KLNET_PlayBackByFile(loginHandle + 77, &info, 0, onPos, &c, onData, &c), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
    EXPECT_EQ(c.calls(), 0);
    // Without a position callback the data still flows.
    long ph = KLNET_PlayBackByFile(loginHandle, &info, 0, nullptr, nullptr, onData, &c);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    // Without a position callback there is no end mark to wait for, so the test counts the bytes.
    ASSERT_TRUE(waitFor([&] { return c.all().size() == 1000; }));
    EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
}

TEST_F(PlaybackTest, CleanupStopsRunningPlaybacks)
{
    const std::string content = patternBytes(8u << 20, 8);
    auto info = prepare(content);
    Collector c;
    c.onData = [](long, int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    ASSERT_NE(play(info, c), 0);
    ASSERT_TRUE(waitFor([&] { return c.calls() >= 3; }));
    // The playback's handle was not kept: the clean-up alone has to end it, and no callback may
    // run once it has returned.
    KLNET_Cleanup();
    int after = c.calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.calls(), after);
    KLNET_Init(nullptr, nullptr); // for the scope's own clean-up
}

// Plays the one sample video the maker writes (with the given options) and returns the
// bytes the playback delivered.
std::string playSampleVideo(const TempDir& tmp, const std::string& makerOptions)
{
    Recorder rec(tmp.path(), "SN-SAMPLE-PLAY");
    std::string make = std::string("'") + KLNET_TEST_MAKER + "' '" + rec.dir.string() +
                       "' --videos 1 --pictures 0 --audio 0 --seconds 1 " + makerOptions + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(make.c_str()), 0);
    LibraryScope scope;
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    EXPECT_NE(h, 0);
    KLNET_FIND_CONDITION cond{};
    cond.dwSize = KLNET_FIND_CONDITION_SIZE;
    cond.stStartTime = makeTime(2000, 1, 1, 0, 0, 0);
    cond.stEndTime = makeTime(2099, 1, 1, 0, 0, 0);
    long find = KLNET_FindFileStart(h, KLNET_FIND_RECORD_FILES, &cond, nullptr, 10000);
    auto r = std::make_unique<KLNET_FIND_RESULT>();
    r->dwSize = KLNET_FIND_RESULT_SIZE;
    EXPECT_EQ(KLNET_FindNextFile(find, 1, r.get(), sizeof *r, nullptr, 10000), 1);
    KLNET_FindClose(find);
    KLNET_DEVICE_FILE_INFO info{};
    info.nChannel = r->nChannel;
    info.dwFileSize = r->dwFileSize;
    info.stStartTime = r->stStartTime;
    info.stEndTime = r->stEndTime;
    info.nFileId = r->nFileId;
    Collector c;
    long ph = KLNET_PlayBackByFile(h, &info, 0, onPos, &c, onData, &c);
    EXPECT_NE(ph, 0);
    EXPECT_TRUE(c.waitEnds(1));
    KLNET_StopPlayBack(ph);
    std::string bytes = c.all();
    EXPECT_EQ(bytes, readFile(fs::directory_iterator(rec.dir / "storage" / "Record" / "video")->path()));
    return bytes;
}

// "codec,width,height,frames" of the first video stream, as ffprobe reads it.
std::string probe(const fs::path& file)
{
    // A raw H.264 stream carries no total of its frames, so -count_frames makes ffprobe read the
    // stream through and count them.
    std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char line[256] = {};
    // When ffprobe prints nothing the line is emptied, so the result is an empty string. Otherwise
    // it keeps the newline, which is why the expected texts end with one.
    if (!std::fgets(line, sizeof line, p)) line[0] = 0;
    ::pclose(p);
    return line;
}

bool haveFfmpeg()
{
    // Both programs must be found; if either is missing the sample tests are skipped, not failed.
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

TEST(PlaybackSamples, StreamedPlainSampleVideoIsH264ThatFfprobeReads)
{
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir tmp;
    std::string bytes = playSampleVideo(tmp, "--plain");
    fs::path out = tmp.path() / "streamed.264";
    writeFile(out, bytes);
    EXPECT_EQ(probe(out), "h264,320,240,25\n");
}

TEST(PlaybackSamples, StreamedKlavSampleVideoCarriesTheH264Frames)
{
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir tmp;
    std::string bytes = playSampleVideo(tmp, "");
    // Walk the KLAV frames: "KLAV" header of 24 bytes with the total length at 12 and the
    // extension length at 22, the payload, then "klav" and the total length again.
    std::string es;
    size_t pos = 0, frames = 0, intra = 0;
    while (pos < bytes.size()) {
        // 24 bytes of header and 8 of trailer make 32, the least a frame can be. This is checked
        // first so that the header reads below stay inside the data.
        ASSERT_GE(bytes.size() - pos, 32u);
        ASSERT_EQ(bytes.compare(pos, 4, "KLAV"), 0) << pos;
        uint32_t total;
        // Copied and not read through a cast pointer, since a frame may start at an unaligned
        // address.
        std::memcpy(&total, bytes.data() + pos + 12, 4);
        uint8_t ext = static_cast<uint8_t>(bytes[pos + 22]);
        ASSERT_LE(total, bytes.size() - pos);
        // With total at least 32 the walk always moves on, and the payload length taken below
        // cannot go under zero.
        ASSERT_GE(total, 32u + ext);
        ASSERT_EQ(bytes.compare(pos + total - 8, 4, "klav"), 0);
        // The cast matters where char is signed: the byte 0xFD would read as -3 and not match.
        if (static_cast<uint8_t>(bytes[pos + 4]) == 0xFD) ++intra;
        // For a total of 1000 and an extension of 8, the payload starts at 24 + 8 = 32 and is 1000
        // - 32 - 8 = 960 bytes long, which leaves the 8 trailer bytes.
        es.append(bytes, pos + 24 + ext, total - 32 - ext);
        pos += total;
        ++frames;
    }
    EXPECT_EQ(frames, 25u);
    EXPECT_EQ(intra, 1u); // one second with an intra frame every 25
    fs::path out = tmp.path() / "payload.264";
    writeFile(out, es);
    EXPECT_EQ(probe(out), "h264,320,240,25\n");
}

} // namespace
}  // namespace PlaybackTest_cpp
