/* A scripted stand-in for the TIFF companion: its "file" is a small header and the
   picture's first luma bytes. FakeTag_SetMode picks an answer. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct { const uint8_t* y; const uint8_t* u; const uint8_t* v; void* reserved; } In;
typedef struct { const uint8_t* data; int32_t unused; int32_t length; } Out;

#define EXPORT __attribute__((visibility("default")))

static int g_mode;
static int g_opens, g_closes;
static int32_t g_open[8];
static uint8_t g_file[4096];
static int g_handle;

EXPORT void FakeTag_SetMode(int mode) { g_mode = mode; }
EXPORT int FakeTag_Opens(void) { return g_opens; }
EXPORT int FakeTag_Closes(void) { return g_closes; }
EXPORT const int32_t* FakeTag_OpenRecord(void) { return g_open; }

EXPORT void* KLS_Packet_Open(const int32_t* param)
{
    memcpy(g_open, param, sizeof(g_open));
    ++g_opens;
    return g_mode == 3 ? NULL : &g_handle;
}

EXPORT int KLS_Packet_Start(void* handle, const In* in, Out* out)
{
    (void)handle;
    if (g_mode == 1)
        return -4;
    memcpy(g_file, "FAKETIFF", 8);
    memcpy(g_file + 8, &g_open[1], 4);
    memcpy(g_file + 12, &g_open[2], 4);
    g_file[16] = in->y[0];
    g_file[17] = in->u[0];
    g_file[18] = in->v[0];
    out->data = g_file;
    /* mode 4: a file larger than the picture's BMP, as small TIFF snapshots are */
    out->length = g_mode == 2 ? 1 << 30 : g_mode == 4 ? 400 : 19;
    return 0;
}

#ifndef FAKE_TAG_NO_CLOSE
EXPORT void KLS_Packet_Close(void* handle)
{
    (void)handle;
    ++g_closes;
}
#endif
