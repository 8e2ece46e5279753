/*
 * Makes the media files the graph tests play and the reference values they compare against. Source
 * pictures come from ffmpeg; for a KLAV recording they are cut into access units, pushed one by
 * one through the packager into a memory buffer, and saved once the whole run has succeeded. The
 * reference side runs ffmpeg on the same files and reads its PCM or picture hashes from a pipe.
 * The collector hashes decoded pictures into the same text form, so the two lists compare
 * directly. The ALSA setup changes this process's environment, so it must run before ALSA reads
 * its configuration.
 */
#include "GraphTestSupport.h"

#include "Common/FrameTypes.h"
#include "framewrap/FrameWrapAPI.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace klplay::test {

namespace {

// 25 pictures a second for 2 seconds gives 50 pictures. The trailing space matters, because these
// literals are joined directly to the next options.
#define KL_SRC "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
// Equal maximum and minimum key intervals with scene detection off pin the key frames to pictures
// 0, 10, 20, 30 and 40.
#define KL_H264 "-c:v libx264 -preset ultrafast -g 10 -keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p "
#define KL_H265                                                                                          \
    "-c:v libx265 -preset ultrafast -x265-params keyint=10:min-keyint=10:bframes=0:log-level=none " \
    "-pix_fmt yuv420p "

} // namespace

const Recording kH264Mp4{"g_h264.mp4", KL_SRC KL_H264 "-bf 0"};
// With B-frames the stored order differs from the shown order, which the "-bf 0" recordings never
// exercise.
const Recording kH264BMp4{"g_h264b.mp4", KL_SRC KL_H264 "-bf 2"};
const Recording kH265Mp4{"g_h265.mp4", KL_SRC KL_H265};
const Recording kH264Ts{"g_h264.ts", KL_SRC KL_H264 "-bf 0"};
const Recording kH264BTs{"g_h264b.ts", KL_SRC KL_H264 "-bf 2"};
const Recording kH265Ts{"g_h265.ts", KL_SRC KL_H265};

std::string Make(const Recording& r)
{
    return MakeMedia(r.name, r.args);
}

std::string KlavSourceStream()
{
    // Without B-frames the stream order is the display order, so the packager can give picture i
    // the time i * 40.
    return MakeMedia("g_klav_src.h264", KL_SRC KL_H264 "-bf 0 -bsf:v h264_metadata=aud=insert");
}

std::string KlavSourceStream(int seconds, int gop)
{
    // Both values go into the file name, so streams of different length or key interval never
    // share a file.
    const std::string s = std::to_string(seconds), g = std::to_string(gop);
    return MakeMedia("g_klav_src_" + s + "s_g" + g + ".h264",
                     "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + s +
                         " -c:v libx264 -preset ultrafast -g " + g + " -keyint_min " + g +
                         " -sc_threshold 0 -pix_fmt yuv420p -bf 0 -bsf:v h264_metadata=aud=insert");
}

namespace {

// Origin 1 appends; any other origin writes at the absolute offset and may overwrite earlier
// output. With 100 bytes held, 32 bytes at offset 0 replace the first 32 and the size stays 100,
// while appending them gives 132.
void WriteOut(FW_PACKET_INFO* info, void* user)
{
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const size_t at = info->seek_origin == 1 ? out->size() : size_t(info->offset64);
    if (out->size() < at + info->length) {
        out->resize(at + info->length);
    }
    std::copy(info->data, info->data + info->length, out->begin() + long(at));
}

} // namespace

std::string KlavRecording()
{
    return PackKlavRecording(WorkDir() + "/g_h264.kav", KlavPackOptions());
}

std::string KlavRecordingWithAlaw(const std::string& alaw)
{
    // One recording per sound file: the name follows the sound's.
    std::string stem = alaw.substr(alaw.find_last_of('/') + 1);
    // Cuts at the last dot only: "tone.a.alaw" becomes "tone.a".
    stem = stem.substr(0, stem.find_last_of('.'));
    KlavPackOptions options;
    options.alaw = alaw;
    return PackKlavRecording(WorkDir() + "/g_h264_" + stem + ".kav", options);
}

