// A scripted decoder for the front's tests: answers Open and Decode from a script and
// logs every call it receives.
#pragma once

#include "Common/FrameTypes.h"
#include "VideoDecode/IVideoDecode.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace klplay::test {

// Lets a test dictate what a decoder answers and afterwards read what was asked of it. The test
// owns a DecoderScript and each FakeVideoDecoder keeps only a pointer to it, so the script has to
// outlive its decoders. Apart from QueryInterface, the calls hold the script's lock, which keeps
// log and answers in one order between threads. No picture memory is touched: output records get
// only a type and, from Decode, a buffer index.
struct DecoderScript {
    std::map<int, int> openResult;   // by engine; default 1
    // With {-1, 0} the first Decode returns -1, the second 0 and later ones the input length,
    // whichever decoder on the script makes the call.
    std::deque<int> decodeResults;   // popped per Decode; default: the input length
    bool offerGetFrame = true;
    bool offerRelease = true;
    int heldPictures = 0;            // what DecodeGetFrame delivers
    std::vector<std::string> log;
    std::vector<int> createdEngines;
    int released = 0;
    // Decoders of several fronts may share one script.
    std::mutex lock;
};

class FakeVideoDecoder : public IVideoDecode, public IDecodeGetFrame, public IReleaseBuffer {
public:
    FakeVideoDecoder(DecoderScript* script, int engine) : m_script(script), m_engine(engine) {}

    int SetInt32(int key, int32_t value) override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        m_script->log.push_back("set " + std::to_string(key) + "=" + std::to_string(value));
        return 1;
    }
    int SetBuffer(int key, const uint8_t* data, int length) override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        m_script->log.push_back("buffer " + std::to_string(key) + ":" + std::string(data, data + length));
        return 1;
    }
    int SetCallBack(int key, void* callback, void* /*reserved*/) override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        m_script->log.push_back("callback " + std::to_string(key) + (callback != nullptr ? "+" : "-"));
        return 1;
    }
    int Open(const VIDEO_DECODE_OPEN_PARAM* p) override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        m_script->log.push_back("open " + std::to_string(p->nWidth) + "x" + std::to_string(p->nHeight) + " type " +
                                std::to_string(p->nEncodeType) + " depth " + std::to_string(p->nBitDepth));
        // Uses find and not operator[], which would add a 0 for an engine without an entry and
        // lose the default of 1.
        auto it = m_script->openResult.find(m_engine);
        return it != m_script->openResult.end() ? it->second : 1;
    }
    int Decode(const SF_FRAME_INFO* /*frame*/, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        m_script->log.push_back("decode flag " + std::to_string(input->nFlag));
        int r = input->nDataLen;
        if (!m_script->decodeResults.empty()) {
            r = m_script->decodeResults.front();
            m_script->decodeResults.pop_front();
        }
        // A result of 0 also reports a picture; only a negative one gives none.
        out->nFrameType = r >= 0 ? 1 : 0;
        out->nBufIndex = input->pOutBuffer != nullptr ? input->pOutBuffer->nIndex : 0;
        return r;
    }
    int Close() override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        m_script->log.push_back("close");
        return 1;
    }
    // Returns 0 whether or not the interface is offered and leaves *out alone if it is not, so
    // callers preset *out to null and test that. The cast to the exact base matters: the bases sit
    // at different addresses, and a void* cannot be adjusted later.
    int QueryInterface(int type, void** out) override
    {
        if (type == VDEC_IF_GET_FRAME && m_script->offerGetFrame) {
            *out = static_cast<IDecodeGetFrame*>(this);
        }
        if (type == VDEC_IF_RELEASE_BUFFER && m_script->offerRelease) {
            *out = static_cast<IReleaseBuffer*>(this);
        }
        return 0;
    }
    // With heldPictures at 2, two calls return 0 with a picture and the third returns 1 with none.
    int DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/) override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        if (m_script->heldPictures == 0) {
            out->nFrameType = kPictureNone;
            return 1;
        }
        --m_script->heldPictures;
        out->nFrameType = kPictureMemory;
        return 0;
    }
    int ReleaseBuffer(SF_YUV_FRAME* /*picture*/) override
    {
        std::lock_guard<std::mutex> guard(m_script->lock);
        ++m_script->released;
        return 1;
    }

private:
    DecoderScript* m_script;
    int m_engine;
};

} // namespace klplay::test
