// What the ASF, AVI, FLV, Matroska and WAV muxers share: creation by type, capacity
// lists, and output that the caller's callback does not take in full.
#include <gtest/gtest.h>

#include "MuxHelpers.h"

// This file's own names, apart from the other test sources built with it.
namespace ContainerMuxerTest_cpp {
using namespace fwtest;
namespace {

// Takes every byte until `budget` pieces were delivered, then none.
struct ShortSink {
    // Pieces still to be accepted. It keeps falling below zero once spent, so every later piece is
    // refused until a test sets it again.
    int budget = 0;
    static void onData(FW_PACKET_INFO* info, void* user) {
        auto* s = static_cast<ShortSink*>(user);
        // Writing 0 into the length reports that nothing was taken; leaving the field alone
        // accepts the whole piece.
        if (s->budget-- <= 0) info->length = 0;
    }
};

// One H.264 access unit with SPS, PPS and IDR slice, each behind a four-byte start code, so the
// first frame already brings its parameter sets.
std::vector<uint8_t> keyH264() {
    return bytesOf({0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x8C, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65,
                    0x88, 0x80, 0x40});
}

}  // namespace

// The lists are compared element by element, so a changed order fails as well as a missing codec.
// ASF, for instance, ends with 3, 12 where AVI ends with 12, 3.
TEST(ContainerMuxers, CreatedByTypeWithTheirCapacities) {
    struct Case {
        uint32_t type;
        std::vector<uint32_t> video, audio;
    } cases[] = {
        {FW_PACKAGE_ASF_FILE, {4, 1, 3, 12}, {14, 22, 26, 16, 10, 31, 33}},
        {FW_PACKAGE_ASF_STREAM, {4, 1, 3, 12}, {14, 22, 26, 16, 10, 31, 33}},
        {FW_PACKAGE_AVI, {4, 1, 12, 3}, {14, 22, 26, 16, 10, 31, 33}},
        {FW_PACKAGE_FLV_FILE, {4}, {26, 7, 16, 33}},
        {FW_PACKAGE_FLV_STREAM, {4}, {26, 7, 16, 33}},
        {FW_PACKAGE_MKV, {4, 1}, {26, 31, 33}},
        {FW_PACKAGE_WAV, {}, {14, 16, 31, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FW_HANDLE h = FW_CreateHandle(c.type, nullptr);
        ASSERT_NE(h, nullptr);
        for (uint32_t kind : {0u, 1u}) {
            const FW_CAPACITY_ENTRY* list = nullptr;
            int32_t count = -1;
            ASSERT_EQ(FW_GetPacketCapacity(h, kind, &list, &count), 0);
            std::vector<uint32_t> got;
            for (int32_t i = 0; i < count; ++i) got.push_back(list[i].encode_type);
            EXPECT_EQ(got, kind == 0 ? c.video : c.audio);
        }
        LogCapture log;
        const FW_CAPACITY_ENTRY* list = nullptr;
        int32_t count = 0;
        // Kinds 0 and 1 are video and audio; 2 is neither, so it must return 3 and log exactly
        // once for this handle.
        EXPECT_EQ(FW_GetPacketCapacity(h, 2, &list, &count), 3);
        EXPECT_EQ(log.count("Unknow capacity type."), 1);
        EXPECT_EQ(FW_DestroyHandle(h), 0);
    }
}

TEST(ContainerMuxers, OutputNotTakenInFullIsAnError) {
    auto key = keyH264();
    auto pcm = std::vector<uint8_t>(320, 0x10);
    struct Case {
        uint32_t type;
        bool video;
    } cases[] = {
        {FW_PACKAGE_ASF_FILE, true}, {FW_PACKAGE_AVI, true}, {FW_PACKAGE_FLV_FILE, true},
        {FW_PACKAGE_MKV, true},      {FW_PACKAGE_WAV, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ShortSink sink;
        // Ample room, so that the header and the first frame get through and only the later change
        // of budget can cause an error.
        sink.budget = 1000;
        FW_CREATE_PARAM p{};
        p.size = sizeof p;
        p.user = &sink;
        p.data_callback = ShortSink::onData;
        FW_HANDLE h = FW_CreateHandle(c.type, &p);
        ASSERT_NE(h, nullptr);
        FW_HEADER_INFO hi{};
        hi.size = sizeof hi;
        ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
        FW_FRAME_INFO f = c.video ? frame(1, 0, 4, key) : frame(2, 0, 16, pcm);
        f.frame_rate = 25;
        f.sample_rate = 8000;
        f.channels = 1;
        f.bits_per_sample = 16;
        ASSERT_EQ(FW_InputFrame(h, &f), 0);
        // From here the sink takes nothing, and the loss must surface in the return value of the
        // same FW_InputFrame call.
        sink.budget = 0;
        EXPECT_EQ(FW_InputFrame(h, &f), 3) << "the frame did not reach the file";
        // The sink accepts data again, yet the frame and the tailer still fail: the handle
        // remembers the loss, since later bytes would land at wrong positions in the file.
        sink.budget = 1000;
        EXPECT_EQ(FW_InputFrame(h, &f), 3) << "nothing follows a lost piece";
        EXPECT_EQ(FW_CreateTailer(h, 0), 3);
        FW_DestroyHandle(h);
    }
}
}  // namespace ContainerMuxerTest_cpp
