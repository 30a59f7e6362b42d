/*
 * Checks that a registry value meets an expected text or number and returns the outcome as an
 * error object, empty on success. Validate first reads the value with ReadRegValue, then judges it
 * with CompareValue; a missing key, a failed read and a mismatch each have their own code. The
 * plain validator reads the one view it was given, while the any-platform one picks its views by
 * the Windows it runs on. Callers get both through the Create functions at the end, behind the
 * Validator interface.
 */
#include "appdetect/registry_validators.h"

#include <string>
#include <utility>

#include "appdetect/registry_helpers.h"
#include "appdetect/version.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "system/registry_tools.h"

namespace AppBackup::Diagnostics {
namespace {

constexpr int32_t kView64 = 2;
constexpr int32_t kView32 = 3;

Common::Error ReturnCode(const Common::ErrorLocation& location, uint32_t code, const std::wstring& text)
{
    return Common::MakeReturnCodeError(location, code, text.c_str());
}

std::wstring ExpectedText(const std::wstring& expected)
{
    return expected;
}

std::wstring ExpectedText(uint32_t expected)
{
    return std::to_wstring(expected);
}

bool Compare(const std::wstring& read, const std::wstring& expected, StringComparison comparison)
{
    // The value read goes first and the expected one second; the version comparisons below depend
    // on that order.
    return comparison(read, expected);
}

// Numbers are compared for equality and take no comparison function. The nullptr_t parameter lets
// CompareValue make the same call for both value types.
bool Compare(uint32_t read, uint32_t expected, std::nullptr_t)
{
    return read == expected;
}

}  // namespace

bool IsNotLowerVersion(const std::wstring& read, const std::wstring& expected)
{
    return !IsVersionLess(read, expected);
}

bool IsAtLeastVersion(const std::wstring& read, const std::wstring& expected)
{
    return IsVersionEqual(read, expected) || !IsVersionLess(read, expected);
}

template <class T>
Detail::RegistryValueValidator<T>::RegistryValueValidator(std::wstring keyPath, std::wstring valueName, HKEY root,
                                                          int32_t view, T expected, Comparison comparison)
    : keyPath_(std::move(keyPath)),
      valueName_(std::move(valueName)),
      root_(root),
      view_(view),
      expected_(std::move(expected)),
      comparison_(comparison)
{
}

template <class T>
Common::Error Detail::RegistryValueValidator<T>::Validate()
{
    T value{};
    const Common::Error error = ReadRegValue(view_, value);
    if (error)
        return error;
    return CompareValue(value);
}

template <class T>
Common::Error Detail::RegistryValueValidator<T>::ReadRegValue(int32_t view, T& value) const
{
    std::unique_ptr<Common::WinRegKey> key;
    const Common::Error opened = Common::OpenRegistryKey(root_, keyPath_.c_str(), true, view, key);
    // Must come before the general check on opened, so that a missing key gets its own code and a
    // text naming the key alone, with no cause attached.
    if (opened.GetCode() == Common::kRegistrySubkeyNotFound)
        return ReturnCode(COMMON_LOCATION, kRegistryKeyDoesNotExist,
                          Common::Format(Common::GetMessageText(Msg::kRegistryKeyNotExist), {keyPath_}));
    const std::wstring failedText =
        Common::Format(Common::GetMessageText(Msg::kRegistryValueValidationFailed), {keyPath_, valueName_});
    if (opened) {
        // The head says which value failed to validate; the cause keeps the reason the key could
        // not be opened.
        Common::Error error = ReturnCode(COMMON_LOCATION, kRegistryValueValidationFailed, failedText);
        error.SetCause(opened);
        return error;
    }
    T read{};
    const Common::Error readError = Common::RegistryReadValue(*key, valueName_, read, false);
    if (readError) {
        Common::Error error = ReturnCode(COMMON_LOCATION, kRegistryValueValidationFailed, failedText);
        error.SetCause(readError);
        return error;
    }
    // The caller's value is written only on success, so a failed read in one view leaves nothing
    // behind for a second try.
    value = std::move(read);
    return {};
}

template <class T>
Common::Error Detail::RegistryValueValidator<T>::CompareValue(const T& value) const
{
    // The comparison may throw, as for a text that is no version. Nothing here catches that, so it
    // leaves Validate as an exception and not as a returned error.
    if (Compare(value, expected_, comparison_))
        return {};
    return ReturnCode(COMMON_LOCATION, kRegistryValueMismatch,
                      Common::Format(Common::GetMessageText(Msg::kRegistryValueMismatch),
                                     {keyPath_, valueName_, ExpectedText(expected_)}));
}

template <class T>
Common::Error Detail::AnyPlatformRegistryValueValidator<T>::Validate()
{
    T value{};
    // A successful 64-bit read is final, even if the value then mismatches: with 1 expected, 0
    // here and 1 in the 32-bit view, the result is a mismatch. Any read error is dropped and the
    // 32-bit view is tried, so the error reported for a failed read is the 32-bit one. On 32-bit
    // Windows the first read is skipped.
    if (IsProcessOnWindows64Bit() && !this->ReadRegValue(kView64, value))
        return this->CompareValue(value);
    const Common::Error error = this->ReadRegValue(kView32, value);
    if (error)
        return error;
    return this->CompareValue(value);
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated here. A further value type also needs its own ExpectedText and Compare overloads.
template class Detail::RegistryValueValidator<std::wstring>;
template class Detail::RegistryValueValidator<uint32_t>;
template class Detail::AnyPlatformRegistryValueValidator<std::wstring>;
template class Detail::AnyPlatformRegistryValueValidator<uint32_t>;

std::unique_ptr<Validator> CreateRegistryValueValidator(const std::wstring& keyPath, const std::wstring& valueName,
                                                        const std::wstring& expected, StringComparison comparison,
                                                        HKEY root, int32_t view)
{
    return std::make_unique<Detail::RegistryValueValidator<std::wstring>>(keyPath, valueName, root, view, expected,
                                                                          comparison);
}

std::unique_ptr<Validator> CreateAnyPlatformDwordValidator(const std::wstring& keyPath, const std::wstring& valueName,
                                                           uint32_t expected, HKEY root)
{
    // The view argument is 0 because this validator never uses the stored view; its Validate names
    // the views itself.
    return std::make_unique<Detail::AnyPlatformRegistryValueValidator<uint32_t>>(keyPath, valueName, root, 0,
                                                                                 expected, nullptr);
}

std::unique_ptr<Validator> CreateAnyPlatformStringValidator(const std::wstring& keyPath,
                                                            const std::wstring& valueName,
                                                            const std::wstring& expected,
                                                            StringComparison comparison, HKEY root)
{
    return std::make_unique<Detail::AnyPlatformRegistryValueValidator<std::wstring>>(keyPath, valueName, root, 0,
                                                                                     expected, comparison);
}

}  // namespace AppBackup::Diagnostics
