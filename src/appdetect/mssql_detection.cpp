/*
 * Tells whether SQL Server instances are registered on the local machine and whether one of them
 * is clustered, by reading the InstalledInstances list in the 32-bit and then the 64-bit registry
 * view. The listed names go in turn to a combined pattern: a filter reports valid names to an
 * observer shared by both views, and a cluster pattern follows the name to its cluster keys in the
 * same view. The first clustered instance ends the search; without one, the observer decides the
 * result. Missing keys and values count as absent, while other registry failures are thrown as an
 * instances error whose cause names the path.
 */
#include "appdetect/mssql_detection.h"

#include <string>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "system/registry.h"
#include "system/registry_tools.h"

namespace MSSQLServerDetection {
namespace {

// The closing backslash lets ClusterPattern append a subkey directly. The same text is also the
// path of the key that holds the list; there ValuePath adds a backslash of its own, so an error
// about the list shows two of them before InstalledInstances.
constexpr wchar_t kRootPath[] = L"Software\\Microsoft\\Microsoft SQL Server\\";
constexpr wchar_t kInstalledInstances[] = L"InstalledInstances";

Common::Error InvalidArgument(const Common::ErrorLocation& location)
{
    return Common::Error(location, kInvalidArgument);
}

// The constructors call this on their members, not on the parameters: those have already been
// moved from in the initializer list and would be null even for a good argument.
template <class Pointer>
void CheckArgument(const Pointer& pointer, const Common::ErrorLocation& location)
{
    if (!pointer)
        throw InvalidArgument(location);
}

// keyPath is a key alone when the question was whether the key exists, and a key with a value name
// otherwise. The registry's own error is kept as the cause.
Common::Error AccessError(const Common::ErrorLocation& location, const std::wstring& keyPath,
                          const Common::Error& cause)
{
    Common::Error error(location, kRegistryValueAccessFailed,
                        Common::Format(Common::GetMessageText(Msg::kSqlRegistryValueAccessFailed), {keyPath}));
    error.SetCause(cause);
    return error;
}

// The outermost error of a failed detection. Its text is general, so the path has to be looked up
// in the cause.
Common::Error InstancesError(const Common::ErrorLocation& location, const Common::Error& cause)
{
    Common::Error error(location, kInstancesInfoNotRetrieved,
                        Common::GetMessageText(Msg::kSqlInstancesInfoNotRetrieved));
    error.SetCause(cause);
    return error;
}

std::wstring ValuePath(const std::wstring& path, const std::wstring& name)
{
    return path + L"\\" + name;
}

// The key is held open for this one read, and the type of `result` decides which registry type is
// accepted. A missing key or value is an error here, so callers that accept absence must ask
// KeyExists and ValueExists first.
template <class T>
Common::Error ReadTyped(HKEY root, const std::wstring& path, const std::wstring& name, int view, T& result)
{
    std::unique_ptr<Common::WinRegKey> key;
    Common::Error error = Common::OpenRegistryKey(root, path.c_str(), true, view, key);
    if (error)
        return error;
    return Common::RegistryReadValue(*key, name, result, false);
}

}  // namespace

// Stops at the first match in stored order, so patterns with side effects do not see the values
// after it. Null means that nothing matched.
RegistryValuePtr RegistryValuesImpl::Find(const PatternPtr& pattern)
{
    for (const RegistryValuePtr& value : values_)
        if (pattern->IsMatched(value))
            return value;
    return nullptr;
}

// --- the registry calls ---

Common::Error RegistryApiImpl::ReadStrings(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                           std::vector<std::wstring>& strings)
{
    return ReadTyped(root, path, name, view, strings);
}

Common::Error RegistryApiImpl::ReadString(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                          std::wstring& text)
{
    return ReadTyped(root, path, name, view, text);
}

Common::Error RegistryApiImpl::ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                         uint32_t& number)
{
    return ReadTyped(root, path, name, view, number);
}

// A missing key is an answer, not a failure: `exists` is false and the returned error is empty.
// Other failures to open it are returned, so that an unreadable key is not taken for an absent
// one.
Common::Error RegistryApiImpl::KeyExists(HKEY root, const std::wstring& path, int view, bool& exists)
{
    exists = false;
    std::unique_ptr<Common::WinRegKey> key;
    const Common::Error error = Common::OpenRegistryKey(root, path.c_str(), true, view, key);
    if (error.GetCode() == Common::kRegistrySubkeyNotFound)
        return {};
    if (error)
        return error;
    exists = true;
    return {};
}

// A missing key and a missing value both answer false without an error; they carry different codes
// and come from different calls, hence the two checks. `exists` becomes true only at the end, so
// it is false whenever an error is returned.
Common::Error RegistryApiImpl::ValueExists(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                           bool& exists)
{
    exists = false;
    std::unique_ptr<Common::WinRegKey> key;
    Common::Error error = Common::OpenRegistryKey(root, path.c_str(), true, view, key);
    if (error.GetCode() == Common::kRegistrySubkeyNotFound)
        return {};
    if (error)
        return error;
    std::unique_ptr<Common::RegValue> value;
    error = key->OpenValue(name, value);
    if (error.GetCode() == Common::kRegistryValueNotFound)
        return {};
    if (error)
        return error;
    exists = true;
    return {};
}

