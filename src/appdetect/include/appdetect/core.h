// The application-support library's core: the object holder that owns,
// shares or merely refers to an object, the library's internal check (a
// failed expression becomes a thrown Common::Error naming it), and the
// routines that join, rethrow and filter error chains.
//
// Every error of the library carries the module number 0x15D in the upper 16
// bits of its code. Nothing here locks; a holder is used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/error.h"
#include "foundation/location.h"

namespace AppBackup {

// Codes of the library (module 0x15D).
inline constexpr uint32_t kApplicationBackupFailed = 0x15D0002;
// Access was refused: the caller must give other credentials.
inline constexpr uint32_t kCredentialsRequired = 0x15D0003;
inline constexpr uint32_t kInvalidEnumeratorUsed = 0x15D000A;
inline constexpr uint32_t kEmptyEnumeratorHasNoValue = 0x15D000C;
inline constexpr uint32_t kEmptyEnumeratorCannotMove = 0x15D000D;
inline constexpr uint32_t kExpressionTestFailed = 0x15D001F;
inline constexpr uint32_t kUnknownEnumerationValue = 0x15D0022;
inline constexpr uint32_t kMachineNameNotRetrieved = 0x15D0028;
inline constexpr uint32_t kDomainNameNotRetrieved = 0x15D0029;
inline constexpr uint32_t kNetworkInterfacesNotRetrieved = 0x15D002E;
inline constexpr uint32_t kIpAddressNotConverted = 0x15D002F;
inline constexpr uint32_t kValueOutOfRange = 0x15D0034;
inline constexpr uint32_t kSystemError = 0x15D0038;
inline constexpr uint32_t kClusterEnumerationOpenFailed = 0x15D00CC;
inline constexpr uint32_t kRegistryBranchTypeUnknown = 0x15D03EA;
inline constexpr uint32_t kRegistryKeyReadFailed = 0x15D03ED;
inline constexpr uint32_t kPathBuilderEmptyChildName = 0x15D0515;
inline constexpr uint32_t kEscapedStringEndsUnexpectedly = 0x15D0518;
inline constexpr uint32_t kUnbalancedEscapeSymbol = 0x15D0519;
inline constexpr uint32_t kUnsupportedDotNetVersion = 0x15D0777;

// Holds one object in one of three ways (the kind): 0 refers to an object
// that outlives the holder, 1 owns it alone (deleted through its virtual
// destructor), 2 holds a shared reference. Movable, not copyable; a moved-
// from or released holder is empty (null, kind 0).
template <class T>
class ObjectHolder {
public:
    enum Kind : uint8_t { kNotOwned = 0, kOwned = 1, kShared = 2 };

    ObjectHolder() = default;
    // Refers to `object` without owning it.
    explicit ObjectHolder(T* object) : object_(object) {}
    template <class U>
    ObjectHolder(std::unique_ptr<U> owned) : object_(owned.get()), kind_(kOwned), owned_(std::move(owned))
    {
    }
    template <class U>
    ObjectHolder(std::shared_ptr<U> shared) : object_(shared.get()), kind_(kShared), shared_(std::move(shared))
    {
    }
    ObjectHolder(ObjectHolder&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)),
          kind_(std::exchange(other.kind_, kNotOwned)),
          owned_(std::move(other.owned_)),
          shared_(std::move(other.shared_))
    {
    }
    ObjectHolder& operator=(ObjectHolder&& other) noexcept
    {
        if (this != &other) {
            Release();
            object_ = std::exchange(other.object_, nullptr);
            kind_ = std::exchange(other.kind_, kNotOwned);
            owned_ = std::move(other.owned_);
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;
    ~ObjectHolder() = default;

    // Back to empty; an owned object is deleted, a shared reference dropped.
    void Release()
    {
        object_ = nullptr;
        kind_ = kNotOwned;
        owned_.reset();
        shared_.reset();
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    Kind GetKind() const { return kind_; }

private:
    T* object_ = nullptr;
    Kind kind_ = kNotOwned;
    std::unique_ptr<T> owned_;
    std::shared_ptr<T> shared_;
};

// Throws the expression-test error: code 0x15D001F, the catalogue text
// "Internal error: An expression test has failed.", the check's location and
// the narrow field "Expression" holding `expression`.
[[noreturn]] void RaiseExpressionTestError(const Common::ErrorLocation& location, const char* expression);

// The records of `outer` in order followed by those of `inner` as its
// innermost causes; neither argument changes. An empty `outer` gives `inner`.
Common::Error AppendErrorChain(const Common::Error& outer, const Common::Error& inner);

// Only inside a catch block: a Common::Error in hand is thrown again as
// `outer` with it appended, an allocation failure as `outer` with the shared
// out-of-memory record appended; any other exception passes unchanged.
[[noreturn]] void RethrowWithError(const Common::Error& outer);

// A new reference to the shared out-of-memory record (code 0xFFF2).
Common::Error GetSharedOutOfMemoryError();

// Whether any error of the chain (head first, up to the first record of code
// 0) is marked as a return code.
bool HasReturnCodeInChain(const Common::Error& error);

// The error itself when it is no error or a return code is in its chain;
// otherwise logs it as a WARNING on the default channel and gives no error.
Common::Error FilterReturnCodeError(const Common::Error& error);

}  // namespace AppBackup

// The library's internal check: a false expression throws the expression-test
// error naming it. Runs in every build.
#define APPBACKUP_CHECK(expression)                                              \
    do {                                                                         \
        if (!(expression))                                                       \
            ::AppBackup::RaiseExpressionTestError(COMMON_LOCATION, #expression); \
    } while (false)
