// SQL Server detection from the local machine's registry: whether an
// instance is installed, and whether one is a failover-cluster instance.
// Built from small replaceable objects (a registry reader, value
// collections, patterns that match values, an observer) assembled into a
// fixed tree. Nothing is cached: every call reads the registry again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "foundation/error.h"
#include "foundation/non_copyable.h"

namespace MSSQLServerDetection {

// Codes of the detection (module 0x57).
inline constexpr uint32_t kRegistryValueAccessFailed = 0x570103;
inline constexpr uint32_t kInstancesInfoNotRetrieved = 0x570106;
inline constexpr uint32_t kInvalidArgument = 0x570135;

// Registry views as the system layer numbers them.
inline constexpr int kView32 = 3;
inline constexpr int kView64 = 2;

// Value types of Registry::GetValue.
enum ValueType : int32_t {
    kDword = 0,
    kMultiString = 1,
    kString = 2,
};

class RegistryValue : public Common::NonCopyable {
public:
    virtual std::wstring GetValue() const = 0;
};

using RegistryValuePtr = std::shared_ptr<RegistryValue>;

class RegistryValueImpl : public RegistryValue {
public:
    explicit RegistryValueImpl(std::wstring text) : text_(std::move(text)) {}
    std::wstring GetValue() const override { return text_; }

private:
    std::wstring text_;
};

class Pattern : public Common::NonCopyable {
public:
    virtual bool IsMatched(const RegistryValuePtr& value) = 0;
};

using PatternPtr = std::shared_ptr<Pattern>;

class Collection : public Common::NonCopyable {
public:
    // The first element the pattern matches; empty when none is.
    virtual RegistryValuePtr Find(const PatternPtr& pattern) = 0;
};

class Observer : public Common::NonCopyable {
public:
    virtual void OnMatch(const RegistryValuePtr& value) = 0;
};

class MatchResultObserver : public Observer {
public:
    void OnMatch(const RegistryValuePtr&) override { matched_ = true; }
    bool IsMatched() const { return matched_; }

private:
    bool matched_ = false;
};

class RegistryValuesImpl : public Collection {
public:
    explicit RegistryValuesImpl(std::vector<RegistryValuePtr> values) : values_(std::move(values)) {}
    RegistryValuePtr Find(const PatternPtr& pattern) override;

private:
    std::vector<RegistryValuePtr> values_;
};

// The registry calls; each returns the no-error value on success. Every one
// opens root\path in `view` for reading first.
class RegistryApi : public Common::NonCopyable {
public:
    virtual Common::Error ReadStrings(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                      std::vector<std::wstring>& strings) = 0;
    virtual Common::Error ReadString(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                     std::wstring& text) = 0;
    virtual Common::Error ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                    uint32_t& number) = 0;
    // A missing key answers false without error.
    virtual Common::Error KeyExists(HKEY root, const std::wstring& path, int view, bool& exists) = 0;
    // A missing key or value answers false without error.
    virtual Common::Error ValueExists(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                                      bool& exists) = 0;
};

class RegistryApiImpl : public RegistryApi {
public:
    Common::Error ReadStrings(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                              std::vector<std::wstring>& strings) override;
    Common::Error ReadString(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                             std::wstring& text) override;
    Common::Error ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                            uint32_t& number) override;
    Common::Error KeyExists(HKEY root, const std::wstring& path, int view, bool& exists) override;
    Common::Error ValueExists(HKEY root, const std::wstring& path, const std::wstring& name, int view,
                              bool& exists) override;
};

class RegistryValuesFactory : public Common::NonCopyable {
public:
    virtual std::unique_ptr<RegistryValuesImpl> FromDword(uint32_t number) = 0;
    virtual std::unique_ptr<RegistryValuesImpl> FromString(const std::wstring& text) = 0;
    virtual std::unique_ptr<RegistryValuesImpl> FromStrings(const std::vector<std::wstring>& strings) = 0;
};

