/* Calls every exported SM2/SM3 function of the playback library from C. Exit status 0 when
   all behave. */
#include "klplay/klplay_gm.h"

#include <stdio.h>
#include <string.h>

/* Counts failed checks; main turns it into the exit status. */
static int g_failures;
/* Execution goes on after a failure, so one run reports every broken check. The condition is
   evaluated once, which matters because it usually contains the call under test, and do/while (0)
   makes the macro a single statement. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            printf("failed: %s (line %d)\n", #cond, __LINE__);        \
            ++g_failures;                                             \
        }                                                             \
    } while (0)

int main(void)
{
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    ECCSignature sig, sig2;
    ECCCipher cipher, cipher2;
    /* The text is exactly 20 characters, so msg has no terminating zero (C allows this, C++ does
       not). Pass it with its length, never to a string function. */
    uint8_t der[300], digest[32], digest2[32], z[32], plain[136], msg[20] = "exports from plain C";
    int derLength = 0, plainLength = 0;
    sm3_context ctx;
    sm3_hmac_context hctx;
    const uint8_t* p = 0;

    CHECK(SM2_Init_ECCParameter() == 0);
    CHECK(SM2_GenerateKeyPair(&pub, &priv) == 0);
    CHECK(SM2_Sign(0, &priv, msg, 20, &sig) == 0);
    CHECK(SM2_Verify(0, &pub, msg, 20, &sig) == 0);
    CHECK(SM2_Encrypt(&pub, msg, 20, &cipher) == 0);
    CHECK(SM2_Decrypt(&priv, &cipher, plain, &plainLength) == 0 && plainLength == 20);
    CHECK(EncodePublicKey(&pub, der, &derLength) == 0 && derLength == 68);
    /* Decodes over pub itself, so the later hashing and verifying use the key that went through
       the encoder. */
    CHECK(DecodePublicKey(&pub, der, derLength) == 0);
    CHECK(EncodeECCSignature(&sig, der, &derLength) == 0);
    /* memcmp covers the whole struct, so the decoder must also set any bytes the signature does
       not use. */
    CHECK(DecodeECCSignature(&sig2, der, derLength) == 0 && memcmp(&sig, &sig2, sizeof sig) == 0);
    CHECK(EncodeECCCipher(&cipher, der, &derLength) == 0);
    CHECK(DecodeECCCipher(&cipher2, der, derLength) == 0 && memcmp(&cipher, &cipher2, sizeof cipher) == 0);
    CHECK(SM2_Sm3Hash(msg, 20, (const uint8_t*)"0527841340120717", 16, &pub, digest) == digest);
    /* Rebuilds the digest from its parts: z comes from the identity and public key, then z and the
       message are hashed in that order. It must equal the one-call result above. */
    SM2_Sm3HashGall((const uint8_t*)"0527841340120717", 16, &pub, z);
    sm3_starts(&ctx);
    sm3_update(&ctx, z, 32);
    sm3_update(&ctx, msg, 20);
    CHECK(sm3_finish(&ctx, digest2) == digest2 && memcmp(digest, digest2, 32) == 0);
    sm3_starts(&ctx);
    /* der is reused here as one 64-byte SM3 block. */
    memset(der, 0, 64);
    wc_sm3_compress_ex(&ctx, der);
    CHECK(sm3(msg, 3, digest) == digest);
    sm3_hmac_starts(&hctx, msg, 5);
    sm3_hmac_update(&hctx, msg, 20);
    CHECK(sm3_hmac_finish(&hctx, digest) == digest);
    /* The one-call HMAC must match the stepwise one; both use the first 5 bytes of msg as the key. */
    CHECK(sm3_hmac(msg, 5, msg, 20, digest2) == digest2 && memcmp(digest, digest2, 32) == 0);
    sm3kdf(plain, 40, z, 32);
    CHECK(genrandom(plain, 40) == 0);
    CHECK(SM2_GenKeyComponent1() == 0);
    CHECK(SM2_GenKeyComponent2() == 0);
    CHECK(SM2_KeyComponent1Sign() == 0);
    CHECK(SM2_KeyComponent2Sign() == 0);
    CHECK(SM2_KeyComponent3Sign() == 0);
    CHECK(SM2_KeyComponent1Dec() == 4101);
    CHECK(SM2_KeyComponent2Dec() == 0);
    CHECK(SM2_KeyComponent3Dec() == 0);
    CHECK(sm3_file() == 0);
    CHECK(SM2_Test() == 0);
    (void)p;
    /* The standard curve's parameters through the _ex form keep everything working. */
    {
        static const uint8_t P[32] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                      0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        uint8_t zero[32] = {0};
        /* A curve whose G is not on it is refused and the loaded one stays. */
        CHECK(SM2_Init_ECCParameter_ex(P, zero, zero, zero, P, P) != 0);
        /* The key pair belongs to the curve loaded first, so signing and verifying only work if
           the refused call left it in place. */
        CHECK(SM2_Sign(0, &priv, msg, 20, &sig) == 0 && SM2_Verify(0, &pub, msg, 20, &sig) == 0);
    }
    printf("%d failures\n", g_failures);
    /* The count itself is not returned because an exit status keeps only 8 bits: 256 failures
       would read as 0. */
    return g_failures ? 1 : 0;
}
