/*
 * Finds the logging configuration files, reads them into element trees and applies those to a
 * LoggingManager. LoadConfigFiles picks the paths, and ProcessConfigFile takes one path through
 * the name filter, the link test, reading, parsing and the walk over its logging section. Text
 * goes to the XML parser, while binary content goes to the installed decoder, whose events
 * TreeBuilder turns into the same kind of tree. Elements take effect on the manager in document
 * order as the walk meets them, with no rollback. The installed decoder is the only changeable
 * state the functions share, and a mutex guards it.
 */
#include "logging/config_files.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <mutex>

#include "config_reader.h"
#include "files/file_error.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "foundation/version.h"
#include "logging/file_io.h"
#include "logging/manager.h"
#include "logging/name_tables.h"
#include "foundation/unique_handle.h"

namespace {

using Logging::ConfigXml::Element;

constexpr int32_t kInfo = Logging::LOG_LEVEL_INFORMATION;

// Attribute returns a reference, so its answer for a missing attribute must outlive the call.
const std::string kEmpty;

// The reference points into the tree or at kEmpty, so it holds only while the element lives
// unchanged. Missing and empty attributes look the same here; HasAttribute tells them apart.
const std::string& Attribute(const Element& element, const char* name)
{
    const std::string* value = element.FindAttribute(name);
    return value != nullptr ? *value : kEmpty;
}

bool HasAttribute(const Element& element, const char* name)
{
    return element.FindAttribute(name) != nullptr;
}

// "true" and "false" exactly; any other text as a signed decimal number
// (leading blanks and a sign, up to the first other character; no digits
// give 0), true when not 0.
bool GetBoolAttribute(const Element& element, const char* name)
{
    // A missing attribute arrives as empty text and gives false, so callers whose default is true
    // test HasAttribute first. "2" and "-1" give true, while "yes" and "TRUE" have no digits and
    // give false.
    const std::string& text = Attribute(element, name);
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::strtol(text.c_str(), nullptr, 10) != 0;
}

// Decimal, or hexadecimal with "0x" or an "h" suffix, blanks around allowed;
// the low 32 bits. The default when missing or not a number (reported).
uint32_t GetNumberAttribute(Logging::LoggingManager& manager, const Element& element, const char* name,
                            uint32_t fallback)
{
    const std::string* text = element.FindAttribute(name);
    // An absent attribute gives the fallback without a trace; only unreadable text is traced.
    if (text == nullptr)
        return fallback;
    uint64_t value = 0;
    if (!Common::ParseUInt64A(value, *text, 10)) {
        manager.Trace(kInfo, "GetNumber: invalid number value: %s=\"%s\", %u kept", name, text->c_str(), fallback);
        return fallback;
    }
    // The cast drops the high half: 4294967297 (0x100000001) becomes 1.
    return static_cast<uint32_t>(value);
}

// Names match exactly, case included, so "Warning" is traced and becomes information. A missing
// level also means information, but without a trace.
int32_t GetEventLevel(Logging::LoggingManager& manager, const Element& element)
{
    const std::string* found = element.FindAttribute("level");
    const std::string text = found != nullptr ? *found : "information";
    static const struct {
        const char* text;
        int32_t level;
    } kLevels[] = {
        {"debug", Logging::LOG_LEVEL_DEBUG_TRACE},    {"information", Logging::LOG_LEVEL_INFORMATION},
        {"info", Logging::LOG_LEVEL_INFORMATION},     {"warning", Logging::LOG_LEVEL_WARNING},
        {"warn", Logging::LOG_LEVEL_WARNING},         {"error", Logging::LOG_LEVEL_ERROR_TRACE},
        {"critical_error", Logging::LOG_LEVEL_CRITICAL_ERROR},
    };
    for (const auto& entry : kLevels) {
        if (text == entry.text)
            return entry.level;
    }
    manager.Trace(kInfo, "GetEventLevel: invalid event level value: %s", text.c_str());
    return Logging::LOG_LEVEL_INFORMATION;
}

uint32_t GetFlags(Logging::LoggingManager& manager, const std::string& list)
{
    uint32_t flags = 0;
    for (const std::string& word : Common::SplitString(list, ' ')) {
        // An unknown word is traced and passed over; the other words still count.
        if (!Logging::ParseOutputFlag(word, flags))
            manager.Trace(kInfo, "GetFlags: invalid flag value: %s", word.c_str());
    }
    return flags;
}

// Works on a record that already holds its type's defaults. enabled and level are overwritten in
// every case, with true and information when absent, whereas msgprefix and flags keep the record's
// value unless the element names them.
void ApplyCommonAttributes(Logging::LoggingManager& manager, const Element& element, Logging::ChannelConfig& config)
{
    config.enabled = HasAttribute(element, "enabled") ? GetBoolAttribute(element, "enabled") : true;
    config.level = GetEventLevel(manager, element);
    if (HasAttribute(element, "msgprefix"))
        config.msgprefix = Attribute(element, "msgprefix");
    // The list replaces the whole flag set, so it must come before the single attributes that
    // adjust it: if the list sets OF_TID and the element also has tid="false", the bit ends up
    // cleared.
    if (HasAttribute(element, "flags"))
        config.flags = GetFlags(manager, Attribute(element, "flags"));
    static const struct {
        const char* name;
        uint32_t flag;
    } kFlagAttributes[] = {
        {"timestamp", Logging::OF_TIMESTAMP}, {"tzd", Logging::OF_TZD},
        {"tid", Logging::OF_TID},             {"pid", Logging::OF_PID},
        {"pname", Logging::OF_PNAME},         {"signature", Logging::OF_SIGNATURE},
        {"dumperror", Logging::OF_DUMPERROR}, {"nolf", Logging::OF_NOLF},
        {"debug", Logging::OF_DEBUG},         {"dumpline", Logging::OF_DUMPLINE},
        {"dumpfunction", Logging::OF_DUMPFUNCTION}, {"highlight", Logging::OF_HIGHLIGHT},
        {"eol", Logging::OF_NATIVE_EOL},
    };
    for (const auto& entry : kFlagAttributes) {
        // An absent attribute leaves its bit alone, unlike "false", which clears it.
        if (!HasAttribute(element, entry.name))
            continue;
        if (GetBoolAttribute(element, entry.name))
            config.flags |= entry.flag;
        else
            config.flags &= ~entry.flag;
    }
    // Inverted: the flag keeps records off standard error.
    if (HasAttribute(element, "stderr")) {
        if (GetBoolAttribute(element, "stderr"))
            config.flags &= ~Logging::OF_NOSTDERR;
        else
            config.flags |= Logging::OF_NOSTDERR;
    }
}

// The size limit of the file-like types: a whole day in one file has no limit.
uint32_t GetMaxSize(Logging::LoggingManager& manager, const Element& element, bool oneday, uint32_t fallback)
{
    // An explicit maxsize wins even with oneday; only the default changes.
    return GetNumberAttribute(manager, element, "maxsize", oneday ? 0xFFFFFFFFu : fallback);
}

// The record of one channel type with the type's own attributes; null for a
// name that is no type.
std::unique_ptr<Logging::ChannelConfig> BuildTypedConfig(Logging::LoggingManager& manager, const Element& element,
                                                         const std::string& type)
{
    if (type == "null")
        return std::make_unique<Logging::NullConfig>();
    if (type == "debugger")
        return std::make_unique<Logging::DebuggerConfig>();
    if (type == "console")
        return std::make_unique<Logging::ConsoleConfig>();
    if (type == "file") {
        auto config = std::make_unique<Logging::FileConfig>();
        config->file = Attribute(element, "file");
        config->oneday = HasAttribute(element, "oneday") && GetBoolAttribute(element, "oneday");
        config->append = HasAttribute(element, "append") ? GetBoolAttribute(element, "append") : true;
        // oneday has to be read before this line because it selects the default limit: 0xFFFFFFFF
        // when true, 0x100000 otherwise.
        config->maxSize = GetMaxSize(manager, element, config->oneday, 0x100000);
        return config;
    }
    if (type == "sharedfile") {
        auto config = std::make_unique<Logging::SharedFileConfig>();
        config->file = Attribute(element, "file");
        config->oneday = HasAttribute(element, "oneday") && GetBoolAttribute(element, "oneday");
        config->maxSize = GetMaxSize(manager, element, config->oneday, 0x2000000);
        config->timeout = GetNumberAttribute(manager, element, "timeout", 3000);
        return config;
    }
    if (type == "logscope") {
        auto config = std::make_unique<Logging::LogScopeConfig>();
        config->prefix = Attribute(element, "prefix");
        config->oneday = HasAttribute(element, "oneday") && GetBoolAttribute(element, "oneday");
        // The cast makes the value signed, so the 0xFFFFFFFF of a whole-day file is stored as -1.
        config->maxSize = static_cast<int32_t>(GetMaxSize(manager, element, config->oneday, 0x100000));
        config->maxFiles = static_cast<int32_t>(GetNumberAttribute(manager, element, "maxfiles", 10));
        // A missing attribute means plain text here, unlike the class default.
        config->compress = Logging::ParseCompressMode(Attribute(element, "compress"));
        return config;
    }
    if (type == "filefolder") {
        auto config = std::make_unique<Logging::FileFolderConfig>();
        config->folder = Attribute(element, "folder");
        config->file = Attribute(element, "file");
        config->prefix = Attribute(element, "prefix");
        config->extension = Attribute(element, "extension");
        config->maxFiles = GetNumberAttribute(manager, element, "maxfiles", 0xFFFFFFFF);
        // This type reads no oneday, so maxsize takes its default directly instead of through
        // GetMaxSize.
        config->maxSize = GetNumberAttribute(manager, element, "maxsize", 0xFFFFFFFF);
        config->maxAge = GetNumberAttribute(manager, element, "maxage", 168);
        config->scanPeriod = GetNumberAttribute(manager, element, "scanperiod", 1800000);
        return config;
    }
    // ReadChannel turns this type away before it gets here, so the branch serves direct callers of
    // BuildChannelConfig.
    if (type == "gate") {
        auto config = std::make_unique<Logging::GateConfig>();
        config->server = Attribute(element, "server");
        config->port = GetNumberAttribute(manager, element, "port", 0);
        config->filter = HasAttribute(element, "filter") ? GetBoolAttribute(element, "filter") : true;
        return config;
    }
    // Type names match exactly, so "File" ends here too. BuildChannelConfig turns the null into a
    // problem text that quotes the name.
    return nullptr;
}

using Visitor = std::function<void(const Element&)>;

// Calls the visitor for every element whose parent's path is `target`;
// paths are absolute from the root ("a/b/c").
void VisitElements(const Element& element, const std::string& path, const std::string& target,
                   const Visitor& visitor)
{
    // path is the path of the parent, empty for the root. With the target "config/logging", the
    // root config is called with an empty path, its child logging with "config" and the children
    // of logging with "config/logging", so those children are visited.
    if (path == target)
        visitor(element);
    const std::string own = path.empty() ? element.name : path + "/" + element.name;
    // The walk continues through every branch and below a match, so several logging sections in
    // one file all count. The recursion is bounded because a tree is at most kMaxDepth levels
    // deep.
    for (const auto& child : element.children)
        VisitElements(*child, own, target, visitor);
}

void ReadProperty(Logging::LoggingManager& manager, const std::string& channel, const Element& element)
{
    if (element.name != "property" || !HasAttribute(element, "name"))
        return;
    const std::string& name = Attribute(element, "name");
    // Only the character data before the first child counts, with its blanks kept. texts starts
    // with one entry, so front() is valid for an empty property too.
    const std::string& value = element.texts.front();
    // The value is stored as text before the type is looked at. An unsupported type or a bad dword
    // is therefore traced, but the property stays set.
    manager.SetProperty(channel.c_str(), name.c_str(), value.c_str());
    const std::string& type = Attribute(element, "type");
    if (type.empty() || type == "string")
        return;
    if (type != "dword") {
        manager.Trace(kInfo, "PropReader: unsupported property type: %s", type.c_str());
        return;
    }
    uint32_t number = 0;
    // Reading the property back lets the manager do the conversion; only the return code matters,
    // not the number.
    if (manager.GetDWordProperty(channel.c_str(), name.c_str(), number) != Logging::LOGGING_RC_NOERROR)
        manager.Trace(kInfo, "PropReader: invalid dword property: %s", value.c_str());
}

void ReadChannel(Logging::LoggingManager& manager, const std::string& id, const Element& element)
{
    const std::string& type = Attribute(element, "type");
    if (type == "gate") {
        // A gate gets its server and port from elsewhere; a file cannot make one.
        manager.Trace(kInfo, "ConfigReader: channel %s: type %s is not configured from files", id.c_str(),
                      type.c_str());
        return;
    }
    std::string problem;
    const std::unique_ptr<Logging::ChannelConfig> config = Logging::BuildChannelConfig(manager, element, problem);
    if (config == nullptr) {
        manager.Trace(kInfo, "ConfigReader: channel %s: %s", id.c_str(), problem.c_str());
        return;
    }
    // A failed call is traced but does not keep the properties below from being set.
    const int32_t rc = manager.TuneChannel(id.c_str(), *config);
    if (rc != Logging::LOGGING_RC_NOERROR)
        manager.Trace(kInfo, "ConfigReader: channel %s: %s", id.c_str(), Logging::GetReturnCodeName(rc).c_str());
    if (element.children.empty())
        return;
    // The element is itself named channel and is the root of this walk, so its direct children
    // have the path "channel" and reach ReadProperty. Deeper elements have longer paths and do
    // not.
    VisitElements(element, std::string(), "channel",
                  [&manager, &id](const Element& child) { ReadProperty(manager, id, child); });
}

void ReadConfigElement(Logging::LoggingManager& manager, const Element& element)
{
    // Elements without an id are ignored without a trace, and so are names that match none of the
    // branches below.
    const std::string* idText = element.FindAttribute("id");
    if (idText == nullptr)
        return;
    const std::string& id = *idText;
    const std::string& name = element.name;
    if (name == "setlevel") {
        // GetEventLevel answers information for a missing level, so without this test a bare
        // setlevel would change the channel.
        if (HasAttribute(element, "level"))
            manager.SetLevel(id.c_str(), GetEventLevel(manager, element));
    } else if (name == "redirect") {
        if (HasAttribute(element, "to"))
            manager.RedirectChannel(id.c_str(), Attribute(element, "to").c_str());
    } else if (name == "link") {
        if (HasAttribute(element, "to"))
            manager.LinkChannel(id.c_str(), Attribute(element, "to").c_str());
    } else if (name == "channel") {
        if (HasAttribute(element, "type"))
            ReadChannel(manager, id, element);
    } else if (name == "default") {
        manager.SetDefaultChannel(id.c_str());
    }
}

std::wstring WidePath(const std::string& text)
{
    return Common::FromUtf8String(text);
}

bool IsLinkPath(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first comparison a missing path
    // would pass for a link. As it is, a missing path gives false and the later open reports the
    // error. Junctions are reparse points and count as links.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The whole file, at most kMaxConfigFileSize bytes.
bool ReadWhole(const std::string& path, std::string& text, Logging::ConfigFileResult& result)
{
    // Failures are recorded in result. text may then hold the part read so far, which the caller
    // must not use.
    Logging::FileStream stream(path.c_str());
    if (stream.has_error()) {
        result.status = Logging::ConfigFileStatus::OpenFailed;
        result.errorCode = stream.GetError().GetCode();
        return false;
    }
    char buffer[16384];
    for (;;) {
        uint32_t got = 0;
        stream.Read(buffer, sizeof buffer, &got);
        if (stream.has_error()) {
            result.status = Logging::ConfigFileStatus::ReadFailed;
            result.errorCode = stream.GetError().GetCode();
            return false;
        }
        // A read of 0 bytes marks the end of the file.
        if (got == 0)
            return true;
        // Tested before appending, so text never grows past the limit; a file of exactly
        // kMaxConfigFileSize bytes is accepted.
        if (text.size() + got > Logging::kMaxConfigFileSize) {
            result.status = Logging::ConfigFileStatus::TooLarge;
            return false;
        }
        text.append(buffer, got);
    }
}

// The "*.config" files of the folder by full path, in name order ignoring
// case (the order NTFS lists them in, on every file system).
std::vector<std::string> ListConfigFiles(const std::string& folder)
{
    // The separator is added only when missing: "C:\logs" and "C:\logs\" give the same base. An
    // empty folder stays empty, which makes the search relative to the current directory.
    const std::string base = folder.empty() || folder.back() == '\\' ? folder : folder + "\\";
    std::vector<std::pair<std::wstring, std::string>> found;
    WIN32_FIND_DATAW data{};
    const Common::UniqueFindHandle search(::FindFirstFileW(WidePath(base + "*.config").c_str(), &data));
    // A folder without matches and one that cannot be searched both give an empty list, without a
    // trace.
    if (!search)
        return {};
    // FindFirstFileW has already filled data with the first entry, so the body runs before the
    // first FindNextFileW. A continue jumps to the loop condition, so skipped entries still
    // advance the search.
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        std::wstring name = data.cFileName;
        // The upper-case name serves twice: as the sort key and for the extension test, whose
        // length check keeps size() - 7 from wrapping around on short names.
        const std::wstring upper = Common::Upper(name);
        // The pattern's extension must be the name's whole extension.
        if (upper.size() < 7 || upper.compare(upper.size() - 7, 7, L".CONFIG") != 0)
            continue;
        std::string narrow;
        Common::WideToUtf8(narrow, name.c_str());
        found.emplace_back(std::move(upper), base + narrow);
    } while (::FindNextFileW(search.Get(), &data));
    // Pairs compare by upper-case name first and by path on a tie, so names that differ only in
    // case still come in a fixed order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& entry : found)
        paths.push_back(std::move(entry.second));
    return paths;
}

// Hold this lock for every use of Decoder(). Both are local statics, created on first use, so a
// decoder can be installed even while other static objects are being initialised.
std::mutex& DecoderLock()
{
    static std::mutex lock;
    return lock;
}

Logging::BinaryConfigDecoder& Decoder()
{
    static Logging::BinaryConfigDecoder decoder;
    return decoder;
}

// The element tree of a binary document, built from its decoder's events.
// Like the binary form's own tree builder, a repeated attribute keeps its
// first value.
class TreeBuilder : public Logging::ConfigXmlSink {
public:
    // The builder keeps a reference, so root must outlive it. Pass an empty element: the name is
    // overwritten, but attributes, children and text are added to what is there.
    explicit TreeBuilder(Element& root) : root_(root) {}

