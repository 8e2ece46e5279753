// Region analysis effects through the effects companion library (libRegionfx.so), slot 2.
#pragma once

#include "CDeHazeProc.h"
#include "IVideoAlgorithm.h"

#include <array>
#include <cstdint>
#include <map>

namespace klplay {

// The library's initialisation record: the three planes' strides, widths and heights.
struct IVSE_INIT_PARAM {
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
};
static_assert(sizeof(IVSE_INIT_PARAM) == 36, "the initialisation record keeps its 36 bytes");

// The library's picture record, taken from the output picture.
struct IVSE_IMAGE {
    int32_t reserved; // 0
    uint8_t* plane[3];
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
};

// A region: its first int32 is the key, the other 44 bytes are the library's.
struct IVSE_REGION {
    int32_t key;
    uint8_t data[44];
};
static_assert(sizeof(IVSE_REGION) == 48, "a region record keeps its 48 bytes");

class CIVSEProc : public IVideoAlgorithm {
public:
    CIVSEProc();
    ~CIVSEProc() override = default;

    int IsStart() override;
    // start: an ALGORITHM_SIZE_PARAM {width, height, stride}.
    int Start(void* start, void* extra) override;
    // Copies the input into the output, then runs every region on the output, key order.
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Stop() override;
    // params: an IVSE_REGION; extra: pointer to the enable value (0 removes the region).
    int SetParams(int type, void* params, void* extra) override;
    int Resize(int width, int height, int extra) override;

    size_t RegionCount() const { return m_regions.size(); }

    static bool Bind();

private:
    void* m_handle;
    int32_t m_width;
    int32_t m_height;
    int32_t m_stride;
    std::map<int32_t, IVSE_REGION> m_regions;
};

} // namespace klplay
