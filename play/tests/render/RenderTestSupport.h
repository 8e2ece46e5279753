// Pictures, windows and reference pixels for the render tests: flat colour blocks made
// here, converted by ffmpeg as the reference, windows made with Xlib, pixels read back
// from the root window.
#pragma once

#include "Common/FrameTypes.h"
#include "Common/SFFrameInfo.h"
#include "SF_Platform/CSFSystem.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace klplay {
namespace test {

// 4 x 3 blocks of studio-range colours.
inline const uint8_t (&BlockColours())[12][3]
{
    // A row holds one block's Y, U and V. The index runs left to right, then down, so entries 0 to
    // 3 are the top row of blocks and entry 5 is the second block of the middle row, as Block()
    // counts them.
    static const uint8_t colours[12][3] = {{81, 90, 240}, {145, 54, 34},  {41, 240, 110}, {235, 128, 128},
                                           {16, 128, 128}, {170, 166, 16}, {106, 202, 222}, {128, 60, 200},
                                           {60, 100, 150}, {200, 140, 90}, {90, 180, 60},  {150, 110, 170}};
    return colours;
}

// A planar 4:2:0 picture with its own memory; strides may exceed the widths.
struct YuvPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    SF_YUV_FRAME frame{};

    // Strides are in bytes and must be at least the plane widths. Chroma sizes round up so that an
    // odd last column or row keeps its sample: 5 x 5 luma gives 3 x 3 chroma. frame points into y,
    // u and v, so those vectors must keep their size afterwards, and a copied YuvPicture would
    // still have a frame that points at the first one's memory.
    YuvPicture(int w, int h, int yStride, int cStride) : width(w), height(h)
    {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.assign(size_t(yStride) * h, 0);
        u.assign(size_t(cStride) * ch, 128);
        v.assign(size_t(cStride) * ch, 128);
        frame.pPlane[0] = y.data();
        frame.pPlane[1] = u.data();
        frame.pPlane[2] = v.data();
        frame.nStride[0] = yStride;
        frame.nStride[1] = frame.nStride[2] = cStride;
        frame.nWidth[0] = w;
        frame.nHeight[0] = h;
        frame.nWidth[1] = frame.nWidth[2] = cw;
        frame.nHeight[1] = frame.nHeight[2] = ch;
        frame.nFrameType = kPictureMemory;
        frame.nBitDepth = 8;
    }

    // 4 x 3 flat blocks.
    void FillBlocks()
    {
        // Writes the visible samples and leaves the stride padding at the constructor's values, so
        // a reader that runs into the padding meets other data than the block's colour.
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                y[size_t(row) * frame.nStride[0] + x] = BlockColours()[Block(x, row)][0];
            }
        }
        for (int row = 0; row < frame.nHeight[1]; ++row) {
            for (int x = 0; x < frame.nWidth[1]; ++x) {
                // A chroma sample takes the block of the top left luma sample of its 2 x 2 group.
                // 2 * x stays below width even when width is odd: width 5 has chroma columns 0 to
                // 2, which look up columns 0, 2 and 4.
                const int b = Block(2 * x, 2 * row);
                u[size_t(row) * frame.nStride[1] + x] = BlockColours()[b][1];
                v[size_t(row) * frame.nStride[2] + x] = BlockColours()[b][2];
            }
        }
    }
    // Multiplying before the integer division spreads any remainder over the blocks. At 320 x 240,
    // (79, 0) gives 316 / 320 = 0 and (80, 80) gives 1 * 4 + 1 = 5. The result is 0 to 11 as long
    // as x and row lie inside the picture.
    int Block(int x, int row) const { return (row * 3 / height) * 4 + x * 4 / width; }

    // Random samples (for exact comparisons).
    void FillNoise(uint32_t seed)
    {
        // The seed runs on through the three planes, padding included, so one seed and one set of
        // strides give the same bytes on each run. The top byte is used because the low bits of
        // such a generator repeat after short periods.
        for (auto* plane : {&y, &u, &v}) {
            for (uint8_t& s : *plane) {
                seed = seed * 1664525u + 1013904223u;
                s = uint8_t(seed >> 24);
            }
        }
    }

    // Tight yuv420p bytes as ffmpeg reads them.
    void WriteRaw(const std::string& path) const
    {
        // Rows are written one by one to drop the padding: with width 320 and stride 384, 320
        // bytes go out per row. The order Y, U, V and the rounded-up chroma sizes are what yuv420p
        // needs, since the raw file has no header to describe it.
        std::ofstream out(path, std::ios::binary);
        for (int row = 0; row < height; ++row) {
            out.write(reinterpret_cast<const char*>(&y[size_t(row) * frame.nStride[0]]), width);
        }
        for (const std::vector<uint8_t>* plane : {&u, &v}) {
            for (int row = 0; row < frame.nHeight[1]; ++row) {
                out.write(reinterpret_cast<const char*>(&(*plane)[size_t(row) * frame.nStride[1]]), frame.nWidth[1]);
            }
        }
    }
};

inline std::string WorkDir()
{
    // The process id in the path keeps test programs that run at the same time out of each other's
    // files. mkdir makes one level at a time, so the parent comes first; on later calls both exist
    // and its failure does no harm.
    const std::string dir = std::string(KLPLAY_RENDER_WORK) + "/" + std::to_string(getpid());
    mkdir(KLPLAY_RENDER_WORK, 0755);
    mkdir(dir.c_str(), 0755);
    return dir;
}

