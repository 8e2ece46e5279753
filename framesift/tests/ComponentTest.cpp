// The "FrameSift" and "FileParser" components, created through the component registry as
// the stream converter creates them.
#include <gtest/gtest.h>

#include <thread>

#include <cstring>

#include "KlavFixture.h"
#include "TestSupport.h"
#include "component/Component.h"
#include "framesift/FrameSiftComponent.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace ComponentTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
using Tarvo::Vuzaz::flex_string;
using Tarvo::Vuzaz::getLastError;
using Tarvo::Vuzaz::setLastError;
namespace {

// Drives the component interfaces the way a client would: it fetches a factory by name, creates an
// object for a stream type, feeds or opens a stream built in memory, and releases the object at
// the end. Lookup runs the library's init call before it asks the registry, and its dynamic_cast
// turns a factory of another kind into null. The tests share one two-frame KLAV stream and read
// results through Key. Errors travel through the last-error value, so several checks plant a
// number there first to see whether the next call changes it.
template <typename Factory>
Factory* Lookup(const char* iid)
{
    initFrameSiftComponentLibrary();
    Tarvo::Component::IClient* client = nullptr;
    auto* f = Tarvo::Component::CComponentHelper::getComponentFactory(iid, Tarvo::Component::ClassID::local,
                                                                       Tarvo::Component::ServerInfo::none, client);
    return dynamic_cast<Factory*>(f);
}

IFrameSift* NewFrameSift(const char* type)
{
    // EXPECT and not ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value. Callers get null on failure and must check it themselves.
    auto* factory = Lookup<IFrameSift::IFactory>("FrameSift");
    EXPECT_NE(factory, nullptr);
    return factory ? factory->create(flex_string(type)) : nullptr;
}

// Looks up with find, so an absent key is not inserted; it comes back as -12345, which cannot be
// mistaken for a real 0.
int64_t Key(const FrameInfoMap& m, const char* k, int64_t missing = -12345)
{
    auto it = m.find(flex_string(k));
    return it == m.end() ? missing : it->second;
}

// Builds a video frame with 100 payload bytes followed by an audio frame with 64. videoOut
// receives the video frame alone, before the audio is appended, so a test can compare the first
// delivered frame byte for byte.
Bytes VideoThenAudio(Bytes* videoOut = nullptr)
{
    KlavFrame v;
    v.code = 0xFD;
    v.seq = 5;
    v.items = {Item81(8, 25), Item82(2, 640, 360)};
    v.payload = Bytes(100, 7);
    KlavFrame a;
    a.code = 0xF0;
    a.items = {Item83(1, 14, 0)};
    a.payload = Bytes(64, 9);
    Bytes out = WriteKlav(v);
    if (videoOut) *videoOut = out;
    const Bytes audio = WriteKlav(a);
    out.insert(out.end(), audio.begin(), audio.end());
    return out;
}

} // namespace

TEST(Component, FrameSiftForKlavParsesFromTheFirstPut)
{
    IFrameSift* fs = NewFrameSift("KLAV");
    ASSERT_NE(fs, nullptr);
    Bytes video;
    const Bytes stream = VideoThenAudio(&video);
    int64_t type = -1;
    EXPECT_TRUE(fs->getParam("streamtype", type));
    EXPECT_EQ(type, 6);
    ASSERT_TRUE(fs->put(stream.data(), static_cast<unsigned>(stream.size())));

    FrameInfoMap info;
    FrameSiftDataPtr data;
    ASSERT_TRUE(fs->get(info, data));
    EXPECT_EQ(Key(info, "width"), 640);
    EXPECT_EQ(Key(info, "height"), 360);
    EXPECT_EQ(Key(info, "frameseq"), 5);
    EXPECT_EQ(Key(info, "framedatalen"), static_cast<int64_t>(video.size()));
    ASSERT_NE(data.get(), nullptr);
    EXPECT_EQ(Bytes(data->getBuffer(), data->getBuffer() + data->getLen()), video);
    EXPECT_EQ(Bytes(data->getStreamBuffer(), data->getStreamBuffer() + data->getStreamLen()), Bytes(100, 7));
    // The header length leaves out the 100 payload bytes and 8 more bytes of the frame.
    EXPECT_EQ(Key(info, "headerlen"), static_cast<int64_t>(video.size() - 100 - 8));

    // The audio frame's map holds only its own keys.
    ASSERT_TRUE(fs->get(info, data));
    // The same map went through the first get with width 640, so the missing marker shows up here
    // only if get drops the earlier frame's keys.
    EXPECT_EQ(Key(info, "width"), -12345);
    EXPECT_EQ(Key(info, "height"), -12345);
    EXPECT_EQ(Key(info, "channels"), 1);
    EXPECT_EQ(data->getStreamLen(), 64u);

    // Running out of frames is not reported as an error: get returns false and the planted 4242
    // stays.
    setLastError(4242);
    EXPECT_FALSE(fs->get(info, data));
    EXPECT_EQ(getLastError(), 4242);

    int parse = -1;
    EXPECT_TRUE(fs->GetParseType(&parse));
    EXPECT_EQ(parse, 3);
    EXPECT_TRUE(fs->clearBuffer());
    const auto version = fs->getVersion();
    EXPECT_STREQ(version.name, "FrameSift");
    EXPECT_EQ(version.revision, 44);
    fs->release();
}

