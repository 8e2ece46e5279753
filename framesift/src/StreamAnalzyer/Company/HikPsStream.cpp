/*
 * Serves two separate inputs. Continuous data is searched once for an "IMKH" header or a program
 * stream pack header and from then on goes to the program stream analyzer. Complete frames from
 * other callers go straight to the demultiplexer, which hands its results back through
 * OnDemuxFrame. The sink or callback for these is stored before the demultiplexer runs, and frame
 * copies last until the next input call frees them.
 */
#include "StreamAnalzyer/Company/HikPsStream.h"

#include <cstring>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

CHikPsStream::CHikPsStream()
{
    std::memset(m_media, 0, sizeof m_media);
    std::memset(&m_input, 0, sizeof m_input);
    m_demux.AllocBuffers();
    m_demux.SetOwner(this);
}

CHikPsStream::~CHikPsStream() = default;

int CHikPsStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_copies.FreeAll();
    if (!m_searchDone) {
        const int n = data->Size();
        for (int i = 0; i + 4 <= n && !m_searchDone; ++i) {
            const uint8_t* p = data->GetData(i, 4);
            if (!p) break;
            if (std::memcmp(p, "IMKH", 4) == 0) {
                const uint8_t* h = data->GetData(i, 40);
                if (!h) return data->SaveRemain(i);  // the rest of the header comes with the next data
                std::memcpy(m_media, h, sizeof m_media);
                // Both readers get the media header, since either input may be used afterwards.
                m_ps.SetHIKMediaInfo(m_media);
                m_demux.SetMediaHeader(m_media);
                m_headerFound = true;
                m_searchDone = true;
            } else if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) {
                m_searchDone = true;
            }
        }
        if (!m_searchDone) {
            // Neither found: only the last three bytes may still begin one.
            if (n > 3) data->SaveRemain(n - 3);
            else if (n > 0) data->SaveRemain(0);
            // Here the error code means that no start has been found yet; the search resumes with
            // the next data.
            return FS_ERR_PARAM;
        }
    }
    m_ps.ParseData(data, sink);
    return FS_OK;
}

int CHikPsStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    // Before a start was found, the analyzer has been given nothing to flush.
    if (!m_searchDone) return FS_OK;
    return m_ps.FlushData(data, sink);
}

int CHikPsStream::InputFrame(FS_FRAME_RECORD* record, IFrameCallBack* sink)
{
    if (!record || !record->framedata || record->framedatalen <= 0) return FS_ERR_PARAM;
    m_copies.FreeAll();
    m_frameSink = sink;
    // Each input function clears the other's target, so a frame cannot reach a sink or callback
    // left from an earlier call.
    m_callback = nullptr;
    m_callerRecord = nullptr;
    m_input = *record;
    return m_demux.InputData(1, record->framedata, record->framedatalen) == 0 ? FS_OK : FS_ERR_PARAM;
}

int CHikPsStream::InputFrameEx(void* callerRecord, FS_FRAME_RECORD* record, HikPsFrameCallback callback)
{
    if (!callerRecord || !record || !record->framedata || record->framedatalen <= 0) return FS_ERR_PARAM;
    m_copies.FreeAll();
    m_frameSink = nullptr;
    m_callback = callback;
    m_callerRecord = callerRecord;
    m_input = *record;
    return m_demux.InputData(1, record->framedata, record->framedatalen) == 0 ? FS_OK : FS_ERR_PARAM;
}

void CHikPsStream::OnDemuxFrame(FS_FRAME_RECORD* r)
{
    uint8_t* copy = r->framedatalen > 0 ? m_copies.AddCopy(r->framedata, r->framedatalen) : nullptr;
    if (r->framedatalen > 0 && !copy) {
        FS_LOG(FS_LOG_ERROR, "Src\\StreamAnalzyer\\Company\\HikPsStream", "CLinkedBuffer.InsertBuffer failed!");
        return;
    }
    if (r->frametype == FS_FRAME_AUDIO) r->frameseq = m_audioSeq++;
    else if (r->frametype == FS_FRAME_VIDEO) r->frameseq = m_videoSeq++;
    // An empty frame gets null pointers but is still numbered and delivered.
    r->framedata = r->framebody = copy;
    if (m_frameSink) m_frameSink->OnFrame(r, nullptr);
    if (m_callback) {
        // The callback sees the caller's whole input frame as framedata, while framebody still
        // points to the copied output.
        r->framedata = m_input.framedata;
        r->framedatalen = m_input.framedatalen;
        m_callback(m_callerRecord, r);
    }
}

} // namespace FrameSift
} // namespace Tarvo