    void OpenTag(const std::string& name) override
    {
        if (!Check(!done_, "a second root element"))
            return;
        // open_ holds the elements not yet closed, so with 256 open the next start is refused.
        // This also bounds the recursion of VisitElements over the finished tree.
        if (!Check(open_.size() < static_cast<size_t>(Logging::ConfigXml::kMaxDepth),
                   "elements nested deeper than " + std::to_string(Logging::ConfigXml::kMaxDepth)))
            return;
        Element* element = &root_;
        if (!open_.empty()) {
            Element& parent = *open_.back();
            parent.children.push_back(std::make_unique<Element>());
            // Each child brings a new text entry, which keeps texts one longer than children and
            // makes later text land after this child.
            parent.texts.emplace_back();
            // The pointer stays valid while siblings are added: a growing vector moves the
            // unique_ptr, not the Element it owns.
            element = parent.children.back().get();
        }
        element->name = name;
        open_.push_back(element);
        started_ = true;
    }
    void AddAttribute(const std::string& name, const std::string& value) override
    {
        if (!Check(!open_.empty(), "an attribute outside an element"))
            return;
        Element& element = *open_.back();
        if (element.FindAttribute(name) == nullptr)
            element.attributes.emplace_back(name, value);
    }
    void AddText(const std::string& text) override
    {
        if (Check(!open_.empty(), "text outside the root element"))
            open_.back()->texts.back() += text;
    }
    void CloseTag() override
    {
        if (!Check(!open_.empty(), "an end without an element"))
            return;
        open_.pop_back();
        // Closing the root empties open_. After that a further start is refused through done_, and
        // attributes, text and ends through the empty open_.
        done_ = open_.empty();
    }

