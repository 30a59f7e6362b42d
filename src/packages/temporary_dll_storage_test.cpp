/*
 * Exercises the library store with small archives, most of whose entries hold the bytes of one
 * test library under the names the store asks for. SetUp points TMP at a folder on the scratch
 * machine, so the store's temporary folder lands there and can be inspected from the host side
 * through TempHost. Make turns a failed construction into a returned error, which the failure
 * tests take apart. Current() is checked along the way: it names the live store and is null once
 * there is none.
 */
#include "packages/temporary_dll_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "packages_test_util.h"
#include "resource_archive_test_util.h"
#include "testsupport/file_owner.h"
#include "testsupport/machine_fixture.h"

namespace {

using packagestest::Utf8;
namespace DllCode = EnterpriseInstaller::ErrorCode;
using EnterpriseInstaller::TemporaryDllStorage;

std::string Library()
{
    return packages_test::ReadHost(PACKAGES_TEST_LIBRARY);
}

// The host path of a folder or file below C:\Temp.
std::string TempHost(const testsupport::ScopedMachine& machine, const std::wstring& temp, const std::wstring& path)
{
    // The cut leaves the leading backslash: with temp C:\Temp, the path C:\Temp\AB\x.dll gives
    // \AB\x.dll and so /AB/x.dll after the Temp folder.
    std::string rest = Utf8(path.substr(temp.size()));
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    return machine.Path("drive_c/Temp") + rest;
}

class TemporaryDllStorageTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Library().empty()) << PACKAGES_TEST_LIBRARY;
        // GetTempPathW looks at TMP before the other variables, so setting it is enough to move
        // the default temporary folder.
        temp_ = machine_.DrivePathW("Temp");
        std::filesystem::create_directories(machine_.Path("drive_c/Temp"));
        ::SetEnvironmentVariableW(L"TMP", temp_.c_str());
    }
    void TearDown() override
    {
        // The hook of one test captures its fixture, so it must be gone before the fixture is
        // destroyed.
        EnterpriseInstaller::Detail::SetDllStorageExtractedHook(nullptr);
        ::SetEnvironmentVariableW(L"TMP", nullptr);
    }

    // The error of making a store of these names.
    static Common::Error Make(const std::vector<std::wstring>& names)
    {
        // A store that is made after all dies at the end of the try block, and a default Error is
        // returned.
        try {
            TemporaryDllStorage storage(names);
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }

    std::wstring temp_;
};

TEST_F(TemporaryDllStorageTest, LoadsTheStoredLibrariesFromAPrivateFolder)
{
    packages_test::ScopedArchive archive({{"libtest10.dll", Library()}, {"msvcr120.dll", Library()}});
    std::wstring folder;
    try {
        // The store lives inside the try block, so the checks below the catch see the state after
        // its destructor.
        TemporaryDllStorage storage({L"msvcr120.dll", L"libtest10.dll"});
        EXPECT_EQ(TemporaryDllStorage::Current(), &storage);
        folder = storage.GetFolder();
        EXPECT_EQ(folder.rfind(temp_, 0), 0u) << Utf8(folder);
        EXPECT_EQ(testsupport::FileDaclText(folder.substr(0, folder.size() - 1)),
                  testsupport::PrivateFolderDaclText(testsupport::CurrentUserSid()));

        // Names are compared without case, both ways.
        HMODULE module = storage.GetModule(L"LIBTEST10.dll");
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(storage.GetModule(L"libtest10.dll"), module);
        EXPECT_EQ(storage.GetModule(L"msi.dll"), nullptr);
        // The step through void (*)() avoids GCC's warning about casts between unlike function
        // types.
        auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(
            TemporaryDllStorage::GetProcedure(module, "libtest10.dll", "packages_test_answer")));
        EXPECT_EQ(answer(), 42);
        EXPECT_TRUE(std::filesystem::exists(TempHost(machine_, temp_, folder + L"libtest10.dll")));
    } catch (const Common::Error& error) {
        FAIL() << Utf8(Common::Error::FormatText(error));
    }
    EXPECT_EQ(TemporaryDllStorage::Current(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(TempHost(machine_, temp_, folder)));
}

