/* Scripted stand-ins for the four effect companions, one library per FAKE_* choice.
   Each records its calls and answers what the test sets; FAKE_MISSING drops one entry.
   The "effect" writes luma + 1 into the output. */
#include <stdint.h>
#include <string.h>

/* Keeps the entries visible to dlsym even when the library is built with hidden visibility. */
#define EXPORT __attribute__((visibility("default")))

/* The caller's own record is read through this layout, so field order and widths must match it
   exactly. */
typedef struct {
    uint8_t* plane[3];
    int32_t stride[3], width[3], height[3];
    int32_t kind, bufIndex, reserved[7], surface, bitDepth;
} Picture;

typedef struct {
    int32_t reserved;
    uint8_t* plane[3];
    int32_t stride[3], width[3], height[3];
} Image;

/* Shared with the test through FakeEffect_State, so both sides need the same layout. Zeroed
   answers mean success, except that IVSE_Process reads answers[2] as a region key. */
typedef struct {
    int32_t answers[4]; /* create/init, delete/release, process, set */
    int32_t creates, deletes, processes, sets;
    int32_t args[9];    /* last create or init arguments */
    int32_t params[5];  /* last parameters or level and mode */
    int32_t keys[16];   /* region keys in processing order */
    int32_t keyCount;
    Image image;        /* last image record */
    void* handleAddress;
} FakeEffectState;

/* One state serves the whole library and is zero at load. Counters run on across handles until the
   test clears them through the pointer. */
static FakeEffectState g;
static int g_handle;

EXPORT FakeEffectState* FakeEffect_State(void) { return &g; }

/* Changes luma only and takes the size from the input, with each side's own stride. 255 wraps to
   0. It is marked unused because the region build does not call it. */
__attribute__((unused)) static void PlusOne(const Picture* in, Picture* out)
{
    for (int y = 0; y < in->height[0]; ++y)
        for (int x = 0; x < in->width[0]; ++x)
            out->plane[0][y * out->stride[0] + x] = (uint8_t)(in->plane[0][y * in->stride[0] + x] + 1);
}

/* Writes the handle only when the scripted answer is 0, so after a failure the caller's variable
   is as it was. The variable's address is kept for the test to compare. */
__attribute__((unused)) static int Create(void** handle)
{
    ++g.creates;
    g.handleAddress = handle;
    if (g.answers[0] == 0)
        *handle = &g_handle;
    return g.answers[0];
}

#ifdef FAKE_DEHAZE
EXPORT int DehCreateHandle(void** handle, int w, int h, int zero)
{
    g.args[0] = w, g.args[1] = h, g.args[2] = zero;
    return Create(handle);
}
EXPORT int DehDeleteHandle(void* handle)
{
    (void)handle;
    ++g.deletes;
    return g.answers[1];
}
/* The output is written even when the scripted answer is a failure. */
EXPORT int Dehazing(void* handle, Picture* in, Picture* out)
{
    (void)handle;
    ++g.processes;
    PlusOne(in, out);
    return g.answers[2];
}
#ifndef FAKE_MISSING
EXPORT int DehSetParameter(void* handle, int p0, int p1, int p2, int p3)
{
    (void)handle;
    ++g.sets;
    g.params[0] = p0, g.params[1] = p1, g.params[2] = p2, g.params[3] = p3;
    return g.answers[3];
}
#endif
#endif

#ifdef FAKE_CRISPEN
#ifndef FAKE_MISSING
EXPORT int CrispenImage(Picture* in, Picture* out, int level, int mode)
{
    ++g.processes;
    g.params[0] = level, g.params[1] = mode;
    PlusOne(in, out);
    return g.answers[2];
}
#else
/* With the expected name absent, the library still loads but a lookup of CrispenImage fails. */
EXPORT int CrispenImageOld(void) { return 0; }
#endif
#endif

#ifdef FAKE_REGIONFX
EXPORT int IVSE_Init(void** handle, const int32_t* init)
{
    /* Copies nine 32-bit values, so the caller's record must hold at least 36 bytes. */
    memcpy(g.args, init, sizeof(g.args));
    g.keyCount = 0;
    return Create(handle);
}
EXPORT int IVSE_Process(void* handle, const int32_t* region, const Image* image)
{
    (void)handle;
    ++g.processes;
    /* Calls past the sixteenth still count in processes, but their keys are not kept. */
    if (g.keyCount < 16)
        g.keys[g.keyCount++] = region[0];
    g.image = *image;
    /* With answers[2] = 3, regions 1 and 2 return 0 and region 3 returns 7. With it left at 0, a
       region with key 0 fails. */
    return region[0] == g.answers[2] ? 7 : 0; /* the key set as answer fails */
}
#ifndef FAKE_MISSING
/* Takes the address of the handle, as IVSE_Init does, so the test can check that both calls got
   the same variable. The handle itself is not cleared. */
EXPORT int IVSE_Release(void** handle)
{
    ++g.deletes;
    g.handleAddress = handle;
    return g.answers[1];
}
#endif
#endif

#ifdef FAKE_JITTERLESS
EXPORT int EIS_CreateHandle(void** handle, int w, int h, int stride, int zero)
{
    g.args[0] = w, g.args[1] = h, g.args[2] = stride, g.args[3] = zero;
    return Create(handle);
}
#ifndef FAKE_MISSING
EXPORT int EIS_DeleteHandle(void* handle)
{
    (void)handle;
    ++g.deletes;
    return g.answers[1];
}
#endif
EXPORT int EIS(void* handle, Picture* in, Picture* out)
{
    (void)handle;
    ++g.processes;
    PlusOne(in, out);
    return g.answers[2];
}
#endif
