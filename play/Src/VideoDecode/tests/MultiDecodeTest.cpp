// Multi-picture frames: the table checks, the merge, four H.264 sub-streams against
// ffmpeg's hstack of the same streams, a change of the sub-picture count, and Close
// while a Decode waits for its workers.
#include "Common/FrameTypes.h"
#include "FakeVideoDecoder.h"
#include "StreamFixtures.h"
#include "VideoDecode/MultiDecode.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace MultiDecodeTest_cpp {
namespace {

struct Entry {
    int left, top, right, bottom;
    uint32_t offset;
};

// A container frame: the table at the start of the whole frame, the body after it.
struct Container {
    std::vector<uint8_t> bytes;
    SF_INDEX_INFO info{};
    Container(int width, int height, int rows, const std::vector<Entry>& entries,
              const std::vector<uint8_t>& body, int tableLength = -1)
    {
        const size_t table = entries.size() * 16;
        bytes.assign(table, 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            uint8_t* e = bytes.data() + 16 * i;
            const int v[4] = {entries[i].left, entries[i].top, entries[i].right, entries[i].bottom};
            for (int k = 0; k < 4; ++k) {
                e[2 * k] = uint8_t(v[k]);
                e[2 * k + 1] = uint8_t(v[k] >> 8);
            }
            for (int k = 0; k < 4; ++k) {
                e[8 + k] = uint8_t(entries[i].offset >> (8 * k));
            }
        }
        bytes.insert(bytes.end(), body.begin(), body.end());
        std::memset(&info, 0, sizeof(info));
        SF_FRAME_INFO& f = info.stFrameInfo;
        f.nSize = sizeof(f);
        f.nFrameType = kFrameVideo;
        f.nEncodeType = VIDEO_H264_2;
        f.nWidth = uint16_t(width);
        f.nHeight = uint16_t(height);
        f.nFrameRate = 25;
        f.pFrameData = bytes.data();
        f.nFrameLen = uint32_t(bytes.size());
        f.pFrameBodyData = bytes.data() + table;
        f.nFrameBodyLen = uint32_t(body.size());
        f.nRoiMSlice = uint16_t(rows);
        f.nRoiNSlice = uint16_t(entries.size());
        f.nRoiDataOffset = 0;
        f.nRoiDataLen = uint16_t(tableLength >= 0 ? tableLength : int(table));
    }
};

struct LayoutCase {
    const char* name;
    int rows;
    std::vector<Entry> entries;
    int bodyLength;
    int tableLength;
    bool valid;
};

TEST(MultiPictureLayout, TablesThatBreakTheRulesSkipTheFrame)
{
    const LayoutCase cases[] = {
        {"valid", 1, {{0, 0, 100, 50, 0}, {100, 0, 200, 50, 10}}, 20, -1, true},
        {"two_rows", 2, {{0, 0, 100, 50, 0}}, 20, 32, false},
        {"nine", 1, std::vector<Entry>(9, Entry{0, 0, 10, 10, 0}), 20, -1, false},
        {"table_length", 1, {{0, 0, 100, 50, 0}}, 20, 15, false},
        {"offsets_descend", 1, {{0, 0, 100, 50, 10}, {100, 0, 200, 50, 5}}, 20, -1, false},
        {"offsets_equal", 1, {{0, 0, 100, 50, 5}, {100, 0, 200, 50, 5}}, 20, -1, false},
        {"offset_past_body", 1, {{0, 0, 100, 50, 0}, {100, 0, 200, 50, 30}}, 20, -1, false},
        {"last_at_body_end", 1, {{0, 0, 100, 50, 0}, {100, 0, 200, 50, 20}}, 20, -1, false},
        {"wider_than_frame", 1, {{0, 0, 100, 50, 0}, {100, 0, 201, 50, 10}}, 20, -1, false},
        {"taller_than_frame", 1, {{0, 0, 100, 51, 0}}, 20, -1, false},
        {"empty_rectangle", 1, {{50, 0, 50, 50, 0}}, 20, -1, false},
    };
    for (const LayoutCase& c : cases) {
        Container frame(200, 50, c.rows, c.entries, std::vector<uint8_t>(size_t(c.bodyLength), 7), c.tableLength);
        MultiPictureLayout layout;
        EXPECT_EQ(ReadMultiPictureLayout(frame.info.stFrameInfo, &layout), c.valid) << c.name;
    }
    // The table itself must lie inside the whole frame.
    Container frame(200, 50, 1, {{0, 0, 100, 50, 0}}, std::vector<uint8_t>(4, 7));
    frame.info.stFrameInfo.nRoiDataOffset = 8;
    MultiPictureLayout layout;
    EXPECT_FALSE(ReadMultiPictureLayout(frame.info.stFrameInfo, &layout));
    frame.info.stFrameInfo.nRoiDataOffset = 0;
    ASSERT_TRUE(ReadMultiPictureLayout(frame.info.stFrameInfo, &layout));
    EXPECT_EQ(layout.pictures[0].length, 4);
}

TEST(MultiPictureMerge, ShortSubPicturesArePaddedBlackAndNarrowBuffersRefused)
{
    std::vector<uint8_t> a(4 * 4 + 2 * 2 * 2, 200);
    std::vector<uint8_t> b(4 * 2 + 2 * 1 * 2, 100);
    SF_YUV_FRAME pics[2]{};
    pics[0].pPlane[0] = a.data();
    pics[0].pPlane[1] = a.data() + 16;
    pics[0].pPlane[2] = a.data() + 20;
    pics[0].nStride[0] = 4;
    pics[0].nStride[1] = pics[0].nStride[2] = 2;
    pics[0].nWidth[0] = 4;
    pics[0].nWidth[1] = pics[0].nWidth[2] = 2;
    pics[0].nHeight[0] = 4;
    pics[0].nHeight[1] = pics[0].nHeight[2] = 2;
    pics[1] = pics[0];
    pics[1].pPlane[0] = b.data();
    pics[1].pPlane[1] = b.data() + 8;
    pics[1].pPlane[2] = b.data() + 10;
    pics[1].nHeight[0] = 2; // shorter than the frame
    pics[1].nHeight[1] = pics[1].nHeight[2] = 1;
    const bool present[2] = {true, true};
    std::vector<uint8_t> memory(8 * 4 + 2 * 4 * 2, 0xEE);
    SF_REF_FRAME buffer{memory.data(), memory.data() + 32, memory.data() + 40, 8, 4, 4, 4, 2, 2, nullptr, 3};
    SF_YUV_FRAME merged{};
    ASSERT_TRUE(CMultiDecode::CoalesceYUV(pics, present, 2, 4, &buffer, &merged));
    EXPECT_EQ(merged.nWidth[0], 8);
    EXPECT_EQ(merged.nHeight[0], 4);
    EXPECT_EQ(merged.nBufIndex, 3);
    const std::vector<uint8_t> lumaRows = {200, 200, 200, 200, 100, 100, 100, 100};
    const std::vector<uint8_t> lumaBlack = {200, 200, 200, 200, 16, 16, 16, 16};
    for (int y = 0; y < 4; ++y) {
        const std::vector<uint8_t> row(memory.begin() + 8 * y, memory.begin() + 8 * y + 8);
        EXPECT_EQ(row, y < 2 ? lumaRows : lumaBlack) << "row " << y;
    }
    EXPECT_EQ(memory[32 + 4 + 2], 128); // chroma row 1 of the short picture is black
    // Chroma narrower than its place: the columns it lacks are black, not what the
    // buffer held before.
    pics[1].nWidth[1] = pics[1].nWidth[2] = 1;
    std::fill(memory.begin(), memory.end(), uint8_t(0xEE));
    ASSERT_TRUE(CMultiDecode::CoalesceYUV(pics, present, 2, 4, &buffer, &merged));
    EXPECT_EQ(memory[32 + 2], 100);
    EXPECT_EQ(memory[32 + 3], 128);
    EXPECT_EQ(memory[40 + 3], 128);
    pics[1].nWidth[1] = pics[1].nWidth[2] = 2;
    // A negative width would move the next sub-picture's place out of the row.
    pics[0].nWidth[0] = -2;
    EXPECT_FALSE(CMultiDecode::CoalesceYUV(pics, present, 2, 4, &buffer, &merged));
    pics[0].nWidth[0] = 4;
    const bool one[2] = {true, false};
    buffer.nStrideY = 3;
    EXPECT_FALSE(CMultiDecode::CoalesceYUV(pics, one, 2, 4, &buffer, &merged));

    // Odd widths: each sub-picture's chroma rounds up, so 3 + 3 luma columns take 2 + 2
    // chroma columns, more than half of 6 (found by fuzzing).
    for (SF_YUV_FRAME& p : pics) {
        p.nWidth[0] = 3;
        p.nHeight[1] = p.nHeight[2] = 1;
    }
    std::vector<uint8_t> narrow(6 * 4 + 3 * 2 * 2 + 64, 0xEE);
    SF_REF_FRAME tight{narrow.data(), narrow.data() + 24, narrow.data() + 30, 6, 3, 3, 4, 2, 2, nullptr, 3};
    EXPECT_FALSE(CMultiDecode::CoalesceYUV(pics, present, 2, 4, &tight, &merged));
    tight.nStrideU = tight.nStrideV = 4;
    tight.pV = narrow.data() + 32;
    ASSERT_TRUE(CMultiDecode::CoalesceYUV(pics, present, 2, 4, &tight, &merged));
    EXPECT_EQ(merged.nWidth[1], 4);
}

std::string md5Of(const SF_YUV_FRAME& p)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < p.nHeight[plane]; ++y) {
            av_md5_update(md5, p.pPlane[plane] + size_t(y) * p.nStride[plane], size_t(p.nWidth[plane]));
        }
    }
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    char text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
    }
    return text;
}

