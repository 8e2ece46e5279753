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
    int (*Flush)(void*, H26L_OutputFrame*); // may be null: nothing is drained
};

const H26L_API_TABLE* LoadH26LLibrary();
void SetH26LApiSource(const H26L_API_TABLE* source);

// The decoder hands each reference picture back one call late: the last one is drained
// (DecodeGetFrame) into memory of the adapter's own, valid until the next call, with the
// last frame's buffer index.
class H26LDecoder : public IVideoDecode, public IDecodeGetFrame {
public:
    H26LDecoder() = default;
    ~H26LDecoder() override;

    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;
    int QueryInterface(int type, void** out) override;
    int DecodeGetFrame(SF_YUV_FRAME* out, int reserved) override;

    // The arena size for a picture area: 14, 28 or 56 MiB.
    static size_t ArenaSize(int width, int height);
    size_t ArenaBytes() const { return m_nArenaBytes; }

private:
    // Copies a handed-back picture as one packed image at `base` and describes it.
    void CopyOut(const H26L_OutputFrame& f, uint8_t* base, SF_YUV_FRAME* out) const;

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
    std::vector<uint8_t> m_drained;
    int32_t m_nLastBufIndex = 0;
};

} // namespace klplay