std::string PackKlavRecording(const std::string& path, const KlavPackOptions& options)
{
    static std::mutex lock;
    // Held for the whole call, so two threads of this process cannot pack the same path at once.
    std::lock_guard<std::mutex> guard(lock);
    const std::string es = options.stream.empty() ? KlavSourceStream() : options.stream;
    if (es.empty()) {
        return std::string();
    }
    // An existing file is returned whatever the other options say, so callers with different
    // options need their own path or `reuse` off.
    if (options.reuse && access(path.c_str(), R_OK) == 0) {
        return path;
    }
    // The frame records point into this buffer, so it has to stay unchanged until the last picture
    // is packed.
    std::vector<uint8_t> bytes = ReadAll(es);
    const std::vector<AccessUnit> units = SplitAccessUnits(bytes);
    std::vector<uint8_t> out;
    FW_CREATE_PARAM param{};
    param.size = sizeof param;
    param.user = &out;
    param.data_callback = WriteOut;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &param);
    if (h == nullptr) {
        return std::string();
    }
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    header.has_video = 1;
    header.video_encode_type = FW_ENCODE_H264;
    header.width = options.width;
    header.height = options.height;
    header.frame_rate = 25;
    header.no_check = options.noCheck ? 1 : 0;
    // An empty or absent sound leaves the audio fields at zero and the recording has pictures
    // only.
    const std::vector<uint8_t> sound = options.alaw.empty() ? std::vector<uint8_t>() : ReadAll(options.alaw);
    if (!sound.empty()) {
        header.has_audio = 1;
        header.audio_encode_type = FW_ENCODE_G711_ALAW;
        header.channels = 1;
        header.bits_per_sample = 16;
        header.sample_rate = 8000;
    }
    int rc = FW_CreateHeader(h, &header);
    if (rc == 0 && !options.aesKey.empty()) {
        rc = FW_SetEncryptType(h, 0, reinterpret_cast<const char*>(options.aesKey.data()),
                               int32_t(options.aesKey.size()));
    }
    const uint32_t start = 1704164645; // 2024-01-02 03:04:05 as local calendar seconds
    for (size_t i = 0; rc == 0 && i < units.size(); ++i) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_pointer = bytes.data() + units[i].begin;
        f.frame_size = uint32_t(units[i].end - units[i].begin);
        f.frame_type = FW_FRAME_VIDEO;
        f.frame_sub_type = units[i].intra ? kSubTypeI : kSubTypeP;
        f.encode_type = FW_ENCODE_H264;
        // Picture 25 gets the time 1000 ms and a clock one second after the start.
        f.timestamp = uint32_t(i * 40);
        f.utc_time = start + uint32_t(i / 25);
        f.width = options.width;
        f.height = options.height;
        f.frame_rate = 25;
        f.frame_seq = uint32_t(i + 1);
        // Runs after the defaults are filled in, so the hook can override them, and before the
        // encryption range is worked out from the frame size.
        if (options.editPicture) {
            options.editPicture(i, f);
        }
        if (!options.aesKey.empty()) {
            f.encrypt_offset = options.encryptFrom;
            f.encrypt_length = f.frame_size - options.encryptFrom;
        }
        rc = FW_InputFrame(h, &f);
        // A-law takes one byte a sample, so 40 ms at 8000 Hz is 320 bytes. With 1000 bytes of
        // sound, picture 3 starts at 960 and gets the last 40; later pictures get none.
        const size_t at = i * 320; // 40 ms of sound after each picture
        if (rc == 0 && at < sound.size()) {
            FW_FRAME_INFO a{};
            a.size = sizeof a;
            a.frame_pointer = const_cast<uint8_t*>(sound.data()) + at;
            a.frame_size = uint32_t(std::min<size_t>(320, sound.size() - at));
            a.frame_type = FW_FRAME_AUDIO;
            a.encode_type = FW_ENCODE_G711_ALAW;
            a.timestamp = uint32_t(i * 40);
            a.utc_time = f.utc_time;
            a.sample_rate = 8000;
            a.bits_per_sample = 16;
            a.channels = 1;
            a.frame_seq = uint32_t(i + 1);
            rc = FW_InputFrame(h, &a);
        }
        // Called after the picture and its sound, so with a sound track the last frame in `out`
        // may be the sound's.
        if (rc == 0 && options.afterPicture) {
            options.afterPicture(i, out);
        }
    }
    if (rc == 0) {
        rc = FW_CreateTailer(h, 0);
    }
    // Released on success and failure alike, before the result is judged.
    FW_DestroyHandle(h);
    if (rc != 0 || out.empty()) {
        return std::string();
    }
    // Written under a name of this process and then renamed, so other processes don't find a
    // half-written recording at `path`.
    const std::string tmp = path + ".part." + std::to_string(getpid());
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), long(out.size()));
    std::rename(tmp.c_str(), path.c_str());
    return path;
}

// Runs from -10000 to 9999: sample 0 is -10000, sample 1 is -9963, and sample 541 has wrapped to
// -9983. As 37 and 20000 share no factor, values repeat only after 20000 samples.
int16_t CaptureSample(size_t i)
{
    return int16_t(int((i * 37) % 20000) - 10000);
}