// Hashes each merged picture as it arrives. With a pool it also queues the picture as
// the play method does (a reference on its buffer), to be hashed again later.
class Collector : public IMultiVideoDecode {
public:
    int OnMultiVideoDecodeFinished(intptr_t, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture, int fromDrain, int) override
    {
        md5s.push_back(md5Of(*picture));
        frameIds.push_back(int(frame->nFrameID));
        drained.push_back(fromDrain);
        if (pool != nullptr) {
            queued.push_back(*picture);
            pool->ChangeRefCount(picture->nBufIndex, 1);
        }
        return 1;
    }
    std::vector<std::string> QueuedMd5s() const
    {
        std::vector<std::string> out;
        for (const SF_YUV_FRAME& p : queued) {
            out.push_back(md5Of(p));
        }
        return out;
    }
    std::vector<std::string> md5s;
    std::vector<int> frameIds;
    std::vector<int> drained;
    CRefFramePool* pool = nullptr;
    std::vector<SF_YUV_FRAME> queued;
};

// Drains the held pictures as the graph does, each merged set into a fresh buffer of
// `pool`; the number of merged pictures delivered.
int DrainAll(CMultiDecode& multi, CRefFramePool& pool, int clear)
{
    for (int delivered = 0; delivered < CRefFramePool::kSlots; ++delivered) {
        SF_REF_FRAME* target = nullptr;
        for (int attempt = 0; attempt < 4 && target == nullptr; ++attempt) {
            target = pool.GetRefFrame(nullptr, 1);
        }
        EXPECT_NE(target, nullptr);
        if (target == nullptr) {
            return delivered;
        }
        SF_YUV_FRAME drainTarget{};
        drainTarget.pPlane[0] = target->pY;
        drainTarget.pPlane[1] = target->pU;
        drainTarget.pPlane[2] = target->pV;
        drainTarget.nStride[0] = target->nStrideY;
        drainTarget.nStride[1] = target->nStrideU;
        drainTarget.nStride[2] = target->nStrideV;
        drainTarget.nHeight[0] = target->nLinesY;
        drainTarget.nHeight[1] = target->nLinesU;
        drainTarget.nHeight[2] = target->nLinesV;
        drainTarget.nBufIndex = target->nIndex;
        const int r = multi.GetFrame(&drainTarget, 0, clear);
        if (r != 0) {
            EXPECT_EQ(r, 1);
            return delivered;
        }
        EXPECT_FALSE(clear) << "a clearing drain delivered a picture";
    }
    ADD_FAILURE() << "the drain did not end";
    return -1;
}

