// The holder of a Windows Installer handle (database, view, record, summary
// information): closed once, keeping the caller's last error.
#pragma once

#include <windows.h>

#include <msi.h>

#include "foundation/unique_handle.h"

namespace MsiApi {

struct MsiHandleTraits {
    using Handle = MSIHANDLE;
    static Handle Invalid() noexcept { return 0; }
    static bool IsValid(Handle h) noexcept { return h != 0; }
    static void Close(Handle h) noexcept { ::MsiCloseHandle(h); }
};

using UniqueMsiHandle = Common::UniqueHandle<MsiHandleTraits>;

}  // namespace MsiApi
