// Streams made by outside tools for the tests. All are made once, in parallel, the first
// time any is asked for, together with what ffprobe says about them.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace fstest {

namespace {
// One ffmpeg call. MakeOne puts ffmpegArgs between the common options and the output path, and
// uses name as the file name in the work directory.
struct Recipe {
    const char* name;
    const char* ffmpegArgs;  // input and codec options; the output follows
    const char* probeSuffix; // non-empty: probe this derived file instead
};

// Each recipe names its output format with -f, because ffmpeg writes to a .part name from which it
// could not guess one. -g is the longest distance between key frames: klav_src.264 has 10 frames
// and -g 5, so it holds at least two. The aud options put an access unit delimiter before each
// picture, which lets tests cut the stream into pictures.
const Recipe kRecipes[] = {
    {"klav_src.264", "-f lavfi -i testsrc=size=320x180:rate=25 -frames:v 10 -c:v libx264 -g 5 -bf 0 -bsf:v h264_metadata=aud=insert -f h264", ""},
    {"klav_src.265", "-f lavfi -i testsrc=size=352x200:rate=25 -frames:v 10 -c:v libx265 -x265-params keyint=5:bframes=0:aud=1:log-level=error -f hevc", ""},
    {"es_progressive.264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 -c:v libx264 -g 3 -bf 0 -bsf:v h264_metadata=aud=insert -f h264", ""},
    {"es_cropped.264", "-f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -frames:v 3 -c:v libx264 -preset ultrafast -g 2 -bf 0 -bsf:v h264_metadata=aud=insert -f h264", ""},
    {"es_interlaced.264", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 3 -c:v libx264 -preset ultrafast -x264-params interlaced=1:tff=1 -g 2 -bf 0 -bsf:v h264_metadata=aud=insert -f h264", ""},
    {"es_yuv444.264", "-f lavfi -i testsrc=size=320x180:rate=50 -frames:v 3 -pix_fmt yuv444p -c:v libx264 -profile:v high444 -x264-params cqm=jvt -g 2 -bf 0 -bsf:v h264_metadata=aud=insert -f h264", ""},
    {"es_yuv422.264", "-f lavfi -i testsrc=size=200x130:rate=15 -frames:v 3 -pix_fmt yuv422p -c:v libx264 -profile:v high422 -g 2 -bf 0 -bsf:v h264_metadata=aud=insert -f h264", ""},
    {"es_bframes.264", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 9 -c:v libx264 -g 9 -bf 2 -x264-params b-pyramid=0:b-adapt=0 -bsf:v h264_metadata=aud=insert -f h264", ""},
    {"es.265", "-f lavfi -i testsrc=size=640x360:rate=30000/1001 -frames:v 3 -c:v libx265 -x265-params keyint=2:bframes=0:aud=1:log-level=error:preset=ultrafast -f hevc", ""},
    {"es_b.265", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 10 -c:v libx265 -x265-params keyint=10:bframes=3:b-adapt=0:aud=1:log-level=error -f hevc", ""},
    {"es_25.m2v", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 4 -c:v mpeg2video -g 2 -bf 0 -f mpeg2video", ""},
    {"es_2997.m2v", "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 4 -c:v mpeg2video -g 2 -bf 0 -f mpeg2video", ""},
    {"es.m4v", "-f lavfi -i testsrc=size=352x288:rate=30000/1001 -frames:v 6 -c:v mpeg4 -g 3 -bf 0 -f m4v", ""},
    {"pic.ppm", "-f lavfi -i testsrc=size=1280x720 -frames:v 1 -c:v ppm -f image2", ""},
    {"es.mjpeg", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 2 -c:v mjpeg -f mjpeg", ""},
    {"es_128x96.h263", "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 3 -c:v h263 -g 2 -f h263", ""},
    {"es_176x144.h263", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 3 -c:v h263 -g 2 -f h263", ""},
    {"es_352x288.h263", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 3 -c:v h263 -g 2 -f h263", ""},
    {"es_704x576.h263", "-f lavfi -i testsrc=size=704x576:rate=25 -frames:v 2 -c:v h263 -g 2 -f h263", ""},
    {"es_1408x1152.h263", "-f lavfi -i testsrc=size=1408x1152:rate=25 -frames:v 2 -c:v h263 -g 2 -f h263", ""},
    {"es_320x240.flv", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 3 -c:v flv -g 2 -f flv", ""},
    {"es_352x288.flv", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 3 -c:v flv -g 2 -f flv", ""},
    {"es_200x100.flv", "-f lavfi -i testsrc=size=200x100:rate=25 -frames:v 3 -c:v flv -g 2 -f flv", ""},
    {"es_400x300.flv", "-f lavfi -i testsrc=size=400x300:rate=25 -frames:v 3 -c:v flv -g 2 -f flv", ""},
    {"es_10bit.265", "-f lavfi -i testsrc=size=352x200:rate=25 -frames:v 4 -pix_fmt yuv420p10le -c:v libx265 -x265-params keyint=2:bframes=0:aud=1:log-level=error -f hevc", ""},
    {"rate.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 5 -c:v mpeg4 -g 5 -f avi", ""},
    {"ps_src.264", "-f lavfi -i testsrc=size=320x180:rate=25 -frames:v 6 -c:v libx264 -g 3 -bf 0 -bsf:v h264_metadata=aud=insert -f h264", ""},
};

std::once_flag g_once;

// Makes one fixture and what is derived from it. When ffmpeg fails, no file appears under the
// final name, and Fixture answers with an empty string.
void MakeOne(const Recipe& s)
{
    const std::string dir = WorkDir();
    const std::string path = dir + "/" + s.name;
    const std::string tmp = path + ".part";
    if (!Run(std::string("ffmpeg -v error -y ") + s.ffmpegArgs + " -threads 3 '" + tmp + "'")) return;
    // The rename happens within one directory, so the final name never shows a half-written file.
    std::filesystem::rename(tmp, path);
    const std::string ext = std::filesystem::path(path).extension().string();
    // es_200x100.flv gives es_200x100.flv1 next to it, with the packets copied and not encoded
    // again. The container stays, and it is the file probed at the end.
    if (ext == ".flv") {
        // The FLV1 pictures themselves, one after the other.
        Run("ffmpeg -v error -y -i '" + path + "' -c:v copy -f rawvideo '" + path + "1'");
    } else if (ext == ".ppm") {
        // cjpeg reads PPM, so both JPEGs come from the same uncompressed picture, one baseline and
        // one progressive.
        Run("cjpeg -outfile '" + dir + "/pic.jpg' '" + path + "'");
        Run("cjpeg -progressive -outfile '" + dir + "/pic-progressive.jpg' '" + path + "'");
        CacheProbe(dir + "/pic.jpg");
        CacheProbe(dir + "/pic-progressive.jpg");
        // The PPM is only a step on the way and is not probed.
        return;
    }
    CacheProbe(path);
}

void MakeAll()
{
    std::vector<const Recipe*> todo;
    for (const auto& s : kRecipes) todo.push_back(&s);
    std::atomic<size_t> next{0};
    // hardware_concurrency may return 0 when the number is unknown; max still gives two workers
    // then.
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker. Every worker stops on
            // its first index past the end, so 27 recipes and 8 workers leave next at 35.
            for (size_t i = next++; i < todo.size(); i = next++) MakeOne(*todo[i]);
        });
    for (auto& t : threads) t.join();
}
} // namespace

// Finds derived files as well, such as pic.jpg or es_200x100.flv1. An unknown name and a failed
// tool look the same to the caller: an empty string.
std::string Fixture(const std::string& name)
{
    // Callers that arrive during the first run block here until it is over. A failed recipe is not
    // tried again in the same process.
    std::call_once(g_once, MakeAll);
    const std::string path = WorkDir() + "/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

} // namespace fstest
