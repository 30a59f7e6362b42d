/*
 * Escapes and unescapes text around a set of special characters, cuts it at a separator, and finds
 * the first or last occurrence of a character that is not escaped. Split chooses one of three
 * sources, depending on whether there are special characters at all and whether the separator is
 * one of them; EscaperSplitResult then asks that source for one piece at a time. Find uses the
 * same piece scan for special characters. Positions always refer to the raw text, with -1 for
 * none, while pieces come back unescaped.
 */
#include "appdetect/escaper.h"

#include <memory>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace AppBackup {
namespace {

// The part [start, start + count) of `text` as a range, cut to the text.
std::pair<size_t, size_t> Range(const std::wstring& text, size_t start, size_t count)
{
    if (start >= text.size())
        return {text.size(), text.size()};
    // The count is measured against what is left, because start + count would wrap round for a
    // count of npos. With 5 characters, start 2 and count npos, the range is 2 to 5.
    const size_t left = text.size() - start;
    return {start, start + (count < left ? count : left)};
}

// A split result: positioned on a piece while `start_` is not -1; the source
// decides what a piece is.
template <class Source>
class EscaperSplitResult : public DataEnumerator<std::wstring> {
public:
    EscaperSplitResult(Source source, std::wstring text, wchar_t separator)
        : source_(std::move(source)), text_(std::move(text)), separator_(separator)
    {
        // Empty text gives no pieces at all, not one empty piece. A text that ends in a separator
        // does give a last empty piece: a/ splits into a and an empty text.
        if (!text_.empty())
            MoveTo(0);
    }
    bool IsValid() override { return start_ != -1; }
    std::wstring GetValue() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        return piece_;
    }
    void MoveNext() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        // The current piece ran to the end of the text, so there is nothing to move to and the
        // enumerator becomes invalid.
        if (next_ == -1) {
            start_ = -1;
            piece_.clear();
            return;
        }
        MoveTo(static_cast<size_t>(next_) + 1);
    }

private:
    void MoveTo(size_t start)
    {
        // Pieces are worked out on demand, so a malformed escape in a later piece throws from the
        // MoveNext that reaches it; in the first piece it throws from the constructor.
        piece_ = source_.Piece(text_, separator_, start, next_);
        start_ = static_cast<std::ptrdiff_t>(start);
    }

    Source source_;
    std::wstring text_;
    wchar_t separator_;
    std::wstring piece_;
    std::ptrdiff_t start_ = -1;
    // Position of the separator that ends the current piece, or -1 if the piece is the last one.
    std::ptrdiff_t next_ = -1;
};

// No special characters: the raw text between separators.
struct PlainSplitSource {
    std::wstring Piece(const std::wstring& text, wchar_t separator, size_t begin, std::ptrdiff_t& next) const
    {
        // begin equals the text's length when the text ends in a separator; the limits here and
        // below turn that into an empty piece.
        const size_t found = begin < text.size() ? text.find(separator, begin) : std::wstring::npos;
        const size_t end = found == std::wstring::npos ? text.size() : found;
        next = found == std::wstring::npos ? -1 : static_cast<std::ptrdiff_t>(found);
        return text.substr(begin < text.size() ? begin : text.size(), end - (begin < end ? begin : end));
    }
};

// A separator that is not special cannot be escaped: plain cuts, unescaped pieces.
struct GenericSplitSource {
    // A copy, so that the split result can outlive the escaper that made it.
    StandardEscaper escaper;
    std::wstring Piece(const std::wstring& text, wchar_t separator, size_t begin, std::ptrdiff_t& next) const
    {
        const size_t found = begin < text.size() ? text.find(separator, begin) : std::wstring::npos;
        const size_t end = found == std::wstring::npos ? text.size() : found;
        next = found == std::wstring::npos ? -1 : static_cast<std::ptrdiff_t>(found);
        return escaper.UnescapeRange(text, begin < end ? begin : end, end);
    }
};

struct SpecialSplitSource {
    StandardEscaper escaper;
    std::wstring Piece(const std::wstring& text, wchar_t separator, size_t begin, std::ptrdiff_t& next) const
    {
        return escaper.NextSpecialPiece(text, separator, begin, next);
    }
};

}  // namespace

