/*
 * Sets up and publishes the single packet manager of the process and forwards its calls to the
 * internal allocator. Settings may be changed repeatedly until the first instance() call, which
 * freezes them and builds the manager from them. One creation mutex covers both steps, so a change
 * is either seen by the new manager or refused. The older global interface at the end keeps its
 * own adapter object, whose queries go to the same manager.
 */
#include "memory/CPacketManager.h"

#include <cstdlib>
#include <cstring>

#include "memory/IPacketManager.h"
#include "memory/PacketManagerInternal.h"
#include "memory/PacketSettings.h"
#include "utils/InternalLog.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/TGuard.h"

namespace Tarvo {
namespace Memory {

namespace {

void* heapMalloc(size_t size) { return std::malloc(size); }
void heapFree(void* p) { std::free(p); }
void* heapMemcpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }

struct Settings {
    int policy = CPacketManager::policySystem;
    CPacketManager::MemoryOperator memop;
    // With these defaults a pool policy would get 0x200000 / 0x400 = 2048 pages.
    CPacketManager::PoolParameter param{0x200000, 0x400, 4};
    // Turns false for good when the manager is made; read and written under creationMutex().
    bool configurable = true;
    unsigned oldHeaderSize = 0x80;

    Settings()
    {
        memop.malloc = &heapMalloc;
        memop.free = &heapFree;
        memop.memcpy = &heapMemcpy;
    }
};

// Process-wide state; never destroyed, so packets that outlive static destruction still
// find their manager.
Settings& settings()
{
    static Settings* s = new Settings;
    return *s;
}

Tarvo::Vuzaz::CMutex& creationMutex()
{
    static Tarvo::Vuzaz::CMutex* m = new Tarvo::Vuzaz::CMutex;
    return *m;
}

CPacketManager* volatile g_instance = nullptr;

bool isPowerOfTwo(uint32_t v) { return v && (v & (v - 1)) == 0; }

} // namespace

// make() must run with creationMutex() held, as instance() does, because it reads the settings and
// closes them to further changes.
struct PacketManagerSingleton {
    static CPacketManager* make()
    {
        Settings& s = settings();
        s.configurable = false;
        return new CPacketManager(new PacketManagerInternal(s.policy, s.memop, s.param));
    }
};

unsigned oldApiHeaderSize()
{
    return settings().oldHeaderSize;
}

void setOldApiHeaderSize(unsigned size)
{
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(creationMutex());
    // After the manager exists the new value is silently ignored.
    if (settings().configurable)
        settings().oldHeaderSize = size;
}

// Takes ownership of the internal object, which the destructor deletes.
CPacketManager::CPacketManager(PacketManagerInternal* internal) : m_internal(internal) {}

CPacketManager::~CPacketManager()
{
    delete m_internal;
}

bool CPacketManager::config(int policy, const MemoryOperator* memop, const PoolParameter* param)
{
    // A null memop or param, or policyKeep, leaves that setting as it was, so several calls can
    // each supply a part. False means the manager already exists and nothing changed.
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(creationMutex());
    Settings& s = settings();
    if (!s.configurable) {
        VQR_LOG_TID(logWarn,
                    "PacketManagerInternal::config() failured: Packet Manager has been configured!\n");
        return false;
    }
    if (param) {
        // The page size must be a power of two of at least 1024 and divide the total, so the pool
        // consists of whole pages.
        VUZAZ_ASSERT(param->chunkSize >= 1024 && param->chunkSize > 0 &&
                     param->totalSize % param->chunkSize == 0);
        VUZAZ_ASSERT(param->alignSize >= 4);
        // The page arithmetic (shift and mask) needs a power of two.
        VUZAZ_ASSERT(isPowerOfTwo(param->chunkSize));
        s.param = *param;
    }
    if (memop) {
        VUZAZ_ASSERT(!memop->malloc.empty() && !memop->free.empty() && !memop->memcpy.empty());
        // The three operators are replaced as a set, so memory is freed by the counterpart of what
        // allocated it.
        s.memop = *memop;
    }
    if (policy != policyKeep)
        s.policy = policy;
    return true;
}

CPacketManager& CPacketManager::instance()
{
    // The fast path takes no lock; acquire pairs with the release store below, so a thread that
    // sees the pointer also sees the finished manager.
    CPacketManager* p = __atomic_load_n(&g_instance, __ATOMIC_ACQUIRE);
    if (!p) {
        Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(creationMutex());
        // Checked again under the lock, as another thread may have built the manager while this
        // one waited.
        p = __atomic_load_n(&g_instance, __ATOMIC_ACQUIRE);
        if (!p) {
            p = PacketManagerSingleton::make();
            __atomic_store_n(&g_instance, p, __ATOMIC_RELEASE);
        }
    }
    return *p;
}

void* CPacketManager::malloc(size_t size)
{
    // The internal call takes the size by reference and may raise it to the real block size; the
    // copy absorbs that, so this caller does not learn of the surplus.
    size_t n = size;
    return m_internal->malloc(n);
}

void CPacketManager::free(void* pointer)
{
    m_internal->free(pointer);
}

void* CPacketManager::memcpy(void* destination, const void* source, size_t count)
{
    return m_internal->memcpy(destination, source, count);
}

size_t CPacketManager::getBufferSize()
{
    return m_internal->bufferSize();
}

size_t CPacketManager::getFreeSize()
{
    return m_internal->freeSize();
}

void CPacketManager::dumpNodes()
{
    m_internal->dumpNodes();
}

void* CPacketManager::getPoolBuffer()
{
    return m_internal->originBuffer();
}

int CPacketManager::policy() const
{
    return m_internal->policy();
}

} // namespace Memory
} // namespace Tarvo

// Older interface.

IPacketManager::~IPacketManager() {}

void IPacketManager::config(int totalSize, int chunkSize, int headerSize)
{
    // The header size becomes the extra-area size of packets made through the older packet class.
    // Like the pool settings below, it has an effect only before the manager exists, and this
    // function does not report a refusal.
    Tarvo::Memory::setOldApiHeaderSize(unsigned(headerSize));
    Tarvo::Memory::CPacketManager::PoolParameter param{uint32_t(totalSize), uint32_t(chunkSize), 4};
    Tarvo::Memory::CPacketManager::config(Tarvo::Memory::CPacketManager::policyPoolData, nullptr,
                                          &param);
}

IPacketManager* IPacketManager::instance()
{
    // The adapter is created under its own mutex, separate from the one guarding the manager and
    // its settings.
    static Tarvo::Vuzaz::CMutex* mutex = new Tarvo::Vuzaz::CMutex;
    static IPacketManager* volatile s_instance = nullptr;
    IPacketManager* p = __atomic_load_n(&s_instance, __ATOMIC_ACQUIRE);
    if (!p) {
        Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(*mutex);
        p = __atomic_load_n(&s_instance, __ATOMIC_ACQUIRE);
        if (!p) {
            p = new CPacketManager;
            __atomic_store_n(&s_instance, p, __ATOMIC_RELEASE);
        }
    }
    return p;
}

size_t CPacketManager::getBufferSize()
{
    // Even a query like this creates the manager when there is none yet, which ends the time for
    // configuration.
    return Tarvo::Memory::CPacketManager::instance().getBufferSize();
}

size_t CPacketManager::getFreeSize()
{
    return Tarvo::Memory::CPacketManager::instance().getFreeSize();
}

void CPacketManager::dumpNodes()
{
    Tarvo::Memory::CPacketManager::instance().dumpNodes();
}
