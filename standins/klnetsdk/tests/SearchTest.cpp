// Recorded-file search through the C API: batches, the last-batch rule, the record layout
// (read back by byte offset, as the recordings page reads it) and the filters.
#include "TestSupport.h"

#include <cstring>
#include <memory>

// This file's own names, apart from the other test sources built with it.
namespace SearchTest_cpp {
using namespace klnettest;
namespace {

// Both the count asked of each KLNET_FindNextFile call in batches() and the number of records in
// ResultBuffer, so a full batch always fits. batches() also takes any count below it as the end of
// the search.
constexpr int kBatch = 10;

// Copies the four bytes out instead of casting the pointer, so the offset needs no alignment. The
// value is read in the host's byte order, and nothing checks that off + 4 stays inside the record.
uint32_t u32At(const uint8_t* rec, size_t off)
{
    uint32_t v;
    std::memcpy(&v, rec + off, 4);
    return v;
}
int32_t i32At(const uint8_t* rec, size_t off) { return static_cast<int32_t>(u32At(rec, off)); }

// Zero-padded to 14 digits, so 2024, 3, 1, 10, 5, 0 gives "20240301100500". Recording names join
// two of these with an underscore, the start first and then the end.
std::string stamp(int y, int mo, int d, int h, int mi, int s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s);
    return buf;
}

// The buffer the recordings page hands over: 10 records of 29024 bytes, each with its size.
struct ResultBuffer {
    // The non-zero fill makes bytes the library never wrote stand out; the check that unused items
    // are zero depends on it.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBatch * KLNET_FIND_RESULT_SIZE, 0xCC);
    // Writes the record size into the first four bytes of each record. The library refuses the
    // call with KLNET_ERR_INVALID_ARG when a record's size is zero.
    ResultBuffer()
    {
        for (int i = 0; i < kBatch; ++i) {
            uint32_t size = KLNET_FIND_RESULT_SIZE;
            std::memcpy(rec(i), &size, 4);
        }
    }
    // Valid for i from 0 to kBatch - 1, without a check; rec(2) starts at byte 58048.
    uint8_t* rec(int i) { return bytes.data() + static_cast<size_t>(i) * KLNET_FIND_RESULT_SIZE; }
    int len() const { return static_cast<int>(bytes.size()); }
};

std::vector<uint8_t> condition(int mediaType, KLNET_DEVICE_TIME start, KLNET_DEVICE_TIME end)
{
    // Built as the query thread builds it: zero-filled, then by position.
    std::vector<uint8_t> c(KLNET_FIND_CONDITION_SIZE, 0);
    // Four 4-byte values fill bytes 0 to 15, which is why the start time goes to 16. The
    // structure's own size comes first, and a wrong one is refused.
    int32_t head[4] = {KLNET_FIND_CONDITION_SIZE, 0, mediaType, -1};
    std::memcpy(c.data(), head, sizeof head);
    // Each time takes 24 bytes, six 4-byte fields: the start fills 16 to 39 and the end 40 to 63.
    std::memcpy(c.data() + 16, &start, 24);
    std::memcpy(c.data() + 40, &end, 24);
    return c;
}

class SearchTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Built from tmp.path(), so tmp has to stay declared above it. Members are destroyed in
    // reverse order, so the directory object outlives the recorder.
    Recorder rec{tmp.path(), "SN-SEARCH"};
    LibraryScope scope;

    // n recordings on 2024-03-01 from 10:00:00, one a minute, each 30 s long.
    void addVideos(int n, const std::string& folder = "Record/video")
    {
        for (int i = 0; i < n; ++i) {
            // Minutes carry into the hour: i = 75 gives 11:15. Past 839 the hour would exceed 23
            // and the name would no longer hold a real time.
            int mi = i % 60, h = 10 + i / 60;
            std::string name = stamp(2024, 3, 1, h, mi, 0) + "_" + stamp(2024, 3, 1, h, mi, 30) + ".264";
            // The length grows with i, so no two recordings made by one call have the same size.
            rec.add(folder + "/" + name, patternBytes(100 + static_cast<size_t>(i), static_cast<uint32_t>(i)));
        }
    }