StandardEscaper::StandardEscaper(wchar_t special, wchar_t escape) : escape_(escape)
{
    specials_.push_back(special);
    // The escape character has to be special too, or a literal one in the text could not be told
    // from the start of a sequence. It is added once even when both arguments are the same.
    if (escape != special)
        specials_.push_back(escape);
}

std::wstring StandardEscaper::Escape(const std::wstring& text, size_t start, size_t count) const
{
    const auto [begin, end] = Range(text, start, count);
    // Without special characters the text passes through unchanged; UnescapeRange does the same,
    // so the two stay a matching pair.
    if (specials_.empty())
        return text.substr(begin, end - begin);
    std::wstring result;
    // In the worst case each character needs an escape, which doubles the length.
    result.reserve((end - begin) * 2);
    for (size_t i = begin; i < end; ++i) {
        if (IsSpecial(text[i]))
            result.push_back(escape_);
        result.push_back(text[i]);
    }
    return result;
}

std::wstring StandardEscaper::Unescape(const std::wstring& text, size_t start, size_t count) const
{
    const auto [begin, end] = Range(text, start, count);
    return UnescapeRange(text, begin, end);
}

// Callers must pass begin <= end <= text.size(). Range sees to that for Unescape, and the split
// and find code limits its own positions.
std::wstring StandardEscaper::UnescapeRange(const std::wstring& text, size_t begin, size_t end) const
{
    if (specials_.empty())
        return text.substr(begin, end - begin);
    std::wstring result;
    size_t position = begin;
    while (position < end) {
        size_t found = text.find(escape_, position);
        // The search runs over the whole text, so a hit at or beyond end belongs to what follows
        // and counts as none.
        if (found == std::wstring::npos || found >= end) {
            result.append(text, position, end - position);
            break;
        }
        result.append(text, position, found - position);
        // The check works on the range: an escape that ends it has nothing to escape.
        if (found + 1 >= end)
            throw Common::Error(COMMON_LOCATION, kEscapedStringEndsUnexpectedly,
                                Common::GetMessageText(Msg::kEscapedStringEndsUnexpectedly));
        if (!IsSpecial(text[found + 1]))
            throw Common::Error(COMMON_LOCATION, kUnbalancedEscapeSymbol,
                                Common::GetMessageText(Msg::kUnbalancedEscapeSymbol));
        result.push_back(text[found + 1]);
        position = found + 2;
    }
    return result;
}

bool StandardEscaper::IsEscaped(const std::wstring& text, size_t position) const
{
    // Counts the escape characters directly before the position. They pair up from the left, so an
    // odd count leaves one over for this character: in a\/ the slash is escaped, in a\\/ it is
    // not.
    size_t count = 0;
    while (position > count && text[position - count - 1] == escape_)
        ++count;
    return count % 2 == 1;
}

std::wstring StandardEscaper::NextSpecialPiece(const std::wstring& text, wchar_t separator, size_t begin,
                                               std::ptrdiff_t& next) const
{
    // When the separator is the escape character itself, counting the ones before it can't tell a
    // separator from half a pair, so that case has its own scan from left to right.
    return separator == escape_ ? NextPieceAtEscape(text, begin, next)
                                : NextPieceAtSeparator(text, separator, begin, next);
}

std::wstring StandardEscaper::NextPieceAtSeparator(const std::wstring& text, wchar_t separator, size_t begin,
                                                   std::ptrdiff_t& next) const
{
    std::wstring piece;
    size_t segment = begin;
    size_t from = begin;
    // Each round adds one unescaped stretch to the piece. For a\/b/c the slash at 2 is escaped, so
    // the piece becomes a/ and the search goes on from 3; the slash at 4 ends it, giving a/b with
    // next = 4.
    for (;;) {
        const size_t found = from < text.size() ? text.find(separator, from) : std::wstring::npos;
        if (found == std::wstring::npos) {
            piece += UnescapeRange(text, segment < text.size() ? segment : text.size(), text.size());
            next = -1;
            return piece;
        }
        // The backward count can't run into the piece before, because the character ahead of begin
        // is the separator that ended it, which is not the escape character here.
        if (found != begin && IsEscaped(text, found)) {
            // An escaped separator belongs to the piece.
            piece += UnescapeRange(text, segment, found + 1);
            segment = from = found + 1;
            continue;
        }
        piece += UnescapeRange(text, segment, found);
        next = static_cast<std::ptrdiff_t>(found);
        return piece;
    }
}

