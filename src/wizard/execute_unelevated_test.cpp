#include "wizard/execute_unelevated.h"

#include <gtest/gtest.h>

namespace {

using VexaInstaller::ClassifyShellTarget;
using VexaInstaller::ShellTargetKind;

TEST(ShellTargets, OnlyWebAddressesAndDrivePathsPass)
{
    const struct {
        const wchar_t* target;
        ShellTargetKind kind;
    } cases[] = {
        {L"HTTP://example.com/help", ShellTargetKind::WebAddress},
        {L"hTtPs://example.com/a?b=c d", ShellTargetKind::WebAddress},
        {L"https://", ShellTargetKind::WebAddress},
        {L"C:\\Logs\\copy\\", ShellTargetKind::LocalPath},
        {L"c:/Program Files/Vexa/console.exe", ShellTargetKind::LocalPath},
        {L"Z:\\", ShellTargetKind::LocalPath},
        {L"", ShellTargetKind::Refused},
        {L"javascript:alert(1)", ShellTargetKind::Refused},
        {L"file:///C:/Windows/system32/calc.exe", ShellTargetKind::Refused},
        {L"ftp://example.com/", ShellTargetKind::Refused},
        {L"http:example.com", ShellTargetKind::Refused},
        {L"httpx://example.com", ShellTargetKind::Refused},
        {L"http://example.com/\" /select,C:\\x", ShellTargetKind::Refused},
        {L"https://example.com/\r\nmore", ShellTargetKind::Refused},
        {L"https://example.com/\x7f", ShellTargetKind::Refused},
        {L"https://example.com/\x85", ShellTargetKind::Refused},
        {L"C:\\Logs\\\"copy\"", ShellTargetKind::Refused},
        {L"C:\\Logs\\co\tpy", ShellTargetKind::Refused},
        {L"Logs\\copy", ShellTargetKind::Refused},
        {L"..\\..\\Windows", ShellTargetKind::Refused},
        {L"C:Logs", ShellTargetKind::Refused},
        {L"\\Logs\\copy", ShellTargetKind::Refused},
        {L"\\\\server\\share\\file.exe", ShellTargetKind::Refused},
        {L"\\\\?\\C:\\Windows", ShellTargetKind::Refused},
        {L"//server/share", ShellTargetKind::Refused},
        {L"/e,C:\\Windows", ShellTargetKind::Refused},
        {L"1:\\x", ShellTargetKind::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyShellTarget(c.target), c.kind) << "target: " << testing::PrintToString(std::wstring(c.target));
    }
}

TEST(ShellTargets, WindowTitleIsTheFolderBetweenTheLastTwoBackslashes)
{
    const struct {
        const wchar_t* target;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\Logs\\copy\\", L"copy"},
        {L"C:\\Logs\\copy\\\\", L""},
        {L"C:\\Program Files\\Vexa\\console.exe", L"Vexa"},
        {L"C:\\file.txt", L""},
        {L"C:\\", L""},
        {L"C:/Logs/copy/", L""},
        {L"https://example.com/a\\b", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VexaInstaller::ShellWindowTitle(c.target), c.title)
            << "target: " << testing::PrintToString(std::wstring(c.target));
    }
}

}  // namespace
