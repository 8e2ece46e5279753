/* A stand-in for the outside key-management library: pipes are counters, decryption XORs
   with 0x5A; an input starting with 0xFF fails with error 77. Counters for the tests. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static int g_init_count;
static int g_open_count;
static int g_close_count;
/* Starts above zero so that no handle looks like a null pipe: the first open gives 0x1000, the
   next 0x1001. */
static intptr_t g_next_pipe = 0x1000;

EXPORT int FakeKmc_InitCount(void) { return g_init_count; }
EXPORT int FakeKmc_OpenCount(void) { return g_open_count; }
EXPORT int FakeKmc_CloseCount(void) { return g_close_count; }

EXPORT int KT_KMC_Init(const char* address, uint16_t port, const char* mac)
{
    (void)port;
    /* Counted before the arguments are checked, so a refused call counts too. */
    ++g_init_count;
    return (address && mac) ? 0 : 5;
}

EXPORT int KT_KMC_UnInit(void) { return 0; }

EXPORT int KT_KMC_SM4_OpenPipe(void** pipe)
{
    ++g_open_count;
    *pipe = (void*)(g_next_pipe++);
    return 0;
}

EXPORT int KT_KMC_SM4_ClosePipe(void** pipe)
{
    ++g_close_count;
    *pipe = 0;
    return 0;
}

EXPORT int KT_KMC_SM4_Decrypt_23(void* pipe, const uint8_t* input, uint8_t* area, uint32_t* word, int length,
                                 uint8_t* output, int* outputLength)
{
    (void)pipe;
    (void)area;
    (void)word;
    /* The length is tested first, so empty input is never read. As 0xFF is reserved for failure,
       no output can start with 0xA5 (0xFF ^ 0x5A). */
    if (length > 0 && input[0] == 0xFF) {
        *outputLength = 0;
        return 77;
    }
    /* XOR undoes itself, so a test makes its input the same way: 0x41 becomes 0x1B and 0x1B
       becomes 0x41. */
    for (int i = 0; i < length; ++i) output[i] = input[i] ^ 0x5A;
    *outputLength = length;
    return 0;
}

EXPORT int KT_KMC_SM4_Decrypt(void) { return 0; }

EXPORT const char* KT_KMC_GetErrorString(int code) { return code == 77 ? "fake failure" : "ok"; }
