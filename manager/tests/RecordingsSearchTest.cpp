// The recordings search (the PC's database and a simulated recorder's network service) and
// the snapshot picture writer.
#include "CsPlay.h"
#include "CsSlider.h"
#include "CsRecordsTable.h"
#include "QueryThread.h"
#include "SaveYuvAsBmp.h"
#include "TestSupport.h"
#include "XThumbLoader.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"
#include "klnetsdk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace RecordingsSearchTest_cpp {
namespace {

// The folder is fixed at build time by a macro that must expand to a narrow string literal. The
// recorder tests look for their helper programs in the VQR folder below it.
QString BinDir()
{
    return QString::fromUtf8(VQR_TEST_BIN_DIR);
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare the
// size before they look at bytes.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The parent folder is made first because QFile creates files but not folders. The result is true
// only when every byte was accepted; a short write counts as a failure.
bool WriteAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// ---------------------------------------------------------------- snapshot BMP

// The expected bytes of one pixel by the program's colour formula.
void Bgr(int y, int u, int v, unsigned char out[3])
{
    // The cast drops the fraction before the clamp, so 254.916 becomes 254 and -0.956 becomes 0.
    // Rounding here would make the expected bytes differ by one from those in the table below.
    auto clip = [](double d) {
        long n = static_cast<long>(d);
        return static_cast<unsigned char>(n > 255 ? 255 : (n < 0 ? 0 : n));
    };
    // The bytes go out as blue, green, red, the order a 24-bit BMP stores. For Y 81, U 90, V 240
    // the luma term is 1.164 * 65 = 75.66; blue is 75.66 - 76.68, clamped to 0, green is -0.96,
    // cut to 0, and red is 75.66 + 129.81 = 205.47, cut to 205.
    out[0] = clip(1.164 * (y - 16) + 2.018 * (u - 128));
    out[1] = clip(1.164 * (y - 16) - 0.38 * (u - 128) - 0.813 * (v - 128));
    out[2] = clip(1.164 * (y - 16) + 1.159 * (v - 128));
}

// Builds a one-colour planar 4:2:0 picture: w * h luma bytes, then the U plane, then the V plane,
// each a quarter of that size. A 4x2 picture takes 8 + 2 + 2 = 12 bytes. Odd sizes would round the
// chroma planes down, so callers pass even ones.
QByteArray SolidYuv(int w, int h, int y, int u, int v)
{
    QByteArray buf(w * h + 2 * (w / 2) * (h / 2), '\0');
    std::memset(buf.data(), y, size_t(w) * h);
    std::memset(buf.data() + w * h, u, size_t(w / 2) * (h / 2));
    std::memset(buf.data() + w * h + (w / 2) * (h / 2), v, size_t(w / 2) * (h / 2));
    return buf;
}

TEST(SnapshotBmp, WorkedColoursSizesAndPadding)
{
    QTemporaryDir dir;
    struct Case {
        int w, h, y, u, v;
        int b, g, r;
        qint64 fileSize;
    };
    // The file size is a 54-byte header plus the height times the row length, with rows padded to
    // a multiple of 4. At 2x2 a row has 6 bytes padded to 8; at 704x576 a row has 2112 bytes,
    // which needs no padding, giving 54 + 1216512. A blue value of -1 marks a case where only size
    // and signature are checked.
    const Case cases[] = {
        {2, 2, 16, 128, 128, 0, 0, 0, 54 + 2 * 8},
        {2, 2, 235, 128, 128, 254, 254, 254, 54 + 2 * 8},   // truncation, not rounding
        {4, 2, 81, 90, 240, 0, 0, 205, 54 + 2 * 12},
        {704, 576, 128, 128, 128, -1, -1, -1, 1216566},
        {350, 4, 128, 128, 128, -1, -1, -1, 54 + 4 * 1052},  // 1050-byte rows padded to 1052
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " Y" << c.y << " U" << c.u << " V" << c.v);
        const QString path = dir.path() + "/snap.bmp";
        // The cases share one path, so the earlier picture is removed; otherwise a call that wrote
        // nothing could pass on the previous file.
        QFile::remove(path);
        const QByteArray yuv = SolidYuv(c.w, c.h, c.y, c.u, c.v);
        DecodedFrameInfo info{c.w, c.h, 0, 3, 25};
        ASSERT_TRUE(SaveYuvAsBmp(reinterpret_cast<const unsigned char*>(yuv.constData()), yuv.size(), &info, true,
                                 path.toUtf8().constData()));
        const QByteArray bmp = ReadAll(path);
        ASSERT_EQ(bmp.size(), c.fileSize);
        EXPECT_EQ(bmp.left(2), QByteArray("BM"));
        if (c.b >= 0) {
            // Offset 54 is the first byte after the header, so these three are the first stored
            // pixel. The cast matters where char is signed: 254 would otherwise compare as -2.
            EXPECT_EQ(uint8_t(bmp[54]), c.b);
            EXPECT_EQ(uint8_t(bmp[55]), c.g);
            EXPECT_EQ(uint8_t(bmp[56]), c.r);
        }
    }
}

TEST(SnapshotBmp, RefusesSizesTheBufferDoesNotHold)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/bad.bmp";
    const QByteArray yuv = SolidYuv(16, 16, 100, 100, 100);
    const auto* p = reinterpret_cast<const unsigned char*>(yuv.constData());
    struct Case {
        int w, h, size;
    };
    // The buffer holds 16 * 16 + 2 * 64 = 384 bytes. One byte less is refused, and so is 32x16,
    // which needs 768. The width 65536 + 16 would turn into 16 if it were cut to 16 bits, and
    // would then seem to fit.
    const Case cases[] = {
        {16, 16, yuv.size() - 1}, {32, 16, yuv.size()}, {0, 16, yuv.size()},     {16, -2, yuv.size()},
        {40000, 1, yuv.size()},   {1, 40000, yuv.size()}, {65536 + 16, 16, yuv.size()}, {16, 16, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " size " << c.size);
        DecodedFrameInfo info{c.w, c.h, 0, 3, 25};
        EXPECT_FALSE(SaveYuvAsBmp(p, c.size, &info, true, path.toUtf8().constData()));
        // A refusal has to come before the output file is created. The path is shared and not
        // cleared between cases, so a file left by one case would fail the following ones too.
        EXPECT_FALSE(QFile::exists(path));
    }
    // Odd sizes read no sample past the planes (checked under the sanitizers).
    const QByteArray odd(5 * 3 * 3 / 2 + 1, char(90));
    // The 5x3 picture has 15 luma bytes and the buffer holds 23. Chroma planes rounded down to 2x1
    // bring the total to 19, which fits; rounded up to 3x2 they would need 27.
    DecodedFrameInfo info{5, 3, 0, 3, 25};
    EXPECT_TRUE(SaveYuvAsBmp(reinterpret_cast<const unsigned char*>(odd.constData()), odd.size(), &info, true,
                             path.toUtf8().constData()));
    // Five pixels make 15 bytes, padded to 16, and there are three rows, so the file has 54 + 48 =
    // 102 bytes.
    EXPECT_EQ(QFileInfo(path).size(), 54 + 3 * 16);
}