// ffmpeg's BGR0 picture of a yuv420p picture, optionally scaled with the given filter.
inline std::vector<uint8_t> FfmpegBgr0(const YuvPicture& picture, const std::string& name, const std::string& filter)
{
    // name becomes the stem of both files, so a second call with the same name in one process
    // overwrites the first call's files. WriteRaw closes its stream on return, which leaves the
    // input complete before ffmpeg opens it.
    const std::string dir = WorkDir();
    const std::string in = dir + "/" + name + ".yuv", out = dir + "/" + name + ".bgr0";
    picture.WriteRaw(in);
    const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(picture.width) +
                                "x" + std::to_string(picture.height) + " -i " + in +
                                (filter.empty() ? "" : " -vf " + filter) + " -f rawvideo -pix_fmt bgr0 " + out;
    // A failed ffmpeg run gives an empty vector, so callers have to check for that before they
    // compare pixels.
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream file(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// A mapped top-level window at (x, y) on its own connection.
struct TestWindow {
    Display* display = nullptr;
    Window window = 0;
    TestWindow(int x, int y, int w, int h)
    {
        // Waits up to about one second, 100 tries of 10 ms. XOpenDisplay gives no reason for a
        // failure, so errno is cleared before each try; otherwise an old EAGAIN could look like a
        // full queue.
        for (int attempt = 0; attempt < 100 && !display; ++attempt) {
            errno = 0;
            display = XOpenDisplay(nullptr);
            if (!display && errno != EAGAIN) {
                return;
            }
            if (!display) {
                usleep(10000); // the server's listen queue is full
            }
        }
        // Without a connection display stays null and window stays 0. Handle() and the destructor
        // cope with that; Resize(), Destroy() and Root() need an open display.
        if (!display) {
            return;
        }
        XSetWindowAttributes attributes{};
        // With no background the server paints nothing of its own into the window, so a background
        // fill can't pass for a render's output.
        attributes.background_pixmap = None;
        // Keeps a window manager from moving or framing the window, so (x, y) holds as the
        // position on the root window that Root() reads.
        attributes.override_redirect = True;
        window = XCreateWindow(display, DefaultRootWindow(display), x, y, unsigned(w), unsigned(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect,
                               &attributes);
        XMapWindow(display, window);
        // Waits until the server has handled the requests. A render on another connection could
        // otherwise be given a window the server doesn't know yet.
        XSync(display, False);
    }
    ~TestWindow()
    {
        if (display) {
            if (window) {
                XDestroyWindow(display, window);
            }
            XCloseDisplay(display);
        }
    }
    PLAY_HWND Handle() const { return PLAY_HWND(window); }
    void Resize(int w, int h)
    {
        XResizeWindow(display, window, unsigned(w), unsigned(h));
        XSync(display, False);
    }
    void Destroy()
    {
        XDestroyWindow(display, window);
        XSync(display, False);
        // Zero keeps the destructor from destroying the window a second time; the connection stays
        // open for Root().
        window = 0;
    }
    // BGRX pixels of the root window's rectangle.
    std::vector<uint8_t> Root(int x, int y, int w, int h) const
    {
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        // Reading the root gives what the screen shows there, child windows included. The
        // rectangle must lie inside the root window, or the server answers with an error instead
        // of pixels.
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(w), unsigned(h), AllPlanes,
                                  ZPixmap);
        if (!image) {
            return {};
        }
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                // XGetPixel takes care of the image's byte order and pixel size. On a visual with
                // red in the high byte, 0x112233 is stored as 33, 22, 11, 0, the order of ffmpeg's
                // bgr0.
                const unsigned long p = XGetPixel(image, col, row);
                uint8_t* o = &pixels[(size_t(row) * w + col) * 4];
                o[0] = uint8_t(p);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p >> 16);
                o[3] = 0;
            }
        }
        XDestroyImage(image);
        return pixels;
    }
};

// Largest channel difference between two BGRX pictures of width w inside the interiors
// of the 4 x 3 blocks (inset pixels from each block edge).
inline int BlockInteriorDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h, int inset)
{
    // Both pictures must hold w * h * 4 bytes; sizes aren't checked here. The inset leaves out
    // pixels where chroma interpolation or scaling mixes neighbouring blocks. At 320 x 240 with
    // inset 4 the first block is compared over columns 4 to 75 and rows 4 to 75. An inset that
    // leaves no pixels gives 0.
    int worst = 0;
    for (int by = 0; by < 3; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            const int x0 = bx * w / 4 + inset, x1 = (bx + 1) * w / 4 - inset;
            const int y0 = by * h / 3 + inset, y1 = (by + 1) * h / 3 - inset;
            for (int row = y0; row < y1; ++row) {
                for (int col = x0; col < x1; ++col) {
                    // The fourth byte is padding and is left out.
                    for (int c = 0; c < 3; ++c) {
                        const size_t i = (size_t(row) * w + col) * 4 + c;
                        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
                    }
                }
            }
        }
    }
    return worst;
}

} // namespace test
} // namespace klplay
