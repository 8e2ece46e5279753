// What the box families of the MP4 index share: the type index of each box (into
// BoxTypeName's table), the fixed matrix of the header boxes and the child helpers.
// Private to the Mp4Box sources, which include it first: one log source name and the
// headers they all use.
#pragma once

#define FW_SOURCE_NAME "Src/mp4packet/Box/Mp4Box"
#include "mp4packet/Box/Mp4Box.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
enum : int {
    T_FTYP = 1, T_MDAT = 2, T_MOOV = 3, T_FREE = 4, T_MVHD = 6, T_TRAK = 7, T_TKHD = 8, T_MDIA = 9,
    T_MDHD = 10, T_HDLR = 11, T_MINF = 12, T_VMHD = 13, T_SMHD = 14, T_DINF = 15, T_STBL = 16,
    T_STSD = 17, T_STTS = 18, T_STSZ = 19, T_STSC = 20, T_STSS = 21, T_STCO = 22, T_DREF = 23,
    T_URL = 24, T_AVC1 = 26, T_AVCC = 27, T_MP4V = 28, T_MP4A = 29, T_ESDS = 30, T_KLAV = 31,
    T_JPEG = 32, T_WAVE = 33, T_FRMA = 34, T_CO64 = 35, T_HVC1 = 36, T_HVCC = 37, T_CTTS = 38, T_EDTS = 39,
    T_ELST = 40, T_MP2V = 41, T_ALAW = 42, T_ULAW = 43
};

const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

inline int WMatrix(CFWBuffer* b) {
    int n = 0;
    for (uint32_t v : kMatrix) n += W32(b, v);
    return n;
}

inline bool isKeySub(int s) { return s == 0 || s == 8 || s == 18 || s == 20; }

inline int64_t childSize(CBox* c) {
    if (!c) return 0;
    c->UpdateSize();
    return c->GetSize();
}
inline int64_t childWrite(CBox* c, CFWBuffer* out) { return c ? c->Write(out) : 0; }
}  // namespace

}  // namespace FrameWrap
}  // namespace Tarvo