// ffmpeg makes a test picture as raw 4:2:0 planes; ffmpeg reads our BMP back as RGB; every
// pixel matches the formula, in the right orientation, for both plane orders.
TEST(SnapshotBmp, FfmpegFramesReadBackPixelForPixel)
{
    QTemporaryDir dir;
    const int w = 64, h = 48;
    const QString raw = dir.path() + "/frame.yuv";
    QProcess ff;
    ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        QString("testsrc2=size=%1x%2:rate=1").arg(w).arg(h), "-frames:v", "1", "-f", "rawvideo",
                        "-pix_fmt", "yuv420p", raw});
    // A missing or failing ffmpeg skips the test instead of failing it. Past this point ffmpeg has
    // proved usable, so the read-back below asserts success.
    if (!ff.waitForFinished(kHangGuardMs) || ff.exitCode() != 0) GTEST_SKIP() << "ffmpeg is not usable";
    QByteArray yuv = ReadAll(raw);
    ASSERT_EQ(yuv.size(), w * h * 3 / 2);
    // Both rounds compare against the untouched U-first planes in yuv; only the input handed to
    // the writer changes. The expected pixels are therefore the same for both orders.
    for (bool bUFirst : {true, false}) {
        SCOPED_TRACE(bUFirst ? "U first" : "V first");
        QByteArray input = yuv;
        if (!bUFirst) {  // swap the chroma planes so the V-first reading sees the same picture
            const int c = (w / 2) * (h / 2);
            input = yuv.left(w * h) + yuv.mid(w * h + c, c) + yuv.mid(w * h, c);
        }
        const QString bmp = dir.path() + "/snap.bmp";
        DecodedFrameInfo info{w, h, 0, 3, 25};
        ASSERT_TRUE(SaveYuvAsBmp(reinterpret_cast<const unsigned char*>(input.constData()), input.size(), &info,
                                 bUFirst, bmp.toUtf8().constData()));
        QProcess back;
        back.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", bmp, "-f", "rawvideo",
                              "-pix_fmt", "bgr24", "-"});
        ASSERT_TRUE(back.waitForFinished(kHangGuardMs));
        const QByteArray bgr = back.readAllStandardOutput();
        // The raw bgr24 output has no header and no row padding, so 64x48 gives exactly 9216 bytes
        // and a pixel can be found by plain arithmetic.
        ASSERT_EQ(bgr.size(), w * h * 3);
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char want[3];
                // Each 2x2 block of pixels shares one chroma sample, hence the halved coordinates.
                // Pixel x 5, y 3 uses chroma column 2, row 1: U at 3072 + 32 + 2 = 3106 and V one
                // plane of 768 bytes further, at 3874.
                Bgr(uint8_t(yuv[y * w + x]), uint8_t(yuv[w * h + (y / 2) * (w / 2) + x / 2]),
                    uint8_t(yuv[w * h + (w / 2) * (h / 2) + (y / 2) * (w / 2) + x / 2]), want);
                const char* got = bgr.constData() + (y * w + x) * 3;
                // Mismatches are counted and checked once per plane order, so a wrong formula or a
                // flipped picture gives one failure instead of thousands.
                if (std::memcmp(got, want, 3) != 0) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// ---------------------------------------------------------------- found-record reader

