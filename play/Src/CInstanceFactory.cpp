/*
 * Keeps one process-wide table of class creators and of the objects made through them, guarded by
 * a single mutex. Register stores a creator and destroyer pair for one of two accepted
 * identifiers. Create finds the pair, runs the creator and records the destroyer under the new
 * object's address, and Destroy looks that record up. An object therefore goes to the destroyer
 * that was registered when it was made, even if its class has been replaced or removed since.
 */
#include "CInstanceFactory.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace klplay {

// {B73B2AD2-3E36-46DA-8A1C-7E3DFDFE35D2}
const uint8_t CInstanceFactory::kFileKLClassId[16] = {0xD2, 0x2A, 0x3B, 0xB7, 0x36, 0x3E, 0xDA, 0x46,
                                                      0x8A, 0x1C, 0x7E, 0x3D, 0xFD, 0xFE, 0x35, 0xD2};
// {E7689DE3-968D-4791-916C-B4722517A955}
const uint8_t CInstanceFactory::kFisheyeProcClassId[16] = {0xE3, 0x9D, 0x68, 0xE7, 0x8D, 0x96, 0x91, 0x47,
                                                           0x91, 0x6C, 0xB4, 0x72, 0x25, 0x17, 0xA9, 0x55};

namespace {

struct Entry {
    uint8_t id[16];
    CInstanceFactory::Creator creator;
    CInstanceFactory::Destroyer destroyer;
};

struct Registry {
    std::mutex lock;
    std::vector<Entry> classes;
    std::map<void*, CInstanceFactory::Destroyer> objects;
};

Registry& registry()
{
    // Built on first use, so Register also works from static initialisers in other sources.
    static Registry r;
    return r;
}

bool knownId(const uint8_t* id)
{
    return std::memcmp(id, CInstanceFactory::kFileKLClassId, 16) == 0 ||
           std::memcmp(id, CInstanceFactory::kFisheyeProcClassId, 16) == 0;
}

} // namespace

void CInstanceFactory::Register(const uint8_t* classId, Creator creator, Destroyer destroyer)
{
    if (classId == nullptr || !knownId(classId)) {
        return;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.classes.begin(); it != r.classes.end(); ++it) {
        if (std::memcmp(it->id, classId, 16) == 0) {
            // Leaving the loop at once matters, as erase invalidates `it`. Removing the old entry
            // first keeps at most one per identifier.
            r.classes.erase(it);
            break;
        }
    }
    // With either function null, the class stays removed.
    if (creator && destroyer) {
        Entry e{};
        std::memcpy(e.id, classId, 16);
        e.creator = creator;
        e.destroyer = destroyer;
        r.classes.push_back(e);
    }
}

void* CInstanceFactory::Create(const uint8_t* classId)
{
    if (classId == nullptr) {
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const Entry& e : r.classes) {
        if (std::memcmp(e.id, classId, 16) == 0) {
            void* object = nullptr;
            try {
                // The creator runs with the mutex held, so it must not call back into the factory:
                // std::mutex is not recursive.
                object = e.creator();
                if (object) {
                    r.objects[object] = e.destroyer;
                }
            } catch (...) {
                object = nullptr;
            }
            return object;
        }
    }
    return nullptr;
}

void CInstanceFactory::Destroy(void* object)
{
    if (object == nullptr) {
        return;
    }
    Destroyer destroyer = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.objects.find(object);
        if (it == r.objects.end()) {
            return;
        }
        destroyer = it->second;
        // The record goes before the object does, so a repeated Destroy finds nothing. The lock is
        // released before the destroyer runs, which may then use the factory itself.
        r.objects.erase(it);
    }
    destroyer(object);
}

} // namespace klplay