TEST_F(TemporaryDllStorageTest, SecondStoreIsRefusedAndTheFirstStays)
{
    packages_test::ScopedArchive archive({{"libtest10.dll", Library()}});
    TemporaryDllStorage first({L"libtest10.dll"});
    // The second constructor throws before it publishes itself, and its destructor doesn't run, so
    // Current() still gives the first.
    const Common::Error error = Make({L"libtest10.dll"});
    EXPECT_EQ(error.GetCode(), DllCode::Internal);
    EXPECT_EQ(error.GetDescription(), L"An internal error.");
    EXPECT_EQ(TemporaryDllStorage::Current(), &first);
    HMODULE module = first.GetModule(L"libtest10.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(TemporaryDllStorage::GetProcedure(module, "libtest10.dll", "packages_test_answer"), nullptr);
}

TEST_F(TemporaryDllStorageTest, FailuresCarryTheirCodesAndLeaveNothing)
{
    packages_test::ScopedArchive archive({{"libtest10.dll", Library()}, {"libssl10.dll", "this is no library"}});
    struct Case {
        const char* name;
        std::vector<std::wstring> names;
        uint32_t code;
        std::wstring text;
        uint32_t windowsError;
    };
    // A good library comes first in both cases. In the first the failure falls during extraction,
    // before anything is loaded; in the second libtest10.dll is already loaded and has to be freed
    // before its folder can be removed. 0x800700C1 is ERROR_BAD_EXE_FORMAT, 193 or 0xC1, as an
    // HRESULT.
    const Case cases[] = {
        {"MissingEntry", {L"libtest10.dll", L"libcrypto10.dll"}, DllCode::Internal, L"An internal error.", 0},
        {"NotALibrary", {L"libtest10.dll", L"libssl10.dll"}, DllCode::LibraryNotLoaded,
         L"Internal error: Failed to load library 'libssl10.dll'.", 0x800700C1u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Make(c.names);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(error.GetDescription(), c.text);
        // 0 means that no Windows error is looked for.
        if (c.windowsError != 0) {
            EXPECT_EQ(error.FindByCode(Common::kSystemErrorCode).GetNumberField("code"), c.windowsError);
        }
        EXPECT_EQ(TemporaryDllStorage::Current(), nullptr);
        EXPECT_TRUE(std::filesystem::is_empty(machine_.Path("drive_c/Temp")));
    }
}

TEST_F(TemporaryDllStorageTest, LibraryChangedAfterExtractionIsNotLoaded)
{
    packages_test::ScopedArchive archive({{"libtest10.dll", Library()}});
    EnterpriseInstaller::Detail::SetDllStorageExtractedHook([this](const std::wstring& folder) {
        // Another program puts its own library in place of the extracted one.
        std::string changed = Library();
        // Flipping one bit keeps the length, so a comparison of sizes wouldn't notice and the
        // digest has to.
        changed[changed.size() / 2] ^= 0x20;
        packages_test::WriteHost(TempHost(machine_, temp_, folder + L"libtest10.dll"), changed);
    });
    const Common::Error error = Make({L"libtest10.dll"});
    EXPECT_EQ(error.GetCode(), DllCode::LibraryNotLoaded);
    EXPECT_EQ(error.GetDescription(), L"Internal error: Failed to load library 'libtest10.dll'.");
    // The outer error is the general load failure; the changed file is named as its cause.
    EXPECT_EQ(error.GetCause().GetDescription(),
              L"The library 'libtest10.dll' extracted from the program's archive has been changed before it was "
              L"loaded.");
    EXPECT_EQ(TemporaryDllStorage::Current(), nullptr);
}

TEST_F(TemporaryDllStorageTest, MissingProceduresCarryTheirCodes)
{
    packages_test::ScopedArchive archive({{"libtest10.dll", Library()}});
    TemporaryDllStorage storage({L"libtest10.dll"});
    HMODULE module = storage.GetModule(L"libtest10.dll");
    try {
        TemporaryDllStorage::GetProcedure(module, "libtest10.dll", "no_such_function");
        ADD_FAILURE() << "found";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), DllCode::ProcedureNotFoundByName);
        EXPECT_EQ(error.GetDescription(),
                  L"Internal error: Failed to load procedure no_such_function from library 'libtest10.dll' by name.");
        // ERROR_PROC_NOT_FOUND is 127, or 0x7F, here in HRESULT form.
        EXPECT_EQ(error.FindByCode(Common::kSystemErrorCode).GetNumberField("code"), 0x8007007Fu);
    }
    try {
        // The uint16_t argument selects the ordinal overload.
        TemporaryDllStorage::GetProcedure(module, "libtest10.dll", uint16_t{5});
        ADD_FAILURE() << "found";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), DllCode::ProcedureNotFoundByOrdinal);
        EXPECT_EQ(error.GetDescription(),
                  L"Internal error: Failed to load procedure 5 from library 'libtest10.dll' by ordinal number.");
    }
}

}  // namespace