// --- values ---

std::unique_ptr<RegistryValuesImpl> RegistryValuesFactoryImpl::FromDword(uint32_t number)
{
    // Plain decimal text: a zero becomes "0", the form in which ClusterPattern tests the state.
    return FromString(std::to_wstring(number));
}

std::unique_ptr<RegistryValuesImpl> RegistryValuesFactoryImpl::FromString(const std::wstring& text)
{
    return std::make_unique<RegistryValuesImpl>(
        std::vector<RegistryValuePtr>{std::make_shared<RegistryValueImpl>(text)});
}

std::unique_ptr<RegistryValuesImpl> RegistryValuesFactoryImpl::FromStrings(const std::vector<std::wstring>& strings)
{
    std::vector<RegistryValuePtr> values;
    // Order, duplicates and empty texts are kept; it is for the patterns to pass over an empty
    // name.
    for (const std::wstring& text : strings)
        values.push_back(std::make_shared<RegistryValueImpl>(text));
    return std::make_unique<RegistryValuesImpl>(std::move(values));
}

// --- the registry of one view ---

RegistryImpl::RegistryImpl(std::shared_ptr<RegistryApi> api, HKEY root, int view,
                           std::shared_ptr<RegistryValuesFactory> factory)
    : api_(std::move(api)), root_(root), view_(view), factory_(std::move(factory))
{
    CheckArgument(api_, COMMON_LOCATION);
    CheckArgument(factory_, COMMON_LOCATION);
}

std::unique_ptr<Collection> RegistryImpl::GetValue(const std::wstring& path, const std::wstring& name,
                                                   ValueType type)
{
    Common::Error error;
    std::unique_ptr<Collection> values;
    switch (type) {
    case kDword: {
        uint32_t number = 0;
        error = api_->ReadDword(root_, path, name, view_, number);
        if (!error)
            values = factory_->FromDword(number);
        break;
    }
    case kMultiString: {
        std::vector<std::wstring> strings;
        error = api_->ReadStrings(root_, path, name, view_, strings);
        if (!error)
            values = factory_->FromStrings(strings);
        break;
    }
    case kString: {
        std::wstring text;
        error = api_->ReadString(root_, path, name, view_, text);
        if (!error)
            values = factory_->FromString(text);
        break;
    }
    // Thrown without an AccessError around it, since no registry read has been tried.
    default: throw InvalidArgument(COMMON_LOCATION);
    }
    if (error)
        throw AccessError(COMMON_LOCATION, ValuePath(path, name), error);
    return values;
}

bool RegistryImpl::DoesKeyExist(const std::wstring& path)
{
    bool exists = false;
    const Common::Error error = api_->KeyExists(root_, path, view_, exists);
    if (error)
        throw AccessError(COMMON_LOCATION, path, error);
    return exists;
}

bool RegistryImpl::DoesValueExist(const std::wstring& path, const std::wstring& name)
{
    bool exists = false;
    const Common::Error error = api_->ValueExists(root_, path, name, view_, exists);
    if (error)
        throw AccessError(COMMON_LOCATION, ValuePath(path, name), error);
    return exists;
}

// --- patterns and collections ---

ClusterPattern::ClusterPattern(RegistryPtr registry, std::wstring rootPath, PatternPtr elementPattern)
    : registry_(std::move(registry)), rootPath_(std::move(rootPath)), elementPattern_(std::move(elementPattern))
{
    CheckArgument(registry_, COMMON_LOCATION);
    CheckArgument(elementPattern_, COMMON_LOCATION);
}

// Follows the name through three values. For example, MSSQLSERVER under Instance Names\SQL gives
// MSSQL15.MSSQLSERVER; that key's ClusterState must hold a non-zero SQL_Engine_Core_Inst, and its
// Cluster key a non-empty ClusterName. A link that is missing or empty means "not clustered", not
// an error.
bool ClusterPattern::IsMatched(const RegistryValuePtr& value)
{
    try {
        const std::wstring name = value != nullptr ? value->GetValue() : std::wstring();
        if (name.empty())
            return false;
        const std::wstring identifier = GetValue(L"Instance Names\\SQL", name, kString);
        if (identifier.empty())
            return false;
        const std::wstring state = GetValue(identifier + L"\\ClusterState", L"SQL_Engine_Core_Inst", kDword);
        // An absent state comes back as empty text, a stored zero as "0"; both rule out a cluster
        // before the Cluster key is read.
        if (state.empty() || state == L"0")
            return false;
        return !GetValue(identifier + L"\\Cluster", L"ClusterName", kString).empty();
    } catch (const Common::Error& error) {
        throw InstancesError(COMMON_LOCATION, error);
    }
}

