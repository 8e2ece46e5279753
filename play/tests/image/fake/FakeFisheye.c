/* A scripted stand-in for the fisheye companion: it records what it receives, answers
   what the test sets, and "dewarps" by writing 255 - luma into a half-size output.
   FAKE_FISHEYE_NO_EPTZ leaves out a required entry. */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* Size and alignment are filled in by Fisheye_GetMemSize; base is then supplied by the caller
   before Fisheye_CreateHandle. */
typedef struct { uint32_t size, alignment; uint8_t library[8]; void* base; uint8_t reserved[8]; } MemTab;
typedef struct {
    int32_t format, outputMode, width, height, maxOutW, maxOutH, tableCount, startType, funcType;
    void* channel;
    int32_t channelNum, reserved0;
    MemTab tables[4];
    uint8_t reserved[8];
} MemRequest;
/* The record crosses the library boundary by address, so the sizes of the opaque byte runs matter
   as much as the named fields: they fix the offsets of what follows. */
typedef struct {
    int32_t width, height, originX, originY, radius, v20, v24, mode;
    uint8_t passed[304];
    void* outputDesc;
    void* subRecord;
    uint8_t passed2[20];
    int32_t subValue, v368;
} Options;
typedef struct { uint8_t* plane[3]; int32_t stride[3], width[3], height[3], reserved; } Image;

/* Answers: 0 GetMemSize, 1 CreateHandle, 2 DeleteHandle, 3 DeWarp, 4 SetParam, 5 Eptz, 6 GetParam */
enum { kAnswers = 7 };
/* The test sets answers, tableCount, sizes and alignments before the calls and reads the rest
   afterwards. */
typedef struct {
    int32_t answers[kAnswers];
    int32_t tableCount;
    uint32_t sizes[5], alignments[5];
    int32_t getMem, creates, deletes, dewarps, sets, eptz, gets;
    MemRequest lastRequest, createRequest;
    Options lastOptions;
    uint8_t lastSub[108];
    Image lastIn, lastOut;
    int32_t dewarpLast;
    int32_t basesAligned;
    void* lastEptz;
    int32_t outputDesc[8];
} FakeFisheyeState;

static FakeFisheyeState g;
static int g_handle;

EXPORT FakeFisheyeState* FakeFisheye_State(void) { return &g; }

EXPORT int Fisheye_GetMemSize(MemRequest* request)
{
    ++g.getMem;
    /* Copied before the tables are filled in, so the test sees the request just as the caller sent
       it. */
    g.lastRequest = *request;
    request->tableCount = g.tableCount;
    /* The count is reported as scripted, but the record has room for four tables: a scripted 5 is
       returned as 5 with four entries filled. */
    for (int i = 0; i < g.tableCount && i < 4; ++i) {
        request->tables[i].size = g.sizes[i];
        request->tables[i].alignment = g.alignments[i];
    }
    return g.answers[0];
}

/* Checks the memory the caller provided and writes over all of it, so a block shorter than
   requested can show up as damage or under a memory checker. */
EXPORT int Fisheye_CreateHandle(void** handle, MemRequest* request)
{
    ++g.creates;
    g.createRequest = *request;
    g.basesAligned = 1;
    for (int i = 0; i < request->tableCount; ++i) {
        uintptr_t base = (uintptr_t)request->tables[i].base;
        /* The mask works for power-of-two alignments: for 16 it is 15, and a base ending in 0x8
           leaves 8 and fails. One bad table clears the flag for the whole call, and that table is
           not written. */
        if (!base || (base & (request->tables[i].alignment - 1)) != 0)
            g.basesAligned = 0;
        else
            memset(request->tables[i].base, 0xA5, request->tables[i].size); /* the whole table is ours */
    }
    if (g.answers[1] == 0)
        *handle = &g_handle;
    return g.answers[1];
}

EXPORT int Fisheye_DeleteHandle(void* handle)
{
    (void)handle;
    ++g.deletes;
    return g.answers[2];
}

/* Records both images as received, then, only if the answer is 0, rewrites the output's sizes and
   strides and fills its planes. A scripted failure leaves the output untouched. */
EXPORT int Fisheye_DeWarp(void* handle, Image* in, Image* out, int last)
{
    (void)handle;
    ++g.dewarps;
    g.lastIn = *in;
    g.lastOut = *out;
    g.dewarpLast = last;
    if (g.answers[3] == 0) {
        for (int p = 0; p < 3; ++p) {
            /* Halving takes every second pixel of every second row: output (1, 1) comes from input
               (2, 2), and a value of 200 becomes 55. The stride is set to the new width, so rows
               are packed whatever stride the caller passed. */
            out->width[p] = in->width[p] / 2;
            out->height[p] = in->height[p] / 2;
            out->stride[p] = out->width[p];
            for (int y = 0; y < out->height[p]; ++y)
                for (int x = 0; x < out->width[p]; ++x)
                    out->plane[p][y * out->stride[p] + x] = (uint8_t)(255 - in->plane[p][2 * y * in->stride[p] + 2 * x]);
        }
    }
    return g.answers[3];
}

EXPORT int Fisheye_SetParam(void* handle, Options* options)
{
    (void)handle;
    ++g.sets;
    g.lastOptions = *options;
    /* Copying the options keeps only the pointer, so the 108 bytes behind it are saved separately
       and can be read after the caller's record is gone. A null pointer leaves the previous copy
       in place. */
    if (options->subRecord)
        memcpy(g.lastSub, options->subRecord, sizeof(g.lastSub));
    return g.answers[4];
}

#ifndef FAKE_FISHEYE_NO_EPTZ
EXPORT int Fisheye_EptzUpdate(void* handle, void* record)
{
    (void)handle;
    ++g.eptz;
    /* Only the address is kept; the record is not read. */
    g.lastEptz = record;
    return g.answers[5];
}
#endif

/* Hands out a pointer into the static state, so it stays valid after the return. The mode echoes
   the last Fisheye_SetParam, or 0 before any; other option fields are left as they came. */
EXPORT int Fisheye_GetParam(void* handle, Options* options)
{
    (void)handle;
    ++g.gets;
    g.outputDesc[4] = 640;
    g.outputDesc[5] = 480;
    options->outputDesc = g.outputDesc;
    options->mode = g.lastOptions.mode;
    return g.answers[6];
}

EXPORT int Fisheye_TrancForm_TrackFrame(void) { return 0; }

/* Packs the arguments into decimal places so that a swapped order shows: 1, 2, 3 gives 10203. */
EXPORT int Fisheye_TrancForm_Coordinate(int a, int32_t word, int b) { return a * 10000 + word * 100 + b; }

/* One digit for each argument: 1, 2, 3, 4, 5 gives 12345. */
EXPORT int Fisheye_TrancForm_Curve(int a, int32_t p, int32_t q, int b, int c)
{
    return a * 10000 + p * 1000 + q * 100 + b * 10 + c;
}
