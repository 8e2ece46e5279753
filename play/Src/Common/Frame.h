// Frame-kind tests on SF_FRAME_INFO (a null record gives false) and the copies between
// the compact stored index entry and the head of an SF_INDEX_INFO.
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

bool IsKeyFrame(const SF_FRAME_INFO* frame);
bool IsSvacFrame(const SF_FRAME_INFO* frame);
bool IsSvac2Frame(const SF_FRAME_INFO* frame);
bool IsSvcFrame(const SF_FRAME_INFO* frame);
bool IsDoubleSizeFrame(const SF_FRAME_INFO* frame);
bool IsMultiPictureFrame(const SF_FRAME_INFO* frame);

// Roles of frame-record fields as the video decoders read them.
inline uint8_t FrameBitDepth(const SF_FRAME_INFO& f) { return f.nExtByte449; }
inline uint8_t FrameDecoderHint(const SF_FRAME_INFO& f) { return f.nExtFlag418; }
// The stream key carried by SVAC key frames: up to 32 bytes.
inline int FrameKeyLength(const SF_FRAME_INFO& f) { return f.nCustomDataLen > 32 ? 32 : f.nCustomDataLen; }
inline const uint8_t* FrameKeyBytes(const SF_FRAME_INFO& f) { return f.szCustomData; }
// Four bytes of codec extra data (the WMV decoders' header bytes).
inline const uint8_t* FrameCodecExtra(const SF_FRAME_INFO& f) { return &f.nExtByte434; }
// The byte the H.26L decoder receives in its picture record.
inline uint8_t FrameH26lByte(const SF_FRAME_INFO& f) { return f.nExtByte438; }
// Multi-picture layout: rows, sub-picture count, table offset and length.
inline int FrameMultiRows(const SF_FRAME_INFO& f) { return f.nRoiMSlice; }
inline int FrameMultiCount(const SF_FRAME_INFO& f) { return f.nRoiNSlice; }
inline int FrameMultiTableOffset(const SF_FRAME_INFO& f) { return f.nRoiDataOffset; }
inline int FrameMultiTableLength(const SF_FRAME_INFO& f) { return f.nRoiDataLen; }

// The decoder-side tag of a picture (surface handle, or output id plus 1).
inline int32_t& PictureSurfaceID(SF_YUV_FRAME& p) { return p.nSurfaceID; }
inline int32_t PictureSurfaceID(const SF_YUV_FRAME& p) { return p.nSurfaceID; }

void CompactToIndex(const SF_COMPACT_INDEX& compact, SF_INDEX_INFO& index);
void IndexToCompact(const SF_INDEX_INFO& index, SF_COMPACT_INDEX& compact);

} // namespace klplay
