/*
 * Checks the library's C interface from outside. One test reads the dynamic symbol table with nm
 * and compares it with the list of public names, another runs a separate plain C program, and the
 * last calls the placeholder functions directly. A new export needs an entry in the list and a new
 * count beside it.
 */
#include "CryptoTestUtil.h"
#include "klplay/klplay_gm.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace klplay::test;

TEST(Exports, SharedLibraryListsAllThirtySix)
{
    std::string dir = WorkDir();
    ASSERT_EQ(RunCommand("nm -D --defined-only " + std::string(KLPLAY_LIBRARY_PATH) + " > " + dir + "nm.txt"), 0);
    auto bytes = ReadFile(dir + "nm.txt");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::set<std::string> names;
    // An nm line ends with the symbol name, so the text after the last space is kept; a line
    // without a space is kept whole, as npos + 1 is 0.
    std::string line;
    while (std::getline(in, line)) names.insert(line.substr(line.rfind(' ') + 1));
    const char* expected[] = {
        "SM2_Init_ECCParameter", "SM2_Init_ECCParameter_ex", "SM2_GenerateKeyPair", "SM2_Sign", "SM2_Verify",
        "SM2_Encrypt", "SM2_Decrypt", "EncodePublicKey", "DecodePublicKey", "EncodeECCSignature",
        "DecodeECCSignature", "EncodeECCCipher", "DecodeECCCipher", "SM2_Sm3Hash", "SM2_Sm3HashGall", "sm3_starts",
        "sm3_update", "sm3_finish", "wc_sm3_compress_ex", "sm3", "sm3_hmac_starts", "sm3_hmac_update",
        "sm3_hmac_finish", "sm3_hmac", "sm3kdf", "genrandom", "SM2_GenKeyComponent1", "SM2_GenKeyComponent2",
        "SM2_KeyComponent1Sign", "SM2_KeyComponent2Sign", "SM2_KeyComponent3Sign", "SM2_KeyComponent1Dec",
        "SM2_KeyComponent2Dec", "SM2_KeyComponent3Dec", "sm3_file", "SM2_Test"};
    // Guards the list itself, so that a name dropped by mistake is noticed.
    EXPECT_EQ(sizeof(expected) / sizeof(expected[0]), 36u);
    for (const char* name : expected) EXPECT_TRUE(names.count(name)) << name;
    // Nothing of the library's internals leaks.
    for (const std::string& n : names) EXPECT_EQ(n.find("klplay"), std::string::npos) << n;
}

TEST(Exports, PlainCProgramCallsEveryExport)
{
    EXPECT_EQ(RunCommand(std::string(KLPLAY_CABI_PATH) + " > " + WorkDir() + "cabi.txt"), 0)
        << std::string(ReadFile(WorkDir() + "cabi.txt").begin(), ReadFile(WorkDir() + "cabi.txt").end());
}

TEST(Exports, PlaceholdersAreConstant)
{
    // 4101 equals SM2_ERR_DECRYPT.
    EXPECT_EQ(SM2_KeyComponent1Dec(), 4101);
    // The OR is 0 only if all eight results are 0.
    EXPECT_EQ(SM2_GenKeyComponent1() | SM2_GenKeyComponent2() | SM2_KeyComponent1Sign() | SM2_KeyComponent2Sign() |
                  SM2_KeyComponent3Sign() | SM2_KeyComponent2Dec() | SM2_KeyComponent3Dec() | sm3_file(),
              0);
}
