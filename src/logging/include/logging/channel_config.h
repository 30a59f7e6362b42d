// Channel configurations: one class per back-end type, rooted in
// ChannelConfig, each joined to its C structure (the library's C interface)
// and type number by BaseConfig. The manager builds back ends from them and
// every back end keeps an embedded copy (filled with CopyFrom).
//
// Ownership: CreateInstance and CreateConfig hand out objects the caller
// owns. ToCStruct answers a structure allocated with log_malloc that the
// receiver frees with free(); its text fields point into the configuration
// object, so it is valid only while that object lives unchanged.
//
// Nothing here throws. A configuration is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/name_tables.h"
#include "logging/tracer.h"

namespace Logging {

// C structures. Each begins with the common fields; `size` is the size of
// the whole structure, which CreateConfig checks exactly.
struct _log_channel_config {
    uint32_t size;
    int32_t type;
    bool enabled;
    int32_t level;
    uint32_t flags;
    const char* msgprefix;  // null counts as empty
};
struct _log_null_channel_config : _log_channel_config {};
struct _log_debugger_channel_config : _log_channel_config {};
struct _log_console_channel_config : _log_channel_config {};
struct _log_custom_channel_config : _log_channel_config {
    log_tracer_if* tracer;
};
struct _log_file_channel_config : _log_channel_config {
    bool append;
    bool oneday;
    uint32_t maxSize;
    const char* file;
};
struct _log_gate_channel_config : _log_channel_config {
    const char* server;
    uint32_t port;
    bool filter;
};
struct _log_shared_file_channel_config : _log_channel_config {
    uint32_t maxSize;
    uint32_t timeout;
    const char* file;
    bool oneday;
};
struct _log_logscope_config : _log_channel_config {
    const char* folder;
    const char* prefix;
    const char* extension;
    int32_t maxSize;
    int32_t maxFiles;
    int32_t compress;
    bool oneday;
};
struct _log_file_folder_channel_config : _log_channel_config {
    uint32_t maxSize;
    uint32_t maxFiles;
    uint32_t maxAge;
    uint32_t scanPeriod;
    const char* folder;
    const char* file;
    const char* prefix;
    const char* extension;
};

// Reads the tagged binary form. A read that finds a missing or wrong tag, or
// too few bytes for a value, marks the reader failed at the position where
// the item (tag) or the value should begin; later reads do nothing.
class ConfigReader {
public:
    explicit ConfigReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    bool Failed() const { return failed_; }
    uint32_t FailedAt() const { return failedAt_; }
    uint32_t Position() const { return position_; }

    bool ReadDword(uint32_t& value);
    bool ReadInt(int32_t& value);
    bool ReadBool(bool& value);
    bool ReadString(std::string& value);

private:
    bool ReadTag(const char (&tag)[5]);
    bool ReadRawDword(uint32_t& value);
    void Fail(uint32_t position);

    const std::vector<uint8_t>& bytes_;
    uint32_t position_ = 0;
    uint32_t failedAt_ = 0;
    bool failed_ = false;
};

class ChannelConfig {
public:
    virtual ~ChannelConfig() = default;

    // Appends the tagged binary form; answers `out`.
    virtual std::vector<uint8_t>& Serialize(std::vector<uint8_t>& out) const;
    // Reads the same items in the same order. On failure the reader tells
    // where; fields read before it keep their new values.
    virtual ConfigReader& Deserialize(ConfigReader& reader);
    // The common part; no class overrides it.
    virtual ConfigReader& DeserializeBase(ConfigReader& reader);
    // Copies every field but `type` from a configuration of the same class
    // (another class is reported as a failed assertion and copied as far as
    // the common fields go).
    virtual ChannelConfig& CopyFrom(const ChannelConfig& source) = 0;
    virtual _log_channel_config* ToCStruct() const = 0;
    // A new default configuration of the same class (not a copy).
    virtual std::unique_ptr<ChannelConfig> CreateInstance() const = 0;

    int32_t GetType() const { return type; }

    int32_t type;
    bool enabled = true;
    int32_t level = LOG_LEVEL_INFORMATION;
    uint32_t flags;
    std::string msgprefix;

protected:
    ChannelConfig(int32_t typeNumber, uint32_t defaultFlags) : type(typeNumber), flags(defaultFlags) {}
    ChannelConfig(const ChannelConfig&) = default;
    ChannelConfig& operator=(const ChannelConfig&) = default;
    // Takes over the common fields of a C structure.
    void FromCommon(const _log_channel_config& source);
    // Fills the common fields of a C structure.
    void ToCommon(_log_channel_config& target, uint32_t size) const;
    void CopyCommon(const ChannelConfig& source);
};

// Joins a configuration class to its C structure and type number.
template <class Derived, class CStruct, int32_t Type>
class BaseConfig : public ChannelConfig {
public:
    using CStructType = CStruct;
    static constexpr int32_t kType = Type;

