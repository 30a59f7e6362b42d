#include "foundation/command_line.h"

#include <windows.h>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/text_case.h"

namespace Common {
namespace {

constexpr uint32_t kParseFailedCode = 0xa;

enum Kind : int32_t { kOrdinary = 0, kQuote = 1, kBlank = 2, kEnd = 3 };
enum Quoting : int32_t { kOutside = 0, kInSingle = 1, kInDouble = 2 };

Error ParseFailed(const ErrorLocation& location)
{
    return Error(location, kParseFailedCode, GetMessageText(Msg::kCommandLineParseFailed));
}

// Reads the text one (possibly escaped) character at a time and keeps track
// of the quoting state, so the splitter only sees ordinary characters,
// quotes, blanks and the end.
class TokenIterator {
public:
    TokenIterator(const wchar_t* text, int32_t dialect) : text_(text), extended_(dialect == kExtendedDialect) {}

    void Read()
    {
        if (text_[position_] == L'\0') {
            kind_ = kEnd;
            current_ = L'\0';
            return;
        }
        size_t index = position_;
        wchar_t c = text_[position_++];
        if (c == L'\\' && !escaping_)
            StartEscape(index);
        if (escaping_) {
            index = position_;
            c = Get();
        }
        Classify(c);
        current_ = c;
        if (escaping_ && index >= escapeEnd_)
            escaping_ = false;
    }

    Kind GetKind() const { return kind_; }
    wchar_t Current() const { return current_; }

private:
    // The character at the position, which moves on; an escape that runs
    // past the end of the text cannot be completed.
    wchar_t Get()
    {
        if (text_[position_] == L'\0')
            throw ParseFailed(COMMON_LOCATION);
        return text_[position_++];
    }

    void StartEscape(size_t index)
    {
        if (extended_) {
            const wchar_t next = text_[position_];
            if (quote_ == kOutside || (quote_ == kInDouble && (next == L'\\' || next == L'"'))) {
                escaping_ = true;
                escapeEnd_ = index;
            }
            return;
        }
        // A run of backslashes is special only when a double quote follows it.
        size_t count = 0;
        while (text_[position_ + count] == L'\\')
            ++count;
        if (text_[position_ + count] == L'"') {
            escaping_ = true;
            escapeEnd_ = index + count;
        }
    }

    void Classify(wchar_t c)
    {
        kind_ = kOrdinary;
        if (escaping_)
            return;
        if (c == L' ' || c == L'\t') {
            if (quote_ == kOutside)
                kind_ = kBlank;
        } else if (c == L'"') {
            if (quote_ == kOutside) {
                quote_ = kInDouble;
                kind_ = kQuote;
            } else if (quote_ == kInDouble) {
                quote_ = kOutside;
                kind_ = kQuote;
            }
        } else if (c == L'\'') {
            if (quote_ == kOutside && extended_) {
                quote_ = kInSingle;
                kind_ = kQuote;
            } else if (quote_ == kInSingle) {
                quote_ = kOutside;
                kind_ = kQuote;
            }
        }
    }

    const wchar_t* text_;
    size_t position_ = 0;
    bool extended_;
    Quoting quote_ = kOutside;
    bool escaping_ = false;
    size_t escapeEnd_ = 0;
    Kind kind_ = kEnd;
    wchar_t current_ = L'\0';
};

class Tokenizer {
public:
    // `unclosedRunsToEnd`: a quoted section still open at the end of the text
    // ends there (the C run time's way) instead of failing the split.
    Tokenizer(const wchar_t* text, int32_t dialect, bool unclosedRunsToEnd = false)
        : iterator_(text, dialect), unclosedRunsToEnd_(unclosedRunsToEnd)
    {
    }

    std::vector<std::wstring> Split()
    {
        iterator_.Read();
        while (true) {
            while (iterator_.GetKind() == kBlank)
                iterator_.Read();
            if (iterator_.GetKind() == kEnd)
                break;
            ReadToken();
        }
        return std::move(tokens_);
    }

private:
    void ReadToken()
    {
        std::wstring& token = tokens_.emplace_back();
        while (iterator_.GetKind() == kOrdinary || iterator_.GetKind() == kQuote) {
            if (iterator_.GetKind() == kQuote) {
                ReadUntilQuote(token);
            } else {
                token += iterator_.Current();
                iterator_.Read();
            }
        }
    }

    // Called on the opening quote; returns on the first character after the
    // section, which the caller then takes as usual. A quote right after the
    // closing one is a literal quote, and the section it opens goes on.
    void ReadUntilQuote(std::wstring& token)
    {
        iterator_.Read();
        while (true) {
            switch (iterator_.GetKind()) {
            case kEnd:
                if (unclosedRunsToEnd_)
                    return;
                throw ParseFailed(COMMON_LOCATION);
            case kQuote:
                iterator_.Read();
                if (iterator_.GetKind() != kQuote)
                    return;
                token += iterator_.Current();
                iterator_.Read();
                break;
            case kOrdinary:
            case kBlank:
                token += iterator_.Current();
                iterator_.Read();
                break;
            }
        }
    }

    TokenIterator iterator_;
    bool unclosedRunsToEnd_;
    std::vector<std::wstring> tokens_;
};

}  // namespace

std::wstring TokenEnumeratorImpl::GetToken() const
{
    if (!HasToken())
        throw MakeNoDataError(COMMON_LOCATION);
    return tokens_[cursor_];
}

void TokenEnumeratorImpl::Next()
{
    if (!HasToken())
        throw MakeNoDataError(COMMON_LOCATION);
    ++cursor_;
}

std::unique_ptr<TokenEnumerator> TokenizeCommandLine(const wchar_t* text, int32_t dialect)
{
    Tokenizer tokenizer(text != nullptr ? text : L"", dialect);
    return std::make_unique<TokenEnumeratorImpl>(tokenizer.Split());
}

std::vector<std::wstring> SplitCommandLineArguments(const wchar_t* text)
{
    Tokenizer tokenizer(text != nullptr ? text : L"", kWindowsDialect, true);
    return tokenizer.Split();
}

bool ToLowerInPlace(std::wstring& text)
{
    text = Lower(text);
    return true;
}

bool ToUpperInPlace(std::wstring& text)
{
    text = Upper(text);
    return true;
}

}  // namespace Common

namespace {

bool NeedsQuotes(const std::wstring& argument)
{
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

}  // namespace

std::wstring Common::QuoteCommandLineArgument(const std::wstring& argument)
{
    if (!NeedsQuotes(argument))
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a double quote: there each one is
        // doubled, and one more escapes the quote itself.
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote must not be escaped by the argument's own backslashes.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring Common::JoinCommandLineArguments(const std::vector<std::wstring>& arguments)
{
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0)
            line += L' ';
        line += QuoteCommandLineArgument(arguments[i]);
    }
    return line;
}