    // Runs a whole search as the query thread does and returns the batch sizes.
    std::vector<int> batches(long login, int mediaType, KLNET_DEVICE_TIME from, KLNET_DEVICE_TIME to,
                             std::vector<std::vector<uint8_t>>* records = nullptr)
    {
        auto cond = condition(mediaType, from, to);
        long find = KLNET_FindFileStart(login, KLNET_FIND_RECORD_FILES, cond.data(), nullptr, 10000);
        // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and
        // cannot be used in a function that returns a vector.
        EXPECT_NE(find, 0) << KLNET_GetLastError();
        std::vector<int> sizes;
        // The empty list matches no expected batch list, since even a search without hits yields
        // {0}.
        if (!find) return sizes;
        ResultBuffer buf;
        // Ends the loop after 100 calls, so a search that kept giving full batches would fail the
        // test instead of hanging it.
        for (int guard = 0; guard < 100; ++guard) {
            int n = KLNET_FindNextFile(find, kBatch, buf.bytes.data(), buf.len(), nullptr, 10000);
            // Stored before the end is tested, so the closing short batch, a 0 or a -1 for an
            // error also shows in the list.
            sizes.push_back(n);
            // The records are copied out because the next call overwrites the same buffer. With n
            // at -1 or 0 the loop does not run.
            for (int i = 0; i < n && records; ++i)
                records->emplace_back(buf.rec(i), buf.rec(i) + KLNET_FIND_RESULT_SIZE);
            // A full batch does not tell whether more follows, so another call is needed: 10 files
            // give 10 and then 0, while 9 files end at once.
            if (n < kBatch) break;
        }
        EXPECT_EQ(KLNET_FindClose(find), 1);
        return sizes;
    }
};

TEST_F(SearchTest, BatchesOfTenWithTheLastBatchRule)
{
    struct Case {
        int files;
        std::vector<int> batches;
    };
    const Case cases[] = {
        {0, {0}}, {9, {9}}, {10, {10, 0}}, {23, {10, 10, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        // Removes the files of the case before, so the count is exact whatever order the cases
        // stand in. addVideos starts again at 10:00:00 each time and would reuse the same names.
        fs::remove_all(rec.dir / "storage");
        addVideos(c.files);
        // Local to the loop body, so each case gets its own service, started once its files are in
        // place and ended after the logout.
        ServiceProcess svc(rec.dir);
        long h = login(svc.port());
        ASSERT_NE(h, 0);
        EXPECT_EQ(batches(h, KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 0, 0, 0), makeTime(2024, 3, 1, 23, 59, 59)),
                  c.batches);
        KLNET_Logout(h);
    }
}

TEST_F(SearchTest, RecordFieldsSitAtTheirOffsets)
{
    // The name carries a further part, _0007, after the two stamps; the start and end must still
    // be read from the stamps.
    std::string name = "20240301101500_20240301101645_0007.264";
    std::string body = patternBytes(5000, 7);
    rec.add("Record/video/" + name, body);
    // Named items: a "CheckInfo" first, then "User", as a recorder may send them.
    writeFile(rec.dir / "net" / "items" / "Record" / "video" / name,
              "CheckInfo\t{\"ok\":1}\nUser\t[{\"UserInfo\":{\"Name\":\"Wang Wei\"}}]\n");
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    ASSERT_NE(h, 0);
    std::vector<std::vector<uint8_t>> recs;
    EXPECT_EQ(batches(h, KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 10, 0, 0), makeTime(2024, 3, 1, 11, 0, 0), &recs),
              std::vector<int>{1});
    ASSERT_EQ(recs.size(), 1u);
    const uint8_t* r = recs[0].data();
    EXPECT_EQ(u32At(r, 0), static_cast<uint32_t>(KLNET_FIND_RESULT_SIZE)); // the caller's size stays
    const int32_t start[6] = {2024, 3, 1, 10, 15, 0}, end[6] = {2024, 3, 1, 10, 16, 45};
    // Six 4-byte fields make 24 bytes, so the start runs from 8 to 31, the end from 32 to 55, and
    // the file size follows at 56.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(i32At(r, 8 + 4 * i), start[i]) << i;
        EXPECT_EQ(i32At(r, 32 + 4 * i), end[i]) << i;
    }
    EXPECT_EQ(u32At(r, 56), 5000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 68), ("/Record/video/" + name).c_str());
    // The item count, just ahead of the item array at 2400. An item is 832 bytes, a 64-byte name
    // and a 768-byte text, and 32 of them end exactly at 2400 + 32 * 832 = 29024.
    EXPECT_EQ(u32At(r, 2396), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 2400), "CheckInfo");
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 2400 + 64), "{\"ok\":1}");
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 2400 + 832), "User");
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 2400 + 832 + 64), "[{\"UserInfo\":{\"Name\":\"Wang Wei\"}}]");
    // Unused items are zero, not the buffer's old bytes.
    EXPECT_EQ(r[2400 + 2 * 832], 0);
    // The last byte of the text of item 31, so the clearing has to reach the very end of the
    // record.
    EXPECT_EQ(r[KLNET_FIND_RESULT_SIZE - 1], 0);
    KLNET_Logout(h);
}

