/*
 * Offers the decoder class as C functions that check their pointers and return negative codes on
 * failure. The handle is the G7221Decoder object itself, created by open and freed by close; a
 * format has to be set before decoding.
 */
#include "g7221dec.h"

#include "G7221Decoder.h"

#include <new>

using g7221::G7221Decoder;

extern "C" {

int g7221DecOpen(void** handle)
{
    if (!handle) return -2;
    G7221Decoder* d = new (std::nothrow) G7221Decoder();
    if (!d) return -1;
    *handle = d;
    return 0;
}

int g7221DecSetFormat(const G7221_FORMAT* format, void** handle)
{
    if (!format || !handle || !*handle) return -2;
    return static_cast<G7221Decoder*>(*handle)->SetFormat(format->nBitRate, format->nBandwidth,
                                                          format->nFlags);
}

int g7221DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    if (!handle || !data || !out || !out->pPcm) return -2;
    if (length < 1) {
        // Cleared here because Decode(), which otherwise resets them, is not reached.
        out->nPcmBytes = 0;
        out->nUsed = 0;
        return -7;
    }
    return static_cast<G7221Decoder*>(handle)->Decode(data, length, out);
}

int g7221DecClose(void* handle)
{
    if (!handle) return -2;
    delete static_cast<G7221Decoder*>(handle);
    return 0;
}
}
