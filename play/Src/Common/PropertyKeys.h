// The keys of the settings and callbacks a port keeps by number (Property). The
// component bit of a key names its owner (0x100 graph, 0x200 source, 0x400 video
// decoding, 0x800 video rendering, 0x2000 callback manager, 0x4000 audio render,
// 0x8000 recorder). The numbers are fixed: callers and peers pass them.
#pragma once

namespace klplay {

enum PropertyOwner : int {
    kOwnerGraph = 0x100,
    kOwnerSource = 0x200,
    kOwnerVideoDecode = 0x400,
    kOwnerVideoRender = 0x800,
    kOwnerCallBack = 0x2000,
    kOwnerAudioRender = 0x4000,
    kOwnerRecorder = 0x8000,
};

// The callback manager's keys: one function and user value each, then two values.
enum CallBackKey : int {
    kCbAviConvert = 0x2081,
    kCbDec = 0x2082,
    kCbDecode = 0x2083,
    kCbDisplay = 0x2084,
    kCbSourceBuf = 0x2085,
    kCbFileRef = 0x2086,
    kCbFileRefEx = 0x2087,
    kCbFileEnd = 0x2088,
    kCbFileTimeDone = 0x2089,
    kCbAudio = 0x208A,
    kCbEncTypeChange = 0x208B,
    kCbEncTypeChangeEx = 0x208C,
    kCbDemux = 0x208D,
    kCbOsdInfo = 0x208E,
    kCbWaterMark = 0x208F,
    kCbWaterMarkEx = 0x2090,
    kCbVisibleDec = 0x2091,
    kCbVisibleDecode = 0x2092,
    kCbIvs = 0x2093,
    kCbDraw = 0x2094,
    kCbDrawEx = 0x2095,
    kCbFileInfoFrame = 0x2096,
    kCbAnalyzePosition = 0x2097,
    kCbFishEyeInfo = 0x2098,
    kCbDataRecord = 0x2099,
    kCbSegmentRecord = 0x209A,
    kCbMultiFrameDec = 0x209B,
    kCbDecInfo = 0x209C,
    kCbIndexProgress = 0x209D,
    kCbDigitalSign = 0x209E,
    kCbDoubleVisibleDec = 0x209F,
    kCbGps = 0x20A0,
    kCbPercent = 0x20A1,
    kCbMultiSensor = 0x20A2,
    kCbDecodeDataProcess = 0x20A3,
    kCbData = 0x20A4,
    kCbEncodeInfo = 0x20A5,
    kKeyAnalyzeFrameId = 0x20A6, // the current analysis frame id
    kKeyDecodeStreams = 0x20A7,  // what the decode callbacks report: 1 video, 2 audio, 3 both
};

} // namespace klplay
