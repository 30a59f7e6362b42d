/*
 * Splits a text at given tokens and reports the pieces to a receiver as text and token events
 * between Reset and End. AnalyzeTokens sends the parser's events through a state chosen by the
 * syntax. Without an escape the state passes events on unchanged; with one it joins escaped tokens
 * and the text around them into a single fragment. The state also decides which tokens the parser
 * looks for, so it has to exist before the parser.
 */
#include "foundation/token_analyzer.h"

#include <memory>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace Core {
namespace {

// An empty token would match at every position without moving forward, and Step would never reach
// the end of the text.
void EnsureThereIsNoEmptyToken(const std::set<std::wstring>& tokens)
{
    if (tokens.count(std::wstring()) != 0)
        throw Common::Error(COMMON_LOCATION, kEmptyTokenError, Common::GetMessageText(Msg::kTokenParserEmptyToken));
}

void EnsureThereIsAnyToken(const std::set<std::wstring>& tokens)
{
    if (tokens.empty())
        throw Common::Error(COMMON_LOCATION, kEmptyTokenListError,
                            Common::GetMessageText(Msg::kTokenParserEmptyTokenList));
}

// Keeps only a reference, so the target must outlive it.
class TokenAnalyzerDelegate : public TokenAnalyzer {
public:
    explicit TokenAnalyzerDelegate(TokenAnalyzer& target) : target_(target) {}
    void Reset() override { target_.Reset(); }
    void OnToken(const std::wstring& token) override { target_.OnToken(token); }
    void OnText(const std::wstring& text) override { target_.OnText(text); }
    void End() override { target_.End(); }

private:
    TokenAnalyzer& target_;
};

class TokenAnalyzerState : public TokenAnalyzer {
public:
    // The tokens the parser must find for this state.
    virtual std::set<std::wstring> GetTokens() const = 0;
};

class AnalyzerRawState : public TokenAnalyzerState {
public:
    AnalyzerRawState(TokenAnalyzer& target, const std::set<std::wstring>& tokens) : target_(target), tokens_(tokens)
    {
    }
    std::set<std::wstring> GetTokens() const override { return tokens_; }
    void Reset() override { target_.Reset(); }
    void OnToken(const std::wstring& token) override { target_.OnToken(token); }
    void OnText(const std::wstring& text) override { target_.OnText(text); }
    void End() override { target_.End(); }

private:
    TokenAnalyzer& target_;
    std::set<std::wstring> tokens_;
};

// Collects text and protected tokens into one fragment until an unprotected
// token arrives. Every run builds a new state, so Reset leaves it alone.
class EscapementAwareState : public TokenAnalyzerState {
public:
    EscapementAwareState(TokenAnalyzer& target, const std::set<std::wstring>& tokens, const std::wstring& escape)
        : target_(target), tokens_(tokens), escape_(escape)
    {
    }

    std::set<std::wstring> GetTokens() const override
    {
        // The parser must report the escape as well, for the state to see it. When the syntax
        // already lists it as a token, the set keeps just one.
        std::set<std::wstring> all = tokens_;
        all.insert(escape_);
        return all;
    }

    void Reset() override { target_.Reset(); }

    void OnToken(const std::wstring& token) override
    {
        lastToken_ = token;
        if (!escaped_ && token != escape_) {
            // Sent even when empty, so that a leading token or two adjacent ones give an empty
            // fragment.
            target_.OnText(buffer_);
            buffer_.clear();
            target_.OnToken(token);
        } else if (!escaped_) {
            // The escape stays in the fragment: with a backslash as escape and ";" as token, a\;b
            // arrives as one text a\;b, not as a;b.
            buffer_ += token;
            escaped_ = true;
        } else {
            // Whatever token follows an open escape is plain text, a second escape included. In
            // a\\;b the two escapes therefore cancel out and the ";" splits.
            buffer_ += token;
            escaped_ = false;
        }
    }

