// msgcat: the message catalogue generator of the build.
//
//   msgcat [--header <keys.h>] [--builtin <catalogue.cpp>]
//          [--module <keys.h>=<dir>[:<dir>...]]... [--everywhere <dir>]... <en.txt>
//   msgcat --msg <out.msg> <en.txt> <translation.txt>
//
// A module's key header (--module) holds only the keys that the sources under
// its folders, or under any --everywhere folder (the modules' public headers),
// name as Msg::k<name>: a new key then rebuilds only the modules that use it.
//
// The message source file holds one message per line: key number, TAB,
// constant name, TAB, English text ('#' starts a comment line; escapes in
// texts: \n \t \\; texts are UTF-8). A translation file holds lines of
// number, TAB, text, or the same three columns as the source file.
//
// Every catalogue block has one slot per key: total size (u32), stamp (u32),
// then one signed 32-bit offset per key counted from the slot's own position
// to the key's text, then the texts as NUL-terminated UTF-16LE. All integers
// are little-endian. Keys without a text share one empty text.
//
// Output files are only rewritten when their content changes, so that a
// change to the source file rebuilds only what really depends on it.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <filesystem>

namespace {

constexpr uint32_t kKeyCount = 5225;
constexpr uint32_t kStamp = 5230;
constexpr uint32_t kHeaderSize = 8;

struct Message {
    uint32_t number = 0;
    std::string name;      // empty in a two-column translation line
    std::u16string text;   // UTF-16 code units
    std::string fileLine;  // "file:line" for later diagnostics
};

// Reported as "file:line: error: text" and turned into exit status 1.
struct InputError {
    std::string text;
};

[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& text)
{
    throw InputError{file + ":" + std::to_string(line) + ": error: " + text};
}

// Strict UTF-8 to UTF-16: overlong forms, encoded surrogates, values above
// U+10FFFF and truncated sequences are rejected, so that no catalogue carries
// text that the program's own decoder would have to repair.
bool DecodeUtf8(const std::string& in, std::u16string& out)
{
    size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        uint32_t value = 0;
        size_t length = 0;
        uint32_t minimum = 0;
        if (b0 < 0x80) {
            value = b0;
            length = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            value = b0 & 0x1F;
            length = 2;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            value = b0 & 0x0F;
            length = 3;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            value = b0 & 0x07;
            length = 4;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > in.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (b & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        if (value >= 0x10000) {
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(value));
        }
        i += length;
    }
    return true;
}

std::string Unescape(const std::string& raw, const std::string& file, size_t line)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out.push_back(raw[i]);
            continue;
        }
        if (i + 1 == raw.size())
            Fail(file, line, "text ends with a lone backslash (write \\\\ for a backslash)");
        const char c = raw[++i];
        if (c == 'n')
            out.push_back('\n');
        else if (c == 't')
            out.push_back('\t');
        else if (c == '\\')
            out.push_back('\\');
        else
            Fail(file, line, std::string("unknown escape \\") + c + " (only \\n, \\t and \\\\ are allowed)");
    }
    return out;
}

std::optional<uint32_t> ParseNumber(const std::string& s)
{
    if (s.empty() || s.size() > 9)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

bool IsIdentifier(const std::string& s)
{
    if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        return false;
    for (const char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::vector<std::string> SplitTabs(const std::string& line, size_t maxFields)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < maxFields) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Reads a message file. `source` selects the three-column source form; a
// translation file accepts both forms and is checked against `reference`.
std::vector<Message> ReadMessages(const std::string& file, bool source, const std::map<uint32_t, Message>* reference)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw InputError{file + ": error: cannot open the file"};
    std::vector<Message> messages;
    std::map<uint32_t, size_t> numbers;
    std::map<std::string, size_t> names;
    std::string line;
    size_t lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tabs = static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
        Message m;
        m.fileLine = file + ":" + std::to_string(lineNumber);
        std::string rawText;
        if (source || tabs >= 2) {
            const auto fields = SplitTabs(line, 3);
            if (fields.size() != 3)
                Fail(file, lineNumber, "expected <number> TAB <ConstantName> TAB <text>");
            m.name = fields[1];
            rawText = fields[2];
            if (!IsIdentifier(m.name))
                Fail(file, lineNumber, "'" + m.name + "' is not a valid constant name");
        } else {
            const auto fields = SplitTabs(line, 2);
            if (fields.size() != 2)
                Fail(file, lineNumber, "expected <number> TAB <text>");
            rawText = fields[1];
        }
        const std::string numberText = line.substr(0, line.find('\t'));
        const auto number = ParseNumber(numberText);
        if (!number)
            Fail(file, lineNumber, "'" + numberText + "' is not a key number");
        if (*number >= kKeyCount)
            Fail(file, lineNumber,
                 "key number " + std::to_string(*number) + " is out of range (must be below " +
                     std::to_string(kKeyCount) + ")");
        m.number = *number;
        const auto previous = numbers.find(m.number);
        if (previous != numbers.end())
            Fail(file, lineNumber,
                 "key number " + std::to_string(m.number) + " is already used at " +
                     messages[previous->second].fileLine);
        if (!m.name.empty() && source) {
            const auto named = names.find(m.name);
            if (named != names.end())
                Fail(file, lineNumber, "constant name '" + m.name + "' is already used at " +
                                           messages[named->second].fileLine);
        }
        if (reference != nullptr) {
            const auto english = reference->find(m.number);
            if (english == reference->end())
                Fail(file, lineNumber, "key number " + std::to_string(m.number) + " is not in the message source file");
            if (!m.name.empty() && m.name != english->second.name)
                Fail(file, lineNumber,
                     "key number " + std::to_string(m.number) + " is named '" + english->second.name +
                         "' in the message source file, not '" + m.name + "'");
        }
        if (!DecodeUtf8(Unescape(rawText, file, lineNumber), m.text))
            Fail(file, lineNumber, "the text is not valid UTF-8");
        numbers.emplace(m.number, messages.size());
        if (!m.name.empty())
            names.emplace(m.name, messages.size());
        messages.push_back(std::move(m));
    }
    if (in.bad())
        throw InputError{file + ": error: cannot read the file"};
    return messages;
}

