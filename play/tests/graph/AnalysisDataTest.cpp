// Analysis data frames through the graph: the payloads of the parser's kinds (sub-types 7,
// 11, 23 and 24 with first word 13) reach the analysis callback item by item, as the
// stream parser's own FS_ParseIVS decodes them, with their analysis types.
#include "Common/FrameTypes.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "framesift/FSParseIVS.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace AnalysisDataTest_cpp {
namespace {

// Parsed records may point into memory of their own parse, so parsed items compare by
// type and length; whole payloads compare byte for byte.
struct Item {
    int type;
    std::vector<uint8_t> bytes;
    bool whole = false;
    bool operator==(const Item& o) const
    {
        return type == o.type && bytes.size() == o.bytes.size() && (!(whole || o.whole) || bytes == o.bytes);
    }
};

std::ostream& operator<<(std::ostream& out, const Item& i)
{
    return out << "type " << i.type << ", " << i.bytes.size() << " bytes";
}

int MapType(int recordType)
{
    switch (recordType) {
    case 1: return 6;
    case 3: return 14;
    case 64: return 7;
    case 161: return 15;
    case 162: return 17;
    case 177: return 19;
    default: return 0;
    }
}

int FS_CALLBACK Expect(int recordType, void* records, int size, void* user)
{
    const int type = MapType(recordType);
    if (type != 0) {
        const auto* p = static_cast<const uint8_t*>(records);
        static_cast<std::vector<Item>*>(user)->push_back(Item{type, std::vector<uint8_t>(p, p + size)});
    }
    return 0;
}

void OnIvs(uint8_t* data, int type, int length, int, int, void* user)
{
    static_cast<std::vector<Item>*>(user)->push_back(Item{type, std::vector<uint8_t>(data, data + length)});
}

struct Seed {
    const char* file; // a seed of the parser's own fuzz corpus: parse-type byte, then payload
    int subType;
    int mode;
};

TEST(AnalysisData, ParsedItemsReachTheCallbackAsTheParserGivesThem)
{
    const Seed seeds[] = {
        {"track1_v1", 7, 1}, {"track1_v2_ext", 7, 1}, {"objects", 11, 2}, {"objects_common", 11, 2},
        {"ex3", 23, 3},      {"traffic", 24, 21},
    };
    const int port = 70;
    CPlayGraph* graph = nullptr;
    {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
        graph = g_PortMgr.GetPlayGraph(port);
    }
    ASSERT_NE(graph, nullptr);
    for (const Seed& s : seeds) {
        std::ifstream in(std::string(KLPLAY_IVS_SEEDS) + "/" + s.file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1u) << s.file;
        std::vector<uint8_t> payload(bytes.begin() + 1, bytes.end());
        std::vector<Item> expected;
        FS_ParseIVS(payload.data(), int(payload.size()), s.mode, &Expect, &expected);
        if (s.subType == 11 && payload[0] == 0xA1) {
            expected.push_back(Item{10, payload, true});
        }
        std::vector<Item> got;
        ASSERT_EQ(PLAY_SetIVSCallBack(port, &OnIvs, &got), 1);
        SF_INDEX_INFO entry;
        std::memset(&entry, 0, sizeof(entry));
        entry.stFrameInfo.nFrameType = kFrameData;
        entry.stFrameInfo.nFrameSubType = uint8_t(s.subType);
        entry.stFrameInfo.pFrameData = payload.data();
        entry.stFrameInfo.nFrameLen = uint32_t(payload.size());
        entry.stFrameInfo.pFrameBodyData = payload.data();
        entry.stFrameInfo.nFrameBodyLen = uint32_t(payload.size());
        graph->DealFrame(0, &entry, 0);
        EXPECT_FALSE(expected.empty()) << s.file;
        EXPECT_EQ(got, expected) << s.file;
    }
    CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
    g_PortMgr.SetPortState(port, 0);
}

} // namespace
}  // namespace AnalysisDataTest_cpp
} // namespace klplay::test