// One found record as the recorder's library fills it.
struct FoundRecord {
    // The record lives in a zeroed byte buffer of the library's full record size, so the item
    // count starts at 0 and unset texts are empty. Tests hand the raw bytes and their size to the
    // reader, which also lets them pass a size that is one too small.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(KLNET_FIND_RESULT_SIZE, 0);
    KLNET_FIND_RESULT* r() { return reinterpret_cast<KLNET_FIND_RESULT*>(bytes.data()); }
    // The end time is set equal to the start time. Copying at most one byte less than the field
    // leaves the last zero in place, so a long path is cut but still terminated.
    FoundRecord(const char* path, KLNET_DEVICE_TIME start = {2024, 5, 6, 7, 8, 9})
    {
        r()->dwSize = KLNET_FIND_RESULT_SIZE;
        r()->stStartTime = start;
        r()->stEndTime = start;
        std::strncpy(r()->szFilePath, path, KLNET_PATH_LEN - 1);
    }
    void AddItem(const char* name, const char* text)
    {
        // The item count doubles as the index of the next free slot. It is not checked against the
        // array here, so callers must stay within the record's item slots; the tests add one or
        // two.
        KLNET_NAMED_ITEM& item = r()->stItems[r()->nItemCount++];
        std::strncpy(item.szName, name, KLNET_ITEM_NAME_LEN - 1);
        std::strncpy(item.szText, text, KLNET_ITEM_TEXT_LEN - 1);
    }
};