TEST_F(SearchTest, OwnerFileGivesTheUserItemAndLongTextsAreCutWhole)
{
    // The quotes must come back escaped inside the JSON text, and the closing line break must not
    // become part of the name.
    writeFile(rec.dir / "net" / "owner", "Li \"Xiao\" Long\n");
    rec.add("Record/video/20240301100000_20240301100100.264", "x");
    // A path longer than the record's 260 bytes, made of 3-byte characters.
    std::string longDir;
    // 100 characters of 3 bytes and one slash make 301 bytes, well over the field. The slash
    // splits them into two folder names of 150 bytes, as common file systems allow only 255 bytes
    // for a name.
    for (int i = 0; i < 100; ++i) longDir += (i == 50 ? "/\xe5\xbd\x95" : "\xe5\xbd\x95"); // U+5F55
    rec.add("Record/" + longDir + "/20240301100200_20240301100300.264", "y");
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    std::vector<std::vector<uint8_t>> recs;
    batches(h, KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 0, 0, 0), makeTime(2024, 3, 2, 0, 0, 0), &recs);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(recs[0].data() + 2400), "User");
    EXPECT_STREQ(reinterpret_cast<const char*>(recs[0].data() + 2464), "[{\"UserInfo\":{\"Name\":\"Li \\\"Xiao\\\" Long\"}}]");
    const char* path = reinterpret_cast<const char*>(recs[1].data() + 68);
    // Bounded by the field, so a missing terminator gives 260 and fails the next check instead of
    // reading on.
    size_t len = strnlen(path, 260);
    EXPECT_LT(len, 260u); // terminated inside the field
    // Takes off "/Record/" and the one slash between the folders, which leaves only 3-byte
    // characters. The longest cut that passes is 258 bytes, 9 + 83 * 3; 259 would leave one stray
    // byte.
    EXPECT_EQ((len - std::strlen("/Record/") - 1) % 3, 0u) << "a character was cut in half";
    KLNET_Logout(h);
}

