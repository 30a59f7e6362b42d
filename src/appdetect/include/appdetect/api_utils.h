// One executor for the Win32 calls that return variable-length data through
// a caller's buffer and an in/out size: it negotiates the size (retrying on
// ERROR_INSUFFICIENT_BUFFER and ERROR_MORE_DATA, with the reported size plus
// one element), interprets the result by its kind, and turns a failure into
// the caller's error with "A system error." and the Win32 code under it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "appdetect/buffer.h"
#include "appdetect/core.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/strings.h"

namespace AppBackup::WinApi {

// Builds the caller's error only when a failure occurs; the catalogue text's
// placeholders are filled with `arguments` when there are any.
struct ErrorFactory {
    Common::ErrorLocation location;
    uint32_t code;
    Common::MessageKey key;
    std::vector<std::wstring> arguments = {};
    Common::Error operator()() const
    {
        if (arguments.empty())
            return Common::Error(location, code, Common::GetMessageText(key));
        return Common::Error(location, code, Common::Format(Common::GetMessageText(key), arguments));
    }
};

// The result buffer of elements of type E (wide characters or bytes); the
// function receives its data pointer (null while there is none).
template <class E>
struct ResultArg {
    using Element = E;
    BufferPtr buffer;
};

// An in/out element count; the function receives a pointer to its DWORD.
struct SizeArg {
    explicit SizeArg(uint64_t initial = 0) : value(initial) {}
    uint64_t value;
    DWORD dword = 0;
};

// Separate in and out sizes (byte-buffer control calls): the input passed by
// value, the output by pointer.
struct InputSizeArg {
    explicit InputSizeArg(uint64_t initial = 0) : value(initial) {}
    uint64_t value;
};
struct OutputSizeArg {
    DWORD dword = 0;
};

// Result kinds.
struct CallResultKindIndicator {};  // BOOL; GetLastError() when 0
struct CallResultKindStatus {};     // a Win32 status
struct ClusterGroupStateResultType {};  // a cluster group state; GetLastError() when -1 (unknown)

// The catalogue key of "Failed to open the cluster enumeration.".
Common::MessageKey MakeClusterEnumerationKey();

// A failed call: `factory`'s error with the cause 0x15D0038 "A system
// error." carrying the Win32 code.
Common::Error MakeCallError(const ErrorFactory& factory, uint32_t code);

namespace Detail {

template <class E>
struct Executor {
    ResultArg<E>* Result = nullptr;
    SizeArg* InOut = nullptr;
    InputSizeArg* InputSize = nullptr;
    OutputSizeArg* OutputSize = nullptr;
    uint64_t InitialCount = 0;

    void Raise(uint64_t count)
    {
        if (count > InitialCount)
            InitialCount = count;
    }
    template <class T>
    void Bind(T&)
    {
    }
    void Bind(ResultArg<E>& result)
    {
        if (Result != nullptr)
            RaiseExpressionTestError(COMMON_LOCATION, "!Self.Result");
        Result = &result;
        if (result.buffer)
            Raise(result.buffer->GetDataSize() / sizeof(E));
    }
    void Bind(SizeArg& size)
    {
        if (InOut != nullptr || InputSize != nullptr || OutputSize != nullptr)
            RaiseExpressionTestError(COMMON_LOCATION, "!Self.InputSize && !Self.OutputSize");
        InOut = &size;
        Raise(size.value);
    }
    void Bind(InputSizeArg& size)
    {
        if (InOut != nullptr || InputSize != nullptr)
            RaiseExpressionTestError(COMMON_LOCATION, "!Self.InputSize");
        InputSize = &size;
        Raise(size.value);
    }
    void Bind(OutputSizeArg& size)
    {
        if (InOut != nullptr || OutputSize != nullptr)
            RaiseExpressionTestError(COMMON_LOCATION, "!Self.OutputSize");
        OutputSize = &size;
    }

    // What the function receives for each argument.
    template <class T>
    T&& Pass(T&& value)
    {
        return std::forward<T>(value);
    }
    E* Pass(ResultArg<E>& result) { return result.buffer ? reinterpret_cast<E*>(result.buffer->GetData()) : nullptr; }
    DWORD* Pass(SizeArg& size) { return &size.dword; }
    DWORD Pass(InputSizeArg& size) { return static_cast<DWORD>(size.value); }
    DWORD* Pass(OutputSizeArg& size) { return &size.dword; }

