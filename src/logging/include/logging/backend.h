// The back ends behind the logging channels: the abstract base every channel
// writes through, the template that joins it to one configuration class, and
// the simplest back ends (null, debugger output, console).
//
// Threads: the manager calls a back end under its own channel-table lock.
// Write, SetLevel and the property operations of one back end may arrive on
// several threads at once. The manager holds the back end's own lock
// (GetLock) around Write where the effective flags carry kOwnFlagSerialised,
// and always around SetLevel, the property operations, reconfiguration and
// Close; panic and redirected records are written under it too. IsFiltered
// and GetLevel are safe against a concurrent SetLevel. Nothing here throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "logging/channel_config.h"
#include "logging/log_record.h"

namespace Logging {

// Own flags that only a back end can set (never taken from a configuration).
inline constexpr uint32_t kOwnFlagKeepEscapes = 0x1;       // colour escapes stay in the text
inline constexpr uint32_t kOwnFlagConstantPrefix = 0x4000;  // the message prefix needs no expansion per record
inline constexpr uint32_t kOwnFlagSerialised = 0x8000;      // Write runs under the back end's lock
// The configured output flags that reach the effective flags.
inline constexpr uint32_t kConfigurableFlagsMask = 0x303FFC;

class Backend;

// Property types of the property registry.
inline constexpr int kPropertyNumber = 0;   // int32_t
inline constexpr int kPropertyBoolean = 1;  // a byte (bool)
inline constexpr int kPropertyString = 2;   // std::string

// Reads (get = 1) or writes (get = 0) a property through a pointer to a value
// of the property's type; answers a logging return code.
using PropertyAccessor = int (*)(Backend* backend, const char* name, void* value, int get);

struct PropertyRecord {
    const char* name;          // static text, compared case-sensitively
    bool readOnly;
    int type;                  // kPropertyNumber, kPropertyBoolean or kPropertyString
    void* storage;             // the variable holding the value; null when the accessor serves it
    PropertyAccessor accessor;  // null when storage is used
    uint32_t reserved;         // always 0
};

// Called by a back end's writers with three integers; answers an integer.
using BackendEventCallback = int (*)(void* userData, int first, int second, int third);

class Backend {
public:
    explicit Backend(uint32_t ownFlags);
    virtual ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    virtual int Write(LogRecord& record) = 0;
    // Applies a configuration of the back end's own class and (re)opens the
    // back end for the channel; the result decides whether the channel is
    // usable (a logging return code).
    virtual int Configure(const char* channelName, const ChannelConfig& config) = 0;
    // The back end's own copy of its configuration.
    virtual ChannelConfig& GetConfig() = 0;
    virtual void RegisterProperties() = 0;
    // Stores the level in the configuration; safe against a concurrent Write.
    virtual int SetLevel(int32_t level) = 0;
    virtual void Close();
    virtual void Flush();
    // True when the record must not be written here: the channel is disabled
    // or the record's level is below the configured level.
    virtual bool IsFiltered(LogRecord& record);
    // Answers 12: the base has no log to read back.
    virtual int ReadLog(uint32_t lineCount, std::string& text, uint32_t fileIndex);
    // freeForm false: the registered names in registration order; true: the
    // generic names in name order.
    virtual std::vector<std::string> GetPropertyNames(bool freeForm);
    virtual int GetProperty(const char* name, std::string& text);
    virtual int GetDWordProperty(const char* name, uint32_t& value);
    // Answers 7: the base has no sub-channels.
    virtual int GetSubChannelName(const char* channelName, const char* suffix, std::string& text);
    // Called by Configure after the configuration is in place; answers 0.
    virtual int Open(const char* channelName);

    int SetProperty(const char* name, const char* value);
    // 0, or 6 when the name is already linked.
    int AddLink(const std::string& name);
    // 0, or 6 when the name is not linked; the order of the others stays.
    int RemoveLink(const std::string& name);
    void CountUse() { usageCount_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t GetUsageCount() const { return usageCount_.load(std::memory_order_relaxed); }
    // (Configured flags AND kConfigurableFlagsMask) OR own flags.
    uint32_t GetEffectiveFlags();
    uint32_t GetOwnFlags() const { return ownFlags_.load(std::memory_order_relaxed); }
    // Calls the event callback; 0 without a call when none is set.
    int Notify(int first, int second, int third);
    void SetEventCallback(BackendEventCallback callback, void* userData);

    Common::Mutex& GetLock() { return lock_; }
    const std::vector<std::string>& GetLinks() const { return links_; }
    const std::string& GetRedirect() const { return redirect_; }
    void SetRedirect(const std::string& target) { redirect_ = target; }

    // The configured level, read safely against a concurrent SetLevel.
    int32_t GetLevel();

protected:
    // Adds a property to the registry (registration order is kept).
    void RegisterProperty(const char* name, bool readOnly, int type, void* storage, PropertyAccessor accessor);
    void ClearProperties() { properties_.clear(); }
    // Expands the templates of a message prefix that are known once per
    // channel and keeps kOwnFlagConstantPrefix up to date.
    void PreparePrefix(std::string& prefix);
    // The flags and prefix pair with which a back end asks the record
    // formatter for its text.
    MessagePrefix GetPrefix();
    void SetOwnFlags(uint32_t flags) { ownFlags_.store(flags, std::memory_order_relaxed); }

private:
    const PropertyRecord* FindProperty(const char* name) const;

    std::atomic<uint32_t> ownFlags_;
    std::string redirect_;
    std::vector<std::string> links_;
    Common::Mutex lock_;
    std::atomic<uint64_t> usageCount_{0};
    std::map<std::string, std::string> genericProperties_;
    std::vector<PropertyRecord> properties_;
    BackendEventCallback eventCallback_ = nullptr;
    void* eventUserData_ = nullptr;
};

// Joins the base to one configuration class and to the back end's own flags.
template <class Config, uint32_t Flags>
class BaseBackend : public Backend {
public:
    BaseBackend() : Backend(Flags) {}

    int Configure(const char* channelName, const ChannelConfig& config) override
    {
        RegisterProperties();
        config_.CopyFrom(config);
        PreparePrefix(config_.msgprefix);
        return Open(channelName);
    }
    ChannelConfig& GetConfig() override { return config_; }
    int SetLevel(int32_t level) override
    {
        std::atomic_ref<int32_t>(config_.level).store(level, std::memory_order_relaxed);
        return 0;
    }

protected:
    Config config_;
};

// Writes nothing; opening it clears the configured output flags.
class NullBackend : public BaseBackend<NullConfig, 0> {
public:
    int Write(LogRecord& record) override;
    void RegisterProperties() override;
    int Open(const char* channelName) override;
};

// Sends every record to the debugger output, one fragment per call.
class DebuggerBackend : public BaseBackend<DebuggerConfig, 0> {
public:
    int Write(LogRecord& record) override;
    void RegisterProperties() override;
};

// Writes records to standard output, or standard error from warnings up,
// colouring them on a console.
class ConsoleBackend : public BaseBackend<ConsoleConfig, kOwnFlagSerialised | kOwnFlagKeepEscapes> {
public:
    int Write(LogRecord& record) override;
    void RegisterProperties() override;
};

}  // namespace Logging