// Returns empty text when the key or the value does not exist, so the caller cannot tell absence
// from a stored empty text, and treats them alike.
std::wstring ClusterPattern::GetValue(const std::wstring& subkey, const std::wstring& name, ValueType type)
{
    const std::wstring path = rootPath_ + subkey;
    if (!registry_->DoesKeyExist(path) || !registry_->DoesValueExist(path, name))
        return {};
    const std::unique_ptr<Collection> values = registry_->GetValue(path, name, type);
    const RegistryValuePtr element = values ? values->Find(elementPattern_) : nullptr;
    // Reached when the element pattern accepts none of the values. This error has no cause of its
    // own; IsMatched wraps it like the registry's errors.
    if (!element)
        throw Common::Error(COMMON_LOCATION, kRegistryValueAccessFailed,
                            Common::Format(Common::GetMessageText(Msg::kSqlRegistryValueAccessFailed),
                                           {ValuePath(path, name)}));
    return element->GetValue();
}

InstancesFromRegistry::InstancesFromRegistry(RegistryPtr registry, std::wstring keyPath, std::wstring valueName)
    : registry_(std::move(registry)), keyPath_(std::move(keyPath)), valueName_(std::move(valueName))
{
    CheckArgument(registry_, COMMON_LOCATION);
}

RegistryValuePtr InstancesFromRegistry::Find(const PatternPtr& pattern)
{
    // The list is read anew for each search. The search itself runs outside the try block of
    // GetValueFromRegistry, so an instances error thrown by ClusterPattern is not wrapped a second
    // time.
    const std::unique_ptr<Collection> values = GetValueFromRegistry();
    if (!values)
        return nullptr;
    return values->Find(pattern);
}

std::unique_ptr<Collection> InstancesFromRegistry::GetValueFromRegistry()
{
    try {
        // Both checks come before the read because the read treats absence as a failure, whereas a
        // machine without SQL Server has to give null here.
        if (registry_->DoesKeyExist(keyPath_) && registry_->DoesValueExist(keyPath_, valueName_))
            return registry_->GetValue(keyPath_, valueName_, kMultiString);
        return nullptr;
    } catch (const Common::Error& error) {
        throw InstancesError(COMMON_LOCATION, error);
    }
}

void MultiRegistryPattern::AddPattern(const PatternPtr& pattern)
{
    CheckArgument(pattern, COMMON_LOCATION);
    patterns_.push_back(pattern);
}

bool MultiRegistryPattern::IsMatched(const RegistryValuePtr& value)
{
    // Patterns are asked in the order they were added, and those after the first match are not
    // asked. With no patterns the answer is false.
    for (const PatternPtr& pattern : patterns_)
        if (pattern->IsMatched(value))
            return true;
    return false;
}

RegistryValuesFilter::RegistryValuesFilter(PatternPtr pattern, std::shared_ptr<Observer> observer)
    : pattern_(std::move(pattern)), observer_(std::move(observer))
{
    CheckArgument(pattern_, COMMON_LOCATION);
    CheckArgument(observer_, COMMON_LOCATION);
}

bool RegistryValuesFilter::IsMatched(const RegistryValuePtr& value)
{
    if (pattern_->IsMatched(value))
        observer_->OnMatch(value);
    // False even after a match: a true would end the search at the first valid name, and the
    // cluster pattern behind this filter would not be asked.
    return false;
}

// Returns 2 when a clustered instance is found, 1 when there are valid instance names but no
// cluster, and 0 when there are none. Throws Common::Error when the registry cannot be read or a
// value has the wrong type.
int32_t DetectSqlServer()
{
    auto api = std::make_shared<RegistryApiImpl>();
    auto factory = std::make_shared<RegistryValuesFactoryImpl>();
    auto registry32 = std::make_shared<RegistryImpl>(api, HKEY_LOCAL_MACHINE, kView32, factory);
    auto registry64 = std::make_shared<RegistryImpl>(api, HKEY_LOCAL_MACHINE, kView64, factory);

    auto first = std::make_shared<FindFirstElementPattern>();
    auto cluster32 = std::make_shared<ClusterPattern>(registry32, kRootPath, first);
    auto cluster64 = std::make_shared<ClusterPattern>(registry64, kRootPath, first);

    // One observer serves both views, so a plain instance in either is enough for the result 1.
    auto observer = std::make_shared<MatchResultObserver>();
    auto filter = std::make_shared<RegistryValuesFilter>(std::make_shared<ValidInstancePattern>(), observer);

    // The views need separate patterns because a ClusterPattern reads through its own registry
    // object: an instance listed in the 32-bit view is looked up in the 32-bit keys.
    auto patterns32 = std::make_shared<MultiRegistryPattern>();
    patterns32->AddPattern(filter);
    patterns32->AddPattern(cluster32);
    auto patterns64 = std::make_shared<MultiRegistryPattern>();
    patterns64->AddPattern(filter);
    patterns64->AddPattern(cluster64);

    InstancesFromRegistry instances32(registry32, kRootPath, kInstalledInstances);
    InstancesFromRegistry instances64(registry64, kRootPath, kInstalledInstances);
    // A clustered instance in the 32-bit view leaves the 64-bit view unread. A non-null result
    // comes from a cluster pattern, since the filter does not end a search.
    if (instances32.Find(patterns32) || instances64.Find(patterns64))
        return 2;
    return observer->IsMatched() ? 1 : 0;
}

}  // namespace MSSQLServerDetection
