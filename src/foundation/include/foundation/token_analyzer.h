// Cutting a text at delimiter tokens, reported as events to a receiver: the
// text between tokens (OnText) and the tokens themselves (OnToken). An
// optional escape string protects the token that follows it; the escape and
// the protected token both stay in the delivered text.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace Core {

// Error codes of the token parser.
inline constexpr uint32_t kEmptyTokenError = 0xE60001;
inline constexpr uint32_t kEmptyTokenListError = 0xE60002;

// The receiver of the events. One run is Reset, the events, End.
class TokenAnalyzer {
public:
    virtual ~TokenAnalyzer() = default;
    virtual void Reset() = 0;
    virtual void OnToken(const std::wstring& token) = 0;
    virtual void OnText(const std::wstring& text) = 0;
    virtual void End() = 0;
};

struct TokenSyntax {
    std::set<std::wstring> tokens;
    std::wstring escape;  // empty: no escape
};

// The scanner. At each position the greatest token that matches wins, so a
// longer token beats a shorter one that is its prefix. A non-empty text
// always ends with one OnText (possibly empty); adjacent tokens are separated
// by an empty OnText; an empty text produces no event.
class TokenParser {
public:
    // Throws Common::Error kEmptyTokenListError when `tokens` is empty and
    // kEmptyTokenError when it holds the empty string. The receiver must
    // outlive the parser.
    TokenParser(const std::wstring& text, const std::set<std::wstring>& tokens, TokenAnalyzer& receiver);

    // One step; false once the whole text has been scanned.
    bool Step();

private:
    std::wstring text_;
    std::set<std::wstring> tokens_;
    TokenAnalyzer& receiver_;
    size_t segmentBegin_ = 0;
    size_t position_ = 0;
};

// Runs the whole analysis: Reset, the events of the text under `syntax`, End.
// Without tokens (and without escape) the whole text is one OnText, even an
// empty one. Throws Common::Error kEmptyTokenError for an empty token.
void AnalyzeTokens(const std::wstring& text, const TokenSyntax& syntax, TokenAnalyzer& receiver);

// Writes every OnText through an output iterator (empty texts included).
template <class OutputIterator>
class ExpressionWriter : public TokenAnalyzer {
public:
    explicit ExpressionWriter(OutputIterator output) : output_(output) {}
    void Reset() override {}
    void OnToken(const std::wstring&) override {}
    void OnText(const std::wstring& text) override { *output_++ = text; }
    void End() override {}

private:
    OutputIterator output_;
};

}  // namespace Core