TEST(FoundRecordReader, TypeFiltersNamesAndRecorderValues)
{
    struct Case {
        const char* path;
        int filter;
        bool kept;
        int type;
    };
    // Filter -1 lets the path decide the type: /au/ gives 18 and wins over /jpg/, which gives 9,
    // and anything else is 0. Filter 0 refuses both folders and 18 demands /au/, while 9 keeps
    // even a path under /video/ and reports it as 9.
    const Case cases[] = {
        {"/sd/Record/video/a_b_1.kav", 0, true, 0},   {"/sd/Record/jpg/a_b_2.jpg", 0, false, 0},
        {"/sd/Record/au/a_b_3.aac", 0, false, 0},     {"/sd/Record/au/a_b_3.aac", 18, true, 18},
        {"/sd/Record/video/a_b_1.kav", 18, false, 0}, {"/sd/Record/video/a_b_1.kav", 9, true, 9},
        {"/sd/Record/jpg/a_b_2.jpg", -1, true, 9},    {"/sd/Record/au/a_b_3.aac", -1, true, 18},
        {"/x/jpg/au/both.aac", -1, true, 18},         {"/x/jpg/au/both.aac", 0, false, 0},
        {"/sd/Record/AU/upper.aac", -1, true, 0},     // case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " filter " << c.filter);
        FoundRecord found(c.path);
        found.r()->nChannel = 7;
        // This size has the top bit set. It must arrive as 4294967280, which it would not if it
        // passed through a signed 32-bit value on the way.
        found.r()->dwFileSize = 0xFFFFFFF0u;
        found.r()->byDiskNo = 2;
        found.r()->byPartNo = 3;
        found.r()->byFileFlag = 5;
        found.r()->nFileId = 1234;
        FileRecord rec;
        ASSERT_EQ(QueryThread::ReadFindResult(found.bytes.data(), found.bytes.size(), c.filter, &rec), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(rec.nRecordType, c.type);
        EXPECT_EQ(rec.nDevParam1, 7);
        EXPECT_EQ(rec.llFileSize, 0xFFFFFFF0ll);
        // Disk and partition share one number, with the disk in the upper part: 16 * 2 + 3 = 35.
        EXPECT_EQ(rec.nDevParam2, 16 * 2 + 3);
        EXPECT_EQ(rec.byDevParam4, 5);
        EXPECT_EQ(rec.nDevParam3, 1234);
        EXPECT_EQ(rec.strDevPath, QString(c.path));
        // The name comes from the start time, not from the recorder's path, which gives only its
        // last four characters: 2024-05-06 07:08:09 and "a_b_1.kav" make "20240506070809.kav". The
        // local path stays empty.
        EXPECT_EQ(rec.strFileName, "20240506070809" + QString(c.path).right(4));
        EXPECT_TRUE(rec.strFilePath.isEmpty());
    }
}

TEST(FoundRecordReader, UserNameFromTheFirstUserOrCheckInfoItem)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> items;
        const char* user;
    };
    // The first item called User or CheckInfo ends the lookup, even when it holds no name. With
    // CheckInfo "{}" in front, the User item behind it is not consulted and the name stays empty;
    // in the opposite order "A" is found. Text that does not parse or has another shape also gives
    // an empty name, and the record itself is still accepted.
    const Case cases[] = {
        {{{"User", R"([{"UserInfo":{"Name":"A"}},{"UserInfo":{"Name":"B"}}])"}}, "B"},
        {{{"User", "[]"}}, ""},
        {{{"User", R"([{"UserInfo":{"Name":"A"}},{"Other":1}])"}}, ""},  // the last element decides
        {{{"User", "not json"}}, ""},
        {{{"User", R"({"UserInfo":{"Name":"A"}})"}}, ""},                 // not an array
        {{{"CheckInfo", "{}"}, {"User", R"([{"UserInfo":{"Name":"A"}}])"}}, ""},
        {{{"User", R"([{"UserInfo":{"Name":"A"}}])"}, {"CheckInfo", "{}"}}, "A"},
        {{{"Other", "x"}, {"User", R"([{"UserInfo":{"Name":"张三"}}])"}}, "张三"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        FoundRecord found("/sd/Record/video/a.kav");
        for (const auto& item : cases[i].items) found.AddItem(item.first, item.second);
        FileRecord rec;
        ASSERT_TRUE(QueryThread::ReadFindResult(found.bytes.data(), found.bytes.size(), -1, &rec));
        EXPECT_EQ(rec.strUserName, QString::fromUtf8(cases[i].user));
    }
}

TEST(FoundRecordReader, HostileFieldsStayWithinTheRecord)
{
    FoundRecord found("");
    std::memset(found.r()->szFilePath, 'p', KLNET_PATH_LEN);  // no terminator
    found.r()->nItemCount = 0xFFFFFFFFu;                      // far more than 32
    // With every name and text filled to its last byte, a reader looking for a terminator would
    // run on into the next field.
    for (auto& item : found.r()->stItems) {
        std::memset(item.szName, 'n', sizeof item.szName);
        std::memset(item.szText, 't', sizeof item.szText);
    }
    FileRecord rec;
    // The record is still accepted. Its path is cut at the field length, which shows as the same
    // number of characters because each byte is one ASCII letter, and no item is called User, so
    // the user name stays empty.
    ASSERT_TRUE(QueryThread::ReadFindResult(found.bytes.data(), found.bytes.size(), -1, &rec));
    EXPECT_EQ(rec.strDevPath.size(), KLNET_PATH_LEN);
    EXPECT_TRUE(rec.strUserName.isEmpty());
    // A buffer shorter than one record is not read at all.
    EXPECT_FALSE(QueryThread::ReadFindResult(found.bytes.data(), found.bytes.size() - 1, -1, &rec));
}

TEST(FoundRecordReader, SortNewestFirstThenLargerInvalidTimeFirst)
{
    auto rec = [](DeviceTime t, qint64 size, const char* name) {
        FileRecord r;
        r.stStartTime = t;
        r.llFileSize = size;
        r.strFileName = name;
        return r;
    };
    // The two records without a valid date come first, but their order between themselves is left
    // open, so they are checked as a pair. Of the two records from 2 January, the one of size 9
    // comes before the one of size 5.
    FileRecordList list = {
        rec({2024, 1, 1, 10, 0, 0}, 5, "old"),     rec({2024, 1, 2, 10, 0, 0}, 5, "new-small"),
        rec({0, 0, 0, 0, 0, 0}, 1, "invalid"),     rec({2024, 1, 2, 10, 0, 0}, 9, "new-large"),
        rec({2024, 13, 40, 0, 0, 0}, 1, "bad-month"),
    };
    QueryThread::SortRecords(&list);
    QStringList names;
    for (const FileRecord& r : list) names << r.strFileName;
    EXPECT_EQ(names.mid(2), (QStringList{"new-large", "new-small", "old"}));
    EXPECT_TRUE(names.mid(0, 2).contains("invalid") && names.mid(0, 2).contains("bad-month"));
}