// A number becomes its unsigned decimal text; strings are kept in order.
class RegistryValuesFactoryImpl : public RegistryValuesFactory {
public:
    std::unique_ptr<RegistryValuesImpl> FromDword(uint32_t number) override;
    std::unique_ptr<RegistryValuesImpl> FromString(const std::wstring& text) override;
    std::unique_ptr<RegistryValuesImpl> FromStrings(const std::vector<std::wstring>& strings) override;
};

class Registry : public Common::NonCopyable {
public:
    // Failures are 0x570103 naming the path (and value) with the cause.
    virtual std::unique_ptr<Collection> GetValue(const std::wstring& path, const std::wstring& name,
                                                 ValueType type) = 0;
    virtual bool DoesKeyExist(const std::wstring& path) = 0;
    virtual bool DoesValueExist(const std::wstring& path, const std::wstring& name) = 0;
};

using RegistryPtr = std::shared_ptr<Registry>;

class RegistryImpl : public Registry {
public:
    RegistryImpl(std::shared_ptr<RegistryApi> api, HKEY root, int view,
                 std::shared_ptr<RegistryValuesFactory> factory);
    std::unique_ptr<Collection> GetValue(const std::wstring& path, const std::wstring& name,
                                         ValueType type) override;
    bool DoesKeyExist(const std::wstring& path) override;
    bool DoesValueExist(const std::wstring& path, const std::wstring& name) override;

private:
    std::shared_ptr<RegistryApi> api_;
    HKEY root_;
    int view_;
    std::shared_ptr<RegistryValuesFactory> factory_;
};

// A present value.
class FindFirstElementPattern : public Pattern {
public:
    bool IsMatched(const RegistryValuePtr& value) override { return value != nullptr; }
};

// A present value with a non-empty text.
class ValidInstancePattern : public Pattern {
public:
    bool IsMatched(const RegistryValuePtr& value) override { return value != nullptr && !value->GetValue().empty(); }
};

// An instance name whose instance is a failover-cluster instance: its
// identifier under "Instance Names\SQL", a non-zero "SQL_Engine_Core_Inst"
// under <identifier>\ClusterState and a non-empty "ClusterName" under
// <identifier>\Cluster. Read failures are 0x570106 over their cause.
class ClusterPattern : public Pattern {
public:
    ClusterPattern(RegistryPtr registry, std::wstring rootPath, PatternPtr elementPattern);
    bool IsMatched(const RegistryValuePtr& value) override;

private:
    std::wstring GetValue(const std::wstring& subkey, const std::wstring& name, ValueType type);

    RegistryPtr registry_;
    std::wstring rootPath_;
    PatternPtr elementPattern_;
};

// The instance names of a multi-string value; none when the key or the value
// is missing. Read failures are 0x570106 over their cause.
class InstancesFromRegistry : public Collection {
public:
    InstancesFromRegistry(RegistryPtr registry, std::wstring keyPath, std::wstring valueName);
    RegistryValuePtr Find(const PatternPtr& pattern) override;

private:
    std::unique_ptr<Collection> GetValueFromRegistry();

    RegistryPtr registry_;
    std::wstring keyPath_;
    std::wstring valueName_;
};

// Matches when one of its patterns does, asked in the order of adding.
class MultiRegistryPattern : public Pattern {
public:
    void AddPattern(const PatternPtr& pattern);
    bool IsMatched(const RegistryValuePtr& value) override;

private:
    std::vector<PatternPtr> patterns_;
};

// Tells the observer about every value its pattern matches; never matches
// itself, so it never ends a search.
class RegistryValuesFilter : public Pattern {
public:
    RegistryValuesFilter(PatternPtr pattern, std::shared_ptr<Observer> observer);
    bool IsMatched(const RegistryValuePtr& value) override;

private:
    PatternPtr pattern_;
    std::shared_ptr<Observer> observer_;
};

// 2 when an installed instance (32-bit view first, then 64-bit) is a
// cluster instance; 1 when some non-empty instance name is listed in either
// view; 0 otherwise. Read failures are thrown (0x570106 over their cause).
int32_t DetectSqlServer();

}  // namespace MSSQLServerDetection
