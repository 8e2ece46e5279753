// The Matroska clusters: WriteId opens a cluster (ID, a size patched later, its
// Timecode), WriteContent writes one SimpleBlock into it.
#pragma once

#include "mkvpacket/Basicatom.h"

namespace Tarvo {
namespace FrameWrap {

class CClusters : public CBasicatom {
public:
    static constexpr uint32_t kClusterId = 0x1F43B675;
    static constexpr uint32_t kHeaderSize = 4 + 8 + 6;  // ID, size, Timecode
    static constexpr uint32_t kTimecodeSize = 6;

    void SetBlock(const MkvBlock* block) override { m_block = block; }
    // The block just written now belongs to the cluster's content.
    void AddWritten() override { m_contentSize += m_lastWritten; }
    // The value of the cluster's size field.
    uint64_t GetSize() const override { return m_contentSize + kTimecodeSize; }
    uint32_t WriteId(uint8_t* d) override;
    uint32_t WriteContent(uint8_t* d) override;
    // Bytes of a SimpleBlock carrying n bytes of frame data.
    static uint64_t BlockSize(uint64_t n);
    // Bytes of the blocks written into the open cluster.
    uint64_t BlockBytes() const { return m_contentSize; }

private:
    const MkvBlock* m_block = nullptr;
};

}  // namespace FrameWrap
}  // namespace Tarvo
