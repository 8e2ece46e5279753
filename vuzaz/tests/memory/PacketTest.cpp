/*
 * Exercises the shared packet buffers: managed storage with its extra area, views into a parent,
 * memory supplied by the caller, copies spread over threads, the older ::CPacket interface and the
 * pool-backed policies. The tests that run in this process depend on policy 1 and share one
 * manager singleton. The pool policies run in death-test children, where a runPolicy function
 * counts its failed checks and the count becomes the exit code. A DeleterLog plays the owner of
 * outside memory and shows when, and with which arguments, storage is given back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "memory/CPacket.h"
#include "memory/CPacketManager.h"
#include "memory/CSharePacketHelper.h"
#include "memory/IPacketManager.h"
#include "memory/LegacyPacket.h"

// This file's own names, apart from the other test sources built with it.
namespace PacketTest_cpp {
using MPacket = Tarvo::Memory::CPacket;
using PacketManager = Tarvo::Memory::CPacketManager;

namespace {

// Remembers the arguments of the latest release and how often one happened. Only the counter is
// atomic, so pointer and size may be read only when no other thread can still drop a packet.
struct DeleterLog {
    std::atomic<int> calls{0};
    void* pointer = nullptr;
    unsigned size = 0;
    void onDelete(void* p, unsigned n)
    {
        pointer = p;
        size = n;
        ++calls;
    }
};

// Binds the log by its raw address, so the log must outlive every packet, copy and view that
// carries this deleter.
MPacket::Deleter deleterOf(DeleterLog& log)
{
    return MPacket::Deleter(&DeleterLog::onDelete, &log);
}

} // namespace

// These run under the default policy (system heap), which this test process never changes.
TEST(Packet, ManagedStorage)
{
    EXPECT_EQ(PacketManager::instance().policy(), 1);
    MPacket p(100, 16);
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.size(), 100u);
    // The capacity may be larger than the 100 bytes asked for, which is why the checks below work
    // from capacity() and not from 100.
    EXPECT_GE(p.capacity(), 100u);
    EXPECT_EQ(p.getExtraSize(), 16u);
    ASSERT_NE(p.getExtraData(), nullptr);
    // The extra area starts right behind the capacity, so the two fills below touch every byte a
    // user may write. The packet must still work afterwards, which shows its own record is not
    // overwritten.
    EXPECT_EQ(static_cast<uint8_t*>(p.getExtraData()), p.getBuffer() + p.capacity());
    std::memset(p.getBuffer(), 0xAB, p.capacity());
    std::memset(p.getExtraData(), 0xCD, 16);
    // putBuffer appends at the current size. Without this reset to 0 the packet would still count
    // 100 bytes as used and "hello" would not land at the start.
    EXPECT_TRUE(p.resize(0));
    EXPECT_EQ(p.putBuffer("hello", 5), 5u);
    EXPECT_EQ(std::memcmp(p.getBuffer(), "hello", 5), 0);
    // putBuffer never writes past the capacity.
    std::vector<char> big(p.capacity() + 50, 'x');
    // Five bytes are already used, so only capacity - 5 of the longer input are taken, and the
    // return value reports that shortened count.
    EXPECT_EQ(p.putBuffer(big.data(), unsigned(big.size())), p.capacity() - 5);
    EXPECT_EQ(p.size(), p.capacity());
    // A refused resize must leave the old size in place.
    EXPECT_FALSE(p.resize(p.capacity() + 1));
    EXPECT_EQ(p.size(), p.capacity());

    MPacket noExtra(10);
    EXPECT_EQ(noExtra.getExtraData(), nullptr);
    EXPECT_EQ(noExtra.getExtraSize(), 0u);
    MPacket wide(10, 300); // the size keeps its low 8 bits; the area is whole
    // 300 - 256 = 44.
    EXPECT_EQ(wide.getExtraSize(), 44u);

    // A packet without storage answers with zero or null everywhere, and even resize(0) is
    // refused.
    MPacket invalid;
    EXPECT_FALSE(invalid.valid());
    EXPECT_EQ(invalid.size(), 0u);
    EXPECT_EQ(invalid.getBuffer(), nullptr);
    EXPECT_FALSE(invalid.resize(0));
    EXPECT_EQ(invalid.putBuffer("a", 1), 0u);
}

// On 64-bit the record at the end of each block holds pointers and an atomic count: every
// combination of sizes must leave it (and so the extra data end) on a pointer boundary.
TEST(Packet, RecordAlignmentForAnySizes)
{
    for (unsigned size : {0u, 1u, 3u, 5u, 7u, 100u, 1023u}) {
        for (unsigned ext : {0u, 1u, 3u, 4u, 12u, 128u, 255u}) {
            MPacket p(size, ext);
            ASSERT_TRUE(p.valid());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p.getBuffer() + p.capacity()) % alignof(void*), 0u)
                << size << " " << ext;
            MPacket copy = p; // touches the count
            EXPECT_EQ(copy.getBuffer(), p.getBuffer());
        }
    }
}

TEST(Packet, ViewsKeepTheirParentAlive)
{
    MPacket* parent = new MPacket(64);
    for (int i = 0; i < 64; ++i)
        parent->getBuffer()[i] = uint8_t(i);
    // The view covers parent bytes 10 to 29 and has its own 8 bytes of extra data. Its capacity is
    // the view's length, not the rest of the parent.
    MPacket view(*parent, 10, 20, 8);
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(view.getBuffer(), parent->getBuffer() + 10);
    EXPECT_EQ(view.size(), 20u);
    EXPECT_EQ(view.capacity(), 20u);
    EXPECT_EQ(view.getExtraSize(), 8u);
    delete parent; // the view still holds the data
    // Each parent byte holds its own index, so the view's first byte is 10 and its last is 10 + 19
    // = 29.
    EXPECT_EQ(view.getBuffer()[0], 10);
    EXPECT_EQ(view.getBuffer()[19], 29);

    MPacket whole(64);
    // The offset must lie inside the parent, so {64, 0} fails although it is empty. The last two
    // rows wrap in 32 bits: 10 + 0xFFFFFFFF gives 9 and 0xFFFFFFFF + 2 gives 1, so a plain test of
    // the sum against 64 would accept them.
    const struct {
        unsigned offset, length;
        bool valid;
    } cases[] = {{0, 64, true}, {63, 1, true}, {64, 0, false}, {0, 65, false},
                 {10, 0xFFFFFFFFu, false}, {0xFFFFFFFFu, 2, false}};
    for (const auto& c : cases)
        EXPECT_EQ(MPacket(whole, c.offset, c.length).valid(), c.valid) << c.offset << "+" << c.length;
    EXPECT_FALSE(MPacket(MPacket(), 0, 0).valid());
}

TEST(Packet, OutsideAndAttachedBuffers)
{
    DeleterLog outside;
    char* mine = new char[32];
    {
        // The packet uses the caller's array directly. The deleter here only records the call, so
        // the test still has to delete the array itself.
        MPacket p(mine, 32, 4, deleterOf(outside));
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(p.getBuffer(), reinterpret_cast<uint8_t*>(mine));
        EXPECT_EQ(p.capacity(), 32u);
        EXPECT_EQ(p.getExtraSize(), 4u);
        MPacket copy = p;
        // Drops one of two references; the deleter has to wait until the copy goes at the end of
        // the block.
        p.reset();
        EXPECT_EQ(outside.calls, 0);
    }
    EXPECT_EQ(outside.calls, 1);
    EXPECT_EQ(outside.pointer, mine);
    EXPECT_EQ(outside.size, 32u);
    delete[] mine;

    DeleterLog attached;
    int context = 0;
    {
        // Built without a buffer: only the capacity, the deleter and a context pointer are known
        // until putBuffer is called.
        MPacket p(128, deleterOf(attached), &context, 0);
        EXPECT_EQ(p.getBuffer(), nullptr);
        EXPECT_EQ(p.capacity(), 128u);
        char data[40];
        // In this form putBuffer adopts the given pointer instead of copying, as the next check
        // shows. On release the deleter gets the context and the capacity of 128, not the 40
        // attached bytes.
        EXPECT_EQ(p.putBuffer(data, 40), 40u);
        EXPECT_EQ(p.getBuffer(), reinterpret_cast<uint8_t*>(data));
        EXPECT_EQ(p.size(), 40u);
    }
    EXPECT_EQ(attached.calls, 1);
    EXPECT_EQ(attached.pointer, &context);
    EXPECT_EQ(attached.size, 128u);

    DeleterLog never;
    { MPacket p(16, deleterOf(never), &context, 0); } // nothing attached: not called
    EXPECT_EQ(never.calls, 0);
    { MPacket p(nullptr, 0, MPacket::Deleter()); } // empty deleter is never called
}

// Copies shared across threads: the storage goes back exactly once.
TEST(Packet, SharedAcrossThreads)
{
    DeleterLog log;
    std::vector<char> storage(256);
    MPacket* root = new MPacket(storage.data(), 256, deleterOf(log));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The copy is taken before root is deleted, so each thread owns a reference from the
        // start.
        MPacket mine = *root;
        threads.emplace_back([mine]() mutable {
            for (int i = 0; i < 5000; ++i) {
                // Each round ends with a holding the only handle to the view b created, and that
                // view in turn keeps the storage alive. Counts therefore rise and fall on both
                // levels, 8 x 5000 times, in competing threads.
                MPacket a = mine;
                MPacket b(a, 1, 10);
                a = b;
                b.reset();
            }
        });
    }
    // The threads may still be running here; whichever reference goes last triggers the release.
    // The count is read only after the joins.
    delete root;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(log.calls, 1);
}

TEST(Packet, OlderInterface)
{
    ::CPacket p(200);
    ASSERT_TRUE(p.Valid());
    // A header of 128 bytes is given when the constructor gets a length alone.
    EXPECT_EQ(p.GetHeaderSize(), 128u);
    EXPECT_EQ(p.GetLength(), 200u);
    EXPECT_EQ(p.SetLength(0), 1);
    EXPECT_EQ(p.GetLeft(), p.GetSize());
    EXPECT_EQ(p.PutBuffer("abc", 3), 3u);
    std::memset(p.GetHeader(), 0x55, 128);
    p.ClearHeader();
    // Byte 127 is the last of the header and held 0x55, so a zero here shows the clearing reaches
    // the end.
    EXPECT_EQ(static_cast<uint8_t*>(p.GetHeader())[127], 0);
    EXPECT_EQ(p.SetLength(p.GetSize() + 1), 0);

    // Conversion in either direction shares the storage: the buffer address stays the same.
    Tarvo::Memory::CPacket current = p;
    EXPECT_EQ(current.getBuffer(), p.GetBuffer());
    ::CPacket again(current);
    EXPECT_EQ(again.GetBuffer(), p.GetBuffer());
    ::CPacket empty;
    EXPECT_TRUE(empty.Invalid());
    again = empty;
    EXPECT_TRUE(again.Invalid());
    ::CPacket fromInvalid{Tarvo::Memory::CPacket()};
    EXPECT_TRUE(fromInvalid.Invalid());
    EXPECT_EQ(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.GetLeft(), 0u);

    auto& helper = Tarvo::Memory::CSharePacketHelper::instance();
    EXPECT_FALSE(helper.toOriginalPacket(Tarvo::Memory::CPacket()).valid());
    EXPECT_EQ(helper.toDescribePacket(current).getBuffer(), current.getBuffer());
    EXPECT_FALSE(helper.initSharePacket(nullptr));
}

namespace {

// Returns the number of failed checks, 0 meaning success. A failed gtest expectation in a
// death-test child would not reach the parent, so results travel through stderr and the exit code.
int runPolicyTwo()
{
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    PacketManager::PoolParameter param{0x200000, 1024, 4};
    // Configuration must come before the first instance() call; once the manager exists, config
    // returns false and the policy stays.
    check(PacketManager::config(2, nullptr, &param), "config before use");
    PacketManager& m = PacketManager::instance();
    check(!PacketManager::config(1, nullptr, nullptr), "config after use refused");
    check(m.policy() == 2, "policy 2 kept");
    check(m.getBufferSize() == 0x200000 && m.getFreeSize() == 0x200000, "pool sizes");
    check(m.getPoolBuffer() != nullptr, "pool buffer");
    {
        MPacket p(100, 128);
        check(p.valid(), "packet valid");
        check(m.getFreeSize() == 0x200000 - 1024, "one page taken");
        // The upper bound is 1024 - 128 - 64 = 832 bytes.
        check(p.capacity() <= 1024 - 128 - 64 && p.capacity() >= 512 && p.capacity() % 8 == 0,
              "capacity: the page minus the aligned extra data and record");
        check(reinterpret_cast<uintptr_t>(p.getBuffer()) % 1024 == 0, "page aligned");
        MPacket big(5000);
        // 5000 bytes would fit in 5 pages of 1024, yet 8 are taken, the next power of two: 8 x
        // 1024 = 8192.
        check(big.valid() && m.getFreeSize() == 0x200000 - 1024 - 8192, "5000 bytes take 8 pages");
        MPacket tooBig(0x200000);
        check(!tooBig.valid(), "larger than the pool: invalid");
    }
    check(m.getFreeSize() == 0x200000, "all pages back");
    m.dumpNodes();
    void* raw = m.malloc(1025);
    check(m.getFreeSize() == 0x200000 - 2048, "1025 bytes take two pages");
    m.free(raw);
    return failures;
}

int runPolicyThree()
{
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    // The older entry point selects policy 3, with a 64 KiB pool of 1024-byte blocks and a 32-byte
    // header for old packets.
    IPacketManager::config(64 * 1024, 1024, 32);
    PacketManager& m = PacketManager::instance();
    check(m.policy() == 3, "policy 3");
    {
        ::CPacket old(100);
        check(old.Valid() && old.GetHeaderSize() == 32, "old packet with header 32");
        // Unlike under policy 2, the header and record take nothing from the block, so all 1024
        // bytes are data.
        check(old.GetSize() == 1024, "data is a whole pool block");
        check(IPacketManager::instance()->getFreeSize() == 63 * 1024, "one block out");
        MPacket empty(0, 8);
        check(empty.valid() && empty.capacity() == 0 && empty.getBuffer() == nullptr, "size 0: no data block");
    }
    check(m.getFreeSize() == 64 * 1024, "block back");
    return failures;
}

} // namespace

// The manager's policy is fixed per process: each pool policy runs in a child process.
TEST(PacketDeathTest, PoolPolicies)
{
    // This style runs the test binary afresh for each child. A plain fork would inherit the
    // manager already created by earlier tests, and config would be refused.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(runPolicyTwo()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit(runPolicyThree()), ::testing::ExitedWithCode(0), "");
    // 1536 meets the minimum of 1024 but is not a power of two; 512 below is a power of two but
    // under the minimum. Each must stop the process.
    PacketManager::PoolParameter bad{0x200000, 1536, 4};
    EXPECT_DEATH(PacketManager::config(2, nullptr, &bad), "assertion");
    PacketManager::PoolParameter small{0x200000, 512, 4};
    EXPECT_DEATH(PacketManager::config(2, nullptr, &small), "chunkSize >= 1024");
}
}  // namespace PacketTest_cpp