TEST(MultiDecode, FourSubStreamsMergeAsFfmpegStacksThem)
{
    const std::string dir = WorkDir() + "/multi";
    ASSERT_TRUE(RunTool("mkdir -p '" + dir + "'"));
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=3840x1080:rate=25 -frames:v 4 -filter_complex "
                      "\"[0]split=4[a][b][c][d]";
    const char* names[4] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        cmd += ";[" + std::string(names[i]) + "]crop=960:1080:" + std::to_string(960 * i) + ":0[o" +
               std::to_string(i) + "]";
    }
    cmd += "\"";
    for (int i = 0; i < 4; ++i) {
        cmd += " -map '[o" + std::to_string(i) + "]' -frames:v 4 -c:v libx264 -preset ultrafast "
               "-bsf:v h264_metadata=aud=insert '" + dir + "/s" + std::to_string(i) + ".h264'";
    }
    ASSERT_TRUE(RunTool(cmd));
    std::vector<std::vector<AccessUnit>> streams;
    std::string inputs;
    for (int i = 0; i < 4; ++i) {
        const std::string path = dir + "/s" + std::to_string(i) + ".h264";
        streams.push_back(CutAccessUnits(ReadFileBytes(path), false));
        ASSERT_EQ(streams.back().size(), 4u);
        inputs += " -i '" + path + "'";
    }
    ASSERT_TRUE(RunTool("ffmpeg -v error -y" + inputs + " -filter_complex hstack=inputs=4 -c:v rawvideo -f nut '" +
                        dir + "/stack4.nut'"));
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + dir + "/s0.h264' -i '" + dir +
                        "/s1.h264' -filter_complex hstack=inputs=2 -c:v rawvideo -f nut '" + dir + "/stack2.nut'"));
    std::vector<std::string> expected = FfmpegFrameMd5(dir + "/stack4.nut", "yuv420p");
    const std::vector<std::string> expected2 = FfmpegFrameMd5(dir + "/stack2.nut", "yuv420p");
    ASSERT_EQ(expected.size(), 4u);
    expected.insert(expected.end(), expected2.begin(), expected2.end());

    CRefFramePool port;
    port.SetFrameSize(3840, 1080);
    Collector collector;
    CMultiDecode multi(&collector);
    auto run = [&](int parts, int frame) {
        std::vector<uint8_t> body;
        std::vector<Entry> entries;
        for (int i = 0; i < parts; ++i) {
            entries.push_back(Entry{960 * i, 0, 960 * (i + 1), 1080, uint32_t(body.size())});
            const std::vector<uint8_t>& au = streams[size_t(i)][size_t(frame)].bytes;
            body.insert(body.end(), au.begin(), au.end());
        }
        Container c(960 * parts, 1080, 1, entries, body);
        c.info.stFrameInfo.nFrameSubType = streams[0][size_t(frame)].key ? 0 : 1;
        c.info.stFrameInfo.nFrameID = uint32_t(100 * parts + frame);
        SF_REF_FRAME* buffer = nullptr;
        for (int attempt = 0; attempt < 4 && buffer == nullptr; ++attempt) {
            buffer = port.GetRefFrame(nullptr, 1);
        }
        EXPECT_NE(buffer, nullptr);
        return buffer != nullptr ? multi.Decode(0, &c.info, buffer, 0, 0) : -1;
    };
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(run(4, frame), 1) << "frame " << frame;
    }
    EXPECT_EQ(multi.WorkerCount(), 4);
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(run(2, frame), 1) << "two-picture frame " << frame;
    }
    EXPECT_EQ(multi.WorkerCount(), 2);
    EXPECT_EQ(collector.md5s, expected);
    const std::vector<int> ids = {400, 401, 402, 403, 200, 201, 202, 203};
    EXPECT_EQ(collector.frameIds, ids);
    multi.Close();
}

