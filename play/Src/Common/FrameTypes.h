// The numbers of the frame record (SF_FRAME_INFO: nFrameType, nFrameSubType,
// nEncodeType) and of the decoded picture's kind (SF_YUV_FRAME::nFrameType). They come
// from the stream parser, reach callers in callbacks and are stored in exported frame
// indexes, so they never change.
#pragma once

namespace klplay {

// nFrameType of a frame record.
enum SF_FRAME_TYPE : int {
    kFrameNone = 0,
    kFrameVideo = 1,
    kFrameAudio = 2,
    kFrameData = 3,
    kFrameUnusable = 255, // an index entry whose frame cannot be read again
};

// nFrameSubType of a video frame. Key frames are I, Jpeg, RefI and RefI2.
enum SF_VIDEO_SUBTYPE : int {
    kSubTypeI = 0,
    kSubTypeP = 1,
    kSubTypeB = 2,
    kSubTypeJpeg = 8,        // a JPEG picture: every frame stands alone
    kSubTypeRefI = 18,       // key frame whose P frames refer to it directly (RefP)
    kSubTypeRefP = 19,       // P frame that names its key frame in nRefFrameID
    kSubTypeRefI2 = 20,      // key frame of the RefI family that is not counted as shown
    kSubTypeUnusable = 255,  // with kFrameUnusable
};

// nFrameSubType of a data frame: the kinds the library reads.
enum SF_DATA_SUBTYPE : int {
    kDataTextMark = 4,     // watermark text
    kDataJpegMark = 5,     // watermark JPEG picture
    kDataBmpMark = 6,      // watermark BMP picture
    kDataIvsTrackEx = 7,   // analysis tracks, parsed in mode 1
    kDataGps = 10,         // GPS record
    kDataIvsTrackEx2 = 11, // analysis tracks, parsed in mode 2
    kDataIvsItem9 = 12,    // analysis item, reported whole as type 9
    kDataIvsItem4 = 14,    // analysis item, reported whole as type 4
    kDataIvsItem5 = 15,    // analysis item, reported whole as type 5
    kDataIvsPrefix3 = 21,  // analysis record carried in three prefix bytes
    kDataIvsPrefix16 = 22, // analysis record carried in a 16-bit-sized prefix
    kDataIvsTrackEx3 = 23, // analysis tracks, parsed in mode 3
    kDataIvsObjects = 24,  // analysis objects (mode 21), or an item reported as type 16
    kDataIvsItem18 = 26,   // analysis item, reported whole as type 18
    kDataIvsItem20 = 27,   // analysis item, reported whole as type 20
    kDataIvsItem21 = 28,   // analysis item, reported whole as type 21
    kDataMotion = 0x81,    // motion-detection data: an event starts
    kDataMotion2 = 0x84,   // further motion-detection data
};

// nEncodeType of a video frame: the codec.
enum VIDEO_ENCODE_TYPE : int {
    VIDEO_UNKNOWN = 0, // the parser did not recognise the codec
    VIDEO_MPEG4 = 1,   // MPEG-4 Visual
    VIDEO_H264_2 = 2,  // H.264 under the older recorders' code
    VIDEO_MJPEG = 3,
    VIDEO_H264 = 4,
    VIDEO_H264_8 = 8,  // H.264 under a third code
    VIDEO_MPEG2 = 9,
    VIDEO_SVAC = 11,
    VIDEO_H265 = 12,
    VIDEO_SVAC2 = 13,
    VIDEO_H263 = 35,
    VIDEO_MSMPEG4V1 = 37,
    VIDEO_MSMPEG4V2 = 38,
    VIDEO_MSMPEG4V3 = 39,
    VIDEO_WMV1 = 40,
    VIDEO_WMV2 = 41,
    VIDEO_FLV1 = 46,   // Sorenson H.263
    VIDEO_H26L = 129,
    VIDEO_H26L_B = 130, // a second code of the same family, interlaced like VIDEO_H26L
};

// nEncodeType of an audio frame: the codec.
enum AUDIO_ENCODE_TYPE : int {
    AUDIO_PCM8 = 7,
    AUDIO_G729 = 8,
    AUDIO_IMA = 9,
    AUDIO_G711U = 10,
    AUDIO_PCM16 = 12,
    AUDIO_MS_ADPCM = 13,
    AUDIO_G711A = 14,
    AUDIO_AMR = 15,
    AUDIO_PCM16B = 16,
    AUDIO_G711U_B = 22,
    AUDIO_G723_1 = 25,
    AUDIO_AAC = 26,
    AUDIO_G726_40 = 27,
    AUDIO_G726_32 = 28,
    AUDIO_G726_24 = 29,
    AUDIO_G726_16 = 30,
    AUDIO_MP2 = 31,
    AUDIO_OGG = 32,
    AUDIO_MP3 = 33,
    AUDIO_G722_1 = 34,
    AUDIO_OPUS = 38,
    AUDIO_TALK = 48,   // intercom audio that already is PCM
};

// SF_YUV_FRAME::nFrameType: what a decoder handed out.
enum SF_PICTURE_KIND : int {
    kPictureNone = 0,     // no picture came out
    kPictureMemory = 1,   // planar YUV in memory
    kPictureSurface = 3,  // stays on a hardware decoder's surface
    kPictureSurface2 = 4, // the hardware decoder's second surface kind
};

// nType of the records the decode callbacks receive (PLAY_DECODE_INFO, PLAY_FRAME_INFO_EX).
enum PLAY_DECODED_KIND : int {
    kDecodedPicture = 0,
    kDecodedAudio = 1,
};

// nType of PLAY_FRAME_INFO, as the picture and sound callbacks receive it.
enum PLAY_FRAME_INFO_TYPE : int {
    kInfoPicture = 3,   // planar YUV 4:2:0
    kInfoAudio8 = 100,  // 8-bit PCM
    kInfoAudio16 = 101, // 16-bit PCM
};

} // namespace klplay
