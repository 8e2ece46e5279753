// Description of a component server. Texts are C strings owned by whoever fills the record.
#pragma once

#include <cstdint>

#include "infracore_export.h"

namespace Tarvo {
namespace Component {

struct INFRACORE_EXPORT ServerInfo {
    const char* text1;
    int32_t number1;
    const char* userName;
    const char* text2;
    const char* text3;
    uint8_t flag1;
    uint8_t flag2;
    const char* text4;
    const char* text5;
    const char* text6;
    const char* text7;
    int32_t number2;
    const char* text8;
    uint8_t flag3;
    uint8_t bit1 : 1;
    uint8_t reservedBits : 7;
    uint32_t value1;
    uint32_t value2;
    const char* text9;
    const char* text10;
    const char* text11;
    uint8_t reserved[64];

    // The local server: all zero. A lookup is local only when it is given this very object;
    // a copy of it counts as a remote server.
    static const ServerInfo none;
};

} // namespace Component
} // namespace Tarvo
