// The built-in decryptor of protection type 4: the outside key-management library
// ("libkt_kmc.so" in the playback library's folder) reached over its SM4 pipes.
#pragma once

#include <cstdint>

namespace klplay {

class CKtKMCAdapater {
public:
    // Loads the library, registers the type-4 hook and keeps the server settings. 1 or 0.
    static int Initial(const char* serverAddress, uint32_t port, const char* macAddress);
    static bool LoadKMCLibrary();

    // Hook operations.
    static int Init();
    static int DeInit();
    static void* Open();
    static int Decrypt(void* pipe, const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);
    static int Close(void* pipe);

    // Open pipes (tests).
    static int PipeCount();
};

} // namespace klplay
