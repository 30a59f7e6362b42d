// The machine's "msiexec.exe": runs the Windows Installer stand-in for a
// package given on its command line and ends with the installation's result
// as its exit code, as msiexec does (1639 for a command line it cannot
// read). Options: /i <package>, /x <package or product code>, /q[n|b|r|f],
// /passive, /norestart, /promptrestart, /forcerestart, /l<modes> <log file>,
// then PROPERTY=value pairs.
#include <cwctype>
#include <string>
#include <vector>

#include <msiquery.h>
#include <windows.h>

#include "win32/text.h"
#include "win32/text_case.h"

namespace {

std::wstring Lower(std::wstring text)
{
    return winsim::Lower(text);
}

// A property value as the Windows Installer reads it back: quoted, with a
// quote inside doubled.
std::wstring Quoted(const std::wstring& value)
{
    std::wstring out = L"\"";
    for (wchar_t c : value) {
        out += c;
        if (c == L'"')
            out += L'"';
    }
    return out + L"\"";
}

DWORD LogMode(const std::wstring& letters, DWORD& attributes)
{
    DWORD mode = 0;
    for (wchar_t c : letters) {
        switch (c) {
        case L'*': mode |= 0x0FFF; break;  // every kind but verbose output
        case L'v': mode |= INSTALLLOGMODE_VERBOSE; break;
        case L'i': mode |= INSTALLLOGMODE_INFO; break;
        case L'w': mode |= INSTALLLOGMODE_WARNING; break;
        case L'e': mode |= INSTALLLOGMODE_ERROR; break;
        case L'a': mode |= INSTALLLOGMODE_ACTIONSTART; break;
        case L'r': mode |= INSTALLLOGMODE_ACTIONDATA; break;
        case L'u': mode |= INSTALLLOGMODE_USER; break;
        case L'c': mode |= INSTALLLOGMODE_COMMONDATA; break;
        case L'm': mode |= INSTALLLOGMODE_FATALEXIT; break;
        case L'o': mode |= INSTALLLOGMODE_OUTOFDISKSPACE; break;
        case L'p': mode |= INSTALLLOGMODE_PROPERTYDUMP; break;
        case L'+': attributes |= INSTALLLOGATTRIBUTES_APPEND; break;
        case L'!': attributes |= INSTALLLOGATTRIBUTES_FLUSHEACHLINE; break;
        default: break;
        }
    }
    return mode;
}

UINT Run(const std::vector<std::wstring>& args)
{
    std::wstring package;
    bool uninstall = false;
    std::wstring properties;
    INSTALLUILEVEL level = INSTALLUILEVEL_FULL;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const std::wstring option = Lower(arg);
        if (!arg.empty() && (arg[0] == L'/' || arg[0] == L'-') && arg.find(L'=') == std::wstring::npos) {
            const std::wstring name = option.substr(1);
            if (name == L"i" || name == L"package" || name == L"x" || name == L"uninstall") {
                if (i + 1 >= args.size() || !package.empty())
                    return ERROR_INVALID_COMMAND_LINE;
                package = args[++i];
                uninstall = name == L"x" || name == L"uninstall";
            } else if (name[0] == L'q' || name == L"passive" || name == L"quiet") {
                level = INSTALLUILEVEL_NONE;
            } else if (name == L"norestart" || name == L"promptrestart" || name == L"forcerestart") {
                // No restart is ever made here; 3010 still says one is needed.
            } else if (name[0] == L'l') {
                if (i + 1 >= args.size())
                    return ERROR_INVALID_COMMAND_LINE;
                DWORD attributes = 0;
                const DWORD mode = LogMode(name.substr(1), attributes);
                MsiEnableLogW(mode, args[++i].c_str(), attributes);
            } else {
                return ERROR_INVALID_COMMAND_LINE;
            }
            continue;
        }
        const size_t equals = arg.find(L'=');
        if (equals == std::wstring::npos || equals == 0)
            return ERROR_INVALID_COMMAND_LINE;
        properties += (properties.empty() ? L"" : L" ") + arg.substr(0, equals + 1) + Quoted(arg.substr(equals + 1));
    }
    if (package.empty())
        return ERROR_INVALID_COMMAND_LINE;
    if (uninstall && package.size() == 38 && package[0] == L'{') {
        wchar_t cached[MAX_PATH];
        DWORD size = MAX_PATH;
        if (MsiGetProductInfoW(package.c_str(), INSTALLPROPERTY_LOCALPACKAGE, cached, &size) != ERROR_SUCCESS)
            return ERROR_UNKNOWN_PRODUCT;
        package = cached;
    }
    if (uninstall)
        properties += (properties.empty() ? L"" : L" ") + std::wstring(L"REMOVE=ALL");
    MsiSetInternalUI(level, nullptr);
    return MsiInstallProductW(package.c_str(), properties.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(winsim::Utf8ToWide(argv[i]));
    // The full result is the exit code the machine records.
    ExitProcess(Run(args));
}
