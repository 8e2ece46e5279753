// Helpers of the play-graph tests: recordings made by ffmpeg, ffmpeg's own picture
// hashes of them, and a decode-callback collector that hashes every picture it gets.
#pragma once

#include "MediaFiles.h"
#include "klplay/PlayAPI.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klplay::test {

// One recording of the table: a name, ffmpeg's input and codec options.
struct Recording {
    const char* name;
    const char* args;
};

// Small recordings (160x120, 25 fps, 2 s, a key frame every 10).
extern const Recording kH264Mp4;
extern const Recording kH264BMp4;
extern const Recording kH265Mp4;
extern const Recording kH264Ts;
extern const Recording kH264BTs;
extern const Recording kH265Ts;

std::string Make(const Recording& r);
// A KLAV recording of 2 s of 160x120 H.264 at 25 fps (a key frame every 10), packed with
// the library's own packager, frames numbered from 1 (as recorders number them).
std::string KlavRecording();
// The H.264 elementary stream behind the KLAV recordings (access unit delimiters in it)
// and its access units.
struct AccessUnit {
    size_t begin;
    size_t end;
    bool intra;
};
std::string KlavSourceStream();
std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& bytes);
// The same with a G.711 A-law track (8000 Hz, mono, 320 bytes a frame) taken from
// `alaw`, a raw A-law file made by ffmpeg; one recording per sound file name.
std::string KlavRecordingWithAlaw(const std::string& alaw);
// What a KLAV recording of that stream carries besides its pictures.
struct KlavPackOptions {
    std::string alaw;             // raw A-law sound, 320 bytes after each picture
    std::vector<uint8_t> aesKey;  // encrypt every picture from byte 8 with this key
    // Bytes appended to the file after picture `index` (the packager's output so far).
    std::function<void(size_t index, std::vector<uint8_t>& out)> afterPicture;
    bool reuse = true;            // keep a file already at the path
};
// Packs the stream into `path` with the library's packager, pictures dated from
// 2024-01-02 03:04:05 local time; "" on failure.
std::string PackKlavRecording(const std::string& path, const KlavPackOptions& options);
// ffmpeg's decoding of a raw A-law file (8000 Hz, mono) as 16-bit little-endian PCM.
std::vector<uint8_t> FfmpegAlawPcm(const std::string& alaw);
// The MD5 of every picture as `ffmpeg -i f -an -f framemd5 -pix_fmt yuv420p` gives it.
std::vector<std::string> FfmpegFrameMd5(const std::string& path);
std::string Md5Hex(const uint8_t* data, size_t size);

// ALSA for the tests that play or capture through the real devices: a configuration of
// this process alone (ALSA_CONFIG_PATH, nothing of the machine's) with the file plugin over
// the null device. Playback "vqrgraph" (VQR_ALSA_PLAYBACK) writes `output`; capture
// "vqrgraphin" (VQR_ALSA_CAPTURE) reads `captureInput`, 16-bit mono samples CaptureSample(i).
// Set up once, before ALSA first reads its configuration.
struct TestAlsa {
    std::string output;
    std::string captureInput;
};
const TestAlsa& UseTestAlsa();
int16_t CaptureSample(size_t i);

struct Picture {
    std::string md5;
    int width;
    int height;
    int stamp;
    int frameRate;
    intptr_t frameId;
};

// The decode callback's pictures and the file end, for one port.
class DecodeCollector {
public:
    static void OnDecoded(int port, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t id);
    static void OnFileEnd(int port, void* user);

    std::vector<Picture> Pictures();
    std::vector<std::string> Hashes();
    size_t Count();
    int FileEnds() const { return fileEnds.load(); }

    std::mutex lock;
    std::vector<Picture> pictures;
    std::atomic<int> fileEnds{0};
    std::atomic<int> wrongPort{0};
    int port = -1;
};

template <class Pred>
bool WaitUntil(Pred pred, int seconds = 30)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace klplay::test
