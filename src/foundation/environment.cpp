#include "foundation/environment.h"

#include <windows.h>

#include <vector>

std::wstring Common::GetEnvironmentVariable(const wchar_t* name)
{
    if (name == nullptr)
        return {};
    const DWORD savedError = ::GetLastError();
    std::vector<wchar_t> buffer(256);
    std::wstring value;
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            // 0: not set, or set to the empty text.
            value.assign(buffer.data(), length);
            break;
        }
        // Too small: the answer is the size needed, NUL included (the value
        // may grow in between, so ask again).
        buffer.resize(length + 1);
    }
    ::SetLastError(savedError);
    return value;
}
