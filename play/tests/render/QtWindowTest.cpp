// The renders draw into a Qt widget's native window (winId() under xcb) as into any X
// window: pixels read back against ffmpeg.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "VideoRender/CVideoRender.h"

#include "Common/PropertyKeys.h"
#include "LeakScope.h"
#include "RenderTestSupport.h"
#include "UnderThreadSanitizer.h"
#include "XvfbServer.h"

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace QtWindowTest_cpp {
namespace {

TEST(QtWindowTest, EveryRenderDrawsIntoAWidget)
{
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << kNoX11UnderThreadSanitizer;
    }
    test::GlLeakScopeBegin();
    struct End {
        ~End() { test::GlLeakScopeEnd(); }
    } end;
    test::XvfbServer server;
    if (!server.Start({"+extension", "GLX"}, "640x480x24")) {
        GTEST_SKIP() << "Xvfb could not start";
    }
    test::YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();
    const std::vector<uint8_t> want = test::FfmpegBgr0(picture, "qt", "");
    ASSERT_FALSE(want.empty());
    {
        int argc = 1;
        char name[] = "render-tests";
        char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        QWidget widget;
        widget.setAttribute(Qt::WA_NativeWindow);
        widget.setAttribute(Qt::WA_PaintOnScreen);
        widget.setAttribute(Qt::WA_NoSystemBackground);
        widget.setGeometry(0, 0, 320, 240);
        widget.show();
        app.processEvents();
        const PLAY_HWND window = PLAY_HWND(widget.winId());
        ASSERT_NE(window, 0u);
        test::TestWindow reader(400, 400, 1, 1); // a connection to read the root with
        for (int type : {3, 2, 1}) {
            CVideoRender front(1);
            ASSERT_EQ(front.SetInt32(kKeyRenderType, type), 1);
            ASSERT_EQ(front.AddWindow(window, 0, nullptr, nullptr), 0) << "type " << type;
            EXPECT_EQ(front.GetRenderType(), type);
            ASSERT_GE(front.Render(&picture.frame, 0), 0) << "type " << type;
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(reader.display, Window(window), DefaultRootWindow(reader.display), 0, 0, &x, &y,
                                  &child);
            EXPECT_LE(test::BlockInteriorDiff(reader.Root(x, y, 320, 240), want, 320, 240, 4), 3) << "type " << type;
            front.Close();
        }
    }
    server.Stop();
}

} // namespace
}  // namespace QtWindowTest_cpp
} // namespace klplay