TEST(Component, UnknownTypeJudgesTheStreamFirst)
{
    IFrameSift* fs = NewFrameSift("UNKNOWN");
    ASSERT_NE(fs, nullptr);
    const Bytes stream = VideoThenAudio();
    int64_t type = -1;
    EXPECT_TRUE(fs->getParam("streamtype", type));
    EXPECT_EQ(type, 0);
    // Before a type is known the call fails with error 11, yet it still writes its output: -1
    // becomes 0.
    int parse = -1;
    EXPECT_FALSE(fs->GetParseType(&parse));
    EXPECT_EQ(parse, 0);
    EXPECT_EQ(getLastError(), 11);
    // Three bytes are too few to judge, so put fails with error 2. They are kept all the same: the
    // next put starts at offset 3, and both frames still come out.
    EXPECT_FALSE(fs->put(stream.data(), 3));
    EXPECT_EQ(getLastError(), 2);
    ASSERT_TRUE(fs->put(stream.data() + 3, static_cast<unsigned>(stream.size() - 3)));
    EXPECT_EQ(getLastError(), 0);
    EXPECT_TRUE(fs->getParam("streamtype", type));
    EXPECT_EQ(type, 6);
    FrameInfoMap info;
    FrameSiftDataPtr data;
    // Two frames went in, so the third get must fail.
    EXPECT_TRUE(fs->get(info, data));
    EXPECT_TRUE(fs->get(info, data));
    EXPECT_FALSE(fs->get(info, data));
    fs->release();
}

TEST(Component, KeysAndReservedSlots)
{
    IFrameSift* fs = NewFrameSift("KLAV");
    ASSERT_NE(fs, nullptr);
    const uint8_t key[16] = {1, 2, 3};
    // An unknown name is accepted, while a null name or a null key is refused.
    EXPECT_TRUE(fs->setExtInfo("something", key, 16));
    EXPECT_FALSE(fs->setExtInfo(nullptr, key, 16));
    EXPECT_FALSE(fs->setExtInfo("encryptkey_aes", nullptr, 16));
    // The planted 99 shows that a successful key call resets the error to 0.
    setLastError(99);
    EXPECT_TRUE(fs->setExtInfo("encryptkey_aes", key, 16));
    EXPECT_EQ(getLastError(), 0);
    EXPECT_FALSE(fs->setExtInfo("encryptkey_aes256", key, 0));
    EXPECT_EQ(getLastError(), 4);
    // Cleared before each reserved call, so the code read afterwards must come from that call.
    setLastError(0);
    EXPECT_FALSE(fs->rev_func1());
    EXPECT_EQ(getLastError(), 0x10030010);
    setLastError(0);
    EXPECT_FALSE(fs->rev_func24());
    EXPECT_EQ(getLastError(), 0x10030010);
    fs->release();
    EXPECT_STREQ(GetFrameSiftComponentLibraryVersion(), "1.3.44.38667");
}

TEST(Component, FileParserOpensFilesAndReportsMissingAnalyzers)
{
    auto* factory = Lookup<IFileParser::IFactory>("FileParser");
    ASSERT_NE(factory, nullptr);
    IFileParser* fp = factory->create(flex_string("UNKNOWN"));
    ASSERT_NE(fp, nullptr);
    // Both failed opens are made on the object that later opens a real file, so a failure must
    // leave it usable.
    EXPECT_FALSE(fp->open(nullptr));
    EXPECT_EQ(getLastError(), 1);
    EXPECT_FALSE(fp->open((WorkDir() + "/no-such-file").c_str()));
    EXPECT_EQ(getLastError(), 5);

    const std::string path = WorkDir() + "/component.klav";
    WriteFile(path, VideoThenAudio());
    ASSERT_TRUE(fp->open(path.c_str()));
    int parse = -1;
    EXPECT_TRUE(fp->GetParseType(&parse));
    EXPECT_EQ(parse, 3);
    // The KLAV file is indexed on the engine's thread; progress reaches 100 when it is done.
    Tarvo::Vuzaz::TFunction2<bool, FrameInfoMap&, FrameSiftDataPtr&> none;
    EXPECT_TRUE(fp->startParse(none));
    // Also stops when getProcess fails, so a broken run ends the loop; the check after it then
    // tells the two endings apart.
    unsigned percent = 0;
    while (fp->getProcess(percent) && percent < 100) std::this_thread::yield();
    EXPECT_EQ(percent, 100u);
    FrameInfoMap info;
    EXPECT_TRUE(fp->getFileInfo(info));
    // VideoThenAudio gives the same bytes at each call, so building it again yields the size of
    // the file written above.
    EXPECT_EQ(Key(info, "filelength"), static_cast<int64_t>(VideoThenAudio().size()));
    // Frame 0 read back by its number; a number past the index is refused.
    FrameSiftDataPtr data;
    info.clear();
    // Numbers start at 0 and the file holds two frames, so 99 lies past the index.
    info[flex_string("fileindex")] = 0;
    EXPECT_TRUE(fp->getFrameDataByIndexInfo(info, data));
    info.clear();
    info[flex_string("fileindex")] = 99;
    EXPECT_FALSE(fp->getFrameDataByIndexInfo(info, data));
    setLastError(0);
    EXPECT_FALSE(fp->rev_func1());
    EXPECT_EQ(getLastError(), 0x10030010);
    EXPECT_TRUE(fp->close());
    fp->release();
}
}  // namespace ComponentTest_cpp
