/*
 * Replaces tokens in a text by fixed values in one pass, and builds on that a list format with ;
 * between items and a backslash as escape. A TokenReplacer holds the replacements and also
 * receives the scan: AnalyzeTokens reports tokens and plain text back to it, and it appends both
 * to its own text. Joining escapes the items before it adds separators. Splitting cuts at
 * unescaped separators first and unescapes the fragments afterwards.
 */
#include "foundation/token_replace.h"

#include <iterator>

namespace {

const std::wstring kSeparator = L";";
const std::wstring kEscape = L"\\";

Core::TokenReplacer MakeEscaper()
{
    Core::TokenReplacer escaper;
    escaper.SetValue(kSeparator, kEscape + kSeparator);
    escaper.SetValue(kEscape, kEscape + kEscape);
    return escaper;
}

Core::TokenReplacer MakeUnescaper()
{
    Core::TokenReplacer unescaper;
    unescaper.SetValue(kEscape + kSeparator, kSeparator);
    unescaper.SetValue(kEscape + kEscape, kEscape);
    return unescaper;
}

}  // namespace

void Core::TokenReplacer::SetValue(const std::wstring& token, const std::wstring& replacement)
{
    replacements_[token] = replacement;
}

Core::TokenSyntax Core::TokenReplacer::GetSyntax() const
{
    // The escape stays empty, so tokens may themselves begin with a backslash, as the unescaper's
    // do.
    TokenSyntax syntax;
    for (const auto& entry : replacements_)
        syntax.tokens.insert(entry.first);
    return syntax;
}

std::wstring Core::TokenReplacer::Replace(const std::wstring& text)
{
    AnalyzeTokens(text, GetSyntax(), *this);
    return GetText();
}

void Core::TokenReplacer::Reset()
{
    text_.clear();
}

void Core::TokenReplacer::OnToken(const std::wstring& token)
{
    const auto found = replacements_.find(token);
    text_ += found != replacements_.end() ? found->second : token;
}

void Core::TokenReplacer::OnText(const std::wstring& text)
{
    text_ += text;
}

std::wstring Core::JoinEscapedList(const std::vector<std::wstring>& items)
{
    TokenReplacer escaper = MakeEscaper();
    std::wstring result;
    for (size_t i = 0; i < items.size(); ++i) {
        // By position, not by the result so far: a leading empty item must
        // leave its separator, or a later split would lose it.
        if (i > 0)
            result += kSeparator;
        result += escaper.Replace(items[i]);
    }
    return result;
}

std::vector<std::wstring> Core::SplitEscapedList(const std::wstring& text)
{
    std::vector<std::wstring> fragments;
    ExpressionWriter<std::back_insert_iterator<std::vector<std::wstring>>> writer(std::back_inserter(fragments));
    TokenSyntax syntax;
    syntax.tokens.insert(kSeparator);
    syntax.escape = kEscape;
    AnalyzeTokens(text, syntax, writer);

    // Unescaping before the cut would turn \; into a separator. Pairs are taken from the left, so
    // \\\; becomes \; here.
    TokenReplacer unescaper = MakeUnescaper();
    for (std::wstring& fragment : fragments)
        fragment = unescaper.Replace(fragment);
    return fragments;
}
