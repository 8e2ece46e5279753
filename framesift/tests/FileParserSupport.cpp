/*
 * Runs files through the parser in two ways and keeps what it reports, so that tests can check it
 * afterwards. On the FS_ path a FileRun travels as the user pointer; the static callbacks cast it
 * back and append to it under its lock, and the frame callback without a frame releases Wait.
 * ReadBack then fetches single frames through the handle that IndexFile leaves open. On the direct
 * path an analyzer reports into a DirectRun, and a parse from memory serves as the reference for a
 * slice of a sparse file.
 */
#include "FileParserSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <sstream>

#include "TestSupport.h"

using namespace Tarvo::FrameSift;

namespace fstest {

int FileRun::OnFrame(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int percent, void* user)
{
    auto* run = static_cast<FileRun*>(user);
    // A null frame marks the end of the parse. done is set under the lock before the notify, so
    // Wait cannot miss it.
    if (!frame) {
        std::lock_guard<std::mutex> g(run->lock);
        ++run->endCalls;
        run->percents.push_back(percent);
        run->done = true;
        run->changed.notify_all();
        return 0;
    }
    size_t number = 0;
    {
        std::lock_guard<std::mutex> g(run->lock);
        number = run->frames.size();
    }
    // The lock is not held here, so a hook may take it or block while other threads still read the
    // run.
    if (run->hook) run->hook(run, number);
    IndexedFrame f;
    // The copied info keeps the parser's own pointers; the bytes that stay with the run are those
    // in data and body.
    f.info = *frame;
    if (index) f.index = *index;
    f.percent = percent;
    if (frame->framedata && frame->framedatalen > 0) f.data.assign(frame->framedata, frame->framedata + frame->framedatalen);
    if (frame->framebody && frame->framebodylen > 0) f.body.assign(frame->framebody, frame->framebody + frame->framebodylen);
    std::lock_guard<std::mutex> g(run->lock);
    run->percents.push_back(percent);
    run->frames.push_back(std::move(f));
    return run->frameResult;
}

int FileRun::OnIndex(void*, FS_FILE_INFO* info, void* user)
{
    auto* run = static_cast<FileRun*>(user);
    std::lock_guard<std::mutex> g(run->lock);
    if (info) run->summary = *info;
    ++run->summaries;
    return 0;
}

void FileRun::Wait()
{
    std::unique_lock<std::mutex> g(lock);
    // The predicate also covers an end that came before the wait began, as well as spurious
    // wakeups.
    changed.wait(g, [&] { return done; });
}

bool IndexFile(const std::string& path, FileRun& run, int type)
{
    run.handle = FS_CreateFileParserEx1(type, path.c_str(), FileRun::OnFrame, FileRun::OnIndex, &run);
    // Without a parser there may be no end callback, and Wait would block forever.
    if (run.handle <= 0) return false;
    run.Wait();
    return true;
}

int ReadBack(int handle, int64_t number, FS_FRAME_INFO& info, std::vector<uint8_t>* data, std::vector<uint8_t>* body)
{
    FS_INDEX_INFO request{};
    request.index = number;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    const int r = FS_GetFrameByIndex(handle, &request, &info);
    if (r != 0) return r;
    if (data) {
        data->clear();
        if (info.framedata && info.framedatalen > 0) data->assign(info.framedata, info.framedata + info.framedatalen);
    }
    if (body) {
        body->clear();
        if (info.framebody && info.framebodylen > 0) body->assign(info.framebody, info.framebody + info.framebodylen);
    }
    return 0;
}

int DirectRun::OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    indexes.push_back(*index);
    infos.push_back(*info);
    // A frame without a body still adds an empty entry, so indexes[i], infos[i] and bodies[i]
    // describe the same frame.
    if (info->framebody && info->framebodylen > 0) bodies.emplace_back(info->framebody, info->framebody + info->framebodylen);
    else bodies.emplace_back();
    return 0;
}

std::string SparseCopy(const std::string& name, const std::vector<uint8_t>& bytes, int64_t offset)
{
    const std::string path = WorkDir() + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return {};
    // Nothing is written before offset, so that range becomes a hole that reads as zeros. A short
    // write counts as failure.
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                    static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok ? path : std::string();
}

void CheckSliceFarIntoSparseFile(IFileAnalzyer* (*make)(), const std::vector<uint8_t>& bytes, int64_t offset,
                                 const std::string& name)
{
    const std::string path = SparseCopy(name, bytes, offset);
    ASSERT_FALSE(path.empty()) << "no sparse file";
    DirectRun whole, slice;
    {
        std::unique_ptr<IFileAnalzyer> a(make());
        CFSSmartPtr<IFileManipulate> f(new CFSMemFile(bytes.data(), bytes.size(), "memory"));
        ASSERT_EQ(a->ParseFile(f, &whole), 0);
    }
    // A second analyzer, so no state of the memory parse carries over. It must outlive the loop,
    // which reads frames back through it.
    std::unique_ptr<IFileAnalzyer> a(make());
    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), 0);
    ASSERT_TRUE(f->IsOpen());
    ASSERT_EQ(a->ParseSlice(f, &slice, offset, static_cast<int64_t>(bytes.size())), 0);
    ASSERT_FALSE(slice.indexes.empty());
    ASSERT_EQ(slice.indexes.size(), whole.indexes.size());
    for (size_t i = 0; i < slice.indexes.size(); ++i) {
        EXPECT_EQ(slice.indexes[i].frameoffset, whole.indexes[i].frameoffset + offset) << i;
        EXPECT_EQ(slice.indexes[i].payloadoffset, whole.indexes[i].payloadoffset + offset) << i;
        EXPECT_EQ(slice.bodies[i], whole.bodies[i]) << i;
        FS_INDEX_INFO request{};
        request.index = static_cast<int64_t>(i);
        FS_FRAME_RECORD r{};
        ASSERT_EQ(a->GetFrameByIndex(&request, &r, nullptr), 0) << i;
        ASSERT_TRUE(r.framebody || r.framebodylen == 0);
        EXPECT_EQ(std::vector<uint8_t>(r.framebody, r.framebody + r.framebodylen), whole.bodies[i]) << i;
    }
    std::filesystem::remove(path);
}

} // namespace fstest
