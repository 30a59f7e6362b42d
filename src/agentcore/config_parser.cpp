/*
 * Loads a YAML file into a document, reads and changes values by slash-separated key paths, and
 * saves the document back through the file store. Getters and setters take the process-wide lock,
 * then run inside a wrapper that converts YAML exceptions, and walk the path with one shared
 * search that either stops at a missing step or creates it. Changes stay in memory until a save.
 * The lock is not recursive, so a method holding it must not call another public method that takes
 * it.
 */
#include "agentcore/config_parser.h"

#include "agentcore/zirnel_home.h"
#include "agentcore/zolk_error.h"
#include "config_file_store.h"
#include "foundation/strings.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <mutex>

namespace {

// One lock for every file and document of the process: yaml-cpp's nodes
// share their memory across copies.
std::mutex& ParserLock()
{
    // A function-local static is built on first use, in a thread-safe way, so parsers made during
    // static initialization find it ready.
    static std::mutex lock;
    return lock;
}

std::string NarrowPath(const std::wstring& text)
{
    std::string out;
    Common::WideToUtf8(out, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return out;
}

std::string NotFound(const std::string& keyPath)
{
    return "'" + keyPath + "' parameter is not found";
}

}  // namespace

// Holds the state of one parser. Its functions take no lock themselves; the caller must hold
// ParserLock.
struct ZirnelClient::ConfigParser::Impl {
    std::wstring path;
    YAML::Node document;
    // The file was missing or unreadable (an empty file is an empty document).
    bool missing = false;

    // The node at the path. Checking: false when a step is missing.
    // Creating: the maps and entries are made as needed.
    bool Find(const std::string& keyPath, bool create, YAML::Node& result)
    {
        // An empty document has no root node yet: copies of it would each
        // make their own.
        if (create && document.IsNull())
            document.reset(YAML::Node(YAML::NodeType::Map));
        // This copy is a handle to the same tree, not a copy of the data, so what is created
        // through it lands in the document.
        YAML::Node node = document;
        for (const std::string& element : SplitConfigPath(keyPath)) {
            // Empty steps are passed over: "a//b" and "/a/b" reach the same node as "a/b", and an
            // empty path gives the root.
            if (element.empty())
                continue;
            // Lookups copy nodes: assigning one yaml-cpp node to another
            // would change the document, and a node that is not there cannot
            // be reset to.
            const YAML::Node& constNode = node;
            if (element.back() == ']') {
                const IndexedKey key = ParseIndexedKey(element);
                // An element such as "[1]" has no name to look up, so the whole step is skipped
                // and its index ignored.
                if (key.name.empty())
                    continue;
                if (create) {
                    YAML::Node named = node[key.name];
                    // yaml-cpp appends to a list only at its end: an index
                    // further out would turn the list into a map.
                    if (named.IsSequence() && key.index > named.size())
                        throw ConfigParserException("'" + keyPath + "' leaves a gap in the list");
                    // With two entries in the list, index 1 reaches the last, index 2 appends a
                    // third, and index 3 has been refused above.
                    node.reset(named[key.index]);
                    continue;
                }
                const YAML::Node named = constNode[key.name];
                if (!named.IsDefined())
                    return false;
                const YAML::Node& constNamed = named;
                const YAML::Node next = constNamed[key.index];
                if (!next.IsDefined())
                    return false;
                node.reset(next);
            } else if (create) {
                // The non-const lookup makes a missing entry; the const one used for reading
                // leaves the document unchanged.
                node.reset(node[element]);
            } else {
                const YAML::Node next = constNode[element];
                if (!next.IsDefined())
                    return false;
                node.reset(next);
            }
        }
        // Binds the caller's handle to the node found. A plain assignment would write into
        // whatever the handle referred to before.
        result.reset(node);
        return true;
    }

    // Runs a read of the document, turning the YAML library's complaints
    // about a value of the wrong kind into this library's error.
    template <class Read>
    auto Checked(const std::string& keyPath, Read read) -> decltype(read())
    {
        // The read has to turn the node into a plain value inside this block, since conversions
        // such as as<bool>() throw here too. Only YAML::Exception is converted; other exceptions
        // pass through unchanged.
        try {
            return read();
        } catch (const YAML::Exception& e) {
            throw ConfigParserException("'" + keyPath + "' parameter at '" + NarrowPath(path) +
                                        "' cannot be read: " + e.what());
        }
    }
};

ZirnelClient::ConfigParser::ConfigParser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ZirnelClient::ConfigParser::ConfigParser(const std::string& configName)
    : ConfigParser(OpenPath(ConfigPathForName(configName)))
{
}

ZirnelClient::ConfigParser ZirnelClient::ConfigParser::OpenPath(const std::wstring& path)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    std::string text;
    const std::lock_guard<std::mutex> guard(ParserLock());
    // A file that cannot be opened is no error: the document stays null, so getters give their
    // defaults and setters build a new tree. Failures while reading an opened file still throw.
    if (!ReadConfigFile(path, text)) {
        impl->missing = true;
        return ConfigParser(std::move(impl));
    }
    try {
        impl->document = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        throw ConfigParserException("Failed to parse config at '" + NarrowPath(path) + "' with error: " + e.what());
    }
    return ConfigParser(std::move(impl));
}

