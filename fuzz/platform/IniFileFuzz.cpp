// INI text of any shape: parsing and every look-up must stay in bounds and terminate.
#include "platform/IniFile.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vqr::platform::IniFile ini;
    ini.parse(text);
    for (const auto& section : ini.sections()) {
        for (const auto& key : ini.keys(section)) {
            if (!ini.contains(section, key)) __builtin_trap();
            (void)ini.value(section, key, "d");
            (void)ini.intValue(section, key, 0);
        }
    }
    (void)ini.value("DEBUG", "loglevel");
    return 0;
}
