// Token replacement, and the escaped lists built on it: items joined with
// ";" between them, a ";" or "\" inside an item preceded by "\".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/token_analyzer.h"

namespace Core {

// Rebuilds a text with each known token replaced. Scanning follows the token
// parser: at each position the greatest matching token wins.
class TokenReplacer : public TokenAnalyzer {
public:
    // Sets (inserts or overwrites) the replacement of `token`. An empty token
    // makes the next Replace throw Common::Error kEmptyTokenError.
    void SetValue(const std::wstring& token, const std::wstring& replacement);
    // Every token of the map, no escape.
    TokenSyntax GetSyntax() const;
    std::wstring GetText() const { return text_; }
    // The text with its tokens replaced; unchanged when the map is empty.
    std::wstring Replace(const std::wstring& text);

    void Reset() override;
    void OnToken(const std::wstring& token) override;
    void OnText(const std::wstring& text) override;
    void End() override {}

private:
    std::map<std::wstring, std::wstring> replacements_;
    std::wstring text_;
};

// One string from a list: ";" between items, each ";" and "\" of an item
// escaped with "\". Every item after the first is preceded by a separator,
// so empty items survive a split (except that the list of one empty item
// and the empty list both give the empty string).
std::wstring JoinEscapedList(const std::vector<std::wstring>& items);

// The list back from such a string: cut at each ";" not protected by "\",
// then "\;" and "\\" collapse in each fragment; a "\" before any other
// character stays. The empty string gives the empty list.
std::vector<std::wstring> SplitEscapedList(const std::wstring& text);

}  // namespace Core
