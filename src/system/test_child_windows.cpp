// The program the child-process tests start on Windows. The first argument
// picks what it does:
//   args           writes each further argument (UTF-8) followed by a NUL to
//                  standard output
//   exit <code>    ends with the (32-bit) code
//   cat            copies standard input to standard output until it ends
//   spew <n>       writes n bytes to standard output and n to standard error,
//                  interleaved
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void WriteAll(DWORD which, const char* data, size_t size)
{
    const HANDLE handle = ::GetStdHandle(which);
    while (size > 0) {
        DWORD put = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!::WriteFile(handle, data, chunk, &put, nullptr) || put == 0)
            ::ExitProcess(3);
        data += put;
        size -= put;
    }
}

std::string Utf8(const wchar_t* text)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string result(static_cast<size_t>(length), '\0');  // with its NUL
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    return result;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2)
        return 2;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) {
            const std::string text = Utf8(argv[i]);
            WriteAll(STD_OUTPUT_HANDLE, text.data(), text.size());
        }
    } else if (mode == L"exit" && argc > 2) {
        ::ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0)));
    } else if (mode == L"cat") {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        char buffer[8192];
        DWORD got = 0;
        while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0)
            WriteAll(STD_OUTPUT_HANDLE, buffer, got);
    } else if (mode == L"spew" && argc > 2) {
        const size_t total = std::wcstoul(argv[2], nullptr, 10);
        const std::string out(1000, 'o');
        const std::string err(1000, 'e');
        for (size_t done = 0; done < total;) {
            const size_t n = out.size() < total - done ? out.size() : total - done;
            WriteAll(STD_OUTPUT_HANDLE, out.data(), n);
            WriteAll(STD_ERROR_HANDLE, err.data(), n);
            done += n;
        }
    } else {
        return 2;
    }
    ::LocalFree(argv);
    return 0;
}
