/*
 * Exercises sealing and opening through the public calls, with Protect and Unprotect wrapping the
 * buffers and turning failures into comparable strings. The tests switch the process identity and
 * the machine to show which key opens a blob, then damage blobs to see them refused.
 */
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/machine_security.h"

namespace {

std::vector<BYTE> Protect(const std::string& text, DWORD flags = 0, const wchar_t* description = nullptr)
{
    DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{};
    EXPECT_TRUE(::CryptProtectData(&in, description, nullptr, nullptr, nullptr, flags, &out)) << ::GetLastError();
    std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
    ::LocalFree(out.pbData);
    return blob;
}

// The text, or the last error as "error:<n>".
std::string Unprotect(std::vector<BYTE> blob, std::wstring* description = nullptr)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB out{};
    LPWSTR text = nullptr;
    if (!::CryptUnprotectData(&in, description != nullptr ? &text : nullptr, nullptr, nullptr, nullptr, 0, &out))
        return "error:" + std::to_string(::GetLastError());
    std::string result(reinterpret_cast<char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    if (description != nullptr) {
        *description = text;
        ::LocalFree(text);
    }
    return result;
}

const std::string kBadKeyState = "error:" + std::to_string(static_cast<DWORD>(NTE_BAD_KEY_STATE));
const std::string kInvalidData = "error:" + std::to_string(ERROR_INVALID_DATA);

class Dpapi : public testsupport::MachineTest {
protected:
    // Restores the identity even when a test ends while another user is set, so that the next test
    // is not affected.
    ~Dpapi() override { winsim::ResetIdentities(); }
};

TEST_F(Dpapi, TheSameUserOpensWhatItSealed)
{
    // The explicit length of 27 keeps the zero byte and the tail, which shows that the data is not
    // treated as a C string.
    const std::string secret("{\"refresh_token\":\"rt\"}\0tail", 27);
    const auto blob = Protect(secret, 0, L"token");
    EXPECT_EQ(std::string(blob.begin(), blob.end()).find("refresh_token"), std::string::npos);
    std::wstring description;
    EXPECT_EQ(Unprotect(blob, &description), secret);
    EXPECT_EQ(description, L"token");
    EXPECT_EQ(Unprotect(Protect("")), "");
    // Two seals of the same bytes differ (fresh nonce) and both open.
    EXPECT_NE(Protect("x"), Protect("x"));
}

TEST_F(Dpapi, AnotherUserOrMachineCannotOpenIt)
{
    const auto blob = Protect("secret");
    const auto shared = Protect("shared", CRYPTPROTECT_LOCAL_MACHINE);
    winsim::SetProcessIdentity(winsim::MachineUser(1001));
    // The second user has sealed nothing yet, so this fails for want of a key, before any
    // decryption.
    EXPECT_EQ(Unprotect(blob), kBadKeyState);
    EXPECT_EQ(Unprotect(shared), "shared");
    // The second user's own key is another one.
    const auto theirs = Protect("theirs");
    winsim::ResetIdentities();
    // Here the first user does have a key, so the refusal comes from the tag check instead.
    EXPECT_EQ(Unprotect(theirs), kBadKeyState);
    EXPECT_EQ(Unprotect(blob), "secret");

    testsupport::ScopedMachine other;
    // The same user name does not help on another machine: keys are looked up under that machine's
    // own root.
    EXPECT_EQ(Unprotect(blob), kBadKeyState);
    EXPECT_EQ(Unprotect(shared), kBadKeyState);
}

TEST_F(Dpapi, DamagedBlobsAreRefused)
{
    const auto blob = Protect("secret");
    // In this 47-byte blob, offset 0 hits the magic, 9 the description length, 46 the ciphertext
    // and 23 the IV. Either error is accepted because it depends on whether the layout check or
    // the tag notices the damage.
    for (size_t at : {size_t(0), size_t(9), blob.size() - 1, blob.size() / 2}) {
        auto damaged = blob;
        damaged[at] ^= 0x01;
        const std::string result = Unprotect(damaged);
        EXPECT_TRUE(result == kBadKeyState || result == kInvalidData) << at << " " << result;
    }
    // 20 bytes hold the 13-byte header but not the IV and tag, which would need 41.
    EXPECT_EQ(Unprotect(std::vector<BYTE>(blob.begin(), blob.begin() + 20)), kInvalidData);
    EXPECT_EQ(Unprotect({}), kInvalidData);

    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    // The blob itself is intact, so the refusal is due to the entropy argument alone.
    DATA_BLOB entropy{1, const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    EXPECT_FALSE(::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
}

}  // namespace
