// Test helpers of the XML document tests: inputs and outputs in memory, and a
// one-line picture of a tree to compare against.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "files/file_object.h"
#include "xml/xml_document.h"

namespace XmlTest {

// Delivers `bytes` at most `chunk` bytes per read; from byte `failAt` on it
// stores `failure` instead of delivering.
class StringInput : public i_file {
public:
    explicit StringInput(std::string bytes, uint32_t chunk = 0x7FFFFFFF) : bytes_(std::move(bytes)), chunk_(chunk)
    {
    }
    // Bytes before the offset are still delivered. An offset equal to the length fails after the
    // last byte; a larger one is never reached, and the input simply ends.
    void FailAt(std::size_t offset, Common::Error failure)
    {
        failAt_ = offset;
        failure_ = std::move(failure);
    }

    using i_file::Read;
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        *got = 0;
        // An error is final: later reads deliver nothing and leave the position alone.
        if (has_error())
            return;
        if (position_ >= failAt_) {
            SetError(failure_);
            return;
        }
        // The smallest limit wins. With 10 bytes, a chunk of 4 and a failure at 6, reads of 8 give
        // 4 bytes, then 2, then the error. At the end of the bytes this is 0, which means end of
        // input without an error. Neither subtraction can wrap, as the position never passes the
        // length and is below failAt_ here.
        std::size_t n = std::min<std::size_t>({size, chunk_, bytes_.size() - position_, failAt_ - position_});
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *got = static_cast<uint32_t>(n);
    }
    std::size_t position() const { return position_; }

private:
    std::string bytes_;
    uint32_t chunk_;
    std::size_t position_ = 0;
    // The largest value, so no read fails unless FailAt is called.
    std::size_t failAt_ = static_cast<std::size_t>(-1);
    Common::Error failure_;
};

// Collects what is written and counts the flushes.
class StringOutput : public o_file {
public:
    using o_file::Write;
    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        *written = 0;
        // Once an error is set, nothing more is collected and the count stays 0.
        if (has_error())
            return;
        bytes.append(static_cast<const char*>(buffer), size);
        *written = size;
    }
    void Flush() override { ++flushes; }

    std::string bytes;
    int flushes = 0;
};

// The bytes of a binary document, written out one value a byte.
inline std::string Bytes(std::initializer_list<int> values)
{
    // Built by push_back so that zero bytes are kept, where a plain C string would end at the
    // first one.
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Gives printable ASCII only, so differences show up in test output. The backslash is doubled to
// keep a real line break, \n, apart from a backslash followed by n, \\n.
inline std::string Escape(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text) {
        const auto u = static_cast<uint32_t>(c);
        if (c == L'"' || c == L'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == L'\n') {
            out += "\\n";
        } else if (c == L'\r') {
            out += "\\r";
        } else if (c == L'\t') {
            out += "\\t";
        } else if (u < 0x20 || u > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u%04X", u);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// name(attr="value",...){"fragment",child,"fragment",...}
inline std::string Dump(const xml_tag* tag)
{
    if (tag == nullptr)
        return "null";
    std::string out = tag->Name;
    if (!tag->Attributes.empty()) {
        out.push_back('(');
        bool first = true;
        for (const auto& [name, value] : tag->Attributes) {
            if (!first)
                out.push_back(',');
            first = false;
            out += name + "=\"" + Escape(value) + "\"";
        }
        out.push_back(')');
    }
    out.push_back('{');
    // Text holds one fragment more than there are children, and fragment i stands before child i.
    // For <r>a<b/>c</r> this gives r{"a",b{""},"c"}, with empty fragments written out too.
    for (std::size_t i = 0; i < tag->Text.size(); ++i) {
        if (i > 0)
            out += "," + Dump(tag->Children[i - 1].get()) + ",";
        out += "\"" + Escape(tag->Text[i]) + "\"";
    }
    out.push_back('}');
    return out;
}

// What one load produced, gathered so that a test can compare success, position, error code and
// tree together.
struct LoadResult {
    bool ok = false;
    int line = 0;
    int column = 0;
    uint32_t code = 0;
    std::string tree;  // Dump of the root after the load
};

// A small chunk, such as 1, makes the parser meet a read boundary inside names, tags and
// multi-byte characters.
inline LoadResult LoadText(const std::string& bytes, uint32_t chunk = 0x7FFFFFFF)
{
    StringInput input(bytes, chunk);
    xml_document document;
    LoadResult result;
    result.ok = document.Load(&input, result.line, result.column);
    // Code and tree are taken after a failed load as well; a missing root is shown as "null".
    result.code = document.GetLoadError().GetCode();
    result.tree = Dump(document.Root.get());
    return result;
}

inline std::string WriteText(const xml_document& document, uint32_t flags)
{
    StringOutput output;
    document.Write(&output, flags);
    return output.bytes;
}

}  // namespace XmlTest
