// Helpers of the play-graph tests: recordings made by ffmpeg, ffmpeg's own picture
// hashes of them, and a decode-callback collector that hashes every picture it gets.
#pragma once

#include "AccessUnits.h"
#include "MediaFiles.h"
#include "klplay/PlayAPI.h"

#include <algorithm>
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
// The H.264 elementary stream behind the KLAV recordings (access unit delimiters in it).
std::string KlavSourceStream();
// The same picture source for `seconds` with a key frame every `gop` pictures.
std::string KlavSourceStream(int seconds, int gop);
// The same with a G.711 A-law track (8000 Hz, mono, 320 bytes a frame) taken from
// `alaw`, a raw A-law file made by ffmpeg; one recording per sound file name.
std::string KlavRecordingWithAlaw(const std::string& alaw);
} // namespace klplay::test
struct FW_FRAME_INFO;
namespace klplay::test {

// What a KLAV recording of that stream carries besides its pictures.
struct KlavPackOptions {
    std::string alaw;             // raw A-law sound, 320 bytes after each picture
    std::vector<uint8_t> aesKey;  // encrypt every picture from byte `encryptFrom` with this key
    uint32_t encryptFrom = 8;
    // Bytes appended to the file after picture `index` (the packager's output so far).
    std::function<void(size_t index, std::vector<uint8_t>& out)> afterPicture;
    // Changes picture `index`'s record before it is packed.
    std::function<void(size_t index, FW_FRAME_INFO& frame)> editPicture;
    bool reuse = true;            // keep a file already at the path
    bool noCheck = false;         // no payload check item
    // The H.264 stream to pack (width x height at 25 fps); empty for KlavSourceStream().
    std::string stream;
    int width = 160;
    int height = 120;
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

// The display callback's pictures, in the order shown.
struct ShownPictures {
    std::mutex lock;
    std::vector<std::string> md5;
    std::vector<std::chrono::steady_clock::time_point> when;

    static void OnDisplay(int, uint8_t* buffer, int size, int, int, int, int, void* user)
    {
        auto* self = static_cast<ShownPictures*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->md5.push_back(Md5Hex(buffer, size_t(size)));
        self->when.push_back(std::chrono::steady_clock::now());
    }
    std::string Last()
    {
        std::lock_guard<std::mutex> guard(lock);
        return md5.empty() ? std::string() : md5.back();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return md5.size();
    }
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

// Waits for a condition that other threads make true. The limit only catches a hang (a
// deadlock shows as a failure): it is never shorter than five minutes, however slow the
// machine, and no test decides its outcome by it.
template <class Pred>
bool WaitUntil(Pred pred, int seconds = 300)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 300));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace klplay::test
