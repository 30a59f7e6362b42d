// Splitting a command line into its arguments, and in-place case mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Common {

// Quoting dialects of TokenizeCommandLine.
// Windows: double quotes group, "" inside a quoted section is a literal
// quote and the section goes on (as the C run time's argv has it, checked
// under Wine: "a"" b" c gives a" b and c), backslashes are literal unless a run of them stands before a double
// quote (2n give n backslashes and a quote that groups, 2n + 1 give n
// backslashes and a literal quote).
inline constexpr int32_t kWindowsDialect = 0;
// Extended: also single quotes (no escapes inside them) and a backslash that
// takes the next character literally (inside double quotes only before a
// backslash or a double quote).
inline constexpr int32_t kExtendedDialect = 1;

// Hands out tokens one after the other. Not copyable.
class TokenEnumerator {
public:
    TokenEnumerator() = default;
    TokenEnumerator(const TokenEnumerator&) = delete;
    TokenEnumerator& operator=(const TokenEnumerator&) = delete;
    virtual ~TokenEnumerator() = default;

    // False once the cursor is past the last token.
    virtual bool HasToken() const = 0;
    // A copy of the current token; past the end throws Common::Error 0xb.
    virtual std::wstring GetToken() const = 0;
    // Moves to the next token; past the end throws Common::Error 0xb.
    virtual void Next() = 0;
};

class TokenEnumeratorImpl : public TokenEnumerator {
public:
    explicit TokenEnumeratorImpl(std::vector<std::wstring> tokens) : tokens_(std::move(tokens)) {}
    bool HasToken() const override { return cursor_ < tokens_.size(); }
    std::wstring GetToken() const override;
    void Next() override;

private:
    std::vector<std::wstring> tokens_;
    std::size_t cursor_ = 0;
};

// Splits `text` (null counts as empty) with `dialect` (kExtendedDialect, any
// other value the Windows dialect). Blanks (space, tab) outside quotes
// separate tokens; an empty quoted pair is an empty token. Throws
// Common::Error 0xa "Failed to parse command line." when the text ends inside
// a quoted section or (extended dialect) right after an escaping backslash.
std::unique_ptr<TokenEnumerator> TokenizeCommandLine(const wchar_t* text, int32_t dialect);

// The arguments of a program's command-line text (WinMain's, without the
// program name) as the Microsoft C run time makes argv from it: the Windows
// dialect, except that a quoted section still open at the end of the text
// ends there. Never fails; null counts as empty.
std::vector<std::wstring> SplitCommandLineArguments(const wchar_t* text);

// One argument written so that the C run time's (and CommandLineToArgvW's)
// splitting gives it back unchanged: as it is when it is not empty and holds
// no blank, tab, line break or double quote; otherwise in double quotes, with
// each double quote written as \" and the backslashes before a double quote,
// or before the closing quote, doubled.
std::wstring QuoteCommandLineArgument(const std::wstring& argument);

// The arguments quoted one by one and joined by single blanks.
std::wstring JoinCommandLineArguments(const std::vector<std::wstring>& arguments);

// Case mapping of the whole string in place with the system's (locale
// independent) rules, as Common::Upper and Common::Lower (foundation/
// text_case.h) map names. Always succeeds.
bool ToLowerInPlace(std::wstring& text);
bool ToUpperInPlace(std::wstring& text);

}  // namespace Common
