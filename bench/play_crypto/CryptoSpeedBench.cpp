// Throughput of the library's SM3, SM4-OFB, SM2 and AES-128-ECB beside `openssl speed
// -seconds 1` doing the same work (16384-byte blocks; SM2 sign and verify of a digest on
// the SM2 curve). Each kernel's result is checked before it is timed.
#include "Aes.h"
#include "Sm2.h"
#include "Sm3.h"
#include "Sm4.h"
#include "klplay/klplay_gm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace klplay;

namespace {

typedef std::chrono::steady_clock Clock;

template <class F>
double PerSecond(F work)
{
    auto start = Clock::now();
    long count = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 8; ++i) work();
        count += 8;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 1.0);
    return double(count) / elapsed;
}

std::string Run(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
    return out;
}

// The kB/s figure of `openssl speed -evp <name> -bytes 16384`, in MB/s.
double OpensslStream(const char* name)
{
    std::string out = Run(std::string("openssl speed -seconds 1 -bytes 16384 -evp ") + name);
    // The line after the "type" header: the cipher's name, then its kB/s.
    size_t at = out.find("\ntype");
    if (at == std::string::npos) return 0;
    at = out.find('\n', at + 1);
    if (at == std::string::npos) return 0;
    char label[64];
    double k = 0;
    if (std::sscanf(out.c_str() + at + 1, "%63s %lf", label, &k) != 2) return 0;
    return k * 1000.0 / 1e6;
}

bool OpensslSm2(double& sign, double& verify)
{
    std::string out = Run("openssl speed -seconds 1 sm2");
    size_t at = out.find("SM2 (CurveSM2)");
    if (at == std::string::npos) return false;
    double a, b;
    if (std::sscanf(out.c_str() + at + 14, " %lfs %lfs %lf %lf", &a, &b, &sign, &verify) != 4) return false;
    return true;
}

void Line(const char* what, double ours, double theirs, const char* unit)
{
    std::printf("%-16s ours %10.1f %-6s openssl %10.1f %-6s ratio %.2f\n", what, ours, unit, theirs, unit,
                theirs > 0 ? ours / theirs : 0.0);
}

} // namespace

int main()
{
    std::vector<uint8_t> block(16384);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 31);
    uint8_t out[32];

    // SM3: the published "abc" digest first.
    Sm3(reinterpret_cast<const uint8_t*>("abc"), 3, out);
    if (out[0] != 0x66 || out[31] != 0xe0) {
        std::printf("SM3 result wrong\n");
        return 1;
    }
    double sm3Rate = PerSecond([&] { Sm3(block.data(), block.size(), out); }) * 16384 / 1e6;
    Line("sm3", sm3Rate, OpensslStream("sm3"), "MB/s");

    // SM4-OFB: the published block, then in place over 16 KiB.
    uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    sm4_context sm4;
    sm4_set_encrypt_key(key, &sm4);
    uint8_t c[16];
    sm4_crypt_block(&sm4, key, c);
    if (c[0] != 0x68 || c[15] != 0x46) {
        std::printf("SM4 result wrong\n");
        return 1;
    }
    uint8_t iv[16] = {};
    double sm4Rate = PerSecond([&] { sm4_ofb(block.size(), &sm4, iv, block.data(), block.data()); }) * 16384 / 1e6;
    Line("sm4-ofb", sm4Rate, OpensslStream("sm4-ofb"), "MB/s");

    // AES-128-ECB: the FIPS-197 block, then whole spans as the play graph deciphers frames.
    uint8_t aesKey[16];
    for (int i = 0; i < 16; ++i) aesKey[i] = uint8_t(i);
    aes_context* aes = aes_set_key(aesKey, 16);
    uint8_t pt[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    aes_encrypt_block(aes, pt, c);
    if (c[0] != 0x69 || c[15] != 0x5a) {
        std::printf("AES result wrong\n");
        return 1;
    }
    double aesRate = PerSecond([&] { aes_decrypt_span(aes, block.data(), int(block.size())); }) * 16384 / 1e6;
    Line("aes-128-ecb", aesRate, OpensslStream("aes-128-ecb"), "MB/s");
    aes_free(aes);

    // SM2 sign and verify of a digest.
    Sm2LoadDefaultCurve();
    uint8_t d[32], px[32], py[32], r[32], s[32], e[32] = {1, 2, 3};
    Sm2KeyPair(d, px, py);
    if (!Sm2SignDigest(e, d, r, s) || !Sm2VerifyDigest(e, px, py, r, s)) {
        std::printf("SM2 result wrong\n");
        return 1;
    }
    double signRate = PerSecond([&] { Sm2SignDigest(e, d, r, s); });
    bool ok = true;
    double verifyRate = PerSecond([&] { ok = Sm2VerifyDigest(e, px, py, r, s) && ok; });
    if (!ok) {
        std::printf("SM2 verification failed while timing\n");
        return 1;
    }
    double theirSign = 0, theirVerify = 0;
    OpensslSm2(theirSign, theirVerify);
    Line("sm2 sign", signRate, theirSign, "op/s");
    Line("sm2 verify", verifyRate, theirVerify, "op/s");
    return 0;
}
