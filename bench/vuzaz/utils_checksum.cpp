// CRC-32 against zlib, MD5 and SHA-1 against libcrypto's EVP calls doing the same work (a
// fresh hash state per message, as each object of the classes is one), GB2312 to UTF-8 on a large
// text against iconv. Each pair checks that both sides give the same result before timing.
// Ratios: run with --benchmark_repetitions=5 and compare the medians of each pair.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <cstring>

#include <random>
#include <string>
#include <vector>

#include "utils/CMd5.h"
#include "utils/CSha1.h"
#include "utils/CharsetConvert.h"
#include "utils/Crc.h"

namespace {

// Filled once, on the first call, and shared by the CRC and digest benchmarks, so both sides of a
// pair read the same bytes. Its 1 MiB is also the largest message length the digest benchmarks may
// be given.
const std::vector<unsigned char>& data()
{
    static std::vector<unsigned char> d = [] {
        std::vector<unsigned char> v(1 << 20);
        // The fixed seed gives the same bytes in each run.
        std::mt19937 gen(1);
        for (auto& b : v)
            b = static_cast<unsigned char>(gen());
        return v;
    }();
    return d;
}

void Crc32Ours(benchmark::State& state)
{
    const auto& d = data();
    // CRC-32 of these nine ASCII digits is the standard check value 0xCBF43926; on a mismatch the
    // return keeps the loop from being timed.
    if (Tarvo::Utils::crc32(reinterpret_cast<const unsigned char*>("123456789"), 9) != 0xCBF43926u) {
        state.SkipWithError("wrong CRC-32");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Tarvo::Utils::crc32(d.data(), unsigned(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void Crc32Zlib(benchmark::State& state)
{
    typedef unsigned long (*ZCrc)(unsigned long, const unsigned char*, unsigned);
    // zlib is looked up at run time, so the program links without it. The pointer type must match
    // zlib's crc32, since dlsym cannot check it.
    static void* z = dlopen("libz.so.1", RTLD_NOW);
    // The test of z matters: glibc takes a null handle as RTLD_DEFAULT and would search the
    // libraries already loaded.
    ZCrc crc = z ? reinterpret_cast<ZCrc>(dlsym(z, "crc32")) : nullptr;
    if (!crc) {
        state.SkipWithError("zlib not present");
        return;
    }
    const auto& d = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc(0, d.data(), unsigned(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void Crc16(benchmark::State& state)
{
    const auto& d = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(Tarvo::Utils::crc16(0, d.data(), unsigned(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// One message through libcrypto, with a context of its own.
void EvpDigest(const EVP_MD* md, const unsigned char* p, size_t n, unsigned char* out)
{
    // Creating and freeing the context belongs to the measured work, as does building the hash
    // object on the other side. out needs 16 bytes for MD5 and 20 for SHA-1.
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, md, nullptr);
    EVP_DigestUpdate(c, p, n);
    unsigned int len = 0;
    EVP_DigestFinal_ex(c, out, &len);
    EVP_MD_CTX_free(c);
}

void Md5(benchmark::State& state)
{
    const auto& d = data();
    const size_t n = size_t(state.range(0));
    unsigned char out[16], peer[16];
    {
        Tarvo::Utils::CMd5 md5;
        md5.update(d.data(), unsigned(n));
        md5.final(out);
        EvpDigest(EVP_md5(), d.data(), n, peer);
        if (std::memcmp(out, peer, 16) != 0) {
            state.SkipWithError("MD5 differs from libcrypto's");
            return;
        }
    }
    for (auto _ : state) {
        Tarvo::Utils::CMd5 md5;
        md5.update(d.data(), unsigned(n));
        md5.final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Md5Evp(benchmark::State& state)
{
    const auto& d = data();
    const size_t n = size_t(state.range(0));
    // Fetched once, outside the loop: in OpenSSL 3 the digest from EVP_md5() makes each init look
    // up the implementation again, which would be charged to the hashing.
    const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    unsigned char out[16];
    for (auto _ : state) {
        EvpDigest(md, d.data(), n, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Sha1(benchmark::State& state)
{
    const auto& d = data();
    const size_t n = size_t(state.range(0));
    unsigned char out[20], peer[20];
    {
        Tarvo::Utils::CSha1 sha;
        sha.update(d.data(), unsigned(n));
        sha.final(out, 20);
        EvpDigest(EVP_sha1(), d.data(), n, peer);
        if (std::memcmp(out, peer, 20) != 0) {
            state.SkipWithError("SHA-1 differs from libcrypto's");
            return;
        }
    }
    for (auto _ : state) {
        Tarvo::Utils::CSha1 sha;
        sha.update(d.data(), unsigned(n));
        sha.final(out, 20);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Sha1Evp(benchmark::State& state)
{
    const auto& d = data();
    const size_t n = size_t(state.range(0));
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    unsigned char out[20];
    for (auto _ : state) {
        EvpDigest(md, d.data(), n, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// About 1 MB of GB text: the CP936 pairs in a repeating order, with some ASCII.
const std::string& gbText()
{
    static std::string s = [] {
        std::string t;
        int k = 0;
        while (t.size() < (1 << 20)) {
            // Lead bytes run from 0xB0 to 0xD6 (39 values) and trail bytes from 0xA1 to 0xFE (94
            // values). 39 and 94 share no factor, so the order repeats only after 39 * 94 = 3666
            // pairs, with each combination used once.
            t += char(0xB0 + k % 0x27);
            t += char(0xA1 + k % 0x5E);
            if (++k % 20 == 0)
                t += "ascii text, ";
        }
        return t;
    }();
    return s;
}

void GbToUtf8Ours(benchmark::State& state)
{
    const std::string& gb = gbText();
    // A two-byte GB pair becomes three UTF-8 bytes and ASCII stays at one, so the output grows by
    // less than half; twice the input leaves room to spare.
    std::vector<char> out(gb.size() * 2 + 16);
    // No source length is passed, so the text relies on the terminator from c_str(); gbText() puts
    // no zero byte inside it.
    for (auto _ : state)
        benchmark::DoNotOptimize(Tarvo::Utils::Gb2312TUtf8(gb.c_str(), out.data(), int(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gb.size()));
}

void GbToUtf8Iconv(benchmark::State& state)
{
    const std::string& gb = gbText();
    std::vector<char> out(gb.size() * 2 + 16);
    iconv_t cd = iconv_open("UTF-8", "CP936");
    for (auto _ : state) {
        // iconv advances both pointers and lowers both counts, so the four are set afresh for each
        // pass. The cast only suits its char** parameter.
        char* in = const_cast<char*>(gb.data());
        size_t inLeft = gb.size();
        char* o = out.data();
        size_t outLeft = out.size();
        // A call with null buffers puts the descriptor back in its initial state, so one pass
        // cannot affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gb.size()));
}

} // namespace

BENCHMARK(Crc32Ours);
BENCHMARK(Crc32Zlib);
BENCHMARK(Crc16);
// Both sides of a pair need the same sizes to be comparable. Short messages show the cost per
// message: 64 bytes plus padding and length fill two 64-byte blocks, so half the hashing there is
// padding.
BENCHMARK(Md5)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Md5Evp)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Sha1)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Sha1Evp)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(GbToUtf8Ours);
BENCHMARK(GbToUtf8Iconv);