    void StoreInput(uint64_t count)
    {
        if (InOut != nullptr) {
            InOut->value = count;
            InOut->dword = static_cast<DWORD>(count);
        } else {
            InputSize->value = count;
        }
    }
    uint64_t ReadOutput() const { return InOut != nullptr ? InOut->dword : OutputSize->dword; }
};

inline uint32_t CallCode(CallResultKindIndicator, BOOL result)
{
    return result == 0 ? static_cast<uint32_t>(::GetLastError()) : 0;
}

inline uint32_t CallCode(CallResultKindStatus, DWORD status)
{
    return static_cast<uint32_t>(status);
}

template <class State>
uint32_t CallCode(ClusterGroupStateResultType, State state)
{
    return static_cast<int>(state) == -1 ? static_cast<uint32_t>(::GetLastError()) : 0;
}

}  // namespace Detail

// Calls `function` with `args` (the placeholders among them, by reference)
// until the buffer is large enough, and returns the output: a region of
// exactly the output count of elements over the last buffer, or an empty
// buffer when none was ever allocated.
template <class Kind, class E, class Function, class... Args>
BufferPtr Execute(const ErrorFactory& factory, Function function, Args&&... args)
{
    Detail::Executor<E> self;
    try {
        (self.Bind(args), ...);
    } catch (...) {
        RethrowWithError(factory());
    }
    if (self.Result == nullptr)
        RaiseExpressionTestError(COMMON_LOCATION, "Result");
    if (self.InOut == nullptr && self.InputSize == nullptr)
        RaiseExpressionTestError(COMMON_LOCATION, "InputSize");
    if (self.InOut == nullptr && self.OutputSize == nullptr)
        RaiseExpressionTestError(COMMON_LOCATION, "OutputSize");
    uint32_t code = 0;
    uint64_t output = 0;
    // A function that asks for more room every time would hold the caller
    // forever: after this many rounds its last answer is the failure.
    constexpr int kMaxRounds = 16;
    int rounds = 0;
    try {
        uint64_t count = self.InitialCount;
        do {
            BufferPtr& buffer = self.Result->buffer;
            if (!buffer || buffer->GetDataSize() / sizeof(E) < count || count > 0xFFFFFFFFull)
                buffer = std::make_unique<UninitializedBuffer>(count * sizeof(E));
            self.StoreInput(count);
            const auto result = function(self.Pass(args)...);
            output = self.ReadOutput();
            count = output + 1;
            code = Detail::CallCode(Kind{}, result);
        } while ((code == ERROR_INSUFFICIENT_BUFFER || code == ERROR_MORE_DATA) && ++rounds < kMaxRounds);
    } catch (...) {
        RethrowWithError(factory());
    }
    if (code != 0)
        throw MakeCallError(factory, code);
    BufferPtr& buffer = self.Result->buffer;
    if (!buffer)
        return std::make_unique<EmptyBuffer>();
    BufferPtr region = std::make_unique<BufferRegion>(ObjectHolder<Buffer>(std::move(buffer)), 0, output * sizeof(E));
    return region;
}

}  // namespace AppBackup::WinApi

namespace AppBackup {

// The name of item `index` of a cluster enumeration (ClusterEnum,
// ClusterGroupEnum, ClusterNodeEnum or ClusterResourceEnum over `handle`),
// its type in `type`; a failure throws 0x15D00CC over the system error.
template <class Function, class Handle>
std::wstring GetClusterEnumerationItemName(Function enumerate, Handle handle, DWORD index, DWORD& type)
{
    WinApi::ResultArg<wchar_t> result;
    WinApi::SizeArg size(255);
    BufferPtr name = WinApi::Execute<WinApi::CallResultKindStatus, wchar_t>(
        WinApi::ErrorFactory{COMMON_LOCATION, kClusterEnumerationOpenFailed, WinApi::MakeClusterEnumerationKey()}, enumerate,
        handle, index, &type, result, size);
    return BytesAsWideString(*name);
}

// ComputerNamePhysicalNetBIOS (0) or ComputerNamePhysicalDnsFullyQualified
// (1); another format throws 0x15D0022. A failure throws 0x15D0028.
std::wstring GetCurrentComputerName(int format);
// ComputerNamePhysicalDnsDomain; a failure throws 0x15D0029.
std::wstring GetCurrentDomainName();

}  // namespace AppBackup
