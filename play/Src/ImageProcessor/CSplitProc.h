// Split views: the whole picture and up to six user rectangles composed into the output
// in one of six layouts, each view scaled with the picture scaler.
#pragma once

#include "CImageProcessor.h"
#include "IVideoAlgorithm.h"

namespace klplay {

class CSplitProc : public IVideoAlgorithm {
public:
    CSplitProc();
    ~CSplitProc() override;

    int IsStart() override;
    // start: pointer to the mode (1 to 6). 0 when started; -1 for no or an unknown mode,
    // or without the scaler.
    int Start(void* start, void* extra) override;
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Stop() override;
    // params: the mode's rectangles; their coordinates are made even in place.
    int SetParams(int type, void* params, void* extra) override;

    static int RegionCount(int mode);

private:
    void ScaleRect(SF_YUV_FRAME* out, const SF_YUV_FRAME* in, const MOSAIC_REGION& dst, const MOSAIC_REGION& src);

    int32_t m_started;
    int32_t m_mode;
    int32_t m_count;
    MOSAIC_REGION m_regions[6];
};

} // namespace klplay