    // True when the events made one whole root element.
    bool Complete(std::string& reason) const
    {
        // The recorded problem goes first because the events after it were ignored, so the two
        // flags no longer describe the document.
        if (!problem_.empty()) {
            reason = problem_;
            return false;
        }
        if (!started_) {
            reason = "the document has no root element";
            return false;
        }
        if (!done_) {
            reason = "the document ends inside an element";
            return false;
        }
        return true;
    }

private:
    // Keeps the first problem and answers false from then on, so no handler touches open_ or the
    // tree after a failure. A new handler has to start with this call as well.
    bool Check(bool condition, const std::string& problem)
    {
        if (!condition && problem_.empty())
            problem_ = problem;
        return condition && problem_.empty();
    }

    Element& root_;
    std::vector<Element*> open_;
    bool started_ = false;
    bool done_ = false;
    std::string problem_;
};

bool IsBinaryForm(const std::string& bytes)
{
    // compare takes at most the characters there are, so an empty or shorter file is simply
    // unequal and goes to the text parser.
    return bytes.compare(0, 4, "BXML") == 0;
}

// Reads the file's tree from either form; false with the place and reason.
bool ParseDocument(const std::string& bytes, Element& root, Logging::ConfigXml::ParseError& error)
{
    if (!IsBinaryForm(bytes))
        return Logging::ConfigXml::Parse(bytes, root, error);
    Logging::BinaryConfigDecoder decoder;
    {
        // The decoder is copied under the lock and run outside it, so a long decode does not block
        // SetBinaryConfigDecoder, and replacing the decoder does not disturb a run in progress.
        std::lock_guard lock(DecoderLock());
        decoder = Decoder();
    }
    if (!decoder) {
        error.reason = "the binary XML form cannot be read: no decoder is installed";
        return false;
    }
    TreeBuilder builder(root);
    // Both must hold: a decoder can report success although its events do not make one whole root
    // element, which only Complete notices.
    if (decoder(bytes, builder, error.reason) && builder.Complete(error.reason))
        return true;
    // Covers a decoder that fails without giving a reason. Only the reason is filled for the
    // binary form; line and column keep their 0.
    if (error.reason.empty())
        error.reason = "the binary XML document is malformed";
    // Drops the partly built tree, so a failure leaves an empty root as Parse does.
    root = Element();
    return false;
}

void Report(Logging::LoggingManager& manager, const Logging::ConfigFileResult& result)
{
    const char* path = result.path.c_str();
    switch (result.status) {
    // Nothing to add for these two: ProcessConfigFile has already traced the path.
    case Logging::ConfigFileStatus::Applied:
    case Logging::ConfigFileStatus::Skipped:
        return;
    case Logging::ConfigFileStatus::IsLink:
        manager.Trace(kInfo, "Skip %s: a link is not followed", path);
        return;
    case Logging::ConfigFileStatus::OpenFailed:
    case Logging::ConfigFileStatus::ReadFailed:
        manager.Trace(kInfo, "Cannot read %s: error 0x%X", path, result.errorCode);
        break;
    case Logging::ConfigFileStatus::TooLarge:
        manager.Trace(kInfo, "Cannot read %s: larger than %u bytes", path,
                      static_cast<unsigned>(Logging::kMaxConfigFileSize));
        break;
    case Logging::ConfigFileStatus::NotWellFormed:
        manager.Trace(kInfo, "%s: %s", path, result.reason.c_str());
        break;
    }
    manager.Trace(kInfo, "XML parser error. Line %i, Column %i", result.line, result.column);
}

}  // namespace

