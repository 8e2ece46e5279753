#include "FmTestSupport.h"

#include "audio/G711.h"

namespace fmtest {

std::vector<uint8_t> makeKlav(const KlavRecipe& r) {
    std::vector<uint8_t> out;
    FW_CREATE_PARAM p{};
    p.size = sizeof p;
    p.user = &out;
    p.data_callback = collect;
    FW_HANDLE h = FW_CreateHandle(3, &p);
    if (!h) return out;
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    FW_CreateHeader(h, &header);
    const int perFrame = 8000 / r.rate;
    std::vector<int16_t> sound = tone(perFrame * static_cast<int>(r.video.size()), 8000);
    uint32_t seq = 1;
    for (size_t i = 0; i < r.video.size(); ++i) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_pointer = const_cast<uint8_t*>(r.video[i].bytes.data());
        f.frame_size = static_cast<uint32_t>(r.video[i].bytes.size());
        f.frame_type = 1;
        f.frame_sub_type = r.video[i].key ? 0 : 1;
        f.encode_type = static_cast<uint32_t>(r.encodeType);
        f.timestamp = static_cast<uint32_t>(i * 1000 / r.rate);
        f.utc_time = 1552608000u + static_cast<uint32_t>(i / r.rate);
        f.width = static_cast<uint32_t>(r.width);
        f.height = static_cast<uint32_t>(r.height);
        f.frame_rate = static_cast<uint32_t>(r.rate);
        f.frame_seq = seq++;
        FW_InputFrame(h, &f);
        if (!r.audio) continue;
        std::vector<uint8_t> payload;
        const int16_t* pcm = sound.data() + i * static_cast<size_t>(perFrame);
        if (r.audioEncode == 16) {
            payload.resize(static_cast<size_t>(perFrame) * 2);
            std::memcpy(payload.data(), pcm, payload.size());
        } else {
            payload.resize(static_cast<size_t>(perFrame));
            for (int k = 0; k < perFrame; ++k) {
                payload[static_cast<size_t>(k)] = Tarvo::FrameMorph::G711_AlawOfSample(pcm[k]);
            }
        }
        FW_FRAME_INFO a{};
        a.size = sizeof a;
        a.frame_pointer = payload.data();
        a.frame_size = static_cast<uint32_t>(payload.size());
        a.frame_type = 2;
        a.encode_type = static_cast<uint32_t>(r.audioEncode == 22 ? 14 : r.audioEncode);
        a.timestamp = f.timestamp;
        a.utc_time = f.utc_time;
        a.sample_rate = 8000;
        a.bits_per_sample = 16;
        a.channels = 1;
        a.frame_seq = static_cast<uint32_t>(i + 1);
        FW_InputFrame(h, &a);
    }
    FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    return out;
}

}  // namespace fmtest
