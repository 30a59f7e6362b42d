/*
 * Fills numbered fields such as {0} or {1,choice,...} in a message pattern, each rendered by the
 * subformat it names. StringFormat keeps the pattern as working text: an AddArgument call replaces
 * the fields that carry the current count and then advances it. Arguments must therefore be added
 * in the order of their numbers, and Result read after the last one. The Format functions wrap
 * that sequence for one to three arguments. Subformats get the argument and the style as text and
 * read numbers out of them where they need any.
 */
#include "foundation/string_format.h"

#include <algorithm>
#include <clocale>
#include <cstdio>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/version.h"

namespace {

// Toggles literal mode in a choice style: between two of these, relation characters and "|" are
// plain text.
constexpr wchar_t kLiteralSwitch = L'\xF800';
// SubformatChoice treats this like "#", as a test for equality.
constexpr wchar_t kLessOrEqual = L'\x2264';

// Any of these ends the limit of a choice clause. The limit stands on the left, so "1<" reads as 1
// < argument.
bool IsRelation(wchar_t c)
{
    return c == L'#' || c == L'<' || c == L'>' || c == kLessOrEqual;
}

// The number of a text as ParseUInt64 leaves it, also when the text is not
// wholly a number (then the value read before the first bad character).
uint64_t NumberOf(const std::wstring& text)
{
    uint64_t value = 0;
    Common::ParseUInt64(value, text, 10);
    return value;
}

// The decimal point of the C run time's current locale.
std::wstring DecimalPoint()
{
    // The "%g" output in SubformatBytesize uses this locale's point, so the cutting functions must
    // look for the same one and not for a fixed dot.
    const std::lconv* conventions = std::localeconv();
    if (conventions == nullptr || conventions->decimal_point == nullptr)
        return L".";
    return Common::FromUtf8(conventions->decimal_point);
}

// The text cut after `decimals` characters following the first decimal
// point; the whole text when there is none. No rounding.
std::wstring CutAfterDecimals(const std::wstring& text, uint64_t decimals)
{
    const std::wstring point = DecimalPoint();
    // An empty point would be found at position 0 and cut the text there, so it is treated as no
    // point at all.
    const size_t at = point.empty() ? std::wstring::npos : text.find(point);
    if (at == std::wstring::npos)
        return text;
    const size_t afterPoint = at + point.size();
    // Clamping before the cast keeps the length in range however large decimals is. "12.3456" with
    // 2 gives "12.34", and "12.3" with 5 stays whole. With 0 the point itself would remain, as in
    // "12.", so the callers handle 0 separately.
    const uint64_t keep = std::min<uint64_t>(decimals, text.size() - afterPoint);
    return text.substr(0, afterPoint + static_cast<size_t>(keep));
}

// The text cut before its first decimal point.
std::wstring WholePart(const std::wstring& text)
{
    const std::wstring point = DecimalPoint();
    const size_t at = point.empty() ? std::wstring::npos : text.find(point);
    return at == std::wstring::npos ? text : text.substr(0, at);
}

// Finds the end of a field that starts at `from`: the first comma (when
// `commaEnds`) or closing brace outside nested braces. npos when the text ends first.
size_t FieldEnd(const std::wstring& text, size_t from, bool commaEnds)
{
    // Counts the braces opened since from, so the brace that closes the field is the one met at
    // depth 0. In the style "0#none|0<{0}}" the first closing brace only ends the nested {0}; the
    // second one is returned.
    int depth = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'{') {
            ++depth;
        } else if (c == L'}') {
            if (depth == 0)
                return i;
            --depth;
        } else if (c == L',' && commaEnds && depth == 0) {
            return i;
        }
    }
    return std::wstring::npos;
}

