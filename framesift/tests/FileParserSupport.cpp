#include "FileParserSupport.h"

#include <cstring>
#include <sstream>

#include "TestSupport.h"

using namespace Tarvo::FrameSift;

namespace fstest {

int FileRun::OnFrame(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int percent, void* user)
{
    auto* run = static_cast<FileRun*>(user);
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
    if (run->hook) run->hook(run, number);
    IndexedFrame f;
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
    changed.wait(g, [&] { return done; });
}

bool IndexFile(const std::string& path, FileRun& run, int type)
{
    run.handle = FS_CreateFileParserEx1(type, path.c_str(), FileRun::OnFrame, FileRun::OnIndex, &run);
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


} // namespace fstest