    // The common part, then the class's own fields in its table's order
    // (channel_config.cpp: one table per class, walked by each of these).
    std::vector<uint8_t>& Serialize(std::vector<uint8_t>& out) const override;
    ConfigReader& Deserialize(ConfigReader& reader) override;
    ChannelConfig& CopyFrom(const ChannelConfig& source) override;
    _log_channel_config* ToCStruct() const override;
    std::unique_ptr<ChannelConfig> CreateInstance() const override { return std::make_unique<Derived>(); }

protected:
    explicit BaseConfig(uint32_t defaultFlags) : ChannelConfig(Type, defaultFlags) {}
    // Takes over the common and own fields of a C structure.
    void FromCStruct(const CStruct& source);
};

class NullConfig : public BaseConfig<NullConfig, _log_null_channel_config, LOG_BACKEND_NULL> {
public:
    NullConfig() : BaseConfig(0x1000F4) {}
    explicit NullConfig(const _log_null_channel_config& source);
};

class DebuggerConfig : public BaseConfig<DebuggerConfig, _log_debugger_channel_config, LOG_BACKEND_DEBUGGER> {
public:
    DebuggerConfig() : BaseConfig(0x1000F4) {}
    explicit DebuggerConfig(const _log_debugger_channel_config& source);
};

class ConsoleConfig : public BaseConfig<ConsoleConfig, _log_console_channel_config, LOG_BACKEND_CONSOLE> {
public:
    ConsoleConfig() : BaseConfig(0x1008F4) {}
    explicit ConsoleConfig(const _log_console_channel_config& source);
};

class FileConfig : public BaseConfig<FileConfig, _log_file_channel_config, LOG_BACKEND_FILE> {
public:
    FileConfig() : BaseConfig(0x1000F4) {}
    explicit FileConfig(const _log_file_channel_config& source);
    // The common fields take their defaults.
    FileConfig(const std::string& fileName, bool appendToFile, uint32_t maxFileSize, bool oneDay);

    bool append = true;
    bool oneday = false;
    uint32_t maxSize = 0x100000;
    std::string file;
};

// Holds one reference on its tracer interface while it keeps one. The tracer
// is a live interface of this process: the tagged form leaves it out.
class CustomConfig : public BaseConfig<CustomConfig, _log_custom_channel_config, LOG_BACKEND_CUSTOM> {
public:
    CustomConfig() : BaseConfig(0x1000F4) {}
    explicit CustomConfig(const _log_custom_channel_config& source);
    CustomConfig(const CustomConfig&) = delete;
    CustomConfig& operator=(const CustomConfig&) = delete;
    ~CustomConfig() override;

    log_tracer_if* GetTracer() const { return TracerIf; }

    log_tracer_if* TracerIf = nullptr;
};

class LogScopeConfig : public BaseConfig<LogScopeConfig, _log_logscope_config, LOG_BACKEND_LOGSCOPE> {
public:
    LogScopeConfig() : BaseConfig(0x1000F4) {}
    explicit LogScopeConfig(const _log_logscope_config& source);

    std::string folder;
    std::string prefix;
    std::string extension = "log";
    int32_t maxSize = 0x100000;
    int32_t maxFiles = 10;
    int32_t compress = 1;
    bool oneday = false;
};

class GateConfig : public BaseConfig<GateConfig, _log_gate_channel_config, LOG_BACKEND_GATE> {
public:
    GateConfig() : BaseConfig(0x1000F4) {}
    explicit GateConfig(const _log_gate_channel_config& source);

    std::string server;
    uint32_t port = 0;
    bool filter = true;
};

class FileFolderConfig : public BaseConfig<FileFolderConfig, _log_file_folder_channel_config, LOG_BACKEND_FILEFOLDER> {
public:
    FileFolderConfig() : BaseConfig(0x1000F4) {}
    explicit FileFolderConfig(const _log_file_folder_channel_config& source);

    uint32_t maxSize = 0xFFFFFFFF;
    uint32_t maxFiles = 0xFFFFFFFF;
    uint32_t maxAge = 168;           // hours
    uint32_t scanPeriod = 1800000;   // milliseconds
    std::string folder;
    std::string file;
    std::string prefix;
    std::string extension;
};

class SharedFileConfig : public BaseConfig<SharedFileConfig, _log_shared_file_channel_config, LOG_BACKEND_SHAREDFILE> {
public:
    SharedFileConfig() : BaseConfig(0x1030F4) {}
    explicit SharedFileConfig(const _log_shared_file_channel_config& source);

    uint32_t maxSize = 0x2000000;
    uint32_t timeout = 3000;  // milliseconds
    std::string file;
    bool oneday = false;
};

// A new configuration from a C structure, or null for a null pointer, a size
// that is not exactly the structure of its type, or an unknown type.
std::unique_ptr<ChannelConfig> CreateConfig(const _log_channel_config* source);

}  // namespace Logging