void PutU32(std::vector<uint8_t>& block, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds a catalogue block; keys missing from `texts` share one empty text.
std::vector<uint8_t> BuildBlock(const std::map<uint32_t, std::u16string>& texts)
{
    std::vector<uint8_t> block(kHeaderSize + 4 * kKeyCount, 0);
    const auto append = [&block](const std::u16string& text) {
        const size_t at = block.size();
        for (const char16_t unit : text) {
            block.push_back(static_cast<uint8_t>(unit & 0xFF));
            block.push_back(static_cast<uint8_t>(unit >> 8));
        }
        block.push_back(0);
        block.push_back(0);
        return at;
    };
    const size_t empty = append(u"");
    for (uint32_t key = 0; key < kKeyCount; ++key) {
        const size_t slot = kHeaderSize + 4 * key;
        const auto found = texts.find(key);
        const size_t text = found == texts.end() ? empty : append(found->second);
        PutU32(block, slot, static_cast<uint32_t>(static_cast<int32_t>(text - slot)));
    }
    PutU32(block, 0, static_cast<uint32_t>(block.size()));
    PutU32(block, 4, kStamp);
    return block;
}

void WriteIfChanged(const std::string& path, const std::string& content)
{
    {
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            std::ostringstream old;
            old << existing.rdbuf();
            if (old.str() == content)
                return;
        }
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out)
            throw InputError{temporary + ": error: cannot write the file"};
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec)
        throw InputError{path + ": error: cannot replace the file: " + ec.message()};
}

// The key constants; with `only`, just the keys it names.
std::string MakeHeader(const std::vector<Message>& messages, const std::set<std::string>* only = nullptr)
{
    std::ostringstream out;
    out << "// Generated by msgcat from the message source file; do not edit.\n"
           "#pragma once\n\n"
           "#include \"foundation/message_catalogue.h\"\n\n"
           "namespace Msg {\n";
    for (const Message& m : messages) {
        if (only == nullptr || only->count(m.name) != 0)
            out << "inline constexpr Common::MessageKey k" << m.name << "{" << m.number << "};\n";
    }
    out << "}  // namespace Msg\n";
    return out.str();
}

std::string MakeBuiltin(const std::vector<uint8_t>& block)
{
    std::ostringstream out;
    out << "// Generated by msgcat from the message source file; do not edit.\n"
           "// The built-in English catalogue block.\n"
           "#include \"foundation/message_catalogue.h\"\n\n"
           "namespace {\n"
           "alignas(4) const unsigned char kBlock["
        << block.size() << "] = {\n";
    for (size_t i = 0; i < block.size(); ++i) {
        out << static_cast<unsigned>(block[i]) << ',';
        if (i % 24 == 23 || i + 1 == block.size())
            out << '\n';
    }
    out << "};\n"
           "}  // namespace\n\n"
           "Common::Detail::CatalogueBytes Common::Detail::GetBuiltinCatalogue() noexcept\n"
           "{\n"
           "    return {kBlock, sizeof(kBlock)};\n"
           "}\n";
    return out.str();
}

std::map<uint32_t, std::u16string> TextsOf(const std::vector<Message>& messages)
{
    std::map<uint32_t, std::u16string> texts;
    for (const Message& m : messages)
        texts[m.number] = m.text;
    return texts;
}

int Usage()
{
    std::cerr << "usage: msgcat [--header <keys.h>] [--builtin <catalogue.cpp>]\n"
                 "              [--module <keys.h>=<dir>[:<dir>...]]... [--everywhere <dir>]... <en.txt>\n"
                 "       msgcat --msg <out.msg> <en.txt> <translation.txt>\n";
    return 2;
}

