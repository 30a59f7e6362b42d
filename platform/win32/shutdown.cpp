// Shutdown and restart of the simulated machine: requests are appended to a
// record in the machine root, which tests read; the host is never touched.
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <cwctype>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/security_model.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/accounts_control.h"
#include "winsim/machine_security.h"
#include "winsim/machine.h"
#include "winsim/shutdown.h"

namespace {

constexpr const char* kRequestsFile = "shutdown-requests.txt";
// Only the existence of this file matters: InitiateSystemShutdownW tests for it and does not read
// its content.
constexpr const char* kLockedMarker = "workstation-locked";
constexpr wchar_t kShutdownPrivilege[] = L"SeShutdownPrivilege";

// Holding the right is not enough: the caller (its impersonation token, else
// the process's) must have enabled it.
bool MayShutDown()
{
    return winsim::sec::PrivilegeEnabled(winsim::CallerIdentity(), kShutdownPrivilege);
}

// One line per request, written with a single append so that processes of
// one machine never interleave their records.
bool Record(const winsim::ShutdownRequest& request)
{
    std::ostringstream line;
    // The bools print as 0 or 1, so a forced reboot with timeout 30 and the message restart gives
    // the fields InitiateSystemShutdownW, 1, 1, 0, 30, restart. The message comes last and
    // escaped; ReadShutdownRequests relies on this order.
    line << request.call << '\t' << request.reboot << '\t' << request.force << '\t' << request.powerOff << '\t'
         << request.timeout << '\t' << winsim::EscapeField(winsim::WideToUtf8(request.message)) << '\n';
    const std::string text = line.str();
    const std::string path = winsim::MachinePath(kRequestsFile);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure too, so the caller does not report success for a partial
    // line.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A null or empty name means this machine. Otherwise one leading pair of backslashes is dropped,
// so \\BOX and BOX are both compared as BOX with the machine's own computer name.
bool IsLocalMachine(LPCWSTR name)
{
    if (name == nullptr || name[0] == L'\0')
        return true;
    std::wstring given = name;
    if (given.rfind(L"\\\\", 0) == 0)
        given.erase(0, 2);
    const std::wstring own = winsim::ReadMachineAccounts().computerName;
    return winsim::EqualsNoCase(given, own);
}

}  // namespace

// The checks run in a fixed order, name, right, lock, and the first that fails sets the last
// error, so a caller without the right gets ERROR_PRIVILEGE_NOT_HELD even while the workstation is
// locked.
BOOL WINAPI InitiateSystemShutdownW(LPWSTR machineName, LPWSTR message, DWORD timeout, BOOL forceAppsClosed,
                                    BOOL rebootAfterShutdown)
{
    if (!IsLocalMachine(machineName)) {
        SetLastError(ERROR_BAD_NETPATH);
        return FALSE;
    }
    if (!MayShutDown()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    // Forcing applications closed skips the lock test.
    if (!forceAppsClosed && ::access(winsim::MachinePath(kLockedMarker).c_str(), F_OK) == 0) {
        SetLastError(ERROR_MACHINE_LOCKED);
        return FALSE;
    }
    winsim::ShutdownRequest request;
    request.call = "InitiateSystemShutdownW";
    request.reboot = rebootAfterShutdown != FALSE;
    request.force = forceAppsClosed != FALSE;
    request.timeout = timeout;
    request.message = message != nullptr ? message : L"";
    if (!Record(request)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Failures come back as the returned status, and the last error is not set here. The lock marker
// is not consulted, and force is recorded as true whatever the action.
NTSTATUS NTAPI NtShutdownSystem(SHUTDOWN_ACTION action)
{
    constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
    constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
    constexpr NTSTATUS kPrivilegeNotHeld = static_cast<NTSTATUS>(0xC0000061u);
    if (action != ShutdownNoReboot && action != ShutdownReboot && action != ShutdownPowerOff)
        return kInvalidParameter;
    if (!MayShutDown())
        return kPrivilegeNotHeld;
    winsim::ShutdownRequest request;
    request.call = "NtShutdownSystem";
    request.reboot = action == ShutdownReboot;
    request.powerOff = action == ShutdownPowerOff;
    request.force = true;
    return Record(request) ? 0 : kAccessDenied;
}

std::vector<winsim::ShutdownRequest> winsim::ReadShutdownRequests()
{
    std::vector<ShutdownRequest> requests;
    std::ifstream file(MachinePath(kRequestsFile));
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        ShutdownRequest request;
        std::string message;
        // Reading the numbers skips the tabs between them. A line with a missing or malformed
        // field is dropped and reading goes on with the next.
        if (!std::getline(fields, request.call, '\t') || !(fields >> request.reboot >> request.force >>
                                                           request.powerOff >> request.timeout))
            continue;
        // The timeout stops at the tab before the message; dropping exactly that one character
        // keeps any leading spaces of the message.
        fields.ignore(1);
        std::getline(fields, message);
        request.message = Utf8ToWide(winsim::UnescapeField(message));
        requests.push_back(std::move(request));
    }
    return requests;
}

// Unlocking a workstation that is not locked changes nothing, as a failed unlink is ignored.
void winsim::SetWorkstationLocked(bool locked)
{
    const std::string path = MachinePath(kLockedMarker);
    if (locked)
        std::ofstream(path).put('1');
    else
        ::unlink(path.c_str());
}
