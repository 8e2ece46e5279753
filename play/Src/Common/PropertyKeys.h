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
    kOwnerRecorder = 0x8000, // every key goes on to the running recorder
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

// The graph's own keys.
enum GraphKey : int {
    kKeyFrameGapCorrection = 0x102, // 0 or 1: file frame intervals follow the sequence gap (default 1)
};

// The stream source's keys.
enum SourceKey : int {
    kKeySourceFlush = 0x281, // 1: what the source holds is parsed as the end of the input
};

// The video decode front's keys, handed on to the decoders it makes.
enum VideoDecodeKey : int {
    kKeyDecodeKey = 0x481,      // SetBuffer: the stream key bytes for the SVAC decoders
    kKeyDecodeThreads = 0x482,  // decoding thread count
    kKeyDecodeStrategy = 0x483, // decoding strategy, passed to the H.264 codec
    kKeySvcLayer = 0x484,       // scalable layer to show: 0 base, 1 enhancement
    kKeyExtReceiver = 0x485,    // SetCallBack: receiver of the decoders' extension data
    kKeyPlayDirection = 0x486,  // 0 forward, 1 backward
    kKeyDecodeEngine = 0x487,   // decode engine 1..4 (DECODE_ENGINE)
    kKeyDecoderHint = 0x488,    // 1 when the first frame's decoder-hint byte is set
    kKeyDecodeListener = 0x48A, // SetCallBack: the graph's decode listener
    kKeyStreamMode = 0x48B,     // 0 real-time stream, 1 file fed as a stream, 2 file
    kKeyDisplayBuffers = 0x48C, // display-buffer count of a hardware decoder
};

// The video render front's keys.
enum VideoRenderKey : int {
    kKeyRenderType = 0x881,    // render engine for the renders made next (RENDER_TYPE 1..4)
    kKeyStereoFovy = 0x801,    // GetDoubleRegion: field of view of the region's 3D view
    kKeyStereoRotateX = 0x802, // GetDoubleRegion: rotation about x, y, z
    kKeyStereoRotateY = 0x803,
    kKeyStereoRotateZ = 0x804,
    kKeyStereoEyeX = 0x805,    // GetDoubleRegion: eye position along x, y, z
    kKeyStereoEyeY = 0x806,
    kKeyStereoEyeZ = 0x807,
};

// The audio render front's keys.
enum AudioRenderKey : int {
    kKeyAudioScaling = 0x4001, // double: gain of the port's sound, 1.0 leaves samples unchanged
};

} // namespace klplay
