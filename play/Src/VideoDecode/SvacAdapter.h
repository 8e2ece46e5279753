// What the SVAC 1.0 and SVAC 2.0 adapters share, over the decoder's output record:
// pictures stay in the decoder's memory until given back, one layer is shown by key
// kKeySvcLayer and the other goes back at once, extension data go to the receiver of
// kKeyExtReceiver.
// Traits name the entry-point table, the context, the output and extension records,
// the picture id's field and whether 1088-row pictures are shown as 1080.
#pragma once

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "VideoDecode/IVideoDecode.h"
#include "VideoDecode/SvacPicture.h"

#include <atomic>
#include <memory>

namespace klplay {

template <class Traits> class CSvacAdapter : public IVideoDecode, public IDecodeGetFrame, public IReleaseBuffer {
public:
    using Api = typename Traits::Api;
    using Context = typename Traits::Context;
    using Output = typename Traits::Output;
    using Ext = typename Traits::Ext;

    ~CSvacAdapter() override
    {
        if (m_pDecode != nullptr) {
            CloseDecoder();
        }
    }

    int SetInt32(int key, int32_t value) override
    {
        if (key != kKeySvcLayer) {
            return 0;
        }
        m_nLayer = value;
        return 1;
    }

    int SetCallBack(int key, void* callback, void* /*reserved*/) override
    {
        if (key != kKeyExtReceiver) {
            return 0;
        }
        m_pExtReceiver = static_cast<ISFDecInfoCallback*>(callback);
        return 1;
    }

    int Close() override { return CloseDecoder(); }

    int QueryInterface(int type, void** out) override
    {
        if (out == nullptr) {
            return 0;
        }
        if (type == VDEC_IF_GET_FRAME) {
            *out = static_cast<IDecodeGetFrame*>(this);
        } else if (type == VDEC_IF_RELEASE_BUFFER) {
            *out = static_cast<IReleaseBuffer*>(this);
        }
        return 0;
    }

    // Drained pictures keep their coded height.
    int DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/) override
    {
        if (m_pApi == nullptr || m_pDecode == nullptr || out == nullptr) {
            return -1;
        }
        Output f{};
        if (m_pApi->GetOutputFrame(m_pDecode, &f) != 0) {
            SF_LOG(3, "no frame out!\n");
            return -1;
        }
        Take(f, nullptr, false, out);
        return 0;
    }

    int ReleaseBuffer(SF_YUV_FRAME* picture) override
    {
        if (m_pApi == nullptr || m_pDecode == nullptr || picture == nullptr || PictureSurfaceID(*picture) == 0) {
            return 0;
        }
        return GiveBack(PictureSurfaceID(*picture) - 1) ? 1 : 0;
    }

protected:
    // The decoder is opened by the adapter; the extension record comes with it.
    int Opened(Context* decoder)
    {
        m_pDecode = decoder;
        if (m_pDecode == nullptr) {
            SF_LOG(2, "m_pDecode is null while open success!\n");
            return -1;
        }
        if (!m_ext) {
            m_ext.reset(new ExtRecord());
        }
        return 1;
    }

    // After each unit: hands its extension data to the receiver, then takes the picture
    // it put out (if any) by the layer rule. A second picture in one call replaces the
    // first, which goes back; a picture of a layer not shown goes back at once.
    void AfterUnit(SF_REF_FRAME* buffer, bool* tookBase, SF_YUV_FRAME* out)
    {
        if (m_ext->ext.flags != 0 && m_pExtReceiver != nullptr) {
            m_ext->encodeType = Traits::kEncodeType;
            m_ext->length = int32_t(sizeof(Ext));
            m_pExtReceiver->OnDecodeInfo(m_ext.get());
        }
        Output f{};
        if (m_pApi->GetOutputFrame(m_pDecode, &f) != 0) {
            return;
        }
        const bool hasPicture = out->nFrameType != kPictureNone && PictureSurfaceID(*out) != 0;
        const bool shown = f.layer == 0 || (f.layer == 1 && (m_nLayer == 1 || !*tookBase));
        if (!shown) {
            GiveBack(Traits::Id(f));
            return;
        }
        if (hasPicture) {
            GiveBack(PictureSurfaceID(*out) - 1);
        }
        Take(f, buffer, true, out);
        *tookBase = *tookBase || f.layer == 0;
    }

    Ext* ExtInfo() { return &m_ext->ext; }

    const Api* m_pApi = nullptr;
    Context* m_pDecode = nullptr;

private:
    struct ExtRecord {
        int32_t encodeType;
        int32_t length;
        Ext ext;
    };

    void Take(const Output& f, SF_REF_FRAME* buffer, bool shownHeight, SF_YUV_FRAME* out)
    {
        SvacPictureDesc d = Traits::Describe(f);
        if (shownHeight && Traits::kShow1088As1080 && d.height == 1088) {
            d.height = 1080;
        }
        DescribeSvacPicture(d, m_grey, out);
        if (buffer != nullptr) {
            if (buffer->pState != nullptr) {
                std::atomic_ref<int32_t>(*buffer->pState).store(0, std::memory_order_release);
            }
            out->nBufIndex = buffer->nIndex;
        }
        out->nFrameType = kPictureMemory;
        PictureSurfaceID(*out) = Traits::Id(f) + 1;
    }

    bool GiveBack(int32_t id)
    {
        Output f{};
        Traits::Id(f) = id;
        if (m_pApi->ReleaseOutputFrame(m_pDecode, &f) != 0) {
            SF_LOG(2, "SVAC_Release_OutputFrame ERROR!\n\n");
            return false;
        }
        return true;
    }

    int CloseDecoder()
    {
        if (m_pApi == nullptr) {
            return -1;
        }
        if (m_pDecode == nullptr) {
            return 1;
        }
        try {
            m_pApi->Close(m_pDecode);
        } catch (...) {
            SF_LOG(2, "%s close base exception\n", Traits::kName);
        }
        m_pDecode = nullptr;
        return 1;
    }

    int m_nLayer = 0;
    ISFDecInfoCallback* m_pExtReceiver = nullptr;
    SvacGreyPlanes m_grey;
    std::unique_ptr<ExtRecord> m_ext;
};

} // namespace klplay
