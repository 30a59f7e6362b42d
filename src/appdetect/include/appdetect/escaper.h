// Escaping for hierarchical names whose components may hold the separator:
// one escape character and a small set of special characters; a special
// character meant literally is written with the escape character before it.
#pragma once

#include <cstddef>
#include <string>

#include "appdetect/data_enumerator.h"

namespace AppBackup {

class Escaper {
public:
    static constexpr size_t kAll = std::wstring::npos;

    // The part [start, start + count) (count cut to what is left; a start at
    // or past the end gives "") with the escape character before every
    // special character.
    virtual std::wstring Escape(const std::wstring& text, size_t start = 0, size_t count = kAll) const = 0;
    // The part with every escape sequence replaced by its special character.
    // Throws 0x15D0518 for an escape character that ends the part and
    // 0x15D0519 for one followed by a character that is not special.
    virtual std::wstring Unescape(const std::wstring& text, size_t start = 0, size_t count = kAll) const = 0;
    // The unescaped pieces between unescaped separators, positioned on the
    // first; "" gives none, "a/" gives "a" and "". Each piece is unescaped as
    // the result moves onto it, so creation and MoveNext may throw the
    // unescaping errors.
    virtual DataEnumeratorPtr<std::wstring> Split(const std::wstring& text, wchar_t separator) const = 0;
    // The first occurrence of `c` that is not part of an escape sequence, or
    // -1; `before` (when given) gets the unescaped text before it (the whole
    // text when there is none).
    virtual std::ptrdiff_t Find(const std::wstring& text, wchar_t c, std::wstring* before = nullptr) const = 0;
    // The last such occurrence, or -1; `after` gets the unescaped text after it.
    virtual std::ptrdiff_t FindLast(const std::wstring& text, wchar_t c, std::wstring* after = nullptr) const = 0;
    virtual ~Escaper() = default;
};

class StandardEscaper : public Escaper {
public:
    // Nothing is special: an escaper that changes nothing.
    StandardEscaper() = default;
    // Specials `special` and `escape` (one when both are the same).
    StandardEscaper(wchar_t special, wchar_t escape);

    std::wstring Escape(const std::wstring& text, size_t start = 0, size_t count = kAll) const override;
    std::wstring Unescape(const std::wstring& text, size_t start = 0, size_t count = kAll) const override;
    DataEnumeratorPtr<std::wstring> Split(const std::wstring& text, wchar_t separator) const override;
    std::ptrdiff_t Find(const std::wstring& text, wchar_t c, std::wstring* before = nullptr) const override;
    std::ptrdiff_t FindLast(const std::wstring& text, wchar_t c, std::wstring* after = nullptr) const override;

    bool IsSpecial(wchar_t c) const { return !specials_.empty() && specials_.find(c) != std::wstring::npos; }
    wchar_t GetEscapeCharacter() const { return escape_; }

    // The unescaped [begin, end) of `text`.
    std::wstring UnescapeRange(const std::wstring& text, size_t begin, size_t end) const;
    // The piece that starts at `begin` up to the next unescaped `separator`
    // (a special character); `next` gets that separator's position or -1.
    std::wstring NextSpecialPiece(const std::wstring& text, wchar_t separator, size_t begin,
                                  std::ptrdiff_t& next) const;

private:
    std::wstring NextPieceAtSeparator(const std::wstring& text, wchar_t separator, size_t begin,
                                      std::ptrdiff_t& next) const;
    std::wstring NextPieceAtEscape(const std::wstring& text, size_t begin, std::ptrdiff_t& next) const;
    bool IsEscaped(const std::wstring& text, size_t position) const;

    wchar_t escape_ = 0;
    std::wstring specials_;
};

}  // namespace AppBackup
