// Packet create/release against malloc/free, 64 B to 1 MiB, 1 and 8 threads.
// The packet manager's policy is fixed per process: set BENCH_PACKET_POLICY=2 for the pool
// (64 MiB of 1 KiB pages), default 1 (system heap). The pool itself is also measured
// directly (PacketPool/*), whatever the process policy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "memory/CPacket.h"
#include "memory/CPacketManager.h"
// The pool itself, measured directly (private header of the library, exported class).
#include "../../vuzaz/src/memory/PacketManagerInternal.h"

namespace {

struct ConfigurePolicy {
    ConfigurePolicy()
    {
        const char* env = std::getenv("BENCH_PACKET_POLICY");
        int policy = env ? std::atoi(env) : 1;
        Tarvo::Memory::CPacketManager::PoolParameter param{64u << 20, 1024, 4};
        Tarvo::Memory::CPacketManager::config(policy, nullptr, &param);
    }
} g_configure;

void PacketCreateRelease(benchmark::State& state)
{
    const unsigned size = unsigned(state.range(0));
    for (auto _ : state) {
        Tarvo::Memory::CPacket p(size, 32);
        benchmark::DoNotOptimize(p.getBuffer());
    }
    state.SetLabel(Tarvo::Memory::CPacketManager::instance().policy() == 1 ? "heap policy" : "pool policy");
}

void MallocFree(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size + 32);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

Tarvo::Memory::PacketManagerInternal& pool()
{
    static Tarvo::Memory::PacketManagerInternal* p = [] {
        Tarvo::Memory::CPacketManager::MemoryOperator op;
        op.malloc = +[](size_t n) { return std::malloc(n); };
        op.free = +[](void* q) { std::free(q); };
        op.memcpy = +[](void* d, const void* s, size_t n) { return std::memcpy(d, s, n); };
        return new Tarvo::Memory::PacketManagerInternal(2, op, {64u << 20, 1024, 4});
    }();
    return *p;
}

void PacketPool(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    auto& p = pool();
    for (auto _ : state) {
        size_t n = size;
        void* m = p.poolMalloc(n);
        benchmark::DoNotOptimize(m);
        p.poolFree(m);
    }
}

} // namespace

#define PACKET_SIZES RangeMultiplier(16)->Range(64, 1 << 20)
BENCHMARK(PacketCreateRelease)->PACKET_SIZES->Threads(1)->Threads(8);
BENCHMARK(MallocFree)->PACKET_SIZES->Threads(1)->Threads(8);
BENCHMARK(PacketPool)->PACKET_SIZES->Threads(1)->Threads(8);
