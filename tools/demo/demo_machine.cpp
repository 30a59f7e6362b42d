// Prepares the demonstration: a simulated Windows Server 2019 with the
// Hyper-V role, an administrator and the local user "backup-svc", the test
// CAs trusted, and the installer's debug value pointing its downloads at the
// loopback server; and the server's files: the agent package signed by the
// maker's test certificate, and the digest list that the program's archive
// carries for the unsigned files already in the folder (the package's table
// copy, the installer database), written beside the folder.
//
//   vexa_demo_machine <package.msi> <files folder> <server CA pem>
//                     <download URL> <password of backup-svc>
//
// The machine root is WINSIM_ROOT; it must exist and be empty.
#include <windows.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "winsim/accounts_control.h"
#include "winsim/cert_store_control.h"
#include "winsim/machine_registry.h"
#include "winsim/processes.h"
#include "winsim/services_control.h"
#include "winsim/signing_kit.h"
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::ostringstream hex;
    for (unsigned int i = 0; i < length; ++i)
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    return hex.str();
}

std::wstring Wide(const std::string& text)
{
    std::wstring wide;
    Common::Utf8ToWide(wide, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return wide;
}

// The installer reads its debug values in the registry view of its own
// bitness: the value goes into both.
void SetDebugValue(const std::string& name, const std::string& value)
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

void MakeMachine(const std::string& serverCaPem, const std::string& url, const std::string& password,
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <package.msi> <files folder> <server CA pem> <download URL> <password>\n",
                     argv[0]);
        return 2;
    }
    try {
        const std::string msi = argv[1], folder = argv[2];
        std::string maker;
        Common::WideToUtf8(maker, Common::GetMessageText(Msg::kPackagePublisherName));
        const auto& kit = winsim::test::SigningKit::Get(maker);

        std::filesystem::create_directories(folder);
        std::ofstream list(std::filesystem::path(folder).parent_path() / "installation-files.sha256",
                           std::ios::binary);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file())
                list << Sha256Hex(ReadFile(entry.path().string())) << "  " << entry.path().filename().string()
                     << "\n";
        }
        if (!list.flush())
            throw std::runtime_error("cannot write the digest list");
        const std::string name = std::filesystem::path(msi).filename().string();
        kit.Sign(kit.Maker(), msi, folder + "/" + name);

        MakeMachine(ReadFile(argv[3]), argv[4], argv[5], kit.TrustedRootPem());
        std::printf("machine root: %s\n", std::getenv("WINSIM_ROOT") ? std::getenv("WINSIM_ROOT") : "(none)");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vexa_demo_machine: %s\n", error.what());
        return 1;
    }
}
