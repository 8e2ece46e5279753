/*
 * Binds the linked audio codec libraries to constant tables of function pointers and hands those
 * tables out by reference. A Load function gives 1 only when its table has no null entry. The
 * accessors check nothing themselves, so a caller needs that 1 before calling through a table.
 * IMA, MP2 and OGG also log a version, which is why they keep a once flag and a stored result.
 */
#include "AudioDecode/AudioCodecBinders.h"

#include "Common/SFLog.h"
#include "g7231dec.h"
#include "g729dec.h"
#include "mp2dec.h"
#include "mp3dec.h"

#include <mutex>

namespace klplay {

namespace {

// The libraries are linked in: their tables are constant, and binding only checks them
// and logs the version once per process.
const IMA_API_TABLE g_ima{adpcmGetVersion, adpcmDecOpen, adpcmDecDecode, adpcmDecClose};
const MP2_API_TABLE g_mp2{Mp2GetVersion, mp2DecOpen, mp2DecDecode, mp2DecClose};
const AMR_API_TABLE g_amr{amrDecOpen, amrDecDecode, amrDecClose};
const OGG_API_TABLE g_ogg{vorbisDecGetVersion, vorbisDecOpen, vorbisDecDecode, vorbisDecClose};
const AAC_API_TABLE g_aac{AACDecOpen, AACDecDecode, AACDecClose};
const MP3_API_TABLE g_mp3{MP3DecOpen, MP3DecDecode, MP3DecClose};
const G729_API_TABLE g_g729{g729DecOpen, g729DecDecode, g729DecClose};
const G7221_API_TABLE g_g7221{g7221DecOpen, g7221DecSetFormat, g7221DecDecode, g7221DecClose};
std::once_flag g_oggOnce;
int g_oggBound = 0;
std::once_flag g_imaOnce;
std::once_flag g_mp2Once;
int g_imaBound = 0;
int g_mp2Bound = 0;

// The version text's first line.
const char* FirstLine(const char* text, char* buffer, int size)
{
    // Stops at size - 1 characters so the terminator still fits: a 64-byte buffer takes 63
    // characters and the null. A null text gives an empty string; size must be at least 1.
    int n = 0;
    while (text != nullptr && text[n] != '\0' && text[n] != '\n' && n < size - 1) {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = '\0';
    return buffer;
}

} // namespace

int LoadIMALibrary()
{
    // Concurrent first callers wait here until the check has finished, so the plain int returned
    // below is already settled. A failed check leaves it 0 and is not repeated.
    std::call_once(g_imaOnce, [] {
        if (g_ima.getVersion && g_ima.open && g_ima.decode && g_ima.close) {
            char line[64];
            SF_LOG(5, "adpcmGetVersion:%s\n", FirstLine(g_ima.getVersion(), line, sizeof line));
            g_imaBound = 1;
        }
    });
    return g_imaBound;
}

int LoadMP2Library()
{
    std::call_once(g_mp2Once, [] {
        if (g_mp2.getVersion && g_mp2.open && g_mp2.decode && g_mp2.close) {
            char line[64];
            SF_LOG(5, "Mp2GetVersion:%s\n", FirstLine(g_mp2.getVersion(), line, sizeof line));
            g_mp2Bound = 1;
        }
    });
    return g_mp2Bound;
}

int LoadAMRLibrary()
{
    // There is no version to log, so the pointers are tested again on each call and no shared
    // state needs guarding.
    return g_amr.open && g_amr.decode && g_amr.close ? 1 : 0;
}

int LoadOGGLibrary()
{
    std::call_once(g_oggOnce, [] {
        if (g_ogg.getVersion && g_ogg.open && g_ogg.decode && g_ogg.close) {
            char line[64];
            SF_LOG(5, "vorbisDecGetVersion:%s\n", FirstLine(g_ogg.getVersion(), line, sizeof line));
            g_oggBound = 1;
        }
    });
    return g_oggBound;
}

int LoadAACLibrary()
{
    return g_aac.open && g_aac.decode && g_aac.close ? 1 : 0;
}

int LoadMP3Library()
{
    return g_mp3.open && g_mp3.decode && g_mp3.close ? 1 : 0;
}

int LoadG729Library()
{
    return g_g729.open && g_g729.decode && g_g729.close ? 1 : 0;
}

int LoadG7221Library()
{
    // setFormat counts as well: a table lacking only that entry gives 0.
    return g_g7221.open && g_g7221.setFormat && g_g7221.decode && g_g7221.close ? 1 : 0;
}

const AAC_API_TABLE& AacApi()
{
    return g_aac;
}

const MP3_API_TABLE& Mp3Api()
{
    return g_mp3;
}

const G729_API_TABLE& G729Api()
{
    return g_g729;
}

const G7221_API_TABLE& G7221Api()
{
    return g_g7221;
}

const AMR_API_TABLE& AmrApi()
{
    return g_amr;
}

const OGG_API_TABLE& OggApi()
{
    return g_ogg;
}

const IMA_API_TABLE& ImaApi()
{
    return g_ima;
}

const MP2_API_TABLE& Mp2Api()
{
    return g_mp2;
}

} // namespace klplay
