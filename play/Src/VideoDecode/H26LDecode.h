// H.26L decoding over the library's H.26L decoder, which works inside an arena the
// class owns; pictures are copied into the input's picture buffer as one packed image.
#pragma once

#include "VideoDecode/IVideoDecode.h"

#include "h26ldec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace klplay {

struct H26L_API_TABLE {
    void* (*Open)(H26L_OpenParam*);
    int (*Decode)(void*, H26L_InputData*, H26L_OutputFrame*);
};

const H26L_API_TABLE* LoadH26LLibrary();
void SetH26LApiSource(const H26L_API_TABLE* source);

class H26LDecoder : public IVideoDecode {
public:
    H26LDecoder() = default;
    ~H26LDecoder() override;

    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;

    // The arena size for a picture area: 14, 28 or 56 MiB.
    static size_t ArenaSize(int width, int height);
    size_t ArenaBytes() const { return m_nArenaBytes; }

private:
    const H26L_API_TABLE* m_pApi = nullptr;
    void* m_hHandle = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bOpened = false;
    // Left as allocated: the decoder zero-fills each block it carves, so the pages of
    // an arena are touched only as far as it is used.
    std::unique_ptr<uint8_t[]> m_arena;
    size_t m_nArenaBytes = 0;
    H26L_MemBlock m_mem{};
    std::vector<uint8_t> m_data;
};

} // namespace klplay
