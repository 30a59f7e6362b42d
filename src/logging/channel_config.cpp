/*
 * Turns log channel configurations into tagged bytes or C structures and back, and copies one onto
 * another. A table of member pointers per class drives these paths: BaseConfig handles the common
 * fields first, then walks the table, where overloads picked by the field's type do the work.
 * CreateConfig goes from a C structure's type and size to the matching class, whose constructor
 * reads the rest. ConfigReader carries a position and a failure flag through one Deserialize call,
 * so the first bad item stops the items behind it. A tracer is held by reference count.
 */
#include "logging/channel_config.h"

#include <cstring>
#include <new>
#include <tuple>

#include "foundation/safe_assert.h"
#include "logging/log.h"

namespace Logging {

namespace {

// Each item starts with one of these four-character tags; "str " has a space to reach four. The
// fifth byte is the terminating NUL, which PutTag leaves out and ReadTag does not compare.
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
    // Least significant byte first, whatever the machine's own order: 0x01020304 goes out as 04 03
    // 02 01. ReadRawDword puts the bytes together the same way.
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
    // Reading a bool whose byte is neither 0 nor 1 is undefined in C++, so the byte is copied out
    // instead.
    std::memcpy(&byte, &field, 1);
    return byte != 0;
}

// ---- own fields ----
//
// Each class lists its own fields once, in the order of the tagged form, each
// with its member in the C structure; reading and writing the tagged form,
// CopyFrom, ToCStruct and the constructor from the C structure all walk that
// list, so a field cannot be left out of one of them.

template <class Config, class CStruct, class Value, class CValue>
struct OwnField {
    Value Config::*member;
    CValue CStruct::*cMember;
};

template <class Config, class CStruct, class Value, class CValue>
constexpr OwnField<Config, CStruct, Value, CValue> Field(Value Config::*member, CValue CStruct::*cMember)
{
    return {member, cMember};
}

// The kinds of field: each writes and reads its tagged item, copies itself
// and moves to and from its C structure member.
void PutItem(std::vector<uint8_t>& out, uint32_t value) { PutDword(out, value); }
// The cast keeps the bit pattern: -7 is written as 0xFFFFFFF9, and ReadInt turns it back into -7.
void PutItem(std::vector<uint8_t>& out, int32_t value) { PutDword(out, static_cast<uint32_t>(value)); }
// A pointer converts to bool without a cast, so without the tracer overload further down this one
// would take a tracer and write a bool item.
void PutItem(std::vector<uint8_t>& out, bool value) { PutBool(out, value); }
void PutItem(std::vector<uint8_t>& out, const std::string& value) { PutString(out, value); }
// A tracer is a live interface of this process: it has no tagged form.
void PutItem(std::vector<uint8_t>&, log_tracer_if*) {}

// These leave the value as it was when the read fails, so a field behind a bad item keeps its old
// content.
bool ReadItem(ConfigReader& reader, uint32_t& value) { return reader.ReadDword(value); }
bool ReadItem(ConfigReader& reader, int32_t& value) { return reader.ReadInt(value); }
bool ReadItem(ConfigReader& reader, bool& value) { return reader.ReadBool(value); }
bool ReadItem(ConfigReader& reader, std::string& value) { return reader.ReadString(value); }
bool ReadItem(ConfigReader&, log_tracer_if*&) { return true; }

template <class Value>
void CopyValue(Value& target, const Value& source)
{
    target = source;
}

// The object holds one reference on its tracer. The new reference is taken
// before the old one is let go: both may be the same interface, held only by
// this object.
void CopyValue(log_tracer_if*& target, log_tracer_if* const& source)
{
    log_tracer_if* previous = target;
    target = source;
    if (target != nullptr)
        target->AddRef(target);
    if (previous != nullptr)
        previous->Release(previous);
}

template <class Value>
Value ToC(const Value& value)
{
    return value;
}

// Texts point into the configuration object.
const char* ToC(const std::string& value)
{
    return value.c_str();
}

uint32_t FromCValue(const uint32_t& field) { return field; }
int32_t FromCValue(const int32_t& field) { return field; }
// The parameter is a reference so that ByteTrue sees the structure's own byte; passing it by value
// would already read it as a bool.
bool FromCValue(const bool& field) { return ByteTrue(field); }
std::string FromCValue(const char* const& field) { return FromC(field); }
// The structure lends its reference; the object takes one of its own.
log_tracer_if* FromCValue(log_tracer_if* const& field)
{
    if (field != nullptr)
        field->AddRef(field);
    return field;
}

// The table of a class: a tuple of OwnField, empty for a class with only the
// common fields.
template <class Config>
struct OwnFields {
    // The Null, Debugger and Console classes use this one. Folding over no fields is still valid:
    // the comma fold does nothing and the && fold gives true.
    static constexpr std::tuple<> kFields{};
};

// The specialisations have to stand before the explicit instantiations of BaseConfig further down,
// which use them; declared later, they would make the program ill-formed.
template <>
struct OwnFields<FileConfig> {
    using C = _log_file_channel_config;
    static constexpr auto kFields = std::make_tuple(
        Field(&FileConfig::append, &C::append), Field(&FileConfig::oneday, &C::oneday),
        Field(&FileConfig::maxSize, &C::maxSize), Field(&FileConfig::file, &C::file));
};

template <>
struct OwnFields<CustomConfig> {
    using C = _log_custom_channel_config;
    static constexpr auto kFields = std::make_tuple(Field(&CustomConfig::TracerIf, &C::tracer));
};

template <>
struct OwnFields<LogScopeConfig> {
    using C = _log_logscope_config;
    // The order here is the order of the bytes. Neighbours of the same kind carry the same tag, so
    // swapping folder and prefix would not fail on reading older bytes; the texts would land in
    // each other's place.
    static constexpr auto kFields = std::make_tuple(
        Field(&LogScopeConfig::folder, &C::folder), Field(&LogScopeConfig::prefix, &C::prefix),
        Field(&LogScopeConfig::extension, &C::extension), Field(&LogScopeConfig::maxSize, &C::maxSize),
        Field(&LogScopeConfig::maxFiles, &C::maxFiles), Field(&LogScopeConfig::compress, &C::compress),
        Field(&LogScopeConfig::oneday, &C::oneday));
};

template <>
struct OwnFields<GateConfig> {
    using C = _log_gate_channel_config;
    static constexpr auto kFields = std::make_tuple(
        Field(&GateConfig::server, &C::server), Field(&GateConfig::port, &C::port),
        Field(&GateConfig::filter, &C::filter));
};

template <>
struct OwnFields<FileFolderConfig> {
    using C = _log_file_folder_channel_config;
    static constexpr auto kFields = std::make_tuple(
        Field(&FileFolderConfig::maxSize, &C::maxSize), Field(&FileFolderConfig::maxFiles, &C::maxFiles),
        Field(&FileFolderConfig::maxAge, &C::maxAge), Field(&FileFolderConfig::scanPeriod, &C::scanPeriod),
        Field(&FileFolderConfig::folder, &C::folder), Field(&FileFolderConfig::file, &C::file),
        Field(&FileFolderConfig::prefix, &C::prefix), Field(&FileFolderConfig::extension, &C::extension));
};

template <>
struct OwnFields<SharedFileConfig> {
    using C = _log_shared_file_channel_config;
    static constexpr auto kFields = std::make_tuple(
        Field(&SharedFileConfig::maxSize, &C::maxSize), Field(&SharedFileConfig::timeout, &C::timeout),
        Field(&SharedFileConfig::file, &C::file), Field(&SharedFileConfig::oneday, &C::oneday));
};

// Calls `visit` on each own field of the class, in order.
template <class Config, class Visit>
void ForEachField(Visit&& visit)
{
    std::apply([&visit](const auto&... field) { (visit(field), ...); }, OwnFields<Config>::kFields);
}

// Calls `read` on each own field in order until one answers false.
template <class Config, class Read>
void ReadFields(Read&& read)
{
    // The fold is only for its order and its stop; its value is not needed.
    std::apply([&read](const auto&... field) { static_cast<void>((read(field) && ...)); },
               OwnFields<Config>::kFields);
}

// Makes a T if the stated size is exactly that of T's structure, which the downcast relies on.
// Null means a size mismatch or no memory for the object.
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
    // After this ReadTag turns back at once, so the position kept is that of the first failure.
    failed_ = true;
    failedAt_ = position;
}

