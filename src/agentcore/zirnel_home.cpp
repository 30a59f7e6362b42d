/*
 * Works out where the agent's files live on disk. A config name is cut at its first slash and
 * looked up in a fixed table, and the relative path found there is joined to the home folder. That
 * folder comes from an environment variable or, when this is empty, from the machine-wide
 * application data folder. Nothing is cached, so each lookup reads the environment again.
 */
#include "agentcore/zirnel_home.h"

#include "agentcore/zolk_error.h"
#include "foundation/environment.h"

#include <windows.h>

#include <shlobj.h>

namespace {

struct NamedFile {
    const char* name;
    const wchar_t* relativePath;
};
constexpr NamedFile kFiles[] = {
    {"zirnel", L"etc\\zirnel.yaml"},
    {"reg", L"var\\zirnel\\reg.yml"},
    {"info", L"var\\run\\zirnel\\zirnel.info"},
};

}  // namespace

std::wstring ZirnelClient::GetZirnelHome()
{
    std::wstring home = Common::GetEnvironmentVariable(L"ZIRNEL_HOME");
    // Only one trailing backslash goes, so a value of just one backslash becomes empty and selects
    // the default folder.
    if (!home.empty() && home.back() == L'\\')
        home.pop_back();
    if (!home.empty())
        return home;
    wchar_t folder[MAX_PATH] = {};
    const HRESULT result = ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(result)) {
        throw ConfigParserException("the common application data folder is unknown (hresult " +
                                    std::to_string(static_cast<unsigned long>(result)) + ")");
    }
    return std::wstring(folder) + L"\\Varonel\\Agent";
}

std::wstring ZirnelClient::JoinPath(const std::wstring& folder, const std::wstring& relative)
{
    if (folder.empty())
        return relative;
    std::wstring path = folder;
    if (path.back() == L'\\')
        path.pop_back();
    if (!relative.empty() && relative.front() != L'\\')
        path += L'\\';
    return path + relative;
}

std::wstring ZirnelClient::ConfigPathForName(const std::string& name)
{
    if (name.empty())
        throw ConfigParserException("config name is empty");
    // "reg/a/b" looks up "reg"; without a slash, find gives npos and substr keeps the whole name.
    const std::string first = name.substr(0, name.find('/'));
    for (const NamedFile& file : kFiles) {
        if (first == file.name)
            return JoinPath(GetZirnelHome(), file.relativePath);
    }
    throw ConfigParserException("'" + name + "' config name is incorrect");
}
