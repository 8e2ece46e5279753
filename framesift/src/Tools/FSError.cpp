#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kTexts[18] = {
    "Success!",
    "Invalid handle!",
    "File type no supported!",
    "Stream type no supported!",
    "Create thread failed!",
    "Close thread failed!",
    "Null parameters",
    "Index out of range",
    "File size is 0",
    "File bad formatted!",
    "File read error!",
    "File open error!",
    "Buffer inside dll is overflow!",
    "System is out of memory!",
    "list is empty",
    "IVS version is wrong!",
    "IVS object count out of range!",
    "IVS parse type is not supported!",
};

// GB2312 (code page 936) bytes, passed on as they stand.
const char* const kComponentTexts[10] = {
    "\xB3\xC9\xB9\xA6",
    "\xCE\xDE\xD0\xA7\xBE\xE4\xB1\xFA",
    "\xC2\xEB\xC1\xF7\xC0\xE0\xD0\xCD\xB2\xBB\xD6\xA7\xB3\xD6\xBD\xE2\xCE\xF6",
    "\xC4\xDA\xB2\xBF\xCF\xDF\xB3\xCC\xB3\xF6\xB4\xED",
    "\xB2\xCE\xCA\xFD\xD3\xD0\xCE\xF3",
    "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xB3\xF6\xB4\xED\xA3\xAC\xBF\xC9\xC4\xDC\xD2\xD1\xB1\xBB\xBB\xA5\xB3\xE2\xB4\xF2\xBF\xAA",
    "\xCE\xC4\xBC\xFE\xB6\xC1\xC8\xA1\xB3\xF6\xB4\xED",
    "\xC2\xEB\xC1\xF7\xB8\xF1\xCA\xBD\xD3\xD0\xCE\xF3\xA3\xAC\xCE\xDE\xB7\xA8\xBC\xCC\xD0\xF8\xBD\xE2\xCE\xF6",
    "\xC4\xDA\xB2\xBF\xBB\xBA\xB3\xE5\xD2\xE7\xB3\xF6",
    "\xCF\xB5\xCD\xB3\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3",
};
} // namespace

const char* ErrorText(int code)
{
    if (code < 0 || code > 17) return "Unknown error!";
    return kTexts[code];
}

int ComponentErrorCode(int code)
{
    switch (code) {
    case 0: return 0;
    case 1: return 1;
    case 2: case 3: case 15: return 2;
    case 4: case 5: return 3;
    case 6: case 7: return 4;
    case 8: case 10: return 6;
    case 9: return 7;
    case 11: return 5;
    case 12: return 8;
    case 13: return 9;
    case 14: return 10;
    default: return 0;
    }
}

const char* ComponentErrorText(int componentCode)
{
    if (componentCode < 0 || componentCode > 9) return nullptr;
    return kComponentTexts[componentCode];
}

CError::~CError() = default;
IGetError::~IGetError() = default;

} // namespace FrameSift
} // namespace Tarvo

extern "C" int FS_ErrorToString(int code, const char** text)
{
    if (!text) return Tarvo::FrameSift::FS_ERR_PARAM;
    *text = Tarvo::FrameSift::ErrorText(code);
    return 0;
}