std::wstring StandardEscaper::NextPieceAtEscape(const std::wstring& text, size_t begin, std::ptrdiff_t& next) const
{
    std::wstring piece;
    next = -1;
    size_t from = begin;
    while (from < text.size()) {
        const size_t found = text.find(escape_, from);
        if (found == std::wstring::npos) {
            piece.append(text, from, std::wstring::npos);
            return piece;
        }
        piece.append(text, from, found - from);
        if (found + 1 >= text.size() || !IsSpecial(text[found + 1])) {
            // A lone escape character at the end, or before an ordinary one,
            // acts as the separator.
            next = static_cast<std::ptrdiff_t>(found);
            return piece;
        }
        piece.push_back(text[found + 1]);
        from = found + 2;
    }
    return piece;
}

DataEnumeratorPtr<std::wstring> StandardEscaper::Split(const std::wstring& text, wchar_t separator) const
{
    if (specials_.empty())
        return std::make_unique<EscaperSplitResult<PlainSplitSource>>(PlainSplitSource{}, text, separator);
    // Tested after the empty case above, so from here on there is at least one special character
    // and pieces need unescaping.
    if (!IsSpecial(separator))
        return std::make_unique<EscaperSplitResult<GenericSplitSource>>(GenericSplitSource{*this}, text, separator);
    return std::make_unique<EscaperSplitResult<SpecialSplitSource>>(SpecialSplitSource{*this}, text, separator);
}

std::ptrdiff_t StandardEscaper::Find(const std::wstring& text, wchar_t c, std::wstring* before) const
{
    if (IsSpecial(c)) {
        std::ptrdiff_t next = -1;
        // The first piece of a split is exactly the text before the first unescaped c: for / in
        // a\/b/c that is a/b, with 4 returned. If there is no such c, the piece is the whole text.
        std::wstring piece = NextSpecialPiece(text, c, 0, next);
        if (before != nullptr)
            *before = std::move(piece);
        return next;
    }
    const size_t found = text.find(c);
    if (before != nullptr)
        *before = UnescapeRange(text, 0, found == std::wstring::npos ? text.size() : found);
    return found == std::wstring::npos ? -1 : static_cast<std::ptrdiff_t>(found);
}

std::ptrdiff_t StandardEscaper::FindLast(const std::wstring& text, wchar_t c, std::wstring* after) const
{
    std::ptrdiff_t result = -1;
    if (IsSpecial(c)) {
        size_t position = text.rfind(c);
        while (position != std::wstring::npos) {
            size_t escapes = 0;
            while (position > escapes && text[position - escapes - 1] == escape_)
                ++escapes;
            // Length of the run made up of c and the escape characters before it. An odd length
            // means an even number of escapes, so c itself is not escaped.
            const size_t i = 1 + escapes;
            // An escape character followed by a special one is the first half of a pair and so not
            // a match, even if the run length is odd.
            const bool sequence = c == escape_ && position + 1 < text.size() && IsSpecial(text[position + 1]);
            if (i % 2 == 1 && !sequence) {
                result = static_cast<std::ptrdiff_t>(position);
                break;
            }
            // The run starts at the beginning of the text, so there is nothing further left, and
            // position - i would wrap round.
            if (position < i)
                break;
            // Goes on from the character before the run. In a/b\/c the slash at 4 has a run of 2,
            // so the search resumes at 2 and finds the unescaped slash at 1; after becomes b/c.
            position = text.rfind(c, position - i);
        }
    } else {
        const size_t found = text.rfind(c);
        result = found == std::wstring::npos ? -1 : static_cast<std::ptrdiff_t>(found);
    }
    // With no match, after receives the whole text unescaped, just as Find does for before.
    if (after != nullptr)
        *after = result == -1 ? UnescapeRange(text, 0, text.size())
                              : UnescapeRange(text, static_cast<size_t>(result) + 1, text.size());
    return result;
}

}  // namespace AppBackup
