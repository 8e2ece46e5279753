// ASF files (stream type 9; WMV and what the packager's ASF muxer writes): the header
// object gives the packet size and the streams; the data object is walked packet by
// packet, the video stream's payloads are joined into whole media objects (frames) and
// every audio payload is a frame. Each frame is indexed with the file ranges of its
// payloads, from which read-back joins it again.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"
#include "FileAnalzyer/ASF/ASFPayload.h"
#include "FileAnalzyer/FileParseBase.h"
#include "Tools/FSBuffer.h"

#include <memory>

namespace Tarvo {
namespace FrameSift {

class CHikPsStream;
class CHikPrivateStream;

class CASFFile : public CFileParseBase, public IASFDataObjectListener {
public:
    // Largest Header Object read, and the packet sizes accepted.
    static constexpr uint32_t kMaxHeader = 16u << 20;
    static constexpr uint32_t kMinPacket = 16;
    static constexpr uint32_t kMaxPacket = 1u << 20;

    CASFFile();
    ~CASFFile() override;

    int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) override;
    int ParseSlice(CFSSmartPtr<IFileManipulate>&, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    int GetProcess(int* percent) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    // The stored records only, without the frame's bytes.
    int GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    void OnPayload(const FS_ASF_PAYLOAD& payload) override;

    // Video encode type of a BITMAPINFOHEADER compression code.
    static int VideoEncodeType(const uint8_t fourcc[4]);

    // How the video frames are read, chosen by the first video frame: 9 plain, 145 HIK PS,
    // 144 HIK private, 147 N264 (length-prefixed H.264); 0 until chosen.
    int VendorMode() const { return m_vendorMode; }

private:
    struct Header {
        uint32_t packetSize = 0;
        int videoStream = -1, audioStream = -1;
        int32_t width = 0, height = 0;
        int videoType = 0;
        std::vector<uint8_t> videoCodec;
        uint16_t formatTag = 0, channels = 0, bitsPerSample = 0;
        uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
        std::vector<uint8_t> audioCodec;
        std::bitset<128> streams;  // stream numbers the header declares
        uint64_t playSeconds = 0;  // the file's play time by its header; 0: not given
    };
    int ReadHeaderObject(int64_t& dataStart);
    int WalkDataObject(int64_t dataStart);
    void FinishVideoObject();
    // Starts collecting the media object `d` begins.
    void StartObject(const FS_ASF_PAYLOAD& d);
    // Audio payloads: a whole media object is one frame at once; the fragments of an object
    // that spans packets are joined first.
    void CollectAudio(const FS_ASF_PAYLOAD& d);
    // Indexes the joined audio object, or leaves it out as damaged when fragments are missing.
    void FinishAudioObject();
    void IndexAudio(const std::vector<FS_FILE_RANGE>& ranges, int32_t presentationTime);
    // Joins the frame's ranges and applies the codec header stage; the bytes go to `out`.
    int ReadVideo(const std::vector<FS_FILE_RANGE>& ranges, FS_FRAME_RECORD& r, std::vector<uint8_t>& out,
                  bool indexing);
    int ReadAudio(const std::vector<FS_FILE_RANGE>& ranges, FS_FRAME_RECORD& r, std::vector<uint8_t>& out);
    int Deliver(FS_FRAME_RECORD& r, FS_INDEX_INFO& index, const std::vector<FS_FILE_RANGE>& ranges,
                bool notify = true);
    // N264 frames: the frame's bytes followed by the H.264 units collected from them.
    void ConvertN264(FS_FRAME_RECORD& r, std::vector<uint8_t>& out);
    // Sets the vendor mode from the first video frame (while it is 0).
    void ChooseVendorMode(const FS_FRAME_RECORD& r);
    static void OnHikPsFrame(void* self, FS_FRAME_RECORD* record);

    Header m_header;
    CFrameRanges m_ranges;
    std::vector<FS_FILE_RANGE> m_collect;  // payloads of the object being collected
    uint8_t m_collectStream = 0;
    bool m_collectKey = false;
    uint64_t m_collectBytes = 0;   // payload bytes of the object collected so far
    uint32_t m_collectSize = 0;    // the object's size by its replicated data; 0: not given
    bool m_collectBroken = false;  // a fragment did not continue the object where it ended
    uint32_t m_damaged = 0;        // payloads and objects left out as damaged
    struct AudioObject {
        std::vector<FS_FILE_RANGE> ranges;
        uint32_t number = 0;   // media object number
        uint64_t bytes = 0;    // collected so far
        uint32_t size = 0;     // by the replicated data
        int32_t time = 0;      // of its first fragment
        bool broken = false;   // collected from a fragment other than its first
    } m_audio;
    uint32_t m_currentObject = 0;
    bool m_firstPayload = true;
    int32_t m_currentTime = -1;
    int32_t m_firstFragmentTime = -1;
    int32_t m_rateEstimate = -1;
    int32_t m_videoCounter = 1, m_audioCounter = 1;
    uint32_t m_keyFrames = 0, m_largest = 0;
    bool m_deliverData = true;
    std::vector<uint8_t> m_savedH264;  // a separate parameter-set frame of the stream (guarded by the read-back lock)
    CESParser* m_parser = nullptr;
    int64_t m_fileLength = 0;
    std::atomic<int64_t> m_position{0};
    std::atomic<bool> m_ended{false};
    std::vector<uint8_t> m_parseBytes, m_parseOut;
    std::vector<FS_FILE_RANGE> m_backRanges;
    std::vector<uint8_t> m_backOut;
    int m_vendorMode = 0;
    std::vector<uint8_t> m_n264Parse, m_n264Back;
    std::unique_ptr<CHikPsStream> m_hikPs;
    std::unique_ptr<CHikPrivateStream> m_hikPrivate;
    // The HIK PS analyzer's frames: delivered to the sink with this index record while
    // indexing, captured into m_captured during read-back.
    bool m_capturing = false;
    bool m_capturedSet = false;
    FS_INDEX_INFO m_hikIndex{};
    FS_FRAME_RECORD m_captured{};
};

} // namespace FrameSift
} // namespace Tarvo
