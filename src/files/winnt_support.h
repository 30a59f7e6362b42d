// Shared by the native-path directory and its iterators: errors of failed
// system calls on a path, the scope every such call runs in, and the NT
// entry points looked up at run time.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "files/file_error.h"
#include "files/win32_dir.h"
#include "foundation/error.h"

namespace winnt_support {

inline constexpr Common::FieldType kFunctionPathTypes[] = {Common::FieldType::Narrow, Common::FieldType::Wide};
// Errors of a failed call on a path: the call's name and the native path.
inline constexpr Common::FieldSet kFunctionPathFields{"function,path,$module", kFunctionPathTypes, 2};

// The error of a failed call on `path`, from the thread's last Windows error:
// its file-layer translation (else `defaultCode`), the two fields, and the
// Windows error as cause.
Common::Error PathCallError(const Common::ErrorLocation& location, const char* function, const std::wstring& path,
                            uint32_t defaultCode) noexcept;

// The same for a failed NT status: the status is converted to its Windows
// error (which becomes the thread's last error); when it has none (317) the
// status itself is added as a further cause.
Common::Error PathStatusError(const Common::ErrorLocation& location, const char* function, const std::wstring& path,
                              uint32_t defaultCode, LONG status) noexcept;

// Turns WOW64 file-system redirection off for the calling thread while it
// lives, where the system has the switch, so a 32-bit process sees the real
// system folders.
class RedirectionGuard {
public:
    RedirectionGuard() noexcept;
    ~RedirectionGuard();
    RedirectionGuard(const RedirectionGuard&) = delete;
    RedirectionGuard& operator=(const RedirectionGuard&) = delete;

private:
    bool disabled_ = false;
    PVOID old_ = nullptr;
};

// The scope of one system call of a directory or iterator: the substituted
// user's token (its result becomes the object's stored error) and no WOW64
// redirection. `ok()` is false when the impersonation failed.
class CallScope {
public:
    CallScope(file_object& object, const SubstToken* token) noexcept : tokens_(object, token), object_(object) {}
    bool ok() const noexcept { return !object_.has_error(); }

private:
    TokenSubstitutionExecutor tokens_;
    RedirectionGuard redirection_;
    file_object& object_;
};

}  // namespace winnt_support