    void OnText(const std::wstring& text) override
    {
        // The parser also sends the empty text between an escape and the token right behind it.
        // Going on would clear escaped_, and that token would lose its protection.
        if (text.empty())
            return;
        buffer_ += text;
        // An escape protects only a token directly behind it, so text in between ends its effect.
        escaped_ = false;
    }

    void End() override
    {
        // A text that ends in a token gets a closing empty fragment, as in "a;" giving "a" and "".
        // An empty text has neither buffer nor token and gives none.
        if (!buffer_.empty() || !lastToken_.empty())
            target_.OnText(buffer_);
        target_.End();
    }

private:
    TokenAnalyzer& target_;
    std::set<std::wstring> tokens_;
    std::wstring escape_;
    std::wstring buffer_;
    bool escaped_ = false;
    std::wstring lastToken_;  // tokens are never empty: empty means none seen
};

std::unique_ptr<TokenAnalyzerState> MakeState(TokenAnalyzer& receiver, const TokenSyntax& syntax)
{
    if (syntax.escape.empty())
        return std::make_unique<AnalyzerRawState>(receiver, syntax.tokens);
    return std::make_unique<EscapementAwareState>(receiver, syntax.tokens, syntax.escape);
}

// Owns the state; a base of its own so that it exists before the delegate
// that forwards to it.
struct StateOwner {
    std::unique_ptr<TokenAnalyzerState> state;
};

class StatefulAnalyzer : private StateOwner, public TokenAnalyzerDelegate {
public:
    StatefulAnalyzer(TokenAnalyzer& receiver, const TokenSyntax& syntax)
        : StateOwner{MakeState(receiver, syntax)}, TokenAnalyzerDelegate(*state)
    {
    }

    std::set<std::wstring> GetTokens() const { return state->GetTokens(); }
};

}  // namespace
}  // namespace Core

Core::TokenParser::TokenParser(const std::wstring& text, const std::set<std::wstring>& tokens,
                               TokenAnalyzer& receiver)
    : text_(text), tokens_(tokens), receiver_(receiver)
{
    // Checked before any parsing, so a refused token list causes no event from the parser.
    EnsureThereIsAnyToken(tokens_);
    EnsureThereIsNoEmptyToken(tokens_);
}

bool Core::TokenParser::Step()
{
    // An empty text ends here at once, without any event.
    if (position_ >= text_.size())
        return false;
    bool matched = false;
    // A token sorts after its own prefixes, so going backwards tries "==" before "=" and the
    // longer match wins.
    for (auto token = tokens_.rbegin(); token != tokens_.rend(); ++token) {
        if (text_.compare(position_, token->size(), *token) != 0)
            continue;
        // The text since the previous token; empty when two tokens are adjacent or a token starts
        // the text.
        receiver_.OnText(text_.substr(segmentBegin_, position_ - segmentBegin_));
        receiver_.OnToken(*token);
        position_ += token->size();
        segmentBegin_ = position_;
        matched = true;
        break;
    }
    if (!matched)
        ++position_;
    // The last step also delivers the remainder, which is empty when a token ended the text.
    if (position_ >= text_.size())
        receiver_.OnText(text_.substr(segmentBegin_));
    return true;
}

void Core::AnalyzeTokens(const std::wstring& text, const TokenSyntax& syntax, TokenAnalyzer& receiver)
{
    StatefulAnalyzer analyzer(receiver, syntax);
    // Comes before the parser is built, so the receiver has already seen Reset when the parser
    // refuses the tokens.
    analyzer.Reset();
    const std::set<std::wstring> tokens = analyzer.GetTokens();
    // Happens only without an escape, since the escape would be in the set. The parser refuses an
    // empty list, so the whole text is passed on directly, even when empty.
    if (tokens.empty()) {
        analyzer.OnText(text);
    } else {
        TokenParser parser(text, tokens, analyzer);
        while (parser.Step()) {
        }
    }
    analyzer.End();
}
