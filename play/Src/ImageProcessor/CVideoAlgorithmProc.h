// A port's chain of picture algorithms: one object per slot, created on first start,
// called under one lock, with two output buffers that successive stages alternate.
#pragma once

#include "IVideoAlgorithm.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <cstdint>

namespace klplay {

class CVideoAlgorithmProc : public IVideoAlgorithmFront {
public:
    // Makes the object of a slot; null for slots without one here.
    using AlgorithmCreator = IVideoAlgorithm* (*)(int type);
    static AlgorithmCreator SetAlgorithmCreator(AlgorithmCreator creator);

    CVideoAlgorithmProc();
    ~CVideoAlgorithmProc() override;
    CVideoAlgorithmProc(const CVideoAlgorithmProc&) = delete;
    CVideoAlgorithmProc& operator=(const CVideoAlgorithmProc&) = delete;

    int IsStart(int type) override;
    int Start(int type, void* start, void* extra) override;
    int Stop(int type) override;
    int Process(int type, SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Resize(int width, int height, int extra) override;
    int SetParams(int type, int subtype, void* params, void* extra) override;
    // Points the record's planes into the output buffer not being read, laid out at the
    // record's strides (4:2:0): 0, or -1 for strides that do not fit or no memory.
    int GetOutBuffer(SF_YUV_FRAME* picture) override;

    // Which output buffer (0 or 1) holds plane, or -1.
    int BufferIndex(const uint8_t* plane) const;

private:
    struct OutBuffer {
        int32_t width;
        int32_t height;
        uint8_t* buffer;
        size_t size;
    };

    static int Slot(int type);
    void CreateObj(int type);
    void ReleaseObj(int type);

    CSFMutex m_lock;
    IVideoAlgorithm* m_slots[7];
    OutBuffer m_out[2];
};

} // namespace klplay
