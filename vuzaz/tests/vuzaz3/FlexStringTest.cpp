/*
 * Checks flex_string through its public calls and by reading the last byte of the 32-byte object,
 * which tells inline text from heap text. The tests walk the edge between 31 and 32 characters in
 * both directions, then cover exact growth, copying, assignment, swapping, and sources that point
 * into the string being edited. The closing test applies one random edit sequence to a flex_string
 * and a std::string and compares them after every step. Both copies must receive the same edit
 * with the same arguments, or the comparison means nothing.
 */
#include "vuzaz3/flex_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

// This file's own names, apart from the other test sources built with it.
namespace FlexStringTest_cpp {
using Tarvo::Vuzaz::flex_string;
namespace {

// The control byte: the last byte of the 32-byte object.
unsigned char controlByte(const flex_string& s)
{
    // Inline, this byte holds 31 minus the length; on the heap it reads 32, which no inline length
    // can produce.
    return reinterpret_cast<const unsigned char*>(&s)[31];
}

flex_string make(size_t n, char c = 'x')
{
    return flex_string(n, c);
}

} // namespace

TEST(FlexString, InlineLayoutAndControlByte)
{
    static_assert(sizeof(flex_string) == 32);
    flex_string empty;
    // No characters used, so all 31 places are spare: 31 - 0 = 31.
    EXPECT_EQ(controlByte(empty), 31);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_TRUE(empty.isSmall());

    flex_string full(std::string(31, 'a').c_str());
    EXPECT_TRUE(full.isSmall());
    // At 31 characters the spare count is 31 - 31 = 0, so the same byte also serves as the
    // terminating NUL.
    EXPECT_EQ(controlByte(full), 0);
    EXPECT_EQ(full.capacity(), 31u);
    EXPECT_EQ(std::strlen(full.c_str()), 31u);
    // Short strings live inside the object.
    const char* data = full.data();
    EXPECT_GE(data, reinterpret_cast<const char*>(&full));
    EXPECT_LT(data, reinterpret_cast<const char*>(&full) + 32);

    // The 32nd character no longer fits beside the control byte, so the text moves to a heap block
    // of exactly 32 characters.
    full += 'b';
    EXPECT_FALSE(full.isSmall());
    EXPECT_EQ(controlByte(full), 32);
    EXPECT_EQ(full.capacity(), 32u);
    EXPECT_EQ(full.size(), 32u);
    EXPECT_EQ(full, (std::string(31, 'a') + "b").c_str());
}

TEST(FlexString, ReserveIsExactAndNeverShrinks)
{
    flex_string s("hello");
    s.reserve(10);
    EXPECT_TRUE(s.isSmall());
    // A request of 10 lies below the inline capacity, so nothing is allocated.
    EXPECT_EQ(s.capacity(), 31u);
    s.reserve(100);
    EXPECT_FALSE(s.isSmall());
    EXPECT_EQ(s.capacity(), 100u);
    EXPECT_EQ(s.size(), 5u);
    EXPECT_EQ(s, "hello");
    s.reserve(50);
    EXPECT_EQ(s.capacity(), 100u);
    // Appending past the capacity grows to exactly the new size.
    flex_string h = make(40);
    EXPECT_EQ(h.capacity(), 40u);
    // 40 + 3 = 43: growth adds no slack, so repeated small appends each need a new block unless
    // reserve is called first.
    h.append("abc");
    EXPECT_EQ(h.capacity(), 43u);
    EXPECT_THROW(s.reserve(s.max_size() + 1), std::length_error);
}

TEST(FlexString, ShrinkingBackToInline)
{
    flex_string s = make(40);
    ASSERT_FALSE(s.isSmall());
    // Unlike reserve, resize gives up the heap block once the text fits inside the object.
    s.resize(5);
    EXPECT_TRUE(s.isSmall());
    EXPECT_EQ(s, "xxxxx");
    EXPECT_EQ(controlByte(s), 26);

    flex_string e = make(40);
    // Erasing from index 31 to the end leaves 31 characters, the longest text that can go back
    // inline.
    e.erase(31);
    EXPECT_TRUE(e.isSmall());
    EXPECT_EQ(e.size(), 31u);

    flex_string g("ab");
    g.resize(40, 'z');
    EXPECT_FALSE(g.isSmall());
    EXPECT_EQ(g.substr(0, 3), "abz");
    EXPECT_EQ(g.size(), 40u);
}

TEST(FlexString, CopyAndAssignmentCapacity)
{
    flex_string big = make(40);
    big.reserve(100);
    const flex_string copy(big);
    EXPECT_FALSE(copy.isSmall());
    // A copy is sized by the 40 characters, not by the 100 reserved in its source.
    EXPECT_EQ(copy.capacity(), 40u);
    EXPECT_EQ(copy, big);

    // Assigning 40 characters to a heap string of capacity 64 keeps its block.
    flex_string target = make(10);
    target.reserve(64);
    const char* block = target.data();
    target = copy;
    EXPECT_EQ(target.data(), block);
    EXPECT_EQ(target.capacity(), 64u);
    EXPECT_EQ(target, copy);

    // Into capacity 40 it needs a new block.
    flex_string tight = make(40, 'q');
    const char* oldBlock = tight.data();
    const flex_string other = make(40, 'r');
    tight = other;
    // The old block holds exactly 40 characters and is still replaced: equal size is not enough to
    // keep it.
    EXPECT_NE(tight.data(), oldBlock);
    EXPECT_EQ(tight, other);

    // Inline source into a heap string: back inline.
    flex_string h = make(50);
    h = flex_string("short");
    EXPECT_TRUE(h.isSmall());
    EXPECT_EQ(h, "short");

    flex_string self = make(45);
    // 45 characters live on the heap, so releasing the target's block before reading the source
    // would destroy the text being copied.
    self = self;
    EXPECT_EQ(self, make(45));
}

TEST(FlexString, EraseBounds)
{
    flex_string s("abcdef");
    EXPECT_THROW(s.erase(s.size() + 1), std::out_of_range);
    // A position equal to the size is valid and removes nothing; only positions beyond it throw.
    s.erase(s.size(), 5);
    EXPECT_EQ(s, "abcdef");
    s.erase(1, 2);
    EXPECT_EQ(s, "adef");
    EXPECT_THROW(s.substr(9), std::out_of_range);
}

TEST(FlexString, AliasedSourcesSurviveReallocation)
{
    flex_string s = make(20, 'a');
    s += "0123456789"; // 30 characters, inline
    s.append(s.data(), s.size()); // source inside itself, moves to the heap
    EXPECT_EQ(s.size(), 60u);
    EXPECT_EQ(s.substr(30), s.substr(0, 30));

    flex_string h = make(40, 'b');
    // Growing to 70 characters needs another block while the source still points into the old one,
    // so the old block must outlive the copy.
    h.append(h.data() + 10, 30);
    EXPECT_EQ(h, make(70, 'b'));

    // Inserting into a heap string with room keeps its block, even below 32 characters.
    flex_string roomy("abcdefghijklmnopqrst");
    roomy.reserve(99);
    // 20 + 6 = 26 characters would fit inline, yet the reserved block stays.
    roomy.insert(3, "UVWXYZ");
    EXPECT_EQ(roomy, "abcUVWXYZdefghijklmnopqrst");
    EXPECT_EQ(roomy.size(), 26u);
    EXPECT_EQ(roomy.capacity(), 99u);
    EXPECT_FALSE(roomy.isSmall());
    roomy.replace(0, 1, "12");
    EXPECT_EQ(roomy.capacity(), 99u);
    EXPECT_EQ(roomy, "12bcUVWXYZdefghijklmnopqrst");

    flex_string ins("hello world");
    // The source lies behind the insertion point and is shifted by the insertion itself, so its
    // original text has to be what arrives.
    ins.insert(0, ins.data() + 6, 5);
    EXPECT_EQ(ins, "worldhello world");

    flex_string rep("0123456789abcdefghijklmnopqrstuvwxyz");
    // 36 - 2 + 26 = 60 characters; the source is the string's own tail, from index 10 to its end.
    rep.replace(0, 2, rep.data() + 10, 26);
    EXPECT_EQ(rep, "abcdefghijklmnopqrstuvwxyz23456789abcdefghijklmnopqrstuvwxyz");
}

TEST(FlexString, SwapAcrossModes)
{
    flex_string a("small");
    flex_string b = make(40, 'h');
    // One side keeps its text inside the object and the other on the heap; the swap back covers
    // the opposite argument order.
    a.swap(b);
    EXPECT_EQ(a, make(40, 'h'));
    EXPECT_FALSE(a.isSmall());
    EXPECT_EQ(b, "small");
    EXPECT_TRUE(b.isSmall());
    b.swap(a);
    EXPECT_EQ(b, make(40, 'h'));
    EXPECT_EQ(a, "small");
    flex_string c("x"), d("y");
    c.swap(d);
    EXPECT_EQ(c, "y");
    EXPECT_EQ(d, "x");
}

TEST(FlexString, OperatorsAndComparisonAreByteWise)
{
    const flex_string a("abc");
    EXPECT_EQ(a + "def", "abcdef");
    EXPECT_EQ("x" + a, "xabc");
    EXPECT_EQ(a + a, "abcabc");
    EXPECT_LT(flex_string("ABC"), flex_string("abc"));
    EXPECT_NE(flex_string("Key"), "key");
    // High bytes compare as unsigned, as std::string does.
    EXPECT_LT(flex_string("a"), flex_string("\xe4"));
    std::map<flex_string, long long> m;
    m["width"] = 1920;
    m["height"] = 1080;
    m[flex_string(std::string(40, 'k').c_str())] = 7;
    EXPECT_EQ(m["width"], 1920);
    EXPECT_EQ(m.begin()->first, "height");
    EXPECT_EQ(a.find('c'), 2u);
    EXPECT_EQ(a.find("zz"), flex_string::npos);
}

// Random edits applied to a flex_string and to a std::string must give the same text.
TEST(FlexString, MatchesStdStringUnderRandomEdits)
{
    // The fixed seed makes a failure repeat at the round and step printed in the message.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        flex_string f;
        std::string s;
        for (int step = 0; step < 60; ++step) {
            const int op = int(rng() % 8);
            const size_t n = rng() % 40;
            const char c = char('a' + rng() % 26);
            // The position can equal the size but never exceed it, so edits at the very end are
            // covered and no call throws.
            const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (op) {
            case 0:
                f.append(n, c);
                s.append(n, c);
                break;
            case 1: {
                // Insertion keeps a heap block that has room, and otherwise reserves exactly
                // the new size (an inline string that still fits stays inline).
                const bool wasSmall = f.isSmall();
                const size_t capacity = f.capacity();
                f.insert(pos, n, c);
                s.insert(pos, n, c);
                const size_t want = s.size() > capacity ? s.size() : capacity;
                ASSERT_EQ(f.capacity(), want) << "round " << round << " step " << step;
                ASSERT_EQ(f.isSmall(), wasSmall && s.size() <= 31) << "round " << round << " step " << step;
                break;
            }
            case 2:
                f.erase(pos, n);
                s.erase(pos, n);
                break;
            case 3:
                f.resize(n * 2, c);
                s.resize(n * 2, c);
                break;
            case 4: {
                // The part is copied out before the replace, so both strings use the text as it
                // was before the edit.
                const flex_string part = f.substr(pos, n);
                f.replace(0, n / 2, part);
                s.replace(0, n / 2, s.substr(pos, n));
                break;
            }
            case 5: {
                flex_string copy(f);
                f = copy + "-" + copy;
                s = s + "-" + s;
                if (s.size() > 200) {
                    // n is below 40 and the text is above 200, so this only cuts and never adds
                    // fill characters that would end c_str() early.
                    f.resize(n);
                    s.resize(n);
                }
                break;
            }
            case 6:
                f.reserve(n * 3);
                s.reserve(n * 3);
                break;
            default:
                f.push_back(c);
                s.push_back(c);
                break;
            }
            ASSERT_EQ(std::string(f.c_str()), s) << "round " << round << " step " << step;
            ASSERT_EQ(f.size(), s.size());
            // Above 31 characters the heap is required; at or below it either mode is valid,
            // because a reserved block may remain.
            ASSERT_EQ(f.isSmall(), f.size() <= 31 ? f.isSmall() : false);
        }
    }
}
}  // namespace FlexStringTest_cpp
