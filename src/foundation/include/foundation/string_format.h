// Typed string formats: fills the numbered items of a pattern, one argument
// after the other, each item rendered by a named sub-format.
//
// Item syntax: "{" number [, name [, style]] "}". A field ends at a comma or
// closing brace outside nested braces; the style runs to the item's closing
// brace, so it may hold commas and further items. Sub-formats:
//   simple    the argument as it is (also for an empty name)
//   choice    a text chosen by comparing the argument with limits:
//             "0#none|1#one|1<{0} many"
//   bytesize  a byte count in Bytes, KB, MB, GB or TB with the style's
//             number of decimals: "1.5 KB"
//   currency  the argument cut to the style's number of decimals, no rounding
// Text that an argument inserts is never searched for the same argument's
// items again. Nothing here throws; an unknown sub-format name is reported as
// an assertion and renders as the empty text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace InstSupp {

class SubformatBase {
public:
    virtual ~SubformatBase() = default;
    // Renders `argument` with `style` into `output` (empty on entry).
    virtual void Format(const std::wstring& argument, std::wstring& output, const std::wstring& style) const = 0;
};

class SubformatSimple : public SubformatBase {
public:
    void Format(const std::wstring& argument, std::wstring& output, const std::wstring& style) const override;
};

class SubformatChoice : public SubformatBase {
public:
    void Format(const std::wstring& argument, std::wstring& output, const std::wstring& style) const override;
};

class SubformatBytesize : public SubformatBase {
public:
    void Format(const std::wstring& argument, std::wstring& output, const std::wstring& style) const override;
};

class SubformatCurrency : public SubformatBase {
public:
    void Format(const std::wstring& argument, std::wstring& output, const std::wstring& style) const override;
};

class StringFormat {
public:
    explicit StringFormat(const std::wstring& pattern);
    StringFormat(const StringFormat&) = delete;
    StringFormat& operator=(const StringFormat&) = delete;

    // Replaces every item of the next argument number (0 first).
    void AddArgument(const std::wstring& argument);
    // The text as it stands after the arguments added so far.
    const std::wstring& Result() const { return text_; }

private:
    // Registering a name again replaces (and deletes) the earlier sub-format.
    void Register(const std::wstring& name, std::unique_ptr<SubformatBase> subformat);

    std::wstring text_;
    std::map<std::wstring, std::unique_ptr<SubformatBase>> subformats_;
    uint32_t count_ = 0;
};

// A pattern filled with one to three arguments.
std::wstring Format(const std::wstring& pattern, const std::wstring& first);
std::wstring Format(const std::wstring& pattern, const std::wstring& first, const std::wstring& second);
std::wstring Format(const std::wstring& pattern, const std::wstring& first, const std::wstring& second,
                    const std::wstring& third);
std::wstring Format1(const std::wstring& pattern, const std::wstring& argument);
// The argument is UTF-8, decoded leniently.
std::wstring FormatWithUtf8Argument(const std::wstring& pattern, const std::string& argument);

}  // namespace InstSupp

namespace Common {

// A copy without leading and trailing white space (the six ASCII white-space
// characters; characters from 128 up never count).
std::wstring TrimCopyWideInstSupp(const std::wstring& text);

}  // namespace Common
