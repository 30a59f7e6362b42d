#include <windows.h>

#include <clusapi.h>

#include <unistd.h>

#include <cwctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "win32/text.h"
#include "winsim/cluster_control.h"
#include "winsim/machine.h"

namespace {

constexpr char kClusterFile[] = "cluster-name";
constexpr char kNoClusterApiFile[] = "clusapi-missing";

struct ClusterHandle {
    std::wstring name;
};

bool SameName(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

bool IsLocalName(const std::wstring& name)
{
    if (name.empty() || name == L"." || SameName(name, L"localhost"))
        return true;
    wchar_t computer[256] = {};
    DWORD size = 256;
    return ::GetComputerNameExW(ComputerNameNetBIOS, computer, &size) && SameName(name, computer);
}

}  // namespace

void winsim::SetClusterName(const std::wstring& name)
{
    (void)winsim::ReplaceMachineFile(kClusterFile, winsim::WideToUtf8(name));
}

std::wstring winsim::ClusterName()
{
    std::ifstream in(winsim::MachinePath(kClusterFile), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return winsim::Utf8ToWide(text);
}

void winsim::SetClusterApiAvailable(bool available)
{
    if (available)
        ::unlink(winsim::MachinePath(kNoClusterApiFile).c_str());
    else
        (void)winsim::ReplaceMachineFile(kNoClusterApiFile, "");
}

bool winsim::IsClusterApiAvailable()
{
    std::ifstream in(winsim::MachinePath(kNoClusterApiFile));
    return !in.is_open();
}

HCLUSTER WINAPI OpenCluster(LPCWSTR clusterName)
{
    const std::wstring declared = winsim::ClusterName();
    const std::wstring asked = clusterName != nullptr ? clusterName : L"";
    if (declared.empty() || (!IsLocalName(asked) && !SameName(asked, declared))) {
        ::SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    auto* handle = new ClusterHandle{declared};
    ::SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HCLUSTER>(handle);
}

BOOL WINAPI CloseCluster(HCLUSTER cluster)
{
    if (cluster == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete reinterpret_cast<ClusterHandle*>(cluster);
    return TRUE;
}
