// The privacy-demix companion library ("libprivacydemix.so", loaded from the playback
// library's folder): splits a frame into its main stream and up to 15 privacy streams
// with the regions they restore.
#pragma once

#include <cstdint>
#include <mutex>

namespace klplay {

struct DEMIX_INPUT {
    int32_t nCodec; // 0 H.264, 1 H.265
    const uint8_t* pData;
    int32_t nDataLen;
};

struct DEMIX_REGION {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint8_t param0;
    uint8_t reserved0[3];
    uint8_t param1;
    uint8_t reserved1[3];
};
static_assert(sizeof(DEMIX_REGION) == 24, "a region is 24 bytes");

enum { DEMIX_MAX_STREAMS = 16, DEMIX_MAX_REGIONS = 256 };

// The library's output, cleared before every call. Stream 0 is the main stream.
struct DEMIX_OUTPUT {
    const uint8_t* pStream[DEMIX_MAX_STREAMS];
    uint32_t nStreamLen[DEMIX_MAX_STREAMS];
    uint8_t nPrivacyStreams;
    uint8_t reserved0;
    uint8_t nLayoutFlag;   // 1: privacy data present
    uint8_t reserved1[15];
    uint8_t nRecoverKind;  // 1 matrix kind, other cover kind
    uint8_t reserved2[30];
    uint8_t nRegionCount[19]; // by stream 1..n
    // Regions of stream i in cover[i]; the matrix kind reads stream 1's.
    DEMIX_REGION cover[DEMIX_MAX_STREAMS][DEMIX_MAX_REGIONS];
};

struct DEMIX_API_TABLE {
    void* (*open)();
    void (*close)(void*);
    int (*process)(void*, const DEMIX_INPUT*, DEMIX_OUTPUT*);
};

class CDemixSymbol {
public:
    static CDemixSymbol& Instance();
    // Loads and binds on first use; false (and tried again next time) when the library
    // or an entry is missing.
    bool IsOK();
    const DEMIX_API_TABLE& Api() const { return m_api; }
    // Tests bind a table of their own; null goes back to loading the library, anew.
    void SetSource(const DEMIX_API_TABLE* source);

private:
    std::mutex m_lock;
    bool m_bLoaded = false;
    const DEMIX_API_TABLE* m_pSource = nullptr;
    void* m_hModule = nullptr;
    DEMIX_API_TABLE m_api{};
};

} // namespace klplay