// Strips spaces only. A name of nothing but spaces becomes empty, which AddArgument reads as
// "simple".
std::wstring TrimBlanks(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return std::wstring();
    const size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

// A fixed set that does not depend on the locale, unlike iswspace.
bool IsInstSuppSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

void InstSupp::SubformatSimple::Format(const std::wstring& argument, std::wstring& output, const std::wstring&) const
{
    output = argument;
}

// The style is the number of decimals to keep, and 0 leaves the argument untouched. "19.999" with
// the style "2" gives "19.99".
void InstSupp::SubformatCurrency::Format(const std::wstring& argument, std::wstring& output,
                                         const std::wstring& style) const
{
    const uint64_t decimals = NumberOf(style);
    output = decimals == 0 ? argument : CutAfterDecimals(argument, decimals);
}

void InstSupp::SubformatBytesize::Format(const std::wstring& argument, std::wstring& output,
                                         const std::wstring& style) const
{
    double value = static_cast<double>(NumberOf(argument));
    unsigned unit = 0;
    // Each division moves up one unit: 1536 becomes 1.5 with unit 1, while 1023 stays in bytes.
    while (value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }

    static constexpr Common::MessageKey kUnits[] = {Msg::kBytesizeBytes, Msg::kBytesizeKB, Msg::kBytesizeMB,
                                                    Msg::kBytesizeGB, Msg::kBytesizeTB};
    std::wstring unitName;
    // The last named unit has index 4. Arguments from 1024^5 upwards reach 5 or 6, which raises
    // the assertion and leaves the unit name empty.
    if (unit < 5)
        unitName = Common::GetMessageText(kUnits[unit]);
    else
        Common::AssertionFailed("measureID < 5", __FILE__, __LINE__);

    char printed[64];
    // This rounds to six significant digits, and the cutting below only drops digits: 1234567
    // prints as 1.17737, then becomes "1.17" with the style "2" and "1" with "0". As the value is
    // below 1024, no exponent appears.
    std::snprintf(printed, sizeof(printed), "%g", value);
    std::wstring number = Common::FromUtf8(printed);
    const uint64_t decimals = NumberOf(style);
    if (decimals > 0) {
        number = CutAfterDecimals(number, decimals);
    } else {
        // Without decimals the whole part is shown rather than nothing, so
        // the unit never stands alone.
        number = WholePart(number);
    }
    if (unit == 0) {
        const size_t dot = number.find(L'.');
        if (dot != std::wstring::npos)
            number.erase(dot);
    }
    output = number + L" " + unitName;
}

// Reads the style as clauses of limit, relation and text, separated by "|", and takes the text of
// the first clause that holds. With "0#none|1#one|1<many" the argument 5 fails 5 == 0 and 5 == 1,
// passes 5 > 1 and gives "many". When no clause holds, output keeps what the caller passed in,
// which is an empty string in AddArgument.
void InstSupp::SubformatChoice::Format(const std::wstring& argument, std::wstring& output,
                                       const std::wstring& style) const
{
    enum class Part { Limit, Relation, Text };
    const uint64_t value = NumberOf(argument);
    std::wstring limit;
    std::wstring relation;
    std::wstring text;
    Part part = Part::Limit;
    bool literal = false;

    // True when one character of the relation holds for the argument.
    const auto holds = [&]() {
        const uint64_t bound = NumberOf(limit);
        bool chosen = false;
        // The relation characters are alternatives, so "1<#" holds for 1 and above. An empty
        // relation never holds, so a clause without one is not chosen.
        for (const wchar_t r : relation) {
            if (r == L'#' || r == kLessOrEqual)
                chosen = chosen || value == bound;
            else if (r == L'<')
                chosen = chosen || value > bound;
            else if (r == L'>')
                chosen = chosen || value < bound;
            else
                Common::AssertionFailed("false", __FILE__, __LINE__);
        }
        return chosen;
    };

    for (const wchar_t c : style) {
        if (c == kLiteralSwitch) {
            literal = !literal;
            // A switch right after the relation starts the text. That lets a text begin with "#"
            // or ">", which would otherwise extend the relation.
            if (part == Part::Relation)
                part = Part::Text;
            continue;
        }
        if (literal) {
            (part == Part::Limit ? limit : part == Part::Relation ? relation : text).push_back(c);
            continue;
        }
        // A clause is tested as soon as its "|" arrives. Before any relation, "|" separates
        // nothing and is added to the limit.
        if (c == L'|' && part != Part::Limit) {
            if (holds()) {
                output = text;
                return;
            }
            limit.clear();
            relation.clear();
            text.clear();
            part = Part::Limit;
            continue;
        }
        switch (part) {
        case Part::Limit:
            if (IsRelation(c)) {
                relation.push_back(c);
                part = Part::Relation;
            } else if (c != L' ') {
                limit.push_back(c);
            }
            break;
        case Part::Relation:
            // Here "<" opens the text, so markup can follow at once: "1#<b>" has the relation "#"
            // and the text "<b>". To be combined with another relation, "<" must therefore come
            // first.
            if (c == L'<') {
                text.push_back(c);
                part = Part::Text;
            } else if (IsRelation(c)) {
                relation.push_back(c);
            } else {
                text.push_back(c);
                part = Part::Text;
            }
            break;
        case Part::Text:
            text.push_back(c);
            break;
        }
    }
    // The last clause has no "|" behind it, so it is tested here.
    if (holds())
        output = text;
}

// These are the names a pattern writes after the number. "simple" must be among them, because
// fields without a name fall back on it.
InstSupp::StringFormat::StringFormat(const std::wstring& pattern) : text_(pattern)
{
    Register(L"simple", std::make_unique<SubformatSimple>());
    Register(L"choice", std::make_unique<SubformatChoice>());
    Register(L"bytesize", std::make_unique<SubformatBytesize>());
    Register(L"currency", std::make_unique<SubformatCurrency>());
}

// Takes ownership; a second subformat under the same name replaces the first. The pointer must not
// be null, as AddArgument calls through it.
void InstSupp::StringFormat::Register(const std::wstring& name, std::unique_ptr<SubformatBase> subformat)
{
    subformats_[name] = std::move(subformat);
}

void InstSupp::StringFormat::AddArgument(const std::wstring& argument)
{
    size_t position = 0;
    for (;;) {
        const size_t open = text_.find(L'{', position);
        if (open == std::wstring::npos)
            break;
        const size_t numberEnd = FieldEnd(text_, open + 1, true);
        // An unclosed field ends the pass and leaves the rest of the text as it stands; count_
        // still advances.
        if (numberEnd == std::wstring::npos)
            break;
        uint64_t number = 0;
        const bool isNumber = Common::ParseUInt64(number, text_.substr(open + 1, numberEnd - open - 1), 10);
        if (!isNumber || static_cast<uint32_t>(number) != count_) {
            // Skips the number only, not the whole field, so fields nested in its style are still
            // found. In "{1,choice,0#none|0<{0}}" the first argument fills {0} before the second
            // one picks a clause.
            position = numberEnd;
            continue;
        }

        std::wstring name;
        std::wstring style;
        size_t close = numberEnd;
        if (text_[numberEnd] == L',') {
            const size_t nameEnd = FieldEnd(text_, numberEnd + 1, true);
            if (nameEnd == std::wstring::npos)
                break;
            name = text_.substr(numberEnd + 1, nameEnd - numberEnd - 1);
            close = nameEnd;
            if (text_[nameEnd] == L',') {
                // The style is the last field: commas inside it are its own.
                const size_t styleEnd = FieldEnd(text_, nameEnd + 1, false);
                if (styleEnd == std::wstring::npos)
                    break;
                style = text_.substr(nameEnd + 1, styleEnd - nameEnd - 1);
                close = styleEnd;
            }
        }
        name = TrimBlanks(name);
        if (name.empty())
            name = L"simple";

        std::wstring rendered;
        const auto found = subformats_.find(name);
        if (found == subformats_.end())
            Common::AssertionFailed("false", __FILE__, __LINE__);
        else
            found->second->Format(argument, rendered, style);
        text_.replace(open, close - open + 1, rendered);
        // Continues behind the inserted text, so braces in it are not read as fields for this
        // argument. The next call starts at 0 again and does read them, which is how a {1} inside
        // a chosen text gets filled.
        position = open + rendered.size();
    }
    // Advances even when no field matched, so an argument the pattern does not use still takes up
    // its number.
    ++count_;
}

std::wstring InstSupp::Format(const std::wstring& pattern, const std::wstring& first)
{
    StringFormat format(pattern);
    format.AddArgument(first);
    return format.Result();
}

std::wstring InstSupp::Format(const std::wstring& pattern, const std::wstring& first, const std::wstring& second)
{
    StringFormat format(pattern);
    format.AddArgument(first);
    format.AddArgument(second);
    return format.Result();
}

std::wstring InstSupp::Format(const std::wstring& pattern, const std::wstring& first, const std::wstring& second,
                              const std::wstring& third)
{
    StringFormat format(pattern);
    format.AddArgument(first);
    format.AddArgument(second);
    format.AddArgument(third);
    return format.Result();
}

std::wstring InstSupp::Format1(const std::wstring& pattern, const std::wstring& argument)
{
    return Format(pattern, argument);
}

std::wstring InstSupp::FormatWithUtf8Argument(const std::wstring& pattern, const std::string& argument)
{
    return Format(pattern, Common::FromUtf8String(argument));
}

std::wstring Common::TrimCopyWideInstSupp(const std::wstring& text)
{
    size_t first = 0;
    while (first < text.size() && IsInstSuppSpace(text[first]))
        ++first;
    size_t last = text.size();
    // The bound last > first stops this scan on a text of blanks only, which gives an empty
    // result.
    while (last > first && IsInstSuppSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}
