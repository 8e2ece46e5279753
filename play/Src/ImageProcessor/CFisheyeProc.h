// Fisheye dewarping: the adapter to the fisheye companion library (libfisheye.so beside
// the playback library), the algorithm of slot 4 of the chain.
#pragma once

#include "IVideoAlgorithm.h"

#include <cstddef>
#include <cstdint>

namespace klplay {

struct FISHEYE_CHANNEL_PARAM {
    int32_t first;
    int32_t second;
    int32_t* values;
    int32_t count;
};

// What Start reads; the play graph fills it.
struct FISHEYE_START_PARAM {
    int32_t width;  // 0 or less together with height: 352 x 288
    int32_t height;
    int32_t startType;
    int32_t funcType;
    FISHEYE_CHANNEL_PARAM* channelParam;
    int32_t channelNum;
    int32_t maxOutputWidth;
    int32_t maxOutputHeight;
    int32_t surfaceOutput; // non-zero: output mode 2
};

struct FISHEYE_MEM_TAB {
    uint32_t size;      // from the library
    uint32_t alignment; // a power of two, from the library
    uint8_t library[8];
    void* base;         // aligned base, filled in by the adapter
    uint8_t reserved[8];
};
static_assert(sizeof(FISHEYE_MEM_TAB) == 32, "a memory table keeps its 32 bytes");

struct FISHEYE_MEM_REQUEST {
    int32_t format; // always 1
    int32_t outputMode;
    int32_t width;
    int32_t height;
    int32_t maxOutputWidth;
    int32_t maxOutputHeight;
    int32_t tableCount; // filled in by the library, at most 4
    int32_t startType;
    int32_t funcType;
    FISHEYE_CHANNEL_PARAM* channelParam;
    int32_t channelNum;
    int32_t reserved0;
    FISHEYE_MEM_TAB tables[4];
    uint8_t reserved[8];
};
static_assert(sizeof(FISHEYE_MEM_REQUEST) == 192, "the memory request keeps its 192 bytes");

// The option record of Fisheye_SetParam and Fisheye_GetParam.
struct FISHEYE_OPT_PARAM {
    int32_t width; // 0 (with height 0): the adapter writes the current input size
    int32_t height;
    int32_t originX;
    int32_t originY;
    int32_t radius;
    int32_t value20;
    int32_t value24;
    int32_t mode; // 26 to 30: drawn by the renderer
    uint8_t passed[304];
    void* outputDesc;  // filled by Fisheye_GetParam: output width at +16, height at +20
    void* subRecord;   // 108 bytes, or null
    uint8_t passed2[20];
    int32_t subValue;  // kept together with the sub-record
    int32_t value368;
};

// The picture record of Fisheye_DeWarp: the first twelve fields of a picture record.
struct FISHEYE_IMAGE {
    uint8_t* plane[3];
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
    int32_t reserved;
};

class CFisheyeProc : public IVideoAlgorithm {
public:
    enum { kSubRecordSize = 108 };

    CFisheyeProc();
    // Stops a dewarper still running (a bare object released while started).
    ~CFisheyeProc() override;
    CFisheyeProc(const CFisheyeProc&) = delete;
    CFisheyeProc& operator=(const CFisheyeProc&) = delete;

    int IsStart() override;
    // start: a FISHEYE_START_PARAM.
    int Start(void* start, void* extra) override;
    // 0 dewarped (or passed on when the library had nothing to do), -1 failure.
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Stop() override;
    // type 0 set options, 1 get options (FISHEYE_OPT_PARAM), 2 pan-tilt-zoom update.
    int SetParams(int type, void* params, void* extra) override;
    int Resize(int width, int height, int extra) override;

    int SetFisheyeParams(FISHEYE_OPT_PARAM* param);
    int GetFisheyeParams(FISHEYE_OPT_PARAM* param);
    int EptzUpdateMap(void* param);

    // Loads and binds the library once per process.
    static bool LoadLibraryA();
    static int TrancFormCoordinate(int a, int32_t* p, int b);
    static int TrancFormCurve(int a, int32_t* p, int32_t* q, int b, int c);

private:
    void FreeTables();

    void* m_handle;
    int32_t m_width;
    int32_t m_height;
    int32_t m_startType;
    int32_t m_funcType;
    int32_t m_surfaceOutput;
    int32_t m_channelNum;
    int32_t m_maxOutputWidth;
    int32_t m_maxOutputHeight;
    FISHEYE_CHANNEL_PARAM m_channel;
    bool m_hasChannel;
    uint8_t m_subRecord[kSubRecordSize];
    FISHEYE_OPT_PARAM m_options;
    int32_t m_outputMode;
    void* m_tables[4];
};

} // namespace klplay