std::unique_ptr<Logging::ChannelConfig> Logging::BuildChannelConfig(LoggingManager& manager,
                                                                    const ConfigXml::Element& channel,
                                                                    std::string& problem)
{
    // problem is written only when the result is null. Custom is refused by name first, so that it
    // gets its own explanation instead of the one for unknown types.
    const std::string& type = Attribute(channel, "type");
    if (type == "custom") {
        problem = "type custom needs a tracer interface and is not configured from files";
        return nullptr;
    }
    std::unique_ptr<ChannelConfig> config = BuildTypedConfig(manager, channel, type);
    if (config == nullptr) {
        problem = "unknown channel type \"" + type + "\"";
        return nullptr;
    }
    // Comes second because it needs the typed record, whose own flags and msgprefix remain where
    // the element gives none.
    ApplyCommonAttributes(manager, channel, *config);
    return config;
}

void Logging::SetBinaryConfigDecoder(BinaryConfigDecoder decoder)
{
    // Takes effect for files parsed from now on. After a decoder that tests false is set, binary
    // files are refused with a reason.
    std::lock_guard lock(DecoderLock());
    Decoder() = std::move(decoder);
}

const char* Logging::GetConfigFileStatusName(ConfigFileStatus status)
{
    switch (status) {
    case ConfigFileStatus::Applied:
        return "applied";
    case ConfigFileStatus::Skipped:
        return "skipped";
    case ConfigFileStatus::IsLink:
        return "a link";
    case ConfigFileStatus::OpenFailed:
        return "cannot be opened";
    case ConfigFileStatus::TooLarge:
        return "too large";
    case ConfigFileStatus::ReadFailed:
        return "cannot be read";
    case ConfigFileStatus::NotWellFormed:
        return "not well-formed";
    }
    // Reached only by a value outside the enumerators above.
    return "?";
}