// For each picture of the stream in display order, the index of its access unit in
// decode order, as ffprobe pairs the pictures with their packets.
std::vector<int> DecodeIndexOfPictures(const std::string& path)
{
    const std::string packets = path + ".packets";
    const std::string pictures = path + ".pictures";
    if (!RunTool("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" + path + "' > '" +
                 packets + "'") ||
        !RunTool("ffprobe -v error -select_streams v:0 -show_entries frame=pkt_pos -of csv=p=0 '" + path + "' > '" +
                 pictures + "'")) {
        return {};
    }
    const auto readColumn = [](const std::string& file) {
        std::ifstream in(file);
        std::vector<long> values;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string first;
            std::getline(fields, first, ',');
            if (!first.empty()) {
                values.push_back(std::stol(first));
            }
        }
        return values;
    };
    const std::vector<long> positions = readColumn(packets);
    std::vector<int> order;
    for (long pos : readColumn(pictures)) {
        const auto it = std::find(positions.begin(), positions.end(), pos);
        order.push_back(it != positions.end() ? int(it - positions.begin()) : -1);
    }
    return order;
}

// Streams with B-frames: the sub-decoders hold the last pictures back until the drain
// after the last frame, which merges them into the target as ffmpeg stacks them; a
// drain that clears gives them back and merges nothing. The encoder orders the two
// sub-streams' B-frames differently, so a pass can merge pictures of different container
// frames: each merged picture carries the record of its leftmost sub-picture, in the
// order ffprobe shows that sub-stream's pictures (this went by whichever worker ended
// last, and by the last sub-picture when draining).
TEST(MultiDecode, DrainAfterTheLastFrameDeliversTheHeldPictures)
{
    const std::string dir = WorkDir() + "/multidrain";
    ASSERT_TRUE(RunTool("mkdir -p '" + dir + "'"));
    constexpr int kFrames = 8;
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=128x48:rate=25 -frames:v 8 -filter_complex "
                      "\"[0]split=2[a][b];[a]crop=64:48:0:0[o0];[b]crop=64:48:64:0[o1]\"";
    for (int i = 0; i < 2; ++i) {
        cmd += " -map '[o" + std::to_string(i) + "]' -frames:v 8 -c:v libx264 -preset veryfast -bf 2 -g 8 "
               "-bsf:v h264_metadata=aud=insert '" + dir + "/s" + std::to_string(i) + ".h264'";
    }
    ASSERT_TRUE(RunTool(cmd));
    std::vector<std::vector<AccessUnit>> streams;
    for (int i = 0; i < 2; ++i) {
        streams.push_back(CutAccessUnits(ReadFileBytes(dir + "/s" + std::to_string(i) + ".h264"), false));
        ASSERT_EQ(streams.back().size(), size_t(kFrames));
    }
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + dir + "/s0.h264' -i '" + dir +
                        "/s1.h264' -filter_complex hstack=inputs=2 -c:v rawvideo -f nut '" + dir + "/stack.nut'"));
    const std::vector<std::string> expected = FfmpegFrameMd5(dir + "/stack.nut", "yuv420p");
    ASSERT_EQ(expected.size(), size_t(kFrames));
    const std::vector<int> leftOrder = DecodeIndexOfPictures(dir + "/s0.h264");
    ASSERT_EQ(leftOrder.size(), size_t(kFrames));
    std::vector<int> ids;
    for (int index : leftOrder) {
        ids.push_back(10 + index);
    }

    for (int clear = 0; clear <= 1; ++clear) {
        SCOPED_TRACE(clear ? "clearing drain" : "drain");
        CRefFramePool port;
        port.SetFrameSize(128, 48);
        port.SetActiveSlots(16); // as the play method's pool in forward play
        Collector collector;
        collector.pool = &port;
        CMultiDecode multi(&collector);
        std::vector<uint8_t> bodies[kFrames];
        std::vector<std::unique_ptr<Container>> frames;
        for (int frame = 0; frame < kFrames; ++frame) {
            std::vector<Entry> entries;
            for (int i = 0; i < 2; ++i) {
                entries.push_back(Entry{64 * i, 0, 64 * (i + 1), 48, uint32_t(bodies[frame].size())});
                const std::vector<uint8_t>& au = streams[size_t(i)][size_t(frame)].bytes;
                bodies[frame].insert(bodies[frame].end(), au.begin(), au.end());
            }
            frames.push_back(std::make_unique<Container>(128, 48, 1, entries, bodies[frame]));
            frames.back()->info.stFrameInfo.nFrameSubType = streams[0][size_t(frame)].key ? 0 : 1;
            frames.back()->info.stFrameInfo.nFrameID = uint32_t(10 + frame);
            SF_REF_FRAME* buffer = nullptr;
            for (int attempt = 0; attempt < 4 && buffer == nullptr; ++attempt) {
                buffer = port.GetRefFrame(nullptr, 1);
            }
            ASSERT_NE(buffer, nullptr);
            multi.Decode(0, &frames.back()->info, buffer, 1, 1);
        }
        const size_t beforeDrain = collector.md5s.size();
        ASSERT_LT(beforeDrain, size_t(kFrames)) << "no picture was held back for the drain";

        EXPECT_EQ(DrainAll(multi, port, clear), clear ? 0 : kFrames - int(beforeDrain));
        if (clear) {
            EXPECT_EQ(collector.md5s.size(), beforeDrain);
        } else {
            EXPECT_EQ(collector.md5s, expected);
            std::vector<int> fromDrain;
            for (int frame = 0; frame < kFrames; ++frame) {
                fromDrain.push_back(size_t(frame) >= beforeDrain ? 1 : 0);
            }
            EXPECT_EQ(collector.drained, fromDrain);
            EXPECT_EQ(collector.frameIds, ids);
            // Regression: the drain merged every held set into one target, overwriting the
            // pictures already queued from it; each queued picture is still intact.
            ASSERT_GE(kFrames - beforeDrain, 2u) << "the drain needs two held sets to show it";
            EXPECT_EQ(collector.QueuedMd5s(), expected);
        }
        // Nothing is left: a second drain finds no picture.
        const size_t afterDrain = collector.md5s.size();
        EXPECT_EQ(DrainAll(multi, port, 0), 0);
        EXPECT_EQ(collector.md5s.size(), afterDrain);
        multi.Close();
    }
}

