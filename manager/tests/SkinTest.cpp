// Every skin picture the program's code names exists beside the program and holds a drawing.
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

// Works on the source text, so a name in a comment counts too, and a name joined together at run
// time is found only as the piece that ends in ".png".
TEST(Skin, EveryPictureTheCodeLoadsIsDrawn)
{
    const QString sources = QString::fromUtf8(VQR_TEST_SOURCE_DIR) + "/src";
    const QString skin = QString::fromUtf8(VQR_TEST_BIN_DIR) + "/Skin";
    // Picture names in the code: "name.png" however the folder is put before it.
    const QRegularExpression name(QStringLiteral("([A-Za-z0-9_]+\\.png)"));
    QSet<QString> names;
    // Without the Subdirectories flag only files directly in src are read.
    QDirIterator it(sources, {"*.cpp", "*.h"}, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = name.globalMatch(text); m.hasNext();) names.insert(m.next().captured(1));
    }
    // An empty set would let the loop below pass without checking anything; the known names guard
    // the pattern in the same way.
    ASSERT_GE(names.size(), 20) << "the code names fewer pictures than expected: the scan is broken";
    for (const char* expected : {"pulldown_nor.png", "pulldown_sel.png", "nodata.png", "close_nor.png"})
        EXPECT_TRUE(names.contains(expected)) << expected;
    for (const QString& n : names) {
        const QImage image(skin + "/" + n);
        ASSERT_FALSE(image.isNull()) << "missing or unreadable: Skin/" << n.toStdString();
        // Counts pixels that are not fully transparent: a picture that loads but shows nothing
        // must fail as well.
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) ++drawn;
        EXPECT_GT(drawn, 0) << "Skin/" << n.toStdString() << " is empty";
    }
}