Logging::ConfigFileResult Logging::ProcessConfigFile(LoggingManager& manager, const std::string& path, int32_t mode)
{
    ConfigFileResult result;
    result.path = path;
    const std::string base = StripExtension(GetExecutableName());
    if (mode == kConfigModeProgramFile) {
        // Accepts a path that ends in the program's own file name. With base "app" and
        // "C:\x\app.config", the name is found at 5 and 5 + 10 equals the path length of 15.
        const std::string own = base + ".config";
        const size_t found = path.find(own);
        if (found == std::string::npos || found + own.size() != path.size()) {
            manager.Trace(kInfo, "Skip %s", path.c_str());
            result.status = ConfigFileStatus::Skipped;
            return result;
        }
    }
    manager.Trace(kInfo, "Processing %s", path.c_str());
    // Tested before the file is opened, so a link is reported without its target being read.
    if (IsLinkPath(path)) {
        result.status = ConfigFileStatus::IsLink;
        Report(manager, result);
        return result;
    }
    std::string text;
    ConfigXml::Element root;
    ConfigXml::ParseError error;
    if (ReadWhole(path, text, result)) {
        if (ParseDocument(text, root, error)) {
            // The root may carry the program's name or be called config: with base "app", a root
            // app selects "app/logging", any other root "config/logging". If the tree has no such
            // path, nothing is visited and the file still counts as read.
            const std::string target = root.name == base ? base + "/logging" : "config/logging";
            VisitElements(root, std::string(), target,
                          [&manager](const ConfigXml::Element& element) { ReadConfigElement(manager, element); });
            // status is not set on this path, so the caller gets the value a new ConfigFileResult
            // starts with.
            return result;
        }
        // ReadWhole has filled status itself when it fails; only a parse failure is recorded here.
        result.status = ConfigFileStatus::NotWellFormed;
        result.line = error.line;
        result.column = error.column;
        result.reason = error.reason;
    }
    Report(manager, result);
    return result;
}

std::vector<Logging::ConfigFileResult> Logging::LoadConfigFiles(LoggingManager& manager, const std::string& folder,
                                                                const std::string& file, int32_t mode)
{
    const std::string where = folder.empty() ? GetExecutableDirectory() : folder;
    std::vector<ConfigFileResult> results;
    if (mode == kConfigModeNamedFile) {
        // The empty test comes first because back() needs at least one character.
        const bool separator = !where.empty() && where.back() != '\\';
        results.push_back(ProcessConfigFile(manager, where + (separator ? "\\" : "") + file, mode));
        return results;
    }
    manager.Trace(kInfo, "Parsing configuration files: %s\\*.config", where.c_str());
    // A linked folder gives an empty result list, the same as a folder without matching files;
    // only the trace tells them apart.
    if (IsLinkPath(where)) {
        manager.Trace(kInfo, "Skip %s: a link is not followed", where.c_str());
        return results;
    }
    // The files go to the same manager one after another in name order, so where two set the same
    // thing, the later name is applied last. A file that fails does not stop the rest.
    for (const std::string& path : ListConfigFiles(where))
        results.push_back(ProcessConfigFile(manager, path, mode));
    return results;
}