bool ConfigReader::ReadTag(const char (&tag)[5])
{
    if (failed_)
        return false;
    // Each step forward follows a length check, so position_ does not pass the end and the
    // subtraction cannot wrap. The comparison runs only with four bytes present.
    if (bytes_.size() - position_ < 4 || std::memcmp(bytes_.data() + position_, tag, 4) != 0) {
        Fail(position_);
        return false;
    }
    position_ += 4;
    return true;
}

bool ConfigReader::ReadRawDword(uint32_t& value)
{
    // The failure flag is not looked at here, because the callers come through ReadTag first. A
    // cut value is reported behind its tag: an item at 0 with 6 bytes present fails at 4.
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
    // Comparing with what is left, rather than adding length to position_, cannot overflow even
    // for a length of 0xFFFFFFFF.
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
    // Appends to whatever out already holds. DeserializeBase reads the same five items in the same
    // order; with an empty prefix they take 8 + 5 + 8 + 8 + 8 = 37 bytes.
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

// A cut input can leave the object half updated: if the prefix is bad, enabled and flags are
// already new while msgprefix is still the old text. The type is taken as read, without comparing
// it with the class.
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

// The structure's type is not copied; the object keeps the one it was constructed with.
void ChannelConfig::FromCommon(const _log_channel_config& source)
{
    enabled = ByteTrue(source.enabled);
    level = source.level;
    flags = source.flags;
    msgprefix = FromC(source.msgprefix);
}

void ChannelConfig::ToCommon(_log_channel_config& target, uint32_t size) const
{
    // The size is that of the whole derived structure, because Build compares it exactly. The type
    // is the object's current one, which Deserialize may have replaced.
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
std::vector<uint8_t>& BaseConfig<Derived, CStruct, Type>::Serialize(std::vector<uint8_t>& out) const
{
    ChannelConfig::Serialize(out);
    const auto& self = static_cast<const Derived&>(*this);
    ForEachField<Derived>([&](const auto& field) { PutItem(out, self.*field.member); });
    return out;
}

template <class Derived, class CStruct, int32_t Type>
ConfigReader& BaseConfig<Derived, CStruct, Type>::Deserialize(ConfigReader& reader)
{
    // No check is needed in between: if the common part failed, the reader refuses the first
    // tagged own field as well, and the failure position stays.
    DeserializeBase(reader);
    auto& self = static_cast<Derived&>(*this);
    ReadFields<Derived>([&](const auto& field) { return ReadItem(reader, self.*field.member); });
    return reader;
}

template <class Derived, class CStruct, int32_t Type>
ChannelConfig& BaseConfig<Derived, CStruct, Type>::CopyFrom(const ChannelConfig& source)
{
    // A mismatch is reported, and if AssertionFailed returns, the copy still goes on with whatever
    // fits.
    if (GetType() != source.GetType())
        Common::AssertionFailed("GetType() == source.GetType()", __FILE__, __LINE__);
    // CopyCommon and the test below each skip a copy onto itself. The class is found by
    // dynamic_cast because type is a plain field that Deserialize can change.
    CopyCommon(source);
    // The own fields can only come from an object of the same class.
    if (const auto* same = dynamic_cast<const Derived*>(&source); same != nullptr && same != this) {
        auto& self = static_cast<Derived&>(*this);
        ForEachField<Derived>([&](const auto& field) { CopyValue(self.*field.member, same->*field.member); });
    }
    return *this;
}

template <class Derived, class CStruct, int32_t Type>
_log_channel_config* BaseConfig<Derived, CStruct, Type>::ToCStruct() const
{
    // The caller has to free this block. It borrows the object's texts and tracer, so it is usable
    // only while the object lives and those fields stay unchanged.
    auto* target = static_cast<CStruct*>(log_malloc(sizeof(CStruct)));
    if (target == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(target), 0, sizeof(CStruct));
    ToCommon(*target, sizeof(CStruct));
    const auto& self = static_cast<const Derived&>(*this);
    ForEachField<Derived>([&](const auto& field) { target->*field.cMember = ToC(self.*field.member); });
    return target;
}

template <class Derived, class CStruct, int32_t Type>
void BaseConfig<Derived, CStruct, Type>::FromCStruct(const CStruct& source)
{
    // FromCStruct belongs to construction: a tracer is stored by plain assignment, so one already
    // held would not be released.
    FromCommon(source);
    auto& self = static_cast<Derived&>(*this);
    ForEachField<Derived>([&](const auto& field) { self.*field.member = FromCValue(source.*field.cMember); });
}

// The member bodies are defined in this source, so each class needs its instantiation here for
// other sources to link against.
template class BaseConfig<NullConfig, _log_null_channel_config, LOG_BACKEND_NULL>;
template class BaseConfig<DebuggerConfig, _log_debugger_channel_config, LOG_BACKEND_DEBUGGER>;
template class BaseConfig<ConsoleConfig, _log_console_channel_config, LOG_BACKEND_CONSOLE>;
template class BaseConfig<FileConfig, _log_file_channel_config, LOG_BACKEND_FILE>;
template class BaseConfig<CustomConfig, _log_custom_channel_config, LOG_BACKEND_CUSTOM>;
template class BaseConfig<LogScopeConfig, _log_logscope_config, LOG_BACKEND_LOGSCOPE>;
template class BaseConfig<GateConfig, _log_gate_channel_config, LOG_BACKEND_GATE>;
template class BaseConfig<FileFolderConfig, _log_file_folder_channel_config, LOG_BACKEND_FILEFOLDER>;
template class BaseConfig<SharedFileConfig, _log_shared_file_channel_config, LOG_BACKEND_SHAREDFILE>;

// --- the classes ---

NullConfig::NullConfig(const _log_null_channel_config& source) : NullConfig()
{
    FromCStruct(source);
}

DebuggerConfig::DebuggerConfig(const _log_debugger_channel_config& source) : DebuggerConfig()
{
    FromCStruct(source);
}

ConsoleConfig::ConsoleConfig(const _log_console_channel_config& source) : ConsoleConfig()
{
    FromCStruct(source);
}

FileConfig::FileConfig(const _log_file_channel_config& source) : FileConfig()
{
    FromCStruct(source);
}

FileConfig::FileConfig(const std::string& fileName, bool appendToFile, uint32_t maxFileSize, bool oneDay)
    : FileConfig()
{
    append = appendToFile;
    oneday = oneDay;
    maxSize = maxFileSize;
    file = fileName;
}

// Once the delegated constructor is done the object counts as constructed, so if FromCStruct
// throws, the destructor runs and gives back a tracer already taken.
CustomConfig::CustomConfig(const _log_custom_channel_config& source) : CustomConfig()
{
    FromCStruct(source);
}

CustomConfig::~CustomConfig()
{
    if (TracerIf != nullptr)
        TracerIf->Release(TracerIf);
}

LogScopeConfig::LogScopeConfig(const _log_logscope_config& source) : LogScopeConfig()
{
    FromCStruct(source);
}

GateConfig::GateConfig(const _log_gate_channel_config& source) : GateConfig()
{
    FromCStruct(source);
}

FileFolderConfig::FileFolderConfig(const _log_file_folder_channel_config& source) : FileFolderConfig()
{
    FromCStruct(source);
}

SharedFileConfig::SharedFileConfig(const _log_shared_file_channel_config& source) : SharedFileConfig()
{
    FromCStruct(source);
}

// --- factory ---

std::unique_ptr<ChannelConfig> CreateConfig(const _log_channel_config* source)
{
    // The size test comes before the type is read, as a smaller block may not contain it. Build
    // then asks for the exact size.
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
