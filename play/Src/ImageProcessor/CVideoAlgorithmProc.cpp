/*
 * Routes each call to one of seven algorithm objects, chosen by the slot number that Slot derives
 * from the type. Start creates the object if its slot is empty, Stop deletes it, and calls for an
 * empty slot do nothing or return -1. Between stages, GetOutBuffer supplies the planes to write
 * to, so a stage does not overwrite the picture it reads. At load time the class registers its
 * creator with the front factory.
 */
#include "CVideoAlgorithmProc.h"

#include "CCrispenProc.h"
#include "CDeHazeProc.h"
#include "CFisheyeProc.h"
#include "CIVSEProc.h"
#include "CSplitProc.h"
#include "CStableProc.h"
#include "CVideoMosaic.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace klplay {

namespace {

// The object of each slot; the companion-library adapters refuse to start when their
// library is missing.
IVideoAlgorithm* CreateBuiltIn(int type)
{
    switch (type) {
    case ALGORITHM_DEHAZE:
        return new (std::nothrow) CDeHazeProc;
    case ALGORITHM_SHARPEN:
        return new (std::nothrow) CCrispenProc;
    case ALGORITHM_IVSE:
        return new (std::nothrow) CIVSEProc;
    case ALGORITHM_STABLE:
        return new (std::nothrow) CStableProc;
    case ALGORITHM_FISHEYE:
        return new (std::nothrow) CFisheyeProc;
    case ALGORITHM_SPLIT:
        return new (std::nothrow) CSplitProc;
    case ALGORITHM_MOSAIC:
        return new (std::nothrow) CVideoMosaic;
    default:
        return nullptr;
    }
}

std::atomic<CVideoAlgorithmProc::AlgorithmCreator> g_creator{&CreateBuiltIn};

IVideoAlgorithmFront* CreateFront(int)
{
    return new (std::nothrow) CVideoAlgorithmProc;
}

struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::SetVideoAlgorithmCreator(CreateFront); }
} g_register;

} // namespace

CVideoAlgorithmProc::AlgorithmCreator CVideoAlgorithmProc::SetAlgorithmCreator(AlgorithmCreator creator)
{
    // Null puts the built-in creator back, so g_creator is never null. The previous creator is
    // returned, which lets a caller restore it; objects already in slots stay as they are.
    return g_creator.exchange(creator ? creator : &CreateBuiltIn);
}

CVideoAlgorithmProc::CVideoAlgorithmProc() : m_slots{}, m_out{} {}

CVideoAlgorithmProc::~CVideoAlgorithmProc()
{
    {
        CSFAutoMutexLock guard(m_lock);
        for (int i = 0; i < 7; ++i)
            ReleaseObj(i);
    }
    for (OutBuffer& b : m_out)
        free(b.buffer);
}

int CVideoAlgorithmProc::Slot(int type)
{
    // Only the low byte counts, read as signed: 0x103 selects slot 3, 0xFF becomes -1 and is
    // refused, and so is 7.
    const int8_t slot = int8_t(type & 0xFF);
    return slot >= 0 && slot <= 6 ? slot : -1;
}

void CVideoAlgorithmProc::CreateObj(int type)
{
    // An object already in the slot is kept, so a second Start reaches the same one with its
    // settings.
    if (!m_slots[type])
        m_slots[type] = g_creator.load()(type);
}

void CVideoAlgorithmProc::ReleaseObj(int type)
{
    if (!m_slots[type])
        return;
    try {
        m_slots[type]->Stop();
        delete m_slots[type];
        m_slots[type] = nullptr;
    } catch (...) {
        // The destructor calls this for each slot; an exception leaving a destructor would end the
        // process, so it is logged and the remaining slots are still released.
        SF_LOG(2, "CVideoAlgorithmProc::~CVideoAlgorithmProc Occur Exception!\n");
    }
}

int CVideoAlgorithmProc::IsStart(int type)
{
    const int slot = Slot(type);
    if (slot < 0)
        return 0;
    CSFAutoMutexLock guard(m_lock);
    return m_slots[slot] ? m_slots[slot]->IsStart() : 0;
}