// ---------------------------------------------------------------- database search

class RecordsSearch : public ::testing::Test {
protected:
    // The session (and its database) belongs to this thread, as in the program.
    RecordsSearch() { m_scope.session()->GetDatabase(); }
    // Adds only the database row, with the end time equal to the start; no file is written, so a
    // test that needs one on disk has to create it. A failed assertion here leaves this helper but
    // does not stop the calling test.
    void Add(const QString& path, const QString& name, int type, const QString& start, int backup = 1)
    {
        RecordRow row;
        row.strFilePath = path;
        row.strFileName = name;
        row.nRecordType = type;
        row.llFileSize = 1000;
        row.strStartTime = start;
        row.strEndTime = start;
        row.strDevSeriel = "SN1";
        row.nBackupStatus = backup;
        ASSERT_TRUE(CsRecordsTable().Insert(row));
    }
    // Runs one search to its end and returns the names in list order, leaving the full records in
    // m_list for further checks. Source 0 is the PC's database and 1 the recorder, which needs a
    // login handle.
    QStringList Search(int source, int type, DeviceTime start, DeviceTime end, long login = 0, bool* ok = nullptr)
    {
        QueryThread thread(&m_list, nullptr);
        bool result = false;
        // The connection is made before the start because a quick search may report at once. The
        // lambda has no receiver object, so it runs directly in the emitting thread; the result is
        // read only after wait() has returned.
        QObject::connect(&thread, &QueryThread::NotifyQueryInfo, [&](bool b) { result = b; });
        thread.SetQueryParam(login, type, start, end);
        thread.StartQuery(source); // may have ended already: a small table is quick
        thread.wait();
        EXPECT_FALSE(thread.IsQuerying());
        if (ok) *ok = result;
        QStringList names;
        for (const FileRecord& r : m_list) names << r.strFileName;
        return names;
    }
    SessionScope m_scope;
    FileRecordList m_list;
};

