/*
 * Feeds results to the handlers and compares the error that comes out, by code and text, with the
 * expected one. Handled turns a thrown error into a return value, so success and failure go
 * through the same comparisons. For the MSI handler the errors of a session are delivered first
 * and the result afterwards, as the handler needs them. The remaining tests cover the factory's
 * names and the system texts the MSI handler falls back on.
 */
#include "logic/installation_result_handlers.h"

#include <gtest/gtest.h>

#include <optional>

#include "foundation/location.h"
#include "logic/error_codes.h"

namespace {

using VexaInstaller::InstallationResultHandlersFactory;
using VexaInstaller::MsiInstallationResultHandler;

// The error a call throws, or an empty one when it returns.
Common::Error Handled(VexaInstaller::InstallationResultHandler& handler, int32_t result)
{
    try {
        handler.OnOperationFinished(L"agent.msi", result);
    } catch (const Common::Error& error) {
        return error;
    }
    // An empty error has code 0, which the tables use for success.
    return Common::Error();
}

// Puts the Windows Installer's error number into the lower half of the code: 1307 is 0x51B and
// gives 0x02FD051B, which the handler treats as a full disk.
Common::Error SessionError(uint32_t number, const wchar_t* text)
{
    return Common::Error(COMMON_LOCATION, 0x02FD0000 | number, text);
}

struct MsiCase {
    const char* name;
    int32_t result;
    // Delivered in this order; the last one is what the handler keeps. With 1722 and then 2350
    // (0x92E) the outcome is 0x02FD092E.
    std::vector<Common::Error> runErrors;
    std::optional<Common::Error> cancelError;
    uint32_t code;      // 0: success
    std::wstring text;  // empty: not checked
};

TEST(MsiInstallationResultHandler, MapsEachResultToItsError)
{
    const Common::Error diskFull(COMMON_LOCATION, 0x627585, L"There is not enough space on C:.");
    const MsiCase cases[] = {
        {"Success", 0, {SessionError(1722, L"ignored")}, std::nullopt, 0, L""},
        {"Cancelled", 1602, {}, std::nullopt, 0x627539, L"Canceled"},
        {"CancelledForDiskSpace", 1602, {}, diskFull, 0x627585, L"There is not enough space on C:."},
        {"RebootRequired", 3010, {}, std::nullopt, 0x62753D, L"Reboot required"},
        {"AlreadyRunning", 1618, {SessionError(1500, L"Another installation is in progress.")}, std::nullopt,
         0x62757A, L"Another installation is already in progress."},
        {"FailureWithoutError", 1603, {}, std::nullopt, 0x2FE0643, VexaInstaller::GetSystemErrorText(1603)},
        {"FailureTakesTheLastError", 1603,
         {SessionError(1722, L"first"), SessionError(2350, L"second")}, std::nullopt, 0x2FD092E, L"second"},
        {"DiskFull1307", 1603, {SessionError(1307, L"Error 1307. No space.")}, std::nullopt, 0x627585,
         L"Error 1307. No space."},
        {"WriteFailed1711", 1603, {SessionError(1711, L"Error 1711. Cannot write.")}, std::nullopt, 0x627585,
         L"Error 1711. Cannot write."},
        {"CustomActionRunError", 1603, {Common::Error(COMMON_LOCATION, 0x22F000F, L"The account is locked.")},
         std::nullopt, 0x627584, L"The account is locked."},
        {"RestartInitiated", 1641, {}, std::nullopt, 0x2FE0669, VexaInstaller::GetSystemErrorText(1641)},
        {"UnknownResultUsesTheFailureText", 0x7ABC, {}, std::nullopt, 0x2FE7ABC,
         L"Failed to install the agent.msi. Result code is '31420'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MsiInstallationResultHandler handler(L"Failed to install the {0}. Result code is '{1}'.");
        // Errors go in through this interface and the result through the handler's own method, but
        // both reach the same object. A new handler per row keeps errors of one case out of the
        // next.
        EnterpriseInstaller::Msi::ErrorHandler& errors = handler;
        for (const auto& error : c.runErrors)
            errors.OnError(error);
        if (c.cancelError)
            errors.OnCancelError(*c.cancelError);
        const Common::Error outcome = Handled(handler, c.result);
        EXPECT_EQ(outcome.GetCode(), c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(outcome.GetDescription(), c.text);
        }
        // A kept error becomes the outcome or lends it its text; it is not attached as a cause.
        EXPECT_TRUE(outcome.GetCause().IsEmpty());
    }
}

TEST(ExeInstallationResultHandler, AnyExitCodeButZeroFails)
{
    VexaInstaller::ExeInstallationResultHandler handler(L"Failed to install the {0}. Result code is '{1}'.");
    EXPECT_EQ(Handled(handler, 0).GetCode(), 0u);
    // Covers the unsigned display: -1 as a 32-bit number is 4294967295.
    const Common::Error error = Handled(handler, -1);
    EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::PrerequisiteFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to install the agent.msi. Result code is '4294967295'.");
}

TEST(InstallationResultHandlersFactory, KnowsItsNamesExactly)
{
    InstallationResultHandlersFactory factory;
    auto install = factory.Create(L"MSI_INSTALL");
    ASSERT_TRUE(install);
    EXPECT_NE(dynamic_cast<MsiInstallationResultHandler*>(install.get()), nullptr);
    // The system has no text for 0x7ABC, so the failure text appears and shows which of the two
    // MSI handlers was made.
    EXPECT_EQ(Handled(*install, 0x7ABC).GetDescription(), L"Failed to install the agent.msi. Result code is '31420'.");
    auto uninstall = factory.Create(L"MSI_UNINSTALL");
    ASSERT_TRUE(uninstall);
    EXPECT_EQ(Handled(*uninstall, 0x7ABC).GetDescription(),
              L"Failed to uninstall the agent.msi. Result code is '31420'.");
    auto exe = factory.Create(L"EXE_PREREQUISITES_INSTALL");
    ASSERT_TRUE(exe);
    // The MSI handler would give 0x02FE0643 for 1603 without a kept error, so this code shows that
    // the plain handler was made.
    EXPECT_EQ(Handled(*exe, 1603).GetCode(), VexaInstaller::ErrorCode::PrerequisiteFailed);
    EXPECT_NE(factory.Create(L"MSI_INSTALL"), install);  // a new handler each time
    EXPECT_FALSE(factory.Create(L"msi_install"));
    EXPECT_FALSE(factory.Create(L""));
}

TEST(SystemErrorText, HasNoTrailingLineBreaks)
{
    for (uint32_t code : {1603u, 1641u, 5u}) {
        const std::wstring text = VexaInstaller::GetSystemErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find_last_of(L"\r\n"), std::wstring::npos) << code;
    }
#ifndef _WIN32
    EXPECT_EQ(VexaInstaller::GetSystemErrorText(1603), L"Fatal error during installation.");
#endif
    // This empty answer is what makes the MSI handler use its own failure text.
    EXPECT_EQ(VexaInstaller::GetSystemErrorText(0x7ABC), L"");
}

}  // namespace