int CVideoAlgorithmProc::Start(int type, void* start, void* extra)
{
    const int slot = Slot(type);
    if (slot < 0)
        return -1;
    CSFAutoMutexLock guard(m_lock);
    // The object stays in its slot even if its own Start fails. SetParams needs it there, so
    // parameters can only be set after a call to Start.
    CreateObj(slot);
    return m_slots[slot] ? m_slots[slot]->Start(start, extra) : -1;
}

int CVideoAlgorithmProc::Stop(int type)
{
    const int slot = Slot(type);
    if (slot < 0)
        return -1;
    CSFAutoMutexLock guard(m_lock);
    if (!m_slots[slot])
        return -1;
    const int result = m_slots[slot]->Stop();
    // Deleting the object drops its parameters too; the next Start begins with a new one. The lock
    // makes this wait for a Process call still running in another thread.
    delete m_slots[slot];
    m_slots[slot] = nullptr;
    return result;
}

int CVideoAlgorithmProc::Process(int type, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    const int slot = Slot(type);
    if (slot < 0)
        return -1;
    CSFAutoMutexLock guard(m_lock);
    return m_slots[slot] ? m_slots[slot]->Process(in, out) : -1;
}

int CVideoAlgorithmProc::Resize(int width, int height, int extra)
{
    CSFAutoMutexLock guard(m_lock);
    for (IVideoAlgorithm* a : m_slots)
        if (a)
            a->Resize(width, height, extra);
    return 0;
}

int CVideoAlgorithmProc::SetParams(int type, int subtype, void* params, void* extra)
{
    const int slot = Slot(type);
    if (slot < 0)
        return -1;
    CSFAutoMutexLock guard(m_lock);
    return m_slots[slot] ? m_slots[slot]->SetParams(subtype, params, extra) : -1;
}

int CVideoAlgorithmProc::GetOutBuffer(SF_YUV_FRAME* picture)
{
    if (!picture)
        return -1;
    const int w = picture->nWidth[0], h = picture->nHeight[0], s = picture->nStride[0];
    if (w <= 0 || h <= 0 || s < w)
        return -1;
    // 4:2:0 chroma planes at the record's own strides, one after the other; a stride that
    // cannot hold a chroma row is refused rather than letting rows overlap.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    size_t chromaBytes[2];
    for (int p = 1; p <= 2; ++p) {
        if (picture->nStride[p] < cw)
            return -1;
        // The record's own chroma height is used when it lies between half the luma height,
        // rounded up, and the full height; values outside are brought to the nearer limit.
        const int rows = std::max(ch, std::min(picture->nHeight[p], h));
        chromaBytes[p - 1] = size_t(picture->nStride[p]) * size_t(rows);
    }
    const size_t lumaBytes = size_t(s) * size_t(h);
    // The cap keeps the tripling below from overflowing.
    if (lumaBytes > (size_t(1) << 40))
        return -1;
    // At least three luma planes, room that stages writing at the input's strides rely on.
    const size_t need = std::max(lumaBytes + chromaBytes[0] + chromaBytes[1], 3 * lumaBytes);
    // A picture from elsewhere gets the first buffer; passing that result on as the next input
    // gets the second, and the one after that the first again.
    for (OutBuffer& b : m_out) {
        if (b.buffer && b.buffer == picture->pPlane[0])
            continue; // the picture being read
        // A new picture size or too little room replaces the buffer, and its old content is lost.
        // After a failed allocation the size is 0, so the next call tries again.
        if (b.width != w || b.height != h || b.size < need) {
            free(b.buffer);
            b.buffer = static_cast<uint8_t*>(malloc(need));
            b.size = b.buffer ? need : 0;
            if (!b.buffer)
                return -1;
            b.width = w;
            b.height = h;
        }
        // Only the plane pointers change; the caller's sizes and strides stay and describe the new
        // layout. In the example above, V starts at 2592000.
        picture->pPlane[0] = b.buffer;
        picture->pPlane[1] = b.buffer + lumaBytes;
        picture->pPlane[2] = b.buffer + lumaBytes + chromaBytes[0];
        return 0;
    }
    return -1;
}

int CVideoAlgorithmProc::BufferIndex(const uint8_t* plane) const
{
    for (int i = 0; i < 2; ++i)
        if (plane && m_out[i].buffer == plane)
            return i;
    return -1;
}

} // namespace klplay
