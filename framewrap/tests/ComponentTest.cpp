/*
 * Tests the component layer over the muxers: the conversion of parameter maps into frame records,
 * the packet writers and the file writers. Objects come either from a registry factory, which
 * needs the library initialised first and ends them with release(), or straight from the concrete
 * classes on the stack. Nearly all tests feed the same small key frame, so expected lengths and
 * offsets can be worked out by hand. Failures show as a false result plus a last-error code; that
 * code is shared state, so several checks reset it first to prove which call set it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "TestSupport.h"
#include "component/Component.h"
#include "component/FrameWrapComponents.h"
#include "framewrap/FrameWrapComponent.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace ComponentTest_cpp {
using namespace Tarvo::FrameWrap;
using Tarvo::Vuzaz::flex_string;
using Tarvo::Vuzaz::getLastError;
using Tarvo::Vuzaz::setLastError;
namespace {
// Builds the parameter map a caller would pass; keys not listed are absent, which is how the tests
// below reach the default values.
FrameParamMap mapOf(std::initializer_list<std::pair<const char*, int64_t>> kv) {
    FrameParamMap m;
    for (auto& p : kv) m[flex_string(p.first)] = p.second;
    return m;
}

// The encodetype 2 here is in the component numbering, the same number the capacity list reports
// for its first video entry.
FrameParamMap videoKey() {
    return mapOf({{"frametype", 'V'}, {"framesubtype", 1}, {"encodetype", 2}, {"width", 64}, {"height", 48}, {"rate", 25}});
}

// Three units of 13, 8 and 9 bytes with their start codes, 30 in all. The last start code has only
// three bytes, so a writer that puts a 4-byte length before each unit stores 31 bytes.
const std::vector<uint8_t> kKeyFrame = fwtest::bytesOf({0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x28, 0x0F, 0x68,
                                                         0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                                                         0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF});
}  // namespace

TEST(ParamMap, Conversion) {
    fwtest::FixedClock clock;
    FW_FRAME_INFO f;
    std::vector<FW_BLOCK_INFO> blocks;
    // The same f and blocks go through every call in this test, so a value left over from an
    // earlier map, such as width 640, would show up in a later check.
    FrameInfoFromMap(mapOf({{"frametype", 'V'}, {"samplespersec", 8000}, {"width", 640}, {"timestamp", 99}}), f, blocks);
    EXPECT_EQ(f.size, sizeof(FW_FRAME_INFO));
    EXPECT_EQ(f.frame_type, 1u);
    EXPECT_EQ(f.frame_sub_type, 21u) << "no framesubtype";
    EXPECT_EQ(f.encode_type, 0u);
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.sample_rate, 0u) << "sound keys are not read for video";
    EXPECT_EQ(f.timestamp, 99u);
    EXPECT_EQ(f.utc_time, 0u);
    EXPECT_EQ(f.dts_valid, 0) << "no dts";
    // The presence of the dts key is what sets dts_valid; a timestamp alone, as in the first map,
    // does not.
    FrameInfoFromMap(mapOf({{"frametype", 'V'}, {"timestamp", 160}, {"dts", 80}}), f, blocks);
    EXPECT_EQ(f.dts_valid, 1);
    EXPECT_EQ(f.dts, 80u);

    FrameInfoFromMap(mapOf({{"frametype", 'A'}, {"encodetype", 33}, {"samplespersec", 44100}, {"channels", 2},
                            {"width", 640}, {"year", 0}, {"month", 5}, {"matotalchannels", 2}, {"macurchannel", 1}}),
                     f, blocks);
    EXPECT_EQ(f.frame_type, 2u);
    // The map's 33 turns into 26 in the frame record: the two sides number the codecs differently.
    EXPECT_EQ(f.encode_type, 26u);
    EXPECT_EQ(f.sample_rate, 44100u);
    EXPECT_EQ(f.width, 0u) << "picture keys are not read for audio";
    EXPECT_EQ(f.utc_time, 0u) << "year 0";
    EXPECT_EQ(f.audio_total_channels, 2);
    EXPECT_EQ(f.audio_channel_index, 1);

    // n_slice 2 times m_slice 3 gives 6 blocks. The key names count from 1, so blockpos_left_6
    // lands in blocks[5], and blockpos_top_7 has no block to go to.
    FrameInfoFromMap(mapOf({{"frametype", 'X'}, {"year", 2024}, {"month", 3}, {"day", 5}, {"hour", 6}, {"minute", 7},
                            {"second", 8}, {"n_slice", 2}, {"m_slice", 3}, {"blockpos_top_1", 11}, {"blockpos_left_6", 66},
                            {"blockdata_offset_6", 600}, {"blockpos_top_7", 77}}),
                     f, blocks);
    EXPECT_EQ(f.utc_time, static_cast<uint32_t>(fwtest::kFixedNow));
    ASSERT_EQ(f.has_blocks, 1u);
    ASSERT_EQ(blocks.size(), 6u);
    // The record only points into the caller's vector, so the vector must stay alive and unchanged
    // for as long as f.blocks is used.
    EXPECT_EQ(f.blocks, blocks.data());
    EXPECT_EQ(blocks[0].top, 11);
    EXPECT_EQ(blocks[5].left, 66);
    EXPECT_EQ(blocks[5].data_offset, 600u);
}

TEST(Components, FrameWrapThroughTheRegistry) {
    initFrameWrapComponentLibrary();
    Tarvo::Component::IClient* client = nullptr;
    auto* f = Tarvo::Component::CComponentHelper::getComponentFactory(IFrameWrap::iid(), Tarvo::Component::ClassID::local,
                                                                      Tarvo::Component::ServerInfo::none, client);
    // The registry hands back a general factory pointer; the dynamic cast gives null if it is not
    // the IFrameWrap one, and the test stops there.
    auto* factory = dynamic_cast<IFrameWrap::IFactory*>(f);
    ASSERT_NE(factory, nullptr);
    IFrameWrap* w = factory->create("kav");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()))
        << getLastError();
    FrameWrapDataPtr out;
    ASSERT_TRUE(w->getPacket(out));
    // 48 bytes of framing around the 30-byte frame, so 78 in all.
    ASSERT_EQ(out->getLen(), 24u + 4 + 4 + 8 + kKeyFrame.size() + 8);
    EXPECT_EQ(std::memcmp(out->getBuffer(), "KLAV", 4), 0);
    // Without the cast, a signed char holding 0xFD would compare as -3.
    EXPECT_EQ(static_cast<uint8_t>(out->getBuffer()[4]), 0xFD);
    // The one packet has been taken, so the next getPacket finds nothing; clearing the code first
    // shows that 163 comes from that call.
    setLastError(0);
    EXPECT_FALSE(w->getPacket(out));
    EXPECT_EQ(getLastError(), 163);

    const void* list = nullptr;
    int count = 0;
    ASSERT_TRUE(w->getPacketCapacity(kCapacityVideo, &list, &count));
    EXPECT_EQ(count, 8);
    EXPECT_EQ(static_cast<const FW_CAPACITY_ENTRY*>(list)[0].encode_type, 2u) << "the component numbering";
    EXPECT_FALSE(w->getPacketCapacity(kCapacityVideo, nullptr, &count));
    EXPECT_EQ(getLastError(), 3);

    EXPECT_TRUE(w->setExtInfo("encrypt", "0123456789abcdef", 16));
    EXPECT_TRUE(w->setExtInfo("key", "x", 1));
    EXPECT_TRUE(w->setParam("rtp_ssrc", 5));
    EXPECT_FALSE(w->rev_func7());
    EXPECT_EQ(getLastError(), 0x10030010);

    // The packet form fills a packet of the foundation.
    Tarvo::Memory::CPacket packet(4096);
    ASSERT_TRUE(packet.valid());
    ASSERT_TRUE(w->inputFrameEx(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey(), packet));
    // The size shrinks from the 4096 of the new packet to the 78 bytes written. The comparison
    // needs out to still hold the first packet, so the failed getPacket must have left it alone.
    EXPECT_EQ(packet.size(), out->getLen());
    Tarvo::Memory::CPacket tiny(16);
    EXPECT_FALSE(w->inputFrameEx(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey(), tiny));
    w->release();

    // create does not judge the name: it returns an object even for a type the packet writer
    // lacks, and the first inputFrame reports error 1. The caller still has to release it.
    IFrameWrap* none = factory->create("mp4");
    EXPECT_FALSE(none->inputFrame(kKeyFrame.data(), 4, videoKey()));
    EXPECT_EQ(getLastError(), 1);
    EXPECT_FALSE(none->getPacket(out));
    EXPECT_EQ(getLastError(), 163);
    none->release();
}

TEST(Components, FilePackageWritesAFile) {
    initFrameWrapComponentLibrary();
    Tarvo::Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IFilePackage::IFactory*>(Tarvo::Component::CComponentHelper::getComponentFactory(
        IFilePackage::iid(), Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    ASSERT_NE(factory, nullptr);
    IFilePackage* p = factory->create("mp4");
    // The cast selects the path form of open rather than the callback form. Neither this failure
    // nor the next spoils the object, as the third open succeeds.
    EXPECT_FALSE(p->open(static_cast<const char*>(nullptr)));
    EXPECT_EQ(getLastError(), 3);
    EXPECT_FALSE(p->open("/nonexistent-folder/out.mp4"));
    EXPECT_EQ(getLastError(), 160);
    ASSERT_TRUE(p->open("fw_component.mp4"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(p->inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    FrameWrapDataPtr backup;
    FrameParamMap info;
    ASSERT_TRUE(p->getbackup(backup, info));
    EXPECT_EQ(std::memcmp(backup->getBuffer() + 4, "moov", 4), 0);
    // 48 bytes precede the first sample, so the snapshot belongs at 48 + 155 = 203. Each 30-byte
    // frame grows by one because its 3-byte start code becomes a 4-byte length.
    EXPECT_EQ(info[flex_string("seekpos")], 48 + 5 * 31) << "each sample: 13 + 8 + 10 bytes";
    // Taking a snapshot does not end the recording; close still writes its own closing data, so
    // the file must come out longer than 203 bytes.
    ASSERT_TRUE(p->close());
    auto file = fwtest::readFile("fw_component.mp4");
    ASSERT_GT(file.size(), 48u + 5 * 31);
    EXPECT_EQ(std::memcmp(&file[4], "ftyp", 4), 0);
    p->release();

    // No frame at all: nothing to play, and close says so.
    IFilePackage* empty = factory->create("MP4");
    ASSERT_TRUE(empty->open("fw_component_empty.mp4"));
    EXPECT_FALSE(empty->close());
    empty->release();

    // KLAV keeps no backup and leaves the last error alone.
    IFilePackage* kav = factory->create("kav");
    ASSERT_TRUE(kav->open("fw_component.kav"));
    // 77 is just a marker: finding it again after the failed call proves that getbackup set no
    // code.
    setLastError(77);
    EXPECT_FALSE(kav->getbackup(backup, info));
    EXPECT_EQ(getLastError(), 77);
    kav->release();

    IFilePackage* unknown = factory->create("ts");
    EXPECT_FALSE(unknown->open("fw_x.ts"));
    EXPECT_EQ(getLastError(), 1);
    unknown->release();
}

namespace {
// Stands in for a file: it notes the offset and length of each piece, and accept decides whether
// the writer is told that the piece was stored.
struct Receiver {
    std::vector<std::pair<int64_t, size_t>> pieces;
    bool accept = true;
    bool take(FrameParamMap& map, const FrameWrapDataPtr& bytes) {
        pieces.emplace_back(map[flex_string("fileoffset")], bytes->getLen());
        return accept;
    }
};
}  // namespace

TEST(Components, FilePackageCallbackAndFailedWrites) {
    CFilePackage p("mov");
    Receiver r;
    EXPECT_FALSE(p.open(FilePackageCallback()));
    EXPECT_EQ(getLastError(), 3);
    // The callback keeps a pointer to r. As r is declared after p it is destroyed first, so p has
    // to be closed before the scope ends.
    ASSERT_TRUE(p.open(FilePackageCallback(&Receiver::take, &r)));
    ASSERT_TRUE(p.inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    ASSERT_TRUE(p.close());
    // Two header pieces, at least one for the frame and at least one from close.
    ASSERT_GE(r.pieces.size(), 4u);
    EXPECT_EQ(r.pieces[0].first, 0);
    EXPECT_EQ(r.pieces[0].second, 20u + 8) << "MOV ftyp and the free box header";
    EXPECT_EQ(r.pieces[1].first, 28);
    EXPECT_EQ(r.pieces[1].second, 8u) << "mdat header";

    // A receiver that refuses the header: open fails, nothing is half-started.
    CFilePackage q("mp4");
    Receiver refuses;
    refuses.accept = false;
    // The refusal of a header piece has to come out of open itself, with the same code 161 as a
    // failed write to a real file.
    EXPECT_FALSE(q.open(FilePackageCallback(&Receiver::take, &refuses)));
    EXPECT_EQ(getLastError(), 161);
}

TEST(Components, FilePackageOnAFullDeviceFailsAtTheWrite) {
    // The first bytes meet the full device: the call that wrote them says so, not close.
    // MP4 writes its header at open, KLAV with its first frame.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    CFilePackage mp4("mp4");
    setLastError(0);
    EXPECT_FALSE(mp4.open("/dev/full"));
    EXPECT_EQ(getLastError(), 161);
    CFilePackage kav("kav");
    ASSERT_TRUE(kav.open("/dev/full"));
    setLastError(0);
    // Output held in a buffer would appear to succeed here and fail only when flushed, so this
    // checks that the bytes reach the device during the call.
    EXPECT_FALSE(kav.inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    EXPECT_EQ(getLastError(), 161);
}

namespace {
// Takes the first `budget` pieces, then refuses every later one.
struct FailingReceiver {
    int budget;
    int calls = 0;
    // Refused calls are counted too. With a budget of 3, calls 1 to 3 return true and the 4th and
    // later ones false.
    bool take(FrameParamMap&, const FrameWrapDataPtr&) { return ++calls <= budget; }
};
}  // namespace

TEST(Components, FilePackageFailsEveryFrameAfterALostWrite) {
    // Header (two pieces) and one frame go through; the second frame's bytes are lost.
    CFilePackage p("mp4");
    FailingReceiver r{3};
    ASSERT_TRUE(p.open(FilePackageCallback(&FailingReceiver::take, &r)));
    ASSERT_TRUE(p.inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    setLastError(0);
    EXPECT_FALSE(p.inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    EXPECT_EQ(getLastError(), 161) << "the frame whose write failed";
    // The count already includes the refused piece, so even a retry of that piece would raise it
    // and fail the check below.
    int callsBefore = r.calls;
    setLastError(0);
    EXPECT_FALSE(p.inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    EXPECT_EQ(getLastError(), 161) << "and every frame after it";
    EXPECT_EQ(r.calls, callsBefore) << "no more output once the file is broken";
    // A caller that ignored the results of the frames still learns from close that the file is
    // incomplete.
    EXPECT_FALSE(p.close());
    EXPECT_EQ(getLastError(), 161);
}

TEST(Components, Mp464BackupPositionPastFourGigabytes) {
    // 65 pictures of 64 MiB: the snapshot's place lies past 4 GiB and reaches the
    // caller whole (a cut to 32 bits would put it on top of media).
    CFilePackage p("mp464");
    // The budget is far beyond the number of pieces, so nothing is refused. The receiver keeps no
    // bytes, which spares the test a file of over 4 GiB.
    FailingReceiver r{1 << 30};
    ASSERT_TRUE(p.open(FilePackageCallback(&FailingReceiver::take, &r)));
    std::vector<uint8_t> picture(64u << 20, 0x42);
    // FF D8 is the JPEG start-of-image marker; the remaining bytes are filler.
    picture[0] = 0xFF;
    picture[1] = 0xD8;
    FrameParamMap jpeg = mapOf({{"frametype", 'V'}, {"framesubtype", 1}, {"encodetype", 3}, {"width", 64},
                                {"height", 48}, {"rate", 25}});
    for (int i = 0; i < 65; ++i)
        ASSERT_TRUE(p.inputFrame(picture.data(), static_cast<unsigned>(picture.size()), jpeg));
    FrameWrapDataPtr backup;
    FrameParamMap info;
    ASSERT_TRUE(p.getbackup(backup, info));
    // 65 x 67108864 + 56 = 4362076216, past 2^32 = 4294967296. Cut to 32 bits it would be
    // 67108920, the start of the second picture. The 64-bit cast keeps the expected value whole
    // and signed.
    EXPECT_EQ(info[flex_string("seekpos")], 56 + 65 * static_cast<int64_t>(picture.size()));
    EXPECT_EQ(std::memcmp(backup->getBuffer() + 4, "moov", 4), 0);
    EXPECT_TRUE(p.close());
}

TEST(Components, StreamMuxersThroughFrameWrap) {
    // Transport stream: one frame's packets in one piece.
    CFrameWrap ts("ts");
    ASSERT_TRUE(ts.inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    FrameWrapDataPtr out;
    ASSERT_TRUE(ts.getPacket(out));
    // Transport stream packets are 188 bytes long and begin with the sync byte 0x47.
    ASSERT_EQ(out->getLen() % 188, 0u);
    EXPECT_EQ(static_cast<uint8_t>(out->getBuffer()[0]), 0x47);

    // Program stream: the packet form leaves the caller's packet alone, the pack goes
    // through the collector.
    CFrameWrap ps("PS");
    Tarvo::Memory::CPacket packet(4096);
    ASSERT_TRUE(ps.inputFrameEx(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey(), packet));
    // A new packet reports its full 4096 bytes, so an unchanged size means nothing was put in,
    // although the call returned true. The caller has to fetch the output with getPacket.
    EXPECT_EQ(packet.size(), 4096u);
    ASSERT_TRUE(ps.getPacket(out));
    EXPECT_EQ(std::memcmp(out->getBuffer(), "\x00\x00\x01\xBA", 4), 0);

    // RTP: parameters by name, all packets of a frame in one piece, the packet form sized.
    CFrameWrap rtp("rtp");
    int64_t v = 0;
    ASSERT_TRUE(rtp.getParam("max_rtp_packet_length", v));
    EXPECT_EQ(v, 1000);
    // So small a limit forces fragmentation: after the 2-byte length and the 12-byte header, 6
    // bytes are left for payload.
    ASSERT_TRUE(rtp.setParam("max_rtp_packet_length", 20));
    ASSERT_TRUE(rtp.setParam("rtp_packet_output_all_flag", 1));
    ASSERT_TRUE(rtp.setParam("rtp_payload_type", 96));
    ASSERT_TRUE(rtp.getParam("rtp_payload_type", v));
    EXPECT_EQ(v, 96);
    ASSERT_TRUE(rtp.getParam("max_rtp_packet_length", v));
    EXPECT_EQ(v, 20) << "setting one name keeps the others";
    ASSERT_TRUE(rtp.inputFrame(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey()));
    ASSERT_TRUE(rtp.getPacket(out));
    // Units of at most 20 bytes: 2-byte length, 12-byte header, up to 6 payload bytes.
    size_t pos = 0, units = 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(out->getBuffer());
    while (pos < out->getLen()) {
        // The length is big-endian and does not count its own two bytes, hence the + 2 in the
        // check and in the step to the next unit.
        size_t len = (b[pos] << 8) | b[pos + 1];
        EXPECT_LE(len + 2, 20u);
        // The second header byte has the marker bit on top of the 7-bit payload type, so the mask
        // removes it.
        EXPECT_EQ(b[pos + 3] & 0x7F, 96);
        pos += 2 + len;
        ++units;
    }
    EXPECT_EQ(pos, out->getLen());
    // The 9-byte SPS exceeds 6 bytes. FU-A drops its first byte and spends 2 bytes per fragment,
    // so the other 8 travel as 4 + 4. The PPS of 4 bytes and the slice of 6 fit whole: 2 + 1 + 1.
    EXPECT_EQ(units, 4u) << "SPS in two FU-A fragments, PPS and slice whole";
    Tarvo::Memory::CPacket room(8192);
    ASSERT_TRUE(rtp.inputFrameEx(kKeyFrame.data(), static_cast<unsigned>(kKeyFrame.size()), videoKey(), room));
    // The same frame under the same settings splits the same way, so the total length must match,
    // here 20 + 20 + 18 + 20 = 78.
    EXPECT_EQ(room.size(), out->getLen());
}
}  // namespace ComponentTest_cpp