TEST_F(SearchTest, OversizedItemFilesStillGiveWholeBatches)
{
    // Ten recordings, each with more and longer items than a record holds: the recorder cuts
    // them so that a batch stays one lawful message, and the library fills every record.
    std::string items;
    // Each line is 60002 bytes, so one recording's item file is about 2.4 MB and the ten together
    // about 24 MB. Forty lines also exceed the 32 items a record holds.
    for (int i = 0; i < 40; ++i) items += std::string(10000, 'N') + "\t" + std::string(50000, 'T') + "\n";
    for (int i = 0; i < 10; ++i) {
        std::string name = stamp(2024, 3, 1, 10, i, 0) + "_" + stamp(2024, 3, 1, 10, i, 30) + ".264";
        rec.add("Record/video/" + name, "v");
        writeFile(rec.dir / "net" / "items" / "Record" / "video" / name, items);
    }
    // JSON does not allow this control character unescaped, so the owner's text would grow further
    // when written as JSON.
    writeFile(rec.dir / "net" / "owner", std::string(100000, '\x01'));
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    ASSERT_NE(h, 0);
    std::vector<std::vector<uint8_t>> recs;
    EXPECT_EQ(batches(h, KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 0, 0, 0), makeTime(2024, 3, 2, 0, 0, 0), &recs),
              (std::vector<int>{10, 0}));
    ASSERT_EQ(recs.size(), 10u);
    for (const auto& r : recs) {
        EXPECT_EQ(u32At(r.data(), 2396), static_cast<uint32_t>(KLNET_MAX_ITEMS));
        // The last item's text is cut to 767 characters plus the terminator. The limit of 768 ends
        // exactly at the end of the record, so the scan cannot leave it.
        EXPECT_EQ(strnlen(reinterpret_cast<const char*>(r.data() + 2400 + 31 * 832 + 64), 768), 767u);
    }
    KLNET_DEVICE_TIME t{};
    EXPECT_EQ(KLNET_GetDeviceTime(h, &t), 1); // the login's connection is still in order
    KLNET_Logout(h);
}

TEST_F(SearchTest, IdentityUserNameIsTheUserItemWithoutAnOwnerFile)
{
    // The user name's line ends in \r\n while the others end in \n; the \r must not reach the
    // name.
    writeFile(rec.dir / "identity", "serialno:SN-SEARCH\npoliceno:000001\nusername:Chen Jing\r\nunitno:1\n");
    rec.add("Record/video/20240301100000_20240301100100.264", "x");
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    std::vector<std::vector<uint8_t>> recs;
    batches(h, KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 0, 0, 0), makeTime(2024, 3, 2, 0, 0, 0), &recs);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(u32At(recs[0].data(), 2396), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(recs[0].data() + 2464), "[{\"UserInfo\":{\"Name\":\"Chen Jing\"}}]");
    KLNET_Logout(h);
}

TEST_F(SearchTest, KindsTimeRangeAndPictureFilter)
{
    rec.add("Record/video/20240301100000_20240301100500.264", "v");
    rec.add("Record/jpg/20240301100600_20240301100600.jpg", "p");
    rec.add("Record/au/20240301100700_20240301100800.aac", "a");
    rec.add("Record/video/20240301120000_20240301120500.264", "late");  // after the range
    // Starts before 09:00:00 but ends 30 seconds after it, so a recording counts when it overlaps
    // the range, not only when it starts inside.
    rec.add("Record/video/20240301085500_20240301090030.264", "spans"); // ends inside the range
    rec.add("Record/video/.20240301100000_x.264.part", "hidden");       // being written: not listed
    // Written just now, so its modification time lies far from the 2024 range searched below.
    rec.add("Record/video/notes.txt", "no stamp: dated by its modification time");
    // Storage outside Record/ holds no recordings: the on-screen text the program pushes,
    // other folders.
    rec.add("osd.txt", "custom1:a custom2:b");
    rec.add("DCIM/20240301100000_20240301100500.264", "not a recording");
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    ASSERT_NE(h, 0);
    std::vector<std::vector<uint8_t>> recs;
    batches(h, KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 9, 0, 0), makeTime(2024, 3, 1, 11, 0, 0), &recs);
    // Stops the test on a wrong count, because the loop below indexes four records.
    ASSERT_EQ(recs.size(), 4u);
    // Ordered by start time.
    const char* expected[] = {"/Record/video/20240301085500_20240301090030.264",
                              "/Record/video/20240301100000_20240301100500.264",
                              "/Record/jpg/20240301100600_20240301100600.jpg",
                              "/Record/au/20240301100700_20240301100800.aac"};
    const uint8_t kinds[] = {KLNET_KIND_VIDEO, KLNET_KIND_VIDEO, KLNET_KIND_PICTURE, KLNET_KIND_AUDIO};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(reinterpret_cast<const char*>(recs[i].data() + 68), expected[i]);
        // The kind is a single byte at 60, right after the 4-byte file size.
        EXPECT_EQ(recs[i][60], kinds[i]);
    }
    // batches() appends to the list, so the first search's records have to go first.
    recs.clear();
    // This range also covers the 12:00 video, so the single hit comes from the kind filter and not
    // from the times.
    batches(h, KLNET_MEDIA_PICTURES, makeTime(2024, 3, 1, 0, 0, 0), makeTime(2024, 3, 1, 23, 0, 0), &recs);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(recs[0].data() + 68), expected[2]);
    KLNET_Logout(h);
}

