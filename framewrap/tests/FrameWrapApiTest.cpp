/*
 * Calls the exported FW_ functions directly and checks what they promise at that boundary: which
 * type codes give a handle, what null handles and malformed records return, how a record's size
 * decides which fields are read, and how a short write ends an MP4 file. In the results seen here
 * 1 stands for a null handle and 3 for a refused argument or failed output. A receiver passed at
 * creation has to stay alive while its handle is being fed. The playback build is switched on by a
 * scope object and ends with its block.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "tool/FWBuildMode.h"
#include "tool/Package.h"

using namespace fwtest;

TEST(FlatApi, HandleTypes) {
    // Types without a writer in this library, and codes past the table, give no handle.
    for (uint32_t t : {7u, 23u, 25u, 26u, 1000u}) EXPECT_EQ(FW_CreateHandle(t, nullptr), nullptr) << t;
    for (uint32_t t : {0u, 3u, 6u, 12u, 14u, 15u, 19u,
                       10u, 11u, 17u, 18u, 20u, 21u, 22u, 24u}) {
        FW_HANDLE h = FW_CreateHandle(t, nullptr);
        EXPECT_NE(h, nullptr) << t;
        EXPECT_EQ(FW_DestroyHandle(h), 0);
    }
    EXPECT_STREQ(FW_GetVersion(), "1.3.33.38829");
}

TEST(FlatApi, PlaybackBuildHasItsOwnTsTypeAndVersion) {
    {
        Tarvo::FrameWrap::CPlaybackBuildScope playback(true);
        EXPECT_STREQ(FW_GetVersion(), "1.3.33.42914");
        FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KLTS, nullptr);
        ASSERT_NE(h, nullptr);
        // The handle is the package object itself; reading its type shows that the code was kept
        // and not mapped to another TS type.
        EXPECT_EQ(static_cast<Tarvo::FrameWrap::CPackage*>(h)->type, FW_PACKAGE_KLTS);
        EXPECT_EQ(FW_DestroyHandle(h), 0);
        for (uint32_t t : {7u, 23u, 26u}) EXPECT_EQ(FW_CreateHandle(t, nullptr), nullptr) << t;
    }
    // Outside the scope the same code gives no handle again, which proves that the switch was put
    // back.
    EXPECT_EQ(FW_CreateHandle(FW_PACKAGE_KLTS, nullptr), nullptr);
    EXPECT_STREQ(FW_GetVersion(), "1.3.33.38829");
}

TEST(FlatApi, NullHandlesAndRecords) {
    FW_FRAME_INFO f{};
    FW_HEADER_INFO hi{};
    FW_BACKUP_INFO b{};
    FW_RTP_PARAM r{};
    uint32_t size = sizeof r;
    const FW_CAPACITY_ENTRY* list = nullptr;
    int32_t n = 0;
    EXPECT_EQ(FW_DestroyHandle(nullptr), 1);
    EXPECT_EQ(FW_CreateHeader(nullptr, &hi), 1);
    EXPECT_EQ(FW_InputFrame(nullptr, &f), 1);
    EXPECT_EQ(FW_CreateTailer(nullptr, 0), 1);
    EXPECT_EQ(FW_GetBackup(nullptr, &b), 1);
    EXPECT_EQ(FW_GetPacketCapacity(nullptr, 0, &list, &n), 1);
    EXPECT_EQ(FW_GetParam(nullptr, 0, &r, &size), 1);
    EXPECT_EQ(FW_SetParam(nullptr, 0, &r, size), 1);
    EXPECT_EQ(FW_SetEncryptType(nullptr, 0, "k", 1), 1);

    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, nullptr);
    LogCapture log;
    // A null record is refused before its size could be looked at, hence no mismatch message.
    EXPECT_EQ(FW_InputFrame(h, nullptr), 3);
    EXPECT_EQ(log.count("not match"), 0);
    std::vector<uint8_t> data(16, 1);
    FW_FRAME_INFO wrong = frame(1, 0, 4, data);
    // One byte short of the real record is enough to be refused, and this time the mismatch is
    // logged.
    wrong.size = sizeof wrong - 1;
    EXPECT_EQ(FW_InputFrame(h, &wrong), 3);
    EXPECT_EQ(log.count("<FrameWrapAPI> not match! May cause unknown exception, Please update!"), 1);
    EXPECT_EQ(FW_GetPacketCapacity(h, 2, &list, &n), 3);
    EXPECT_EQ(FW_GetPacketCapacity(h, 0, nullptr, &n), 3);
    // A handle that has been given no valid frame still answers with success, and describes an
    // empty backup.
    EXPECT_EQ(FW_GetBackup(h, &b), 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
    // The KLAV writer wants header information.
    EXPECT_EQ(FW_CreateHeader(h, nullptr), 3);
    FW_DestroyHandle(h);
}

TEST(FlatApi, RtpParametersOnOtherHandles) {
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_MP4, nullptr);
    FW_RTP_PARAM r{};
    r.max_packet_len = 1400;
    uint32_t size = sizeof r;
    // A non-RTP handle accepts the parameters without keeping them: reading them back succeeds
    // with a size of 0. Null pointers are still refused.
    EXPECT_EQ(FW_SetParam(h, 0, &r, sizeof r), 0);
    EXPECT_EQ(FW_SetParam(h, 0, nullptr, sizeof r), 3);
    EXPECT_EQ(FW_GetParam(h, 0, &r, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(FW_GetParam(h, 0, &r, nullptr), 3);
    FW_DestroyHandle(h);
}

TEST(FlatApi, ShortCreateRecordIgnoresPacketCallback) {
    Sink withPacket, dataOnly;
    FW_CREATE_PARAM p = withPacket.param(true);
    // The pointer itself is filled in, but a size that ends before it tells the library that the
    // field does not exist.
    p.size = offsetof(FW_CREATE_PARAM, packet_callback);  // the record without its last field
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &p);
    std::vector<uint8_t> data(40, 3);
    FW_FRAME_INFO f = frame(1, 0, 4, data);
    f.width = 64;
    f.height = 64;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    EXPECT_EQ(withPacket.pieces.size(), 1u) << "delivered through the data callback";
    // The sink records a context only for packet callbacks, so an empty list shows which callback
    // was used.
    EXPECT_TRUE(withPacket.contexts.empty());
    FW_DestroyHandle(h);

    FW_CREATE_PARAM full = dataOnly.param(true);
    h = FW_CreateHandle(FW_PACKAGE_KAV, &full);
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    EXPECT_EQ(dataOnly.contexts.size(), 1u) << "the packet callback is preferred";
    // The tailer of a KLAV handle delivers nothing.
    size_t before = dataOnly.pieces.size();
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    EXPECT_EQ(dataOnly.pieces.size(), before);
    FW_DestroyHandle(h);
}

TEST(FlatApi, ShortWritesFailTheMp4Output) {
    // A receiver that takes fewer bytes than offered loses part of the file: the call
    // that lost them fails, and so does every later call, the tailer included.
    struct Short {
        int budget;  // full pieces taken before the receiver runs short
        int calls = 0;
        static void cb(FW_PACKET_INFO* info, void* user) {
            auto* self = static_cast<Short*>(user);
            // Pieces of 10 bytes or less are still taken in full, so a piece must be longer to be
            // cut; the key frame has 18 bytes.
            if (++self->calls > self->budget && info->length > 10) info->length = 10;
        }
    };
    auto key = bytesOf({0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    // Pieces are counted over the whole file: the header delivers the first two, each frame one
    // and the index the last. A budget of 3 therefore lets the header and first frame through and
    // cuts the second frame.
    struct Case {
        int budget;
        int header, first, second, tailer;
    } cases[] = {
        {0, 3, 3, 3, 3},  // ftyp and free short: the header fails
        {2, 0, 3, 3, 3},  // the first frame's sample short
        {3, 0, 0, 3, 3},  // the second frame's sample short
        {4, 0, 0, 0, 3},  // the index (moov) short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        Short s{c.budget};
        FW_CREATE_PARAM p{};
        p.size = sizeof p;
        p.user = &s;
        p.data_callback = Short::cb;
        FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_MP4, &p);
        FW_HEADER_INFO hi{};
        EXPECT_EQ(FW_CreateHeader(h, &hi), c.header);
        FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, 0, FW_ENCODE_H264, key);
        EXPECT_EQ(FW_InputFrame(h, &f), c.first);
        EXPECT_EQ(FW_InputFrame(h, &f), c.second);
        EXPECT_EQ(FW_CreateTailer(h, 0), c.tailer);
        FW_DestroyHandle(h);
    }
}
