// The demonstration's simulated server machine, made in the stand-in's
// machine root (WINSIM_ROOT): Windows Server 2019 x64 with the Hyper-V role,
// an administrator and the local user "backup-svc" with its password, the
// Windows Installer and WMI services, the download server's CA and the root
// of the build's code-signing certificate in the "ROOT" store, and the
// installer's debug value "WebInstallationFiles" naming the download server.
// Used by vexa_demo_machine and by the tests that run the program as built.
// Linux only (the stand-in's controls); throws std::runtime_error.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "foundation/strings.h"
#include "winsim/accounts_control.h"
#include "winsim/cert_store_control.h"
#include "winsim/machine_registry.h"
#include "winsim/processes.h"
#include "winsim/services_control.h"
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"

namespace demo {

inline std::wstring Wide(const std::string& text)
{
    std::wstring wide;
    Common::Utf8ToWide(wide, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return wide;
}

// The installer reads its debug values in the registry view of its own
// bitness: the value goes into both.
inline void SetDebugValue(const std::string& name, const std::string& value)
{
    std::string escaped;
    for (char c : value) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    for (const char* key : {"SOFTWARE", "SOFTWARE\\WOW6432Node"})
        winsim::ImportRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + key + "\\Varonel\\Installer\\Debug]\n\"" + name +
                               "\"=\"" + escaped + "\"\n");
}

inline void MakeMachine(const std::string& serverCaPem, const std::string& url, const std::string& password,
                 const std::string& signingRootPem)
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.majorVersion = 10;
    accounts.minorVersion = 0;
    accounts.buildNumber = 17763;  // Windows Server 2019
    accounts.productType = VER_NT_SERVER;
    accounts.computerName = L"DEMO-SERVER";
    accounts.users.push_back({L"backup-svc", 1001});
    winsim::WriteMachineAccounts(accounts);
    winsim::MachineVersion version;
    version.majorVersion = 10;
    version.minorVersion = 0;
    version.buildNumber = 17763;
    version.productType = VER_NT_SERVER;
    winsim::WriteMachineVersion(version);
    winsim::SetLogonPassword(L"backup-svc", Wide(password));

    // The Windows Installer service idles; the WMI service runs.
    auto service = [](const wchar_t* name, const wchar_t* display, DWORD startType, DWORD state) {
        winsim::ServiceRecord record;
        record.name = name;
        record.displayName = display;
        record.startType = startType;
        record.currentState = state;
        winsim::PutService(record);
    };
    service(L"msiserver", L"Windows Installer", 3, 1);     // demand start, stopped
    service(L"Winmgmt", L"Windows Management Instrumentation", 2, 4);  // automatic, running

    using winsim::WmiValue;
    winsim::WriteWmiInstances({{L"Win32_OptionalFeature",
                                {{L"Name", WmiValue::String(L"Microsoft-Hyper-V")},
                                 {L"InstallState", WmiValue::Uint32(1)},
                                 {L"Caption", WmiValue::String(L"Hyper-V")}}}});

    if (!winsim::AddStoreCertificate("ROOT", "demo-server-ca", serverCaPem) ||
        !winsim::AddStoreCertificate("ROOT", "demo-signing-ca", signingRootPem))
        throw std::runtime_error("cannot trust the test CAs");
    SetDebugValue("WebInstallationFiles", url);
}

}  // namespace demo
