// Validators of one registry value: the value must exist and compare as
// expected with a given value (a text through a comparison function, a
// 32-bit number by equality). The any-platform variants read the 64-bit
// view on 64-bit Windows and fall back to the 32-bit view.
//
// Every failure is a return-code error (Common::MakeReturnCodeError):
// 0x15D0773 the key does not exist, 0x15D0776 the key cannot be opened or the
// value cannot be read (the system's error as cause), 0x15D0775 the value
// does not compare as expected. Every Validate reads the registry again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "appdetect/validation.h"

namespace AppBackup {

inline constexpr uint32_t kRegistryKeyDoesNotExist = 0x15D0773;
inline constexpr uint32_t kRegistryValueMismatch = 0x15D0775;
inline constexpr uint32_t kRegistryValueValidationFailed = 0x15D0776;

namespace Diagnostics {

// Called with (value read, expected value).
using StringComparison = bool (*)(const std::wstring& read, const std::wstring& expected);

// Both parse the texts as versions (a text that is not one to four
// dot-separated numbers throws the parser's error). Not lower: the value read
// is not lower than the expected one.
bool IsNotLowerVersion(const std::wstring& read, const std::wstring& expected);
// Equal to, or not lower than, the expected version.
bool IsAtLeastVersion(const std::wstring& read, const std::wstring& expected);

// `view` as Common::OpenRegistryKey takes it: 0 the 64-bit view, 1 no view
// flag, 2 the 64-bit view, 3 the 32-bit view.
std::unique_ptr<Validator> CreateRegistryValueValidator(const std::wstring& keyPath, const std::wstring& valueName,
                                                        const std::wstring& expected, StringComparison comparison,
                                                        HKEY root, int32_t view);
std::unique_ptr<Validator> CreateAnyPlatformDwordValidator(const std::wstring& keyPath, const std::wstring& valueName,
                                                           uint32_t expected, HKEY root);
std::unique_ptr<Validator> CreateAnyPlatformStringValidator(const std::wstring& keyPath,
                                                            const std::wstring& valueName,
                                                            const std::wstring& expected,
                                                            StringComparison comparison, HKEY root);

namespace Detail {

template <class T>
struct RegistryComparison;

template <>
struct RegistryComparison<std::wstring> {
    using Type = StringComparison;
};

template <>
struct RegistryComparison<uint32_t> {
    // Numbers compare by equality; nothing to hold.
    using Type = std::nullptr_t;
};

template <class T>
class RegistryValueValidator : public Validator {
public:
    using Comparison = typename RegistryComparison<T>::Type;

    RegistryValueValidator(std::wstring keyPath, std::wstring valueName, HKEY root, int32_t view, T expected,
                           Comparison comparison);
    Common::Error Validate() override;

protected:
    // The no-error value with the value read into `value`, or the error.
    Common::Error ReadRegValue(int32_t view, T& value) const;
    Common::Error CompareValue(const T& value) const;

private:
    std::wstring keyPath_;
    std::wstring valueName_;
    HKEY root_;
    int32_t view_;
    T expected_;
    Comparison comparison_;
};

// Ignores the view choice: on 64-bit Windows (asked once per process) the
// 64-bit view first, then the 32-bit view; on 32-bit Windows only the
// latter. A failed 64-bit read is dropped.
template <class T>
class AnyPlatformRegistryValueValidator : public RegistryValueValidator<T> {
public:
    using RegistryValueValidator<T>::RegistryValueValidator;
    Common::Error Validate() override;
};

extern template class RegistryValueValidator<std::wstring>;
extern template class RegistryValueValidator<uint32_t>;
extern template class AnyPlatformRegistryValueValidator<std::wstring>;
extern template class AnyPlatformRegistryValueValidator<uint32_t>;

}  // namespace Detail

}  // namespace Diagnostics

}  // namespace AppBackup