TEST_F(SearchTest, BadRequestsAreRefusedWithTheirErrors)
{
    addVideos(3);
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    ASSERT_NE(h, 0);
    auto cond = condition(KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 0, 0, 0), makeTime(2024, 3, 2, 0, 0, 0));

    EXPECT_EQ(KLNET_FindFileStart(h, 3, cond.data(), nullptr, 1000), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_UNSUPPORTED);
    EXPECT_EQ(KLNET_FindFileStart(h, 4, nullptr, nullptr, 1000), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    // A number that login did not return, which gives a handle error and not an argument error.
    EXPECT_EQ(KLNET_FindFileStart(h + 1000, 4, cond.data(), nullptr, 1000), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
    auto wrongSize = cond;
    // Changes one byte of the leading size field and leaves the rest of the condition valid.
    wrongSize[0] = 1;
    EXPECT_EQ(KLNET_FindFileStart(h, 4, wrongSize.data(), nullptr, 1000), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    // February 2024 has 29 days, so the 30th has every field in its usual range and fails only as
    // a date.
    auto badTime = condition(KLNET_MEDIA_ALL, makeTime(2024, 2, 30, 0, 0, 0), makeTime(2024, 3, 2, 0, 0, 0));
    EXPECT_EQ(KLNET_FindFileStart(h, 4, badTime.data(), nullptr, 1000), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);

    long find = KLNET_FindFileStart(h, 4, cond.data(), nullptr, 1000);
    ASSERT_NE(find, 0);
    ResultBuffer buf;
    // One byte short of a single record. Errors return -1, which keeps them apart from the 0 that
    // means no more records.
    EXPECT_EQ(KLNET_FindNextFile(find, 10, buf.bytes.data(), KLNET_FIND_RESULT_SIZE - 1, nullptr, 1000), -1);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_BUFFER_SMALL);
    EXPECT_EQ(KLNET_FindNextFile(find, 0, buf.bytes.data(), buf.len(), nullptr, 1000), -1);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    uint32_t zero = 0;
    // Only record 1 is spoiled, yet the whole call is refused, so the sizes of the records after
    // the first are checked too.
    std::memcpy(buf.rec(1), &zero, 4); // the caller forgot a record's size
    EXPECT_EQ(KLNET_FindNextFile(find, 10, buf.bytes.data(), buf.len(), nullptr, 1000), -1);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    // A buffer of two records gets two, then one (the last batch).
    EXPECT_EQ(KLNET_FindNextFile(find, 10, buf.bytes.data(), KLNET_FIND_RESULT_SIZE * 1, nullptr, 1000), 1);
    // Starts at record 2, past the record whose size was zeroed. The refused calls used up no
    // results: the one-record buffer got 1 despite asking for 10, this call gets the other 2 of
    // the 3 files, and the next gets 0.
    EXPECT_EQ(KLNET_FindNextFile(find, 2, buf.bytes.data() + 2 * KLNET_FIND_RESULT_SIZE, 2 * KLNET_FIND_RESULT_SIZE,
                                 nullptr, 1000),
              2);
    EXPECT_EQ(KLNET_FindNextFile(find, 2, buf.bytes.data() + 2 * KLNET_FIND_RESULT_SIZE, 2 * KLNET_FIND_RESULT_SIZE,
                                 nullptr, 1000),
              0);
    EXPECT_EQ(KLNET_FindClose(find), 1);
    // The handle is gone after the first close, so closing it again fails, as does fetching from
    // it.
    EXPECT_EQ(KLNET_FindClose(find), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
    EXPECT_EQ(KLNET_FindNextFile(find, 10, buf.bytes.data(), buf.len(), nullptr, 1000), -1);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
    KLNET_Logout(h);
}

TEST_F(SearchTest, LogoutEndsTheLoginsSearches)
{
    addVideos(12);
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    auto cond = condition(KLNET_MEDIA_ALL, makeTime(2024, 3, 1, 0, 0, 0), makeTime(2024, 3, 2, 0, 0, 0));
    long find = KLNET_FindFileStart(h, 4, cond.data(), nullptr, 1000);
    ASSERT_NE(find, 0);
    // Logs out while the search is open and none of its 12 files has been fetched. The find handle
    // ends with the login, so no KLNET_FindClose is needed.
    EXPECT_EQ(KLNET_Logout(h), 1);
    ResultBuffer buf;
    EXPECT_EQ(KLNET_FindNextFile(find, 10, buf.bytes.data(), buf.len(), nullptr, 1000), -1);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
}

TEST(SearchSamples, MadeSamplesAreFoundWithTheirKinds)
{
    TempDir tmp;
    Recorder rec(tmp.path(), "SN-SAMPLES");
    // The single quotes keep paths with spaces and the two-word owner name together as single
    // shell arguments.
    std::string cmd = std::string("'") + KLNET_TEST_MAKER + "' '" + rec.dir.string() +
                      "' --videos 2 --pictures 3 --audio 1 --seconds 1 --owner 'Zhang San' >/dev/null 2>&1";
    // Without ffmpeg the test is reported as skipped, before the maker runs or a service starts.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    LibraryScope scope;
    ServiceProcess svc(rec.dir);
    long h = login(svc.port());
    ASSERT_NE(h, 0);
    KLNET_DEVICE_TIME now{};
    ASSERT_EQ(KLNET_GetDeviceTime(h, &now), 1);
    // A range of a century, so the result does not depend on the dates the maker gives its
    // samples.
    auto cond = condition(KLNET_MEDIA_ALL, makeTime(2000, 1, 1, 0, 0, 0), makeTime(2099, 1, 1, 0, 0, 0));
    long find = KLNET_FindFileStart(h, 4, cond.data(), nullptr, 10000);
    ResultBuffer buf;
    int n = KLNET_FindNextFile(find, 10, buf.bytes.data(), buf.len(), nullptr, 10000);
    KLNET_FindClose(find);
    // 2 videos, 3 pictures and 1 audio file. Six is below the ten asked for, so one call returns
    // them all.
    ASSERT_EQ(n, 6);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        // Read through the library's structure here, where the other tests go by byte offset.
        const auto* r = reinterpret_cast<const KLNET_FIND_RESULT*>(buf.rec(i));
        // Has to come before the count, as the kind is used as an index into the three counters.
        ASSERT_LT(r->byFileKind, 3);
        ++counts[r->byFileKind];
        EXPECT_GT(r->dwFileSize, 0u);
        EXPECT_STREQ(r->stItems[0].szText, "[{\"UserInfo\":{\"Name\":\"Zhang San\"}}]");
    }
    EXPECT_EQ(counts[KLNET_KIND_VIDEO], 2);
    EXPECT_EQ(counts[KLNET_KIND_PICTURE], 3);
    EXPECT_EQ(counts[KLNET_KIND_AUDIO], 1);
    KLNET_Logout(h);
}

} // namespace
}  // namespace SearchTest_cpp