const TestAlsa& UseTestAlsa()
{
    // The static initializer runs once even if several threads call; later calls return the same
    // paths.
    static const TestAlsa alsa = [] {
        TestAlsa a;
        const std::string dir = WorkDir() + "/alsa";
        mkdir(dir.c_str(), 0755);
        a.output = dir + "/out.raw";
        a.captureInput = dir + "/in.raw";
        std::vector<uint8_t> in(2 * 80000); // 10 s at 8000 Hz
        for (size_t i = 0; i < in.size() / 2; ++i) {
            // Stored low byte first: -10000 is 0xD8F0, written as F0 D8.
            const uint16_t v = uint16_t(CaptureSample(i));
            in[2 * i] = uint8_t(v);
            in[2 * i + 1] = uint8_t(v >> 8);
        }
        std::ofstream(a.captureInput, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), long(in.size()));
        const std::string conf = dir + "/alsa.conf";
        std::ofstream rc(conf);
        rc << "pcm.null { type null }\n"
           << "pcm.vqrgraph { type file; slave.pcm \"null\"; file \"" << a.output << "\"; format \"raw\" }\n"
           << "pcm.vqrgraphin { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" << a.captureInput
           << "\"; format \"raw\" }\n";
        // Closing flushes the configuration to disk before the environment points ALSA at it.
        rc.close();
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        setenv("VQR_ALSA_PLAYBACK", "vqrgraph", 1);
        setenv("VQR_ALSA_CAPTURE", "vqrgraphin", 1);
        return a;
    }();
    return alsa;
}

std::vector<uint8_t> FfmpegAlawPcm(const std::string& alaw)
{
    // Each A-law byte becomes one 16-bit sample, so 320 bytes in give 640 out. The result is empty
    // if the pipe cannot be opened.
    std::vector<uint8_t> out;
    FILE* p = popen(("ffmpeg -nostdin -v error -f alaw -ar 8000 -ac 1 -i '" + alaw + "' -f s16le -ac 1 -ar 8000 -")
                        .c_str(),
                    "r");
    if (p == nullptr) {
        return out;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    pclose(p);
    return out;
}

std::vector<std::string> FfmpegFrameMd5(const std::string& path)
{
    std::vector<std::string> out;
    FILE* p = popen(("ffmpeg -nostdin -v error -i '" + path + "' -an -f framemd5 -pix_fmt yuv420p -").c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        if (line[0] == '#') {
            continue;
        }
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
            s.pop_back();
        }
        // The hash is the last comma-separated field of a line, after the stream, times and size;
        // lines starting with '#' are headers.
        const size_t comma = s.rfind(',');
        if (comma != std::string::npos) {
            size_t start = comma + 1;
            while (start < s.size() && s[start] == ' ') {
                ++start;
            }
            out.push_back(s.substr(start));
        }
    }
    pclose(p);
    return out;
}

// Lower-case hex, high digit first, as ffmpeg prints it: byte 0xA7 becomes "a7", and 16 bytes give
// 32 characters.
std::string Md5Hex(const uint8_t* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < length; ++i) {
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

void DecodeCollector::OnDecoded(int port, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t id)
{
    auto* self = static_cast<DecodeCollector*>(user);
    // Counted before the type check, so a wrong port shows for every kind of callback.
    if (port != self->port) {
        self->wrongPort.fetch_add(1);
    }
    if (info == nullptr || info->nType != 3) {
        return;
    }
    // Hashed before the lock is taken, so readers don't wait for it; only the hash is kept, not
    // the pixels.
    Picture p{Md5Hex(buffer, size_t(size)), info->nWidth, info->nHeight, info->nStamp, info->nFrameRate, id};
    std::lock_guard<std::mutex> guard(self->lock);
    self->pictures.push_back(p);
}

void DecodeCollector::OnFileEnd(int /*port*/, void* user)
{
    static_cast<DecodeCollector*>(user)->fileEnds.fetch_add(1);
}

// Returns a copy made under the lock, so a test can walk it while callbacks still add pictures.
std::vector<Picture> DecodeCollector::Pictures()
{
    std::lock_guard<std::mutex> guard(lock);
    return pictures;
}

std::vector<std::string> DecodeCollector::Hashes()
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    for (const Picture& p : pictures) {
        out.push_back(p.md5);
    }
    return out;
}

size_t DecodeCollector::Count()
{
    std::lock_guard<std::mutex> guard(lock);
    return pictures.size();
}

} // namespace klplay::test
