// Test helper (Windows build only): writes the wide argv that the C run time
// made from this process's command line to standard output, each argument as
// UTF-16LE code units followed by one zero code unit, the program name left
// out. The tests compare it with the foundation's own splitting.
#include <cstdio>
#include <cwchar>

#include <fcntl.h>
#include <io.h>

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    for (int i = 1; i < argc; ++i) {
        for (const wchar_t* c = argv[i];; ++c) {
            const unsigned short unit = static_cast<unsigned short>(*c);
            std::fputc(unit & 0xFF, stdout);
            std::fputc(unit >> 8, stdout);
            if (*c == L'\0')
                break;
        }
    }
    return 0;
}