// Decoders that hold one picture back, as B-frame streams do, each writing its frame
// id into its picture's luma. The 32-wide sub-stream shows its pictures in decode order;
// the 48-wide one swaps each pair (1 0 3 2 ...) and ends its Decode only after the
// other's, so it is the last worker of every pass.
struct ReorderShared {
    std::mutex lock;
    std::condition_variable cv;
    int leftDone = 0; // passes the left decoder has finished
};
ReorderShared* g_reorder = nullptr;

class ReorderDecoder : public IVideoDecode, public IDecodeGetFrame {
public:
    int SetInt32(int, int32_t) override { return 1; }
    int SetBuffer(int, const uint8_t*, int) override { return 1; }
    int SetCallBack(int, void*, void*) override { return 1; }
    int Open(const VIDEO_DECODE_OPEN_PARAM* p) override
    {
        m_swap = p->nWidth != 32;
        m_width = p->nWidth;
        m_height = p->nHeight;
        return 1;
    }
    int Decode(const SF_FRAME_INFO* f, VIDEO_DECODE_INPUT* in, SF_YUV_FRAME* out) override
    {
        SF_REF_FRAME* b = in->pOutBuffer;
        std::memset(b->pY, int(f->nFrameID), size_t(b->nStrideY) * size_t(m_height));
        std::memset(b->pU, 128, size_t(b->nStrideU) * size_t(m_height / 2));
        std::memset(b->pV, 128, size_t(b->nStrideV) * size_t(m_height / 2));
        setState(b, 1);
        m_held.push_back(b);
        const size_t received = ++m_received;
        out->nFrameType = kPictureNone;
        // Display position received - 2 is due: in decode order, or with its pair swapped.
        if (received >= 2) {
            const size_t due = m_swap ? ((received - 2) ^ 1u) : received - 2;
            Take(due, out);
        }
        if (!m_swap) {
            std::lock_guard<std::mutex> lock(g_reorder->lock);
            ++g_reorder->leftDone;
            g_reorder->cv.notify_all();
        } else {
            std::unique_lock<std::mutex> lock(g_reorder->lock);
            // The deadline is a hang guard only: a left worker that never decodes fails the
            // test instead of hanging it.
            g_reorder->cv.wait_for(lock, std::chrono::minutes(5),
                                   [&] { return g_reorder->leftDone >= int(received); });
            lock.unlock();
            // Past the left worker's own bookkeeping too, not only its decoder. Should the
            // left worker still be behind after this, it ends last and the record is right
            // with or without the fault: a slow machine can only miss the fault here.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return in->nDataLen;
    }
    int DecodeGetFrame(SF_YUV_FRAME* out, int) override
    {
        out->nFrameType = kPictureNone;
        for (size_t k = 0; k < m_order.size(); ++k) {
            if (m_order[k] != nullptr) {
                Take(k, out);
                return 0;
            }
        }
        return -1;
    }
    int Close() override
    {
        for (SF_REF_FRAME* b : m_order) {
            setState(b, 0);
        }
        return 1;
    }
    int QueryInterface(int type, void** out) override
    {
        if (type == VDEC_IF_GET_FRAME) {
            *out = static_cast<IDecodeGetFrame*>(this);
        }
        return 0;
    }

private:
    static void setState(SF_REF_FRAME* b, int32_t v)
    {
        if (b != nullptr) {
            std::atomic_ref<int32_t>(*b->pState).store(v);
        }
    }
    // Hands out the picture received `index`-th (decode order) and lets its buffer go.
    void Take(size_t index, SF_YUV_FRAME* out)
    {
        while (m_order.size() < m_held.size()) {
            m_order.push_back(m_held[m_order.size()]);
        }
        SF_REF_FRAME* b = m_order[index];
        m_order[index] = nullptr;
        *out = SF_YUV_FRAME{};
        out->pPlane[0] = b->pY;
        out->pPlane[1] = b->pU;
        out->pPlane[2] = b->pV;
        out->nStride[0] = b->nStrideY;
        out->nStride[1] = b->nStrideU;
        out->nStride[2] = b->nStrideV;
        out->nWidth[0] = m_width;
        out->nWidth[1] = out->nWidth[2] = m_width / 2;
        out->nHeight[0] = m_height;
        out->nHeight[1] = out->nHeight[2] = m_height / 2;
        out->nBitDepth = 8;
        out->nBufIndex = b->nIndex;
        out->nFrameType = kPictureMemory;
        setState(b, 0);
    }
    bool m_swap = false;
    int m_width = 0;
    int m_height = 0;
    size_t m_received = 0;
    std::vector<SF_REF_FRAME*> m_held;  // every buffer received, in decode order
    std::vector<SF_REF_FRAME*> m_order; // the same, emptied as pictures go out
};

class FirstPixelCollector : public IMultiVideoDecode {
public:
    int OnMultiVideoDecodeFinished(intptr_t, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture, int fromDrain, int) override
    {
        frameIds.push_back(int(frame->nFrameID));
        leftPixels.push_back(picture->pPlane[0][0]);
        drained.push_back(fromDrain);
        return 1;
    }
    std::vector<int> frameIds;
    std::vector<int> leftPixels;
    std::vector<int> drained;
};

TEST(MultiDecode, MergedPictureCarriesItsLeftSubPictureRecordWhicheverWorkerEndsLast)
{
    ReorderShared shared;
    g_reorder = &shared;
    const CVideoDecode::Hooks hooks{
        [](int, int, void*, void*) -> IVideoDecode* { return new ReorderDecoder(); },
        [](int, void*) { return 1; }, nullptr};
    FirstPixelCollector collector;
    CMultiDecode multi(&collector, &hooks);
    CRefFramePool port;
    port.SetFrameSize(80, 16);
    constexpr int kFrames = 6;
    const std::vector<uint8_t> body(16, 0);
    for (int frame = 0; frame < kFrames; ++frame) {
        Container c(80, 16, 1, {{0, 0, 32, 16, 0}, {32, 0, 80, 16, 8}}, body);
        c.info.stFrameInfo.nFrameSubType = frame == 0 ? 0 : 1;
        c.info.stFrameInfo.nFrameID = uint32_t(10 + frame);
        SF_REF_FRAME* buffer = nullptr;
        for (int attempt = 0; attempt < 4 && buffer == nullptr; ++attempt) {
            buffer = port.GetRefFrame(nullptr, 1);
        }
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(multi.Decode(0, &c.info, buffer, 1, 1), frame == 0 ? 0 : 1) << "frame " << frame;
    }
    EXPECT_EQ(DrainAll(multi, port, 0), 1);
    multi.Close();
    g_reorder = nullptr;

    const std::vector<int> ids = {10, 11, 12, 13, 14, 15};
    EXPECT_EQ(collector.frameIds, ids);
    // The record is the one of the picture shown at the left.
    EXPECT_EQ(collector.leftPixels, ids);
    const std::vector<int> drained = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(collector.drained, drained);
}

// A decoder that waits inside Decode until the test lets it go.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};
Gate* g_gate = nullptr;

class GatedDecoder : public FakeVideoDecoder {
public:
    GatedDecoder(DecoderScript* s) : FakeVideoDecoder(s, 1) {}
    int Decode(const SF_FRAME_INFO* f, VIDEO_DECODE_INPUT* in, SF_YUV_FRAME* out) override
    {
        std::unique_lock<std::mutex> lock(g_gate->lock);
        g_gate->entered = true;
        g_gate->cv.notify_all();
        g_gate->cv.wait(lock, [] { return g_gate->open; });
        return FakeVideoDecoder::Decode(f, in, out);
    }
};

TEST(MultiDecode, CloseWhileDecodeWaitsReturnsZero)
{
    Gate gate;
    g_gate = &gate;
    DecoderScript script;
    const CVideoDecode::Hooks hooks{[](int, int, void*, void* user) -> IVideoDecode* {
                                        return new GatedDecoder(static_cast<DecoderScript*>(user));
                                    },
                                    [](int, void*) { return 1; }, &script};
    Collector collector;
    CMultiDecode multi(&collector, &hooks);
    CRefFramePool port;
    port.SetFrameSize(64, 16);
    SF_REF_FRAME* buffer = port.GetRefFrame(nullptr, 1);
    for (int attempt = 0; attempt < 4 && buffer == nullptr; ++attempt) {
        buffer = port.GetRefFrame(nullptr, 1);
    }
    ASSERT_NE(buffer, nullptr);
    const std::vector<uint8_t> body = {0, 0, 0, 1, 9, 0x10, 0, 0, 0, 0, 1, 9, 0x10, 0, 0, 0};
    Container c(64, 16, 1, {{0, 0, 32, 16, 0}, {32, 0, 64, 16, 8}}, body);
    std::atomic<int> result{-99};
    std::thread decoder([&] { result = multi.Decode(0, &c.info, buffer, 0, 0); });
    {
        std::unique_lock<std::mutex> lock(gate.lock);
        gate.cv.wait(lock, [&] { return gate.entered; });
    }
    std::thread closer([&] { multi.Close(); });
    decoder.join();
    EXPECT_EQ(result.load(), 0);
    {
        std::lock_guard<std::mutex> lock(gate.lock);
        gate.open = true;
        gate.cv.notify_all();
    }
    closer.join();
    EXPECT_TRUE(collector.md5s.empty());
    g_gate = nullptr;
}

} // namespace
}  // namespace MultiDecodeTest_cpp
} // namespace klplay::test
