/*
 * Exercises the random number calls through their Win32 interface on a simulated machine, covering
 * both the bytes they give and the errors they report. The CryptRandom tests take a context from
 * Acquire, use it and release it, while the RandS tests need no context. Failures are provoked by
 * creating marker files under the fixture's machine path and undone by removing them. Most error
 * checks clear the last error first, so that a code left by an earlier call cannot satisfy them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"

namespace {

class CryptRandom : public testsupport::MachineTest {
protected:
    // The code under test looks only for the file's existence, so the newline written here carries
    // no meaning.
    void Mark(const char* marker) { std::ofstream(machine_.Path(marker)).put('\n'); }
    void Unmark(const char* marker) { std::remove(machine_.Path(marker).c_str()); }

    // Uses EXPECT because googletest's ASSERT macros need a function returning void. If acquiring
    // fails, the caller gets 0, which the later calls refuse as an invalid handle.
    HCRYPTPROV Acquire()
    {
        HCRYPTPROV provider = 0;
        EXPECT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
            << std::hex << GetLastError();
        return provider;
    }
};

TEST_F(CryptRandom, GivesDifferentBytesEachCall)
{
    const HCRYPTPROV provider = Acquire();
    // The set drops duplicates, so eight entries at the end mean eight different buffers. At 32
    // bytes each, a chance repeat is out of the question.
    std::set<std::vector<BYTE>> seen;
    for (int i = 0; i < 8; ++i) {
        std::vector<BYTE> bytes(32, 0);
        ASSERT_TRUE(CryptGenRandom(provider, static_cast<DWORD>(bytes.size()), bytes.data()));
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 8u);
    // A zero length is a valid request: null is accepted as the buffer, and a real buffer must
    // keep its content.
    BYTE untouched = 0x5A;
    EXPECT_TRUE(CryptGenRandom(provider, 0, nullptr));
    EXPECT_TRUE(CryptGenRandom(provider, 0, &untouched));
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

TEST_F(CryptRandom, RefusesWhatItDoesNotServe)
{
    struct Case {
        const char* name;
        bool nullOut;
        const char* container;
        const char* providerName;
        DWORD type;
        DWORD flags;
        DWORD error;
    };
    // Each row differs in one argument from a call that would succeed, so the expected error can
    // only come from that argument.
    const Case cases[] = {
        {"NullOut", true, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, ERROR_INVALID_PARAMETER},
        {"UnknownType", false, nullptr, nullptr, 99, CRYPT_VERIFYCONTEXT, static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF)},
        {"NamedProvider", false, nullptr, "Some Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT,
         static_cast<DWORD>(NTE_KEYSET_NOT_DEF)},
        {"KeyContainer", false, "keys", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT,
         static_cast<DWORD>(NTE_BAD_KEYSET)},
        {"WithoutVerifyContext", false, nullptr, nullptr, PROV_RSA_FULL, 0, static_cast<DWORD>(NTE_BAD_KEYSET)},
        {"UnknownFlag", false, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | 0x4,
         static_cast<DWORD>(NTE_BAD_FLAGS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable start value shows that a refused call leaves the output alone.
        HCRYPTPROV provider = 0x1234;
        SetLastError(0);
        EXPECT_FALSE(CryptAcquireContextA(c.nullOut ? nullptr : &provider, c.container, c.providerName, c.type,
                                          c.flags));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(provider, 0x1234u);
    }
    HCRYPTPROV aes = 0;
    EXPECT_TRUE(CryptAcquireContextA(&aes, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptReleaseContext(aes, 0));
}

TEST_F(CryptRandom, ReleasedOrForeignHandlesAreInvalid)
{
    const HCRYPTPROV provider = Acquire();
    BYTE byte = 0;
    SetLastError(0);
    // The bad flag must be refused before the handle is given up; the release with flags 0 further
    // down proves that it is still live.
    EXPECT_FALSE(CryptReleaseContext(provider, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    struct Case {
        const char* name;
        HCRYPTPROV handle;
    };
    const Case cases[] = {{"Released", provider}, {"Zero", 0}, {"Made up", 0x1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(CryptGenRandom(c.handle, 1, &byte));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(CryptReleaseContext(c.handle, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // Acquired only after the loop, because handles are heap addresses: a new context could land
    // on the released one's address and make that handle valid again.
    const HCRYPTPROV live = Acquire();
    SetLastError(0);
    EXPECT_FALSE(CryptGenRandom(live, 4, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CryptReleaseContext(live, 0));
}

TEST_F(CryptRandom, MachineMarkersMakeItFail)
{
    Mark("crypt-provider-missing");
    HCRYPTPROV provider = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    Unmark("crypt-provider-missing");
    provider = Acquire();

    Mark("crypt-random-fails");
    BYTE bytes[8] = {};
    SetLastError(0);
    EXPECT_FALSE(CryptGenRandom(provider, sizeof(bytes), bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_FAIL));
    Unmark("crypt-random-fails");
    // The same context works again once the marker is gone, since a failed call does not
    // invalidate the handle.
    EXPECT_TRUE(CryptGenRandom(provider, sizeof(bytes), bytes));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

}  // namespace

namespace {

class RandS : public testsupport::MachineTest {};

TEST_F(RandS, GivesVaryingValuesAndRefusesNull)
{
    // A chance repeat among 64 draws has 64 * 63 / 2 = 2016 pairs over 2^32 values, about one in
    // two million.
    std::set<unsigned int> seen;
    unsigned int highBits = 0;
    for (int i = 0; i < 64; ++i) {
        unsigned int value = 0;
        ASSERT_EQ(rand_s(&value), 0);
        seen.insert(value);
        highBits |= value;
    }
    // 64 draws of 32 bits: a repeat or an unused top bit means no real source.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_NE(highBits & 0x80000000u, 0u);
    EXPECT_EQ(rand_s(nullptr), EINVAL);
}

TEST_F(RandS, FailsWithTheGeneratorMarker)
{
    std::ofstream(machine_.Path("crypt-random-fails")).put('\n');
    // Starts above zero so that the 0 checked below must have been written by rand_s.
    unsigned int value = 12345;
    EXPECT_EQ(rand_s(&value), ENOMEM);
    EXPECT_EQ(value, 0u);
    std::remove(machine_.Path("crypt-random-fails").c_str());
    EXPECT_EQ(rand_s(&value), 0);
}

}  // namespace
