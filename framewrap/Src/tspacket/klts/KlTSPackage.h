// The playback library's own transport stream packetizer: the codecs of the G.711-capable
// variant, with audio carried as private stream 1 without the alignment flag.
#pragma once

#include "tspacket/tzdzts/RiriTSPackage.h"

namespace Tarvo {
namespace FrameWrap {

class CKlTSPackage : public CRiriTSPackage {
protected:
    uint8_t AudioStreamId() const override { return 0xBD; }
    uint8_t AudioPesFlags() const override { return 0x80; }
};

}  // namespace FrameWrap
}  // namespace Tarvo
