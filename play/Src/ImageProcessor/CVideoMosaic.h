// Mosaic masking: a user callback names the rectangles to pixelate on each picture.
#pragma once

#include "CImageProcessor.h"
#include "IVideoAlgorithm.h"

namespace klplay {

// (port, frame identifier, the region list to fill, user pointer)
using MosaicCallback = void (*)(int port, int frameId, MOSAIC_REGION_LIST* list, void* user);

class CVideoMosaic : public IVideoAlgorithm {
public:
    CVideoMosaic();

    int IsStart() override;
    // start: the callback; extra: the user pointer.
    int Start(void* start, void* extra) override;
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Stop() override;
    // Type 4: a = pointer to the frame identifier, b = pointer to the port number.
    int SetParams(int type, void* a, void* b) override;

    const MOSAIC_REGION_LIST& Regions() const { return m_list; }

private:
    MosaicCallback m_callback;
    void* m_user;
    MOSAIC_REGION_LIST m_list;
};

} // namespace klplay
