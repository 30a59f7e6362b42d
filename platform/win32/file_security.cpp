// Security of files and folders by name: descriptors set through the API are
// kept as SDDL in a store in the machine root, keyed by the host path.
#include <windows.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "win32/file_paths.h"
#include "win32/text.h"
#include "winsim/file_security.h"
#include "winsim/machine.h"

namespace {

constexpr const char* kStoreFile = "file-security.txt";

std::mutex g_storeLock;

std::map<std::string, std::string> ReadStore()
{
    std::map<std::string, std::string> store;
    std::ifstream file(winsim::MachinePath(kStoreFile));
    std::string line;
    while (std::getline(file, line)) {
        const size_t tab = line.rfind('\t');
        if (tab != std::string::npos)
            store[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return store;
}

bool WriteStore(const std::map<std::string, std::string>& store)
{
    std::string text;
    for (const auto& [name, sddl] : store)
        text += name + '\t' + sddl + '\n';
    return winsim::ReplaceMachineFile(kStoreFile, text);
}

}  // namespace

DWORD WINAPI SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                                   PSID owner, PSID group, PACL dacl, PACL sacl)
{
    constexpr SECURITY_INFORMATION kServed =
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (objectName == nullptr || objectType != SE_FILE_OBJECT || (securityInfo & ~kServed) != 0 ||
        (securityInfo & DACL_SECURITY_INFORMATION) == 0 || owner != nullptr || group != nullptr || sacl != nullptr)
        return ERROR_INVALID_PARAMETER;
    std::string hostPath;
    struct stat info {};
    if (!winsim::ToHostPath(objectName, hostPath) || ::stat(hostPath.c_str(), &info) != 0)
        return ERROR_FILE_NOT_FOUND;

    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE))
        return GetLastError();
    if ((securityInfo & PROTECTED_DACL_SECURITY_INFORMATION) != 0 &&
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return GetLastError();
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return GetLastError();
    const std::string sddl = winsim::WideToUtf8(text);
    LocalFree(text);

    std::lock_guard lock(g_storeLock);
    auto store = ReadStore();
    store[hostPath] = sddl;
    return WriteStore(store) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::wstring winsim::ReadFileDacl(const wchar_t* windowsPath)
{
    std::string hostPath;
    if (!ToHostPath(windowsPath, hostPath))
        return {};
    std::lock_guard lock(g_storeLock);
    const auto store = ReadStore();
    const auto found = store.find(hostPath);
    return found == store.end() ? std::wstring() : Utf8ToWide(found->second);
}