// The key names that the source files under `folder` write as Msg::k<name>,
// each file read once however many modules look at it.
class KeyUses {
public:
    const std::set<std::string>& In(const std::string& folder)
    {
        auto [entry, added] = byFolder_.try_emplace(folder);
        if (!added)
            return entry->second;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            throw InputError{folder + ": error: not a folder"};
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec) || !IsSource(it->path()))
                continue;
            for (const std::string& name : InFile(it->path().string()))
                entry->second.insert(name);
        }
        if (ec)
            throw InputError{folder + ": error: cannot read the folder: " + ec.message()};
        return entry->second;
    }

private:
    static bool IsSource(const std::filesystem::path& path)
    {
        static const std::set<std::string> kExtensions{".h", ".hpp", ".cpp", ".cc", ".inc", ".ipp"};
        return kExtensions.count(path.extension().string()) != 0;
    }
    const std::set<std::string>& InFile(const std::string& path)
    {
        auto [entry, added] = byFile_.try_emplace(path);
        if (!added)
            return entry->second;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        static const std::string kMark = "Msg::k";
        for (size_t at = content.find(kMark); at != std::string::npos; at = content.find(kMark, at + 1)) {
            size_t end = at + kMark.size();
            while (end < content.size() && (std::isalnum(static_cast<unsigned char>(content[end])) != 0 ||
                                            content[end] == '_'))
                ++end;
            if (end > at + kMark.size())
                entry->second.insert(content.substr(at + kMark.size(), end - at - kMark.size()));
        }
        return entry->second;
    }

    std::map<std::string, std::set<std::string>> byFolder_;
    std::map<std::string, std::set<std::string>> byFile_;
};

// "<keys.h>=<dir>[:<dir>...]"
bool ParseModule(const std::string& argument, std::string& header, std::vector<std::string>& folders)
{
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size())
        return false;
    header = argument.substr(0, equals);
    std::istringstream list(argument.substr(equals + 1));
    for (std::string folder; std::getline(list, folder, ':');) {
        if (folder.empty())
            return false;
        folders.push_back(folder);
    }
    return true;
}

int Run(int argc, char** argv)
{
    std::string header, builtin, msg;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::vector<std::string>>> modules;
    std::vector<std::string> everywhere;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--module" || arg == "--everywhere") {
            if (i + 1 >= argc)
                return Usage();
            const std::string value = argv[++i];
            if (arg == "--everywhere") {
                everywhere.push_back(value);
                continue;
            }
            std::pair<std::string, std::vector<std::string>> module;
            if (!ParseModule(value, module.first, module.second))
                return Usage();
            modules.push_back(std::move(module));
            continue;
        }
        std::string* target = nullptr;
        if (arg == "--header")
            target = &header;
        else if (arg == "--builtin")
            target = &builtin;
        else if (arg == "--msg")
            target = &msg;
        if (target != nullptr) {
            if (i + 1 >= argc || !target->empty())
                return Usage();
            *target = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            inputs.push_back(arg);
        }
    }
    if (!msg.empty()) {
        if (!header.empty() || !builtin.empty() || !modules.empty() || !everywhere.empty() || inputs.size() != 2)
            return Usage();
        const auto english = ReadMessages(inputs[0], true, nullptr);
        std::map<uint32_t, Message> reference;
        for (const Message& m : english)
            reference.emplace(m.number, m);
        auto texts = TextsOf(english);
        for (const Message& m : ReadMessages(inputs[1], false, &reference))
            texts[m.number] = m.text;
        const auto block = BuildBlock(texts);
        WriteIfChanged(msg, std::string(block.begin(), block.end()));
        return 0;
    }
    if (inputs.size() != 1 || (header.empty() && builtin.empty() && modules.empty()) ||
        (!everywhere.empty() && modules.empty()))
        return Usage();
    const auto english = ReadMessages(inputs[0], true, nullptr);
    if (!header.empty())
        WriteIfChanged(header, MakeHeader(english));
    KeyUses uses;
    for (const auto& [moduleHeader, folders] : modules) {
        std::set<std::string> used;
        for (const std::string& folder : folders) {
            const std::set<std::string>& names = uses.In(folder);
            used.insert(names.begin(), names.end());
        }
        for (const std::string& folder : everywhere) {
            const std::set<std::string>& names = uses.In(folder);
            used.insert(names.begin(), names.end());
        }
        const std::filesystem::path parent = std::filesystem::path(moduleHeader).parent_path();
        std::error_code ec;
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
        WriteIfChanged(moduleHeader, MakeHeader(english, &used));
    }
    if (!builtin.empty())
        WriteIfChanged(builtin, MakeBuiltin(BuildBlock(TextsOf(english))));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const InputError& e) {
        std::cerr << "msgcat: " << e.text << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "msgcat: error: " << e.what() << '\n';
        return 1;
    }
}
