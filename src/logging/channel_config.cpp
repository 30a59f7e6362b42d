#include "logging/channel_config.h"

#include <cstring>
#include <new>

#include "foundation/safe_assert.h"
#include "logging/log.h"

namespace Logging {

namespace {

constexpr char kTagDword[5] = "dwrd";
constexpr char kTagBool[5] = "bool";
constexpr char kTagString[5] = "str ";

void PutTag(std::vector<uint8_t>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

void PutDword(std::vector<uint8_t>& out, uint32_t value)
{
    PutTag(out, kTagDword);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutBool(std::vector<uint8_t>& out, bool value)
{
    PutTag(out, kTagBool);
    out.push_back(value ? 1 : 0);
}

void PutString(std::vector<uint8_t>& out, const std::string& value)
{
    PutTag(out, kTagString);
    const auto length = static_cast<uint32_t>(value.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), value.begin(), value.end());
}

std::string FromC(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// Reads a boolean field of a C structure by its byte, so that any non-zero
// byte counts as true even when a C caller stored something other than 1.
bool ByteTrue(const bool& field)
{
    unsigned char byte = 0;
    std::memcpy(&byte, &field, 1);
    return byte != 0;
}

template <class T>
std::unique_ptr<ChannelConfig> Build(const _log_channel_config* source)
{
    if (source->size != sizeof(typename T::CStructType))
        return nullptr;
    return std::unique_ptr<ChannelConfig>(
        new (std::nothrow) T(*static_cast<const typename T::CStructType*>(source)));
}

}  // namespace

// --- reader of the tagged form ---

void ConfigReader::Fail(uint32_t position)
{
    failed_ = true;
    failedAt_ = position;
}

bool ConfigReader::ReadTag(const char (&tag)[5])
{
    if (failed_)
        return false;
    if (bytes_.size() - position_ < 4 || std::memcmp(bytes_.data() + position_, tag, 4) != 0) {
        Fail(position_);
        return false;
    }
    position_ += 4;
    return true;
}

bool ConfigReader::ReadRawDword(uint32_t& value)
{
    if (bytes_.size() - position_ < 4) {
        Fail(position_);
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(bytes_[position_ + i]) << (8 * i);
    position_ += 4;
    return true;
}

bool ConfigReader::ReadDword(uint32_t& value)
{
    uint32_t read = 0;
    if (!ReadTag(kTagDword) || !ReadRawDword(read))
        return false;
    value = read;
    return true;
}

bool ConfigReader::ReadInt(int32_t& value)
{
    uint32_t read = 0;
    if (!ReadDword(read))
        return false;
    value = static_cast<int32_t>(read);
    return true;
}

bool ConfigReader::ReadBool(bool& value)
{
    if (!ReadTag(kTagBool))
        return false;
    if (bytes_.size() - position_ < 1) {
        Fail(position_);
        return false;
    }
    value = bytes_[position_] != 0;
    position_ += 1;
    return true;
}

bool ConfigReader::ReadString(std::string& value)
{
    uint32_t length = 0;
    if (!ReadTag(kTagString) || !ReadRawDword(length))
        return false;
    if (bytes_.size() - position_ < length) {
        Fail(position_);
        return false;
    }
    value.assign(reinterpret_cast<const char*>(bytes_.data()) + position_, length);
    position_ += length;
    return true;
}

// --- the common part ---

std::vector<uint8_t>& ChannelConfig::Serialize(std::vector<uint8_t>& out) const
{
    PutDword(out, static_cast<uint32_t>(type));
    PutBool(out, enabled);
    PutDword(out, static_cast<uint32_t>(level));
    PutDword(out, flags);
    PutString(out, msgprefix);
    return out;
}

ConfigReader& ChannelConfig::Deserialize(ConfigReader& reader)
{
    return DeserializeBase(reader);
}

ConfigReader& ChannelConfig::DeserializeBase(ConfigReader& reader)
{
    // Type and level are stored only once the prefix is read as well.
    int32_t newType = 0;
    int32_t newLevel = 0;
    if (!reader.ReadInt(newType) || !reader.ReadBool(enabled) || !reader.ReadInt(newLevel) ||
        !reader.ReadDword(flags) || !reader.ReadString(msgprefix))
        return reader;
    type = newType;
    level = newLevel;
    return reader;
}

void ChannelConfig::FromCommon(const _log_channel_config& source)
{
    enabled = ByteTrue(source.enabled);
    level = source.level;
    flags = source.flags;
    msgprefix = FromC(source.msgprefix);
}

void ChannelConfig::ToCommon(_log_channel_config& target, uint32_t size) const
{
    target.size = size;
    target.type = type;
    target.enabled = enabled;
    target.level = level;
    target.flags = flags;
    target.msgprefix = msgprefix.c_str();
}

void ChannelConfig::CopyCommon(const ChannelConfig& source)
{
    if (&source == this)
        return;
    enabled = source.enabled;
    level = source.level;
    flags = source.flags;
    msgprefix = source.msgprefix;
}

// --- the class template ---

template <class Derived, class CStruct, int32_t Type>
ChannelConfig& BaseConfig<Derived, CStruct, Type>::CopyFrom(const ChannelConfig& source)
{
    if (GetType() != source.GetType())
        Common::AssertionFailed("GetType() == source.GetType()", __FILE__, __LINE__);
    CopyCommon(source);
    // The own fields can only come from an object of the same class.
    if (const auto* same = dynamic_cast<const Derived*>(&source); same != nullptr && same != this)
        static_cast<Derived*>(this)->CopyOwn(*same);
    return *this;
}

template <class Derived, class CStruct, int32_t Type>
_log_channel_config* BaseConfig<Derived, CStruct, Type>::ToCStruct() const
{
    auto* target = static_cast<CStruct*>(log_malloc(sizeof(CStruct)));
    if (target == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(target), 0, sizeof(CStruct));
    ToCommon(*target, sizeof(CStruct));
    static_cast<const Derived*>(this)->FillOwn(*target);
    return target;
}

template class BaseConfig<NullConfig, _log_null_channel_config, LOG_BACKEND_NULL>;
template class BaseConfig<DebuggerConfig, _log_debugger_channel_config, LOG_BACKEND_DEBUGGER>;
template class BaseConfig<ConsoleConfig, _log_console_channel_config, LOG_BACKEND_CONSOLE>;
template class BaseConfig<FileConfig, _log_file_channel_config, LOG_BACKEND_FILE>;
template class BaseConfig<CustomConfig, _log_custom_channel_config, LOG_BACKEND_CUSTOM>;
template class BaseConfig<LogScopeConfig, _log_logscope_config, LOG_BACKEND_LOGSCOPE>;
template class BaseConfig<GateConfig, _log_gate_channel_config, LOG_BACKEND_GATE>;
template class BaseConfig<FileFolderConfig, _log_file_folder_channel_config, LOG_BACKEND_FILEFOLDER>;
template class BaseConfig<SharedFileConfig, _log_shared_file_channel_config, LOG_BACKEND_SHAREDFILE>;

// --- classes without own fields ---

NullConfig::NullConfig(const _log_null_channel_config& source) : NullConfig()
{
    FromCommon(source);
}

DebuggerConfig::DebuggerConfig(const _log_debugger_channel_config& source) : DebuggerConfig()
{
    FromCommon(source);
}

ConsoleConfig::ConsoleConfig(const _log_console_channel_config& source) : ConsoleConfig()
{
    FromCommon(source);
}

// --- file ---

FileConfig::FileConfig(const _log_file_channel_config& source) : FileConfig()
{
    FromCommon(source);
    append = ByteTrue(source.append);
    oneday = ByteTrue(source.oneday);
    maxSize = source.maxSize;
    file = FromC(source.file);
}

FileConfig::FileConfig(const std::string& fileName, bool appendToFile, uint32_t maxFileSize, bool oneDay)
    : FileConfig()
{
    append = appendToFile;
    oneday = oneDay;
    maxSize = maxFileSize;
    file = fileName;
}

std::vector<uint8_t>& FileConfig::Serialize(std::vector<uint8_t>& out) const
{
    ChannelConfig::Serialize(out);
    PutBool(out, append);
    PutBool(out, oneday);
    PutDword(out, maxSize);
    PutString(out, file);
    return out;
}

ConfigReader& FileConfig::Deserialize(ConfigReader& reader)
{
    DeserializeBase(reader);
    reader.ReadBool(append) && reader.ReadBool(oneday) && reader.ReadDword(maxSize) && reader.ReadString(file);
    return reader;
}

void FileConfig::CopyOwn(const FileConfig& source)
{
    append = source.append;
    oneday = source.oneday;
    maxSize = source.maxSize;
    file = source.file;
}

void FileConfig::FillOwn(_log_file_channel_config& target) const
{
    target.append = append;
    target.oneday = oneday;
    target.maxSize = maxSize;
    target.file = file.c_str();
}

// --- custom ---

CustomConfig::CustomConfig(const _log_custom_channel_config& source) : CustomConfig()
{
    FromCommon(source);
    TracerIf = source.tracer;
    if (TracerIf != nullptr)
        TracerIf->AddRef(TracerIf);
}

CustomConfig::~CustomConfig()
{
    if (TracerIf != nullptr)
        TracerIf->Release(TracerIf);
}

void CustomConfig::CopyOwn(const CustomConfig& source)
{
    // Take the new reference before letting the old one go: both may be the
    // same interface, held only by this object.
    log_tracer_if* previous = TracerIf;
    TracerIf = source.TracerIf;
    if (TracerIf != nullptr)
        TracerIf->AddRef(TracerIf);
    if (previous != nullptr)
        previous->Release(previous);
}

void CustomConfig::FillOwn(_log_custom_channel_config& target) const
{
    target.tracer = TracerIf;
}

// --- log scope ---

LogScopeConfig::LogScopeConfig(const _log_logscope_config& source) : LogScopeConfig()
{
    FromCommon(source);
    folder = FromC(source.folder);
    prefix = FromC(source.prefix);
    extension = FromC(source.extension);
    maxSize = source.maxSize;
    maxFiles = source.maxFiles;
    compress = source.compress;
    oneday = ByteTrue(source.oneday);
}

std::vector<uint8_t>& LogScopeConfig::Serialize(std::vector<uint8_t>& out) const
{
    ChannelConfig::Serialize(out);
    PutString(out, folder);
    PutString(out, prefix);
    PutString(out, extension);
    PutDword(out, static_cast<uint32_t>(maxSize));
    PutDword(out, static_cast<uint32_t>(maxFiles));
    PutDword(out, static_cast<uint32_t>(compress));
    PutBool(out, oneday);
    return out;
}

ConfigReader& LogScopeConfig::Deserialize(ConfigReader& reader)
{
    DeserializeBase(reader);
    reader.ReadString(folder) && reader.ReadString(prefix) && reader.ReadString(extension) &&
        reader.ReadInt(maxSize) && reader.ReadInt(maxFiles) && reader.ReadInt(compress) && reader.ReadBool(oneday);
    return reader;
}

void LogScopeConfig::CopyOwn(const LogScopeConfig& source)
{
    folder = source.folder;
    prefix = source.prefix;
    extension = source.extension;
    maxSize = source.maxSize;
    maxFiles = source.maxFiles;
    compress = source.compress;
    oneday = source.oneday;
}

void LogScopeConfig::FillOwn(_log_logscope_config& target) const
{
    target.folder = folder.c_str();
    target.prefix = prefix.c_str();
    target.extension = extension.c_str();
    target.maxSize = maxSize;
    target.maxFiles = maxFiles;
    target.compress = compress;
    target.oneday = oneday;
}

// --- gate ---

GateConfig::GateConfig(const _log_gate_channel_config& source) : GateConfig()
{
    FromCommon(source);
    server = FromC(source.server);
    port = source.port;
    filter = ByteTrue(source.filter);
}

std::vector<uint8_t>& GateConfig::Serialize(std::vector<uint8_t>& out) const
{
    ChannelConfig::Serialize(out);
    PutString(out, server);
    PutDword(out, port);
    PutBool(out, filter);
    return out;
}

ConfigReader& GateConfig::Deserialize(ConfigReader& reader)
{
    DeserializeBase(reader);
    reader.ReadString(server) && reader.ReadDword(port) && reader.ReadBool(filter);
    return reader;
}

void GateConfig::CopyOwn(const GateConfig& source)
{
    server = source.server;
    port = source.port;
    filter = source.filter;
}

void GateConfig::FillOwn(_log_gate_channel_config& target) const
{
    target.server = server.c_str();
    target.port = port;
    target.filter = filter;
}

// --- file folder ---

FileFolderConfig::FileFolderConfig(const _log_file_folder_channel_config& source) : FileFolderConfig()
{
    FromCommon(source);
    maxSize = source.maxSize;
    maxFiles = source.maxFiles;
    maxAge = source.maxAge;
    scanPeriod = source.scanPeriod;
    folder = FromC(source.folder);
    file = FromC(source.file);
    prefix = FromC(source.prefix);
    extension = FromC(source.extension);
}

std::vector<uint8_t>& FileFolderConfig::Serialize(std::vector<uint8_t>& out) const
{
    ChannelConfig::Serialize(out);
    PutDword(out, maxSize);
    PutDword(out, maxFiles);
    PutDword(out, maxAge);
    PutDword(out, scanPeriod);
    PutString(out, folder);
    PutString(out, file);
    PutString(out, prefix);
    PutString(out, extension);
    return out;
}

ConfigReader& FileFolderConfig::Deserialize(ConfigReader& reader)
{
    DeserializeBase(reader);
    reader.ReadDword(maxSize) && reader.ReadDword(maxFiles) && reader.ReadDword(maxAge) &&
        reader.ReadDword(scanPeriod) && reader.ReadString(folder) && reader.ReadString(file) &&
        reader.ReadString(prefix) && reader.ReadString(extension);
    return reader;
}

void FileFolderConfig::CopyOwn(const FileFolderConfig& source)
{
    maxSize = source.maxSize;
    maxFiles = source.maxFiles;
    maxAge = source.maxAge;
    scanPeriod = source.scanPeriod;
    folder = source.folder;
    file = source.file;
    prefix = source.prefix;
    extension = source.extension;
}

void FileFolderConfig::FillOwn(_log_file_folder_channel_config& target) const
{
    target.maxSize = maxSize;
    target.maxFiles = maxFiles;
    target.maxAge = maxAge;
    target.scanPeriod = scanPeriod;
    target.folder = folder.c_str();
    target.file = file.c_str();
    target.prefix = prefix.c_str();
    target.extension = extension.c_str();
}

// --- shared file ---

SharedFileConfig::SharedFileConfig(const _log_shared_file_channel_config& source) : SharedFileConfig()
{
    FromCommon(source);
    maxSize = source.maxSize;
    timeout = source.timeout;
    file = FromC(source.file);
    oneday = ByteTrue(source.oneday);
}

std::vector<uint8_t>& SharedFileConfig::Serialize(std::vector<uint8_t>& out) const
{
    ChannelConfig::Serialize(out);
    PutDword(out, maxSize);
    PutDword(out, timeout);
    PutString(out, file);
    PutBool(out, oneday);
    return out;
}

ConfigReader& SharedFileConfig::Deserialize(ConfigReader& reader)
{
    DeserializeBase(reader);
    reader.ReadDword(maxSize) && reader.ReadDword(timeout) && reader.ReadString(file) && reader.ReadBool(oneday);
    return reader;
}

void SharedFileConfig::CopyOwn(const SharedFileConfig& source)
{
    maxSize = source.maxSize;
    timeout = source.timeout;
    file = source.file;
    oneday = source.oneday;
}

void SharedFileConfig::FillOwn(_log_shared_file_channel_config& target) const
{
    target.maxSize = maxSize;
    target.timeout = timeout;
    target.file = file.c_str();
    target.oneday = oneday;
}

// --- factory ---

std::unique_ptr<ChannelConfig> CreateConfig(const _log_channel_config* source)
{
    if (source == nullptr || source->size < sizeof(_log_channel_config))
        return nullptr;
    switch (source->type) {
    case LOG_BACKEND_NULL: return Build<NullConfig>(source);
    case LOG_BACKEND_DEBUGGER: return Build<DebuggerConfig>(source);
    case LOG_BACKEND_CONSOLE: return Build<ConsoleConfig>(source);
    case LOG_BACKEND_FILE: return Build<FileConfig>(source);
    case LOG_BACKEND_CUSTOM: return Build<CustomConfig>(source);
    case LOG_BACKEND_LOGSCOPE: return Build<LogScopeConfig>(source);
    case LOG_BACKEND_GATE: return Build<GateConfig>(source);
    case LOG_BACKEND_FILEFOLDER: return Build<FileFolderConfig>(source);
    case LOG_BACKEND_SHAREDFILE: return Build<SharedFileConfig>(source);
    default: return nullptr;
    }
}

}  // namespace Logging