TEST_F(RecordsSearch, PcFiltersRangeAndFields)
{
    Add("/pc/a.mp4", "a.mp4", 0, "2024-01-01 10:00:00");
    Add("/pc/b.jpg", "b.jpg", 9, "2024-01-02 10:00:00", 0);
    Add("/pc/c.aac", "c.aac", 18, "2024-01-03 10:00:00");
    Add("/pc/d'q.mp4", "d'q.mp4", 0, "2024-02-01 10:00:00");  // a quote is data, not SQL
    // The lower bound equals the start of a.mp4, which must still be found, so the bound is
    // inclusive. The upper bound of 31 January leaves out the February recording.
    const DeviceTime from{2024, 1, 1, 10, 0, 0}, to{2024, 1, 31, 0, 0, 0};
    bool ok = false;
    EXPECT_EQ(Search(0, -1, from, to, 0, &ok), (QStringList{"c.aac", "b.jpg", "a.mp4"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Search(0, 9, from, to), QStringList{"b.jpg"});
    ASSERT_EQ(m_list.size(), 1);
    const FileRecord& b = m_list[0];
    EXPECT_EQ(b.strFilePath, "/pc/b.jpg");
    EXPECT_EQ(b.llFileSize, 1000);
    EXPECT_EQ(FormatDateTime(b.stStartTime), "2024-01-02 10:00:00");
    EXPECT_FALSE(b.bBackedUp);
    // The recorder's own fields mean nothing for a file on the PC and must stay at zero, as its
    // device path stays empty.
    EXPECT_EQ(b.nDevParam1 + b.nDevParam2 + b.nDevParam3 + b.byDevParam4, 0);
    EXPECT_TRUE(b.strDevPath.isEmpty());
    EXPECT_EQ(Search(0, 0, {2024, 2, 1, 10, 0, 0}, {2024, 2, 1, 10, 0, 0}), QStringList{"d'q.mp4"});  // equal bounds
    EXPECT_TRUE(Search(0, 18, to, {2030, 1, 1, 0, 0, 0}).isEmpty());
    // The recorder source without a login handle fails and lists nothing.
    EXPECT_TRUE(Search(1, -1, from, to, 0, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

// ---------------------------------------------------------------- recorder search

// A simulated recorder's service on a free loopback port, logged in through the library.
class RecorderSearch : public RecordsSearch {
protected:
    // A skip in SetUp keeps the test body from running, but TearDown still runs. That is why
    // TearDown checks the login, the library and the process separately.
    void SetUp() override
    {
        if (!QFile::exists(BinDir() + "/VQR/vqr-recordersvc") || !QFile::exists(BinDir() + "/VQR/vqr-make-samples"))
            GTEST_SKIP() << "the simulated recorder is not built";
        m_rec = m_dir.path() + "/recorders/SR-1";
    }
    void TearDown() override
    {
        // The order matters: log out while the library is initialised and the service can still
        // answer, then shut the library down, and only then end the process.
        if (m_login) KLNET_Logout(m_login);
        if (m_inited) KLNET_Cleanup();
        if (m_svc.state() != QProcess::NotRunning) {
            m_svc.kill();
            m_svc.waitForFinished(5000);
        }
    }
    // The caller's arguments follow the defaults, so an option can be given again; the playback
    // tests pass --seconds 3 after the default of 1.
    bool MakeSamples(const QStringList& args)
    {
        QProcess p;
        p.start(BinDir() + "/VQR/vqr-make-samples", QStringList{m_rec, "--seconds", "1", "--force"} + args);
        return p.waitForFinished(kHangGuardMs) && p.exitCode() == 0;
    }
    // Copies one sample under n new names (new start times) in the same folder.
    void Clone(const QString& sample, int first, int n)
    {
        // Start times begin one day ago and lie a minute apart, and the number i also goes into
        // the name: i = 9 ends in "_0109". Repeated calls must continue with a new first index to
        // keep these numbers distinct. The end time one second later fits the one-second samples.
        const QDateTime base = QDateTime::currentDateTime().addDays(-1);
        for (int i = first; i < first + n; ++i) {
            const QDateTime s = base.addSecs(60 * i);
            const QString name = s.toString("yyyyMMddhhmmss") + "_" + s.addSecs(1).toString("yyyyMMddhhmmss") +
                                 QString("_%1").arg(100 + i, 4, 10, QChar('0')) + "." + QFileInfo(sample).suffix();
            ASSERT_TRUE(QFile::copy(sample, QFileInfo(sample).path() + "/" + name));
        }
    }
    void Start()
    {
        m_svc.setProgram(BinDir() + "/VQR/vqr-recordersvc");
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The service
        // tells the chosen port in its first output line.
        m_svc.setArguments({"--listen", "127.0.0.1:0", "--recorder", m_rec});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VQR_SIM_OWNER_PID", QString::number(QCoreApplication::applicationPid()));
        m_svc.setProcessEnvironment(env);
        m_svc.start();
        ASSERT_TRUE(m_svc.waitForStarted(kHangGuardMs));
        // Waits for a complete line, since reading earlier could return only part of the port
        // number.
        ASSERT_TRUE(WaitFor([&] { return m_svc.canReadLine(); }) || m_svc.waitForReadyRead(5000));
        const QByteArray line = m_svc.readLine().trimmed();
        ASSERT_TRUE(line.startsWith("LISTENING ")) << line.toStdString();
        KLNET_Init(nullptr, nullptr);
        // Set before the login is tried, so that TearDown shuts the library down even if an
        // assertion below ends this function.
        m_inited = true;
        // The service's replies only come late on a loaded machine: the time catches a hang.
        KLNET_SetConnectTime(kHangGuardMs, 1);
        KLNET_DEVICE_INFO info{};
        int error = 0;
        // The port follows the ten characters of "LISTENING ", so "LISTENING 40123" gives 40123. A
        // handle of 0 means the login failed.
        m_login = KLNET_Login("127.0.0.1", line.mid(10).toUShort(), "admin", "888888", &info, &error);
        ASSERT_NE(m_login, 0) << KLNET_GetLastError();
    }
    // The range from 2000 to 2099 takes in every sample, so only the type filter limits the
    // result.
    QStringList SearchAll(int type, bool* ok = nullptr)
    {
        return Search(1, type, {2000, 1, 1, 0, 0, 0}, {2099, 1, 1, 0, 0, 0}, m_login, ok);
    }

    // Members are destroyed in reverse order, so the process object goes before the folder that
    // its service works in.
    QTemporaryDir m_dir;
    QString m_rec;
    QProcess m_svc;
    bool m_inited = false;
    long m_login = 0;
};

TEST_F(RecorderSearch, EachTypeFilterAndTheUser)
{
    ASSERT_TRUE(MakeSamples({"--videos", "2", "--pictures", "2", "--audio", "1", "--owner", "Officer Q"}));
    ASSERT_NO_FATAL_FAILURE(Start());
    bool ok = false;
    const QStringList all = SearchAll(-1, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(all.size(), 5);
    // The type itself is the index. The values used are 0, 9 and 18, hence 19 slots.
    int counts[19] = {};
    for (const FileRecord& r : m_list) {
        ++counts[r.nRecordType];
        EXPECT_EQ(r.strUserName, "Officer Q");
        EXPECT_FALSE(r.bBackedUp);
        EXPECT_EQ(r.strFileName.left(14), QString::asprintf("%04d%02d%02d%02d%02d%02d", r.stStartTime.year,
                                                            r.stStartTime.month, r.stStartTime.day,
                                                            r.stStartTime.hour, r.stStartTime.minute,
                                                            r.stStartTime.second));
    }
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[9], 2);
    EXPECT_EQ(counts[18], 1);
    // No record may sort before the one ahead of it. Asking it this way round lets two equal
    // records pass in either order.
    for (int i = 1; i < m_list.size(); ++i) EXPECT_FALSE(QueryThread::CompareFileRecord(m_list[i], m_list[i - 1]));
    EXPECT_EQ(SearchAll(0).size(), 2);
    EXPECT_EQ(SearchAll(9).size(), 2);
    EXPECT_EQ(SearchAll(18).size(), 1);
    // The list still holds the result of the last search, the one for type 18, so each path must
    // lie in the audio folder.
    for (const FileRecord& r : m_list) EXPECT_TRUE(r.strDevPath.contains("/au/"));
}

TEST_F(RecorderSearch, BatchesOfTenAndEmptyResults)
{
    // The tool makes one real video, which is then moved out of the store. The service thus starts
    // with nothing to find, and the file serves as the pattern for the copies below.
    ASSERT_TRUE(MakeSamples({"--videos", "1", "--pictures", "0", "--audio", "0"}));
    QStringList videos = QDir(m_rec + "/storage/Record/video").entryList(QDir::Files);
    ASSERT_EQ(videos.size(), 1);
    const QString sample = m_rec + "/storage/Record/video/" + videos[0];
    ASSERT_TRUE(QFile::rename(sample, m_dir.path() + "/sample.kav"));
    ASSERT_NO_FATAL_FAILURE(Start());
    bool ok = false;
    EXPECT_TRUE(SearchAll(-1, &ok).isEmpty());
    EXPECT_TRUE(ok);  // a search that finds nothing still ran
    int have = 0;
    // The totals lie below, exactly on and well above a batch of ten; 23 needs two full batches
    // and a rest of three. The store grows from round to round, so the rounds add 9, 1 and 13
    // files.
    for (int want : {9, 10, 23}) {
        SCOPED_TRACE(want);
        // The clones are written next to their pattern, so it has to be in the video folder for a
        // moment. It is removed again before the search, or it would count as one more recording.
        QFile::copy(m_dir.path() + "/sample.kav", m_rec + "/storage/Record/video/seed.kav");
        ASSERT_NO_FATAL_FAILURE(Clone(m_rec + "/storage/Record/video/seed.kav", have, want - have));
        QFile::remove(m_rec + "/storage/Record/video/seed.kav");
        have = want;
        ASSERT_EQ(QDir(m_rec + "/storage/Record/video").entryList(QDir::Files).size(), want);
        EXPECT_EQ(SearchAll(0, &ok).size(), want);
        EXPECT_TRUE(ok);
    }
}

TEST_F(RecorderSearch, BackedUpWhenThePcHoldsTheFileOrItsMp4)
{
    ASSERT_TRUE(MakeSamples({"--videos", "2", "--pictures", "1", "--audio", "0"}));
    ASSERT_NO_FATAL_FAILURE(Start());
    SearchAll(-1);
    ASSERT_EQ(m_list.size(), 3);
    FileRecordList first = m_list;
    int video = 0;
    // The three recordings each get a different state on the PC: the picture has its row and its
    // file, one video has both under an .mp4 name, and the other video has a row only. The second
    // search must therefore mark two of the three as backed up.
    for (const FileRecord& r : first) {
        const QString local = m_dir.path() + "/pc/" + r.strFileName;
        if (r.nRecordType == 9) {
            EXPECT_TRUE(r.strFileName.endsWith(".jpg"));
            ASSERT_TRUE(WriteAll(local, "x"));
            Add(local, r.strFileName, 9, FormatDateTime(r.stStartTime));
        } else if (video++ == 0) {  // the first video as its converted .mp4
            // The converted file keeps the 14 digits of the start time and changes only the
            // ending, so "20240506070809.kav" is looked for as "20240506070809.mp4" too.
            const QString mp4 = r.strFileName.left(14) + ".mp4";
            ASSERT_TRUE(WriteAll(m_dir.path() + "/pc/" + mp4, "x"));
            Add(m_dir.path() + "/pc/" + mp4, mp4, 0, FormatDateTime(r.stStartTime));
        } else {  // the second one listed, but its file is gone from the disk
            Add(local, r.strFileName, 0, FormatDateTime(r.stStartTime));
        }
    }
    SearchAll(-1);
    ASSERT_EQ(m_list.size(), 3);
    int backed = 0;
    for (const FileRecord& r : m_list) backed += r.bBackedUp;
    EXPECT_EQ(backed, 2);
}

}  // namespace

// A recorder video: its thumbnail is the first picture of a recorder playback streamed into
// the playback library.
TEST_F(RecorderSearch, VideoThumbnailAndStreamPlayback)
{
    ASSERT_TRUE(MakeSamples({"--videos", "1", "--pictures", "0", "--audio", "0", "--seconds", "3"}));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(SearchAll(0).size(), 1);
    const FileRecord rec = m_list[0];

    QWidget parent;
    parent.resize(820, 400);
    XThumbnailPanel panel(&parent);
    parent.show();
    // The item gets the login handle because the picture has to be fetched from the recorder; the
    // file exists there only.
    panel.AddItem(rec, "SR-1", m_login);
    ASSERT_TRUE(WaitForSnapshots(&panel));
    ASSERT_TRUE(panel.Item(0)->Loader().m_bSnapshotDone);
    QString bmp = rec.strFileName;
    // The snapshot is stored under the recording's name with .bmp in place of .kav. Loading it
    // from disk shows that a readable picture was written, and the item's image size shows that it
    // also reached the panel.
    bmp.replace(".kav", ".bmp");
    const QImage snap(XThumbLoader::SnapshotFolder() + bmp);
    EXPECT_FALSE(snap.isNull());
    EXPECT_GT(snap.width(), 0);
    EXPECT_FALSE(panel.Item(0)->ImageSize().isEmpty());
    // The items are dropped while the login they were given is still valid; TearDown logs out
    // afterwards.
    panel.Clear();
}

// The playback dialog streams a recorder video into its window up to the end. Runs in the
// child that PlaybackDialogUnderXvfb starts on the X11 platform.
TEST_F(RecorderSearch, StreamPlaybackX11)
{
    if (qEnvironmentVariable("VQR_PLAY_X11").isEmpty()) GTEST_SKIP() << "run by PlaybackDialogUnderXvfb";
    ASSERT_TRUE(MakeSamples({"--videos", "1", "--pictures", "0", "--audio", "0", "--seconds", "3"}));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(SearchAll(0).size(), 1);
    CsPlay play;
    play.show();
    // Every position the slider shows.
    std::vector<int> shown;
    // Connected before playback starts, so that no early position is missed. The signal comes only
    // when the value changes, so a final 0 in the list proves that the slider had left 0 before.
    QObject::connect(play.slider(), &QSlider::valueChanged, [&](int v) { shown.push_back(v); });
    play.PlayRecord(m_list, 0, m_login);
    EXPECT_TRUE(play.timerActive());
    EXPECT_EQ(play.endLabel()->text(), "00:00:03");
    // The stream wait ends at once for a small file; the position follows the playback's
    // reports up to its end.
    EXPECT_TRUE(WaitFor([&] { return play.isIndexDone(); }));
    // The simulated recorder sends the recording at playing speed and reports its end; the
    // playback ends once the last pictures have been shown.
    EXPECT_TRUE(WaitFor([&] { return play.isPlayEnd(); })) << play.slider()->value();
    EXPECT_TRUE(play.playButton()->isChecked());
    EXPECT_FALSE(play.timerActive());
    // The slider followed the recorder's reports forward before the end put it back at 0.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_GT(*std::max_element(shown.begin(), shown.end()), 0);
    // The last entry is left out because it is the jump back to the start: positions such as 1, 2,
    // 3, 0 pass, while 1, 3, 2, 0 would not.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end() - 1)) << "the slider went back before the end";
    EXPECT_EQ(shown.back(), 0);
    EXPECT_EQ(play.slider()->value(), 0);
    // Play again: a new recorder playback from the start.
    QTest::mouseClick(play.playButton(), Qt::LeftButton);
    // The end flag must be cleared by the click itself. Otherwise the wait below would succeed at
    // once on the flag left from the first playback.
    EXPECT_FALSE(play.isPlayEnd());
    EXPECT_TRUE(play.timerActive());
    EXPECT_TRUE(WaitFor([&] { return play.isPlayEnd(); }));
    // Closing must leave no timer running, whether or not the playback had already reached its
    // end.
    play.OnBtnClose();
    EXPECT_FALSE(play.timerActive());
}
}  // namespace RecordingsSearchTest_cpp
