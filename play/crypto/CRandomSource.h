// The one source of random bytes of the cryptography: the kernel's CSPRNG (getrandom),
// replaceable by tests that need fixed values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klplay {

class IRandomSource {
public:
    virtual ~IRandomSource() = default;
    // Fills length bytes; false when no randomness could be had.
    virtual bool Fill(uint8_t* out, size_t length) = 0;
};

class CRandomSource {
public:
    // Fills length bytes from the installed source; false when it failed (out is zeroed).
    static bool Fill(uint8_t* out, size_t length);
    // Installs a source (null: the system's); returns the previous one.
    static IRandomSource* Set(IRandomSource* source);
};

} // namespace klplay