ZirnelClient::ConfigParser::ConfigParser(ConfigParser&&) noexcept = default;
ZirnelClient::ConfigParser& ZirnelClient::ConfigParser::operator=(ConfigParser&&) noexcept = default;

// Freeing nodes touches memory that yaml-cpp shares between them, so the document is dropped under
// the lock. A moved-from parser has no impl_ and needs none.
ZirnelClient::ConfigParser::~ConfigParser()
{
    if (impl_) {
        const std::lock_guard<std::mutex> guard(ParserLock());
        impl_.reset();
    }
}

const std::wstring& ZirnelClient::ConfigParser::Path() const
{
    // Needs no lock, as the path is set once in OpenPath. The reference ends with this parser's
    // state, and a moved-from parser must not be asked.
    return impl_->path;
}

bool ZirnelClient::ConfigParser::IsEmpty() const
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    // Tells how the opening went, not what the document holds: it stays true after values are set
    // on a parser whose file was missing.
    return impl_->missing;
}

std::string ZirnelClient::ConfigParser::GetString(const std::string& keyPath, const std::string& defaultValue) const
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    return impl_->Checked(keyPath, [&] {
        YAML::Node node;
        // The default stands in for a missing key only. A value that is present but of the wrong
        // kind, such as a list, throws.
        return impl_->Find(keyPath, false, node) ? node.as<std::string>() : defaultValue;
    });
}

bool ZirnelClient::ConfigParser::GetBool(const std::string& keyPath, bool defaultValue) const
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    return impl_->Checked(keyPath, [&] {
        YAML::Node node;
        return impl_->Find(keyPath, false, node) ? node.as<bool>() : defaultValue;
    });
}

std::string ZirnelClient::ConfigParser::GetRequiredString(const std::string& keyPath) const
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    return impl_->Checked(keyPath, [&] {
        YAML::Node node;
        // Unlike GetString, a missing key is an error here, so a caller can tell it from an empty
        // value.
        if (!impl_->Find(keyPath, false, node))
            throw ConfigParserException(NotFound(keyPath));
        return node.as<std::string>();
    });
}

std::optional<std::string> ZirnelClient::ConfigParser::FindString(const std::string& keyPath) const
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    return impl_->Checked(keyPath, [&]() -> std::optional<std::string> {
        YAML::Node node;
        if (!impl_->Find(keyPath, false, node))
            return std::nullopt;
        return node.as<std::string>();
    });
}

void ZirnelClient::ConfigParser::SetString(const std::string& keyPath, const std::string& value)
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    impl_->Checked(keyPath, [&] {
        YAML::Node node;
        impl_->Find(keyPath, true, node);
        // Find has bound the handle to a node of the document, so this assignment changes the
        // document itself.
        node = value;
    });
}

void ZirnelClient::ConfigParser::SetBool(const std::string& keyPath, bool value)
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    impl_->Checked(keyPath, [&] {
        YAML::Node node;
        impl_->Find(keyPath, true, node);
        node = value;
    });
}

void ZirnelClient::ConfigParser::SetStringList(const std::string& keyPath, const std::vector<std::string>& values)
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    impl_->Checked(keyPath, [&] {
        // Built in full before the path is searched. The old value is replaced, not extended, and
        // no values give an empty list rather than a removed key.
        YAML::Node list(YAML::NodeType::Sequence);
        for (const std::string& value : values)
            list.push_back(value);
        YAML::Node node;
        impl_->Find(keyPath, true, node);
        node = list;
    });
}

void ZirnelClient::ConfigParser::Save(ConfigFileAccess access) const
{
    const std::lock_guard<std::mutex> guard(ParserLock());
    YAML::Emitter emitter;
    // A null document is not emitted, so saving one writes an empty file. yaml-cpp keeps no
    // comments, so those of the loaded file are lost on save.
    if (!impl_->document.IsNull())
        emitter << impl_->document;
    std::string text = emitter.c_str();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    // The lock is still held during the disk write, so other parsers of the process wait, and two
    // saves cannot overlap.
    ReplaceConfigFile(impl_->path, text, access);
}

// Gives at least one element: "a/b[1]/c" becomes "a", "b[1]" and "c", while an empty path becomes
// one empty string. Empty parts are kept here and skipped in Find.
std::vector<std::string> ZirnelClient::SplitConfigPath(std::string_view keyPath)
{
    std::vector<std::string> elements;
    size_t start = 0;
    while (true) {
        const size_t slash = keyPath.find('/', start);
        elements.emplace_back(keyPath.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                     : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return elements;
}

// Expects an element ending in ']', whose last character is dropped unchecked. Splits at the last
// '[', so "a[1][2]" gives the name "a[1]" and index 2.
ZirnelClient::IndexedKey ZirnelClient::ParseIndexedKey(std::string_view element)
{
    if (element.empty())
        return {};
    const size_t open = element.rfind('[');
    if (open == std::string_view::npos)
        return {std::string(element.substr(0, element.size() - 1)), 0};
    // For "list[2]" the bracket is at 4 and the size is 7, so one character from position 5 is
    // taken: "2".
    const std::string_view digits = element.substr(open + 1, element.size() - open - 2);
    size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // Empty, signed, overflowing or partly numeric text falls back to the first entry: "list[]",
    // "list[-1]" and "list[3x]" all mean index 0.
    if (error != std::errc() || end != digits.data() + digits.size())
        index = 0;
    return {std::string(element.substr(0, open)), index};
}
