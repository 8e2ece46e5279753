// The stand-alone objects a host creates by 16-byte class identifier through
// PLAY_CreateInstance: one creator per identifier, registered by the part of the library
// that implements the class; objects are destroyed through the same entry.
#pragma once

#include <cstdint>

namespace klplay {

class CInstanceFactory {
public:
    typedef void* (*Creator)();
    typedef void (*Destroyer)(void* object);

    // The two identifiers, in GUID byte layout.
    static const uint8_t kFileKLClassId[16];
    static const uint8_t kFisheyeProcClassId[16];

    // Registers (or with null creator removes) the class of an identifier.
    static void Register(const uint8_t* classId, Creator creator, Destroyer destroyer);
    // The new object or null (unknown identifier, no class registered, no memory).
    static void* Create(const uint8_t* classId);
    // Destroys an object made by Create; unknown pointers are ignored.
    static void Destroy(void* object);
};

} // namespace klplay
