// The RTF reader: a tokenizer over the bytes and a stack of group states.
// Text bytes are gathered and decoded in the code page of the font they are
// written in when a control word, a brace or the end comes.
#include "user/rtf_reader.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace winsim::rtf {
namespace {

// Longest control word kept (longer ones are read and skipped), and the
// largest parameter magnitude.
constexpr size_t kMaxWord = 32;
// Fits in an int, so the cast at the end of ControlWord loses nothing. Clamping after each digit
// also keeps the sum small: before a clamp it is at most 20,000,000,009, far inside a long long.
constexpr long long kMaxParameter = 2'000'000'000;
// \uc beyond this is clamped; skipping stops at a brace anyway.
constexpr int kMaxSkip = 255;
// \fs beyond this (half points) is clamped.
constexpr int kMaxHalfPoints = 3276;
constexpr wchar_t kReplacement = 0xFFFD;

// Says what the bytes of a group are: text of the document, font names, colour separators, or
// nothing to keep.
enum class Destination { Text, FontTable, ColorTable, Skip };

struct Font {
    std::string name;
    int charset = 0;
};

struct ParagraphFormat {
    Alignment alignment = Alignment::Left;
    int spaceBefore = 0;
    int spaceAfter = 0;
    int lineSpacing = 0;
    bool lineMultiple = false;
};

// Everything that a closing brace restores. An opening brace copies the current group, so a change
// inside lasts until its brace closes; the destination is inherited the same way, which keeps
// groups nested in a skipped one skipped.
struct Group {
    Destination destination = Destination::Text;
    Format format;
    int font = -1;  // -1: the document's default font
    int color = 0;  // index into the colour table; 0: auto
    ParagraphFormat paragraph;
    int unicodeSkip = 1;
};

// A font's charset decides how its bytes are read: 204 gives 1251, where C0 is U+0410. Charset 0
// and unlisted numbers fall back to the document's own code page.
int CodePageOfCharset(int charset, int ansiCodePage)
{
    switch (charset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 77: return 10000;
    default: return ansiCodePage;
    }
}

// In these code pages a character can take two bytes, and the second may be below 0x80: in 932 the
// bytes 83 5C are one katakana letter. ASCII bytes must therefore be gathered with their
// neighbours and not emitted at once.
bool DoubleByte(int codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

std::string IconvName(int codePage)
{
    switch (codePage) {
    case 932: return "CP932";
    case 936: return "GBK";
    case 949: return "CP949";
    case 950: return "BIG5";
    case 10000: return "MACINTOSH";
    case 437: return "CP437";
    case 850: return "CP850";
    case 874: return "CP874";
    default:
        if (codePage >= 1250 && codePage <= 1258)
            return "CP" + std::to_string(codePage);
        // \ansicpg can name any number, so a page that is not listed is read as 1252.
        return "CP1252";
    }
}

// Converters by code page, opened on first use, closed with the reader.
class Decoders {
public:
    Decoders() = default;
    // A copy would close the same converters a second time.
    Decoders(const Decoders&) = delete;
    Decoders& operator=(const Decoders&) = delete;
    ~Decoders()
    {
        for (auto& [page, converter] : converters_)
            if (converter != reinterpret_cast<iconv_t>(-1))
                iconv_close(converter);
    }

    std::wstring Decode(const std::string& bytes, int codePage)
    {
        std::wstring out;
        iconv_t converter = Converter(codePage);
        if (converter == reinterpret_cast<iconv_t>(-1)) {
            for (unsigned char byte : bytes)
                out.push_back(byte < 0x80 ? byte : kReplacement);
            return out;
        }
        // The converter is reused between calls, so this puts it back in its initial state before
        // new input.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        std::string input = bytes;
        char* in = input.data();
        size_t inLeft = input.size();
        std::array<wchar_t, 256> buffer{};
        while (inLeft > 0) {
            char* outPointer = reinterpret_cast<char*>(buffer.data());
            size_t outLeft = buffer.size() * sizeof(wchar_t);
            // Stops when the input is used up, the buffer is full or a byte cannot be converted.
            // For a full buffer (E2BIG) the loop goes round again with the buffer emptied; `in`
            // and `inLeft` have already moved past what was converted.
            const size_t result = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
            const size_t made = (buffer.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t);
            out.append(buffer.data(), made);
            if (result == static_cast<size_t>(-1) && errno != E2BIG) {
                // A byte without a character (or a lead byte without its
                // trail): one replacement, and on after it.
                out.push_back(kReplacement);
                // Stepping over the byte is what makes the loop end. In 932 a lone 83 at the end
                // gives one U+FFFD and leaves nothing; before an invalid second byte only the lead
                // is replaced, and the second is then read by itself.
                ++in;
                --inLeft;
                iconv(converter, nullptr, nullptr, nullptr, nullptr);
            }
        }
        return out;
    }

private:
    iconv_t Converter(int codePage)
    {
        auto found = converters_.find(codePage);
        if (found != converters_.end())
            return found->second;
        iconv_t made = iconv_open("WCHAR_T", IconvName(codePage).c_str());
        // A failed open is kept as well, so it is tried once per code page; Decode and the
        // destructor both check for it.
        converters_[codePage] = made;
        return made;
    }

    std::map<int, iconv_t> converters_;
};

struct Symbol {
    const char* word;
    wchar_t character;
};
constexpr Symbol kSymbols[] = {
    {"line", L'\v'},        {"tab", L'\t'},         {"emdash", 0x2014},    {"endash", 0x2013},
    {"emspace", 0x2003},    {"enspace", 0x2002},    {"bullet", 0x2022},    {"lquote", 0x2018},
    {"rquote", 0x2019},     {"ldblquote", 0x201C},  {"rdblquote", 0x201D},
};

// Destinations that hold no text of the document even without \*.
constexpr const char* kSkippedDestinations[] = {
    "stylesheet", "info",    "pict",    "object",  "header",  "headerl",   "headerr",  "headerf",
    "footer",     "footerl", "footerr", "footerf", "footnote", "listtable", "listoverridetable",
    "revtbl",     "rsidtbl", "fldinst", "themedata", "colorschememapping", "latentstyles", "datastore",
    "xmlnstbl",   "generator", "filetbl", "pgdsctbl",
};

// Reads one document in one pass and is used once, as Run does not reset the members. The bytes
// are only viewed, so they must outlive the call. Control words change the top group, while text
// goes through Emit and Append, which stamp each character with that group's format at that
// moment.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    Document Run()
    {
        Document document;
        // The signature must be at the very first byte. Otherwise the document is returned without
        // its rtf flag being set and without paragraphs.
        if (bytes_.substr(0, 5) != "{\\rtf" && bytes_.substr(0, 6) != "{\\urtf")
            return document;
        document.rtf = true;
        document_ = &document;
        // Append writes to the last paragraph, so one must exist before any text.
        document.paragraphs.emplace_back();
        groups_.emplace_back();
        bool open = false;  // the document's own group has been entered
        while (position_ < bytes_.size()) {
            const char c = bytes_[position_];
            if (c == '{') {
                // Pending bytes belong to the group they were written in, so they are emitted
                // before the stack changes.
                Flush();
                ++position_;
                // The outermost brace uses the group already on the stack. In "{\rtf1 a{\b b}c}"
                // the stack is 1 deep at a, 2 at b and 1 again at c, so a closing brace at depth 1
                // is the document's end.
                if (!open) {
                    open = true;
                    continue;
                }
                // Nesting that is too deep ends the reading, and what was read so far is kept.
                if (static_cast<int>(groups_.size()) >= kMaxDepth)
                    break;
                groups_.push_back(groups_.back());
                skip_ = 0;
            } else if (c == '}') {
                Flush();
                ++position_;
                if (groups_.size() <= 1)
                    break;  // the document's end: what follows is not read
                groups_.pop_back();
                skip_ = 0;
            } else if (c == '\\') {
                ++position_;
                ControlWord();
            } else if (c == '\r' || c == '\n' || c == '\0') {
                ++position_;
            } else {
                ++position_;
                TextByte(static_cast<unsigned char>(c));
            }
        }
        // The input can end without a closing brace, with bytes still waiting.
        Flush();
        // The last paragraph has no \par to finish it and takes the format in force at the end.
        // After a final \par that is an empty paragraph.
        FinishParagraph(document.paragraphs.back());
        document_ = nullptr;
        return document;
    }

private:
    Group& State() { return groups_.back(); }

    int CurrentCodePage()
    {
        const Group& group = State();
        if (group.destination != Destination::Text)
            return ansiCodePage_;
        const Font* font = FontOf(group.font);
        return CodePageOfCharset(font != nullptr ? font->charset : 0, ansiCodePage_);
    }

    // A negative number asks for the default font, and a number missing from the table also falls
    // back to it. Null comes back when the default is not in the table either.
    const Font* FontOf(int number) const
    {
        auto found = fonts_.find(number < 0 ? defaultFont_ : number);
        if (found == fonts_.end() && number >= 0)
            found = fonts_.find(defaultFont_);
        return found != fonts_.end() ? &found->second : nullptr;
    }

    // Takes one character's worth of the \u fallback when one is due.
    bool Skipping()
    {
        if (skip_ <= 0)
            return false;
        --skip_;
        return true;
    }

    void TextByte(unsigned char byte)
    {
        if (Skipping())
            return;
        Group& group = State();
        switch (group.destination) {
        case Destination::Skip:
            return;
        case Destination::ColorTable:
            // A semicolon closes an entry. In ";\red255\green0\blue0;" the first one stores an
            // automatic entry 0 and the second stores red as entry 1.
            if (byte == ';') {
                colors_.push_back(pendingColor_);
                pendingColor_ = PendingColor{};
            }
            return;
        case Destination::FontTable:
            // Bytes after the semicolon are dropped until the next \f opens an entry.
            if (byte == ';')
                fontNameDone_ = true;
            else if (!fontNameDone_ && fontEntry_ >= 0)
                fontName_.push_back(static_cast<char>(byte));
            return;
        case Destination::Text:
            break;
        }
        const int codePage = CurrentCodePage();
        if (byte < 0x80 && !DoubleByte(codePage)) {
            // Earlier bytes that still wait must come out before this character, or the text would
            // change its order.
            Flush();
            Emit(byte);
            return;
        }
        // A gathered stretch is decoded as a whole, so it cannot mix two code pages.
        if (!pending_.empty() && pendingCodePage_ != codePage)
            Flush();
        pendingCodePage_ = codePage;
        pending_.push_back(static_cast<char>(byte));
    }

    // Decodes the waiting bytes in the code page they were gathered for, but emits them in the
    // current group's format. It therefore has to run before a brace or a control word changes
    // that format.
    void Flush()
    {
        if (!pending_.empty()) {
            const std::string bytes = std::move(pending_);
            pending_.clear();
            for (wchar_t character : decoders_.Decode(bytes, pendingCodePage_))
                Emit(character);
        }
        FinishFontName();
    }

    // Stores the name gathered so far, and closes the entry only once its semicolon has been seen.
    // It runs from Flush, so at every brace and control word inside the font table.
    void FinishFontName()
    {
        if (fontEntry_ < 0 || State().destination != Destination::FontTable)
            return;
        if (!fontName_.empty() || fontNameDone_) {
            auto& font = fonts_[fontEntry_];
            std::string name = fontName_;
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            while (!name.empty() && name.front() == ' ')
                name.erase(name.begin());
            // An empty name must not replace a stored one. In "{\f0 Times New Roman{\*\falt
            // Times};}" the name is stored at the inner brace, and the last brace finds only the
            // semicolon.
            if (!name.empty())
                font.name = name;
        }
        if (fontNameDone_) {
            fontEntry_ = -1;
            fontNameDone_ = false;
        }
        fontName_.clear();
    }

    // One character of text in the current format; pairs of surrogates
    // (from \u) become one character, lone halves the replacement.
    void Emit(wchar_t character)
    {
        // The first half of a pair waits here until the next character shows whether it is
        // completed. A second high half right after it turns the first into a replacement.
        if (character >= 0xD800 && character <= 0xDBFF) {
            if (highSurrogate_ != 0)
                Append(kReplacement);
            highSurrogate_ = character;
            return;
        }
        if (character >= 0xDC00 && character <= 0xDFFF) {
            if (highSurrogate_ == 0) {
                Append(kReplacement);
                return;
            }
            const wchar_t high = highSurrogate_;
            highSurrogate_ = 0;
            Append(static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (character - 0xDC00)));
            return;
        }
        if (highSurrogate_ != 0) {
            highSurrogate_ = 0;
            Append(kReplacement);
        }
        Append(character);
    }

    // Font and colour numbers are looked up as each character is written, so the tables must come
    // before the text that uses them. Without a font the face is empty and the charset 0.
    void Append(wchar_t character)
    {
        Format format = State().format;
        const Font* font = FontOf(State().font);
        format.face = font != nullptr ? font->name : std::string();
        format.charset = font != nullptr ? font->charset : 0;
        const int color = State().color;
        // Entry 0, numbers past the table and automatic entries leave the format's colour as it
        // was.
        if (color > 0 && static_cast<size_t>(color) < colors_.size() && !colors_[color].automatic) {
            format.autoColor = false;
            format.color = colors_[color].value;
        }
        auto& runs = document_->paragraphs.back().runs;
        // Characters join the last run while the format is equal, even across braces; a change
        // that is undone before any text starts no new run.
        if (runs.empty() || !(runs.back().format == format))
            runs.push_back(rtf::Run{std::wstring(), format});
        runs.back().text.push_back(character);
    }

    void FinishParagraph(Paragraph& paragraph)
    {
        // A half pair still waiting belongs to this paragraph, so it is written before the caller
        // adds the next one.
        if (highSurrogate_ != 0) {
            highSurrogate_ = 0;
            Append(kReplacement);
        }
        // Paragraph settings count as they stand at the end of the paragraph: a \qc after the text
        // but before \par still centres it.
        const ParagraphFormat& format = State().paragraph;
        paragraph.alignment = format.alignment;
        paragraph.spaceBefore = format.spaceBefore;
        paragraph.spaceAfter = format.spaceAfter;
        paragraph.lineSpacing = format.lineSpacing;
        paragraph.lineMultiple = format.lineMultiple;
    }

    int HexDigit(size_t at) const
    {
        if (at >= bytes_.size())
            return -1;
        const char c = bytes_[at];
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }

    // After the backslash.
    void ControlWord()
    {
        if (position_ >= bytes_.size())
            return;  // a backslash at the very end
        const char first = bytes_[position_];
        if (!Letter(first)) {
            ++position_;
            ControlSymbol(first);
            return;
        }
        std::string word;
        while (position_ < bytes_.size() && Letter(bytes_[position_])) {
            // Keeps one letter more than the limit, so that a word of exactly 32 letters can be
            // told from a longer one below.
            if (word.size() <= kMaxWord)
                word.push_back(bytes_[position_]);
            ++position_;
        }
        bool hasParameter = false;
        long long parameter = 0;
        bool negative = false;
        // A minus counts only before a digit; otherwise it stays in the input and is read as text.
        if (position_ + 1 < bytes_.size() && bytes_[position_] == '-' && Digit(bytes_[position_ + 1])) {
            negative = true;
            ++position_;
        }
        while (position_ < bytes_.size() && Digit(bytes_[position_])) {
            hasParameter = true;
            parameter = std::min(kMaxParameter, parameter * 10 + (bytes_[position_] - '0'));
            ++position_;
        }
        if (negative)
            parameter = -parameter;
        // One space ends the control word and is swallowed; a second one is text.
        if (position_ < bytes_.size() && bytes_[position_] == ' ')
            ++position_;
        if (word.size() > kMaxWord)
            word.clear();  // no word is that long: an unknown one
        if (Skipping())
            return;
        Flush();
        Apply(word, hasParameter, static_cast<int>(parameter));
    }

    void ControlSymbol(char symbol)
    {
        switch (symbol) {
        case '\'': {
            const int high = HexDigit(position_);
            // The second digit is looked at only when the first is valid. On failure the position
            // stays just after the quote, so what follows is read as ordinary input.
            const int low = high < 0 ? -1 : HexDigit(position_ + 1);
            if (low < 0)
                return;  // a truncated escape is dropped
            position_ += 2;
            TextByteEscaped(static_cast<unsigned char>(high * 16 + low));
            return;
        }
        case '\\':
        case '{':
        case '}':
            TextByte(static_cast<unsigned char>(symbol));
            return;
        case '*':
            if (Skipping())
                return;
            Flush();
            // The rest of the group is dropped whatever control word follows, until its closing
            // brace brings back the outer destination.
            State().destination = Destination::Skip;
            return;
        case '\r':
        case '\n':
            if (Skipping())
                return;
            Flush();
            // A backslash before a line break means \par, while a bare line break means nothing.
            // It goes through Apply so that skipped groups and tables ignore it too.
            Apply("par", false, 0);
            return;
        case '~':
            if (!Skipping())
                TextCharacter(0x00A0);
            return;
        case '_':
            if (!Skipping())
                TextCharacter(0x2011);
            return;
        default:
            Skipping();  // \- and the unknown ones show nothing
            return;
        }
    }

    // An escaped byte is text even where a raw one would be a separator.
    void TextByteEscaped(unsigned char byte)
    {
        if (State().destination == Destination::FontTable) {
            if (Skipping())
                return;
            // The byte is added without a look at its value, so an escaped semicolon (\'3b) is
            // part of the name and does not end it.
            if (!fontNameDone_ && fontEntry_ >= 0)
                fontName_.push_back(static_cast<char>(byte));
            return;
        }
        if (State().destination != Destination::Text) {
            Skipping();
            return;
        }
        if (byte < 0x80 && !DoubleByte(CurrentCodePage())) {
            if (Skipping())
                return;
            Flush();
            Emit(byte);
            return;
        }
        // TextByte counts the fallback itself, so Skipping is not called here first; otherwise one
        // byte would use up two.
        TextByte(byte);
    }

    void TextCharacter(wchar_t character)
    {
        if (State().destination != Destination::Text)
            return;
        Flush();
        Emit(character);
    }

    // The order of the checks matters: a skipped group ignores every word, the tables take only
    // their own, and just what passes both can change formats or emit text. The group reference
    // stays valid because nothing here adds or removes a group.
    void Apply(const std::string& word, bool hasParameter, int parameter)
    {
        Group& group = State();
        if (group.destination == Destination::Skip)
            return;
        for (const char* skipped : kSkippedDestinations) {
            if (word == skipped) {
                group.destination = Destination::Skip;
                return;
            }
        }
        // A switch without a number turns on: \b and \b1 set bold, \b0 clears it.
        const bool on = !hasParameter || parameter != 0;
        if (word == "fonttbl") {
            group.destination = Destination::FontTable;
            fontEntry_ = -1;
            return;
        }
        if (word == "colortbl") {
            group.destination = Destination::ColorTable;
            pendingColor_ = PendingColor{};
            return;
        }
        if (group.destination == Destination::FontTable) {
            if (word == "f") {
                FinishFontName();
                fontEntry_ = parameter;
                fontNameDone_ = false;
                // Creates the entry even if no name follows, so that text can still use its
                // charset.
                fonts_[fontEntry_];
            } else if (word == "fcharset" && fontEntry_ >= 0) {
                fonts_[fontEntry_].charset = parameter;
            }
            return;
        }
        if (group.destination == Destination::ColorTable) {
            const int component = std::clamp(parameter, 0, 255);
            if (word == "red")
                pendingColor_.Set(0, component);
            else if (word == "green")
                pendingColor_.Set(8, component);
            else if (word == "blue")
                pendingColor_.Set(16, component);
            return;
        }
        // The document's own settings.
        if (word == "ansi")
            ansiCodePage_ = 1252;
        else if (word == "mac")
            ansiCodePage_ = 10000;
        else if (word == "pc")
            ansiCodePage_ = 437;
        else if (word == "pca")
            ansiCodePage_ = 850;
        else if (word == "ansicpg" && hasParameter)
            ansiCodePage_ = parameter;
        else if (word == "deff" && hasParameter)
            defaultFont_ = parameter;
        // Characters.
        else if (word == "plain") {
            group.format = Format{};
            group.font = -1;
            group.color = 0;
        } else if (word == "f")
            group.font = hasParameter ? std::max(parameter, 0) : -1;
        else if (word == "fs")
            group.format.halfPoints = hasParameter && parameter > 0 ? std::min(parameter, kMaxHalfPoints)
                                                                    : kDefaultHalfPoints;
        else if (word == "b")
            group.format.bold = on;
        else if (word == "i")
            group.format.italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "ulth")
            group.format.underline = on;
        else if (word == "ulnone")
            group.format.underline = false;
        else if (word == "strike")
            group.format.strike = on;
        else if (word == "cf")
            group.color = std::max(parameter, 0);
        else if (word == "u") {
            // The parameter is a signed 16-bit number, so -10179 stands for 55357 (D83D). Values
            // still outside 0 to FFFF become the replacement.
            long long value = parameter;
            if (value < 0)
                value += 65536;
            Emit(value >= 0 && value <= 0xFFFF ? static_cast<wchar_t>(value) : kReplacement);
            skip_ = group.unicodeSkip;
        } else if (word == "uc")
            group.unicodeSkip = std::clamp(parameter, 0, kMaxSkip);
        // Paragraphs.
        else if (word == "par") {
            // The old paragraph is finished before the new one is added, since a waiting half pair
            // is written to the last one. The settings stay in the group, so the next paragraph
            // keeps them until \pard.
            FinishParagraph(document_->paragraphs.back());
            document_->paragraphs.emplace_back();
        } else if (word == "pard")
            group.paragraph = ParagraphFormat{};
        else if (word == "ql")
            group.paragraph.alignment = Alignment::Left;
        else if (word == "qc")
            group.paragraph.alignment = Alignment::Center;
        else if (word == "qr")
            group.paragraph.alignment = Alignment::Right;
        else if (word == "qj")
            group.paragraph.alignment = Alignment::Justify;
        else if (word == "sa")
            group.paragraph.spaceAfter = std::clamp(parameter, 0, 31680);
        else if (word == "sb")
            group.paragraph.spaceBefore = std::clamp(parameter, 0, 31680);
        else if (word == "sl")
            group.paragraph.lineSpacing = std::clamp(parameter, -31680, 31680);
        else if (word == "slmult")
            group.paragraph.lineMultiple = on;
        else {
            // Tried last; a word that is not here either has no effect.
            for (const Symbol& symbol : kSymbols) {
                if (word == symbol.word) {
                    Emit(symbol.character);
                    return;
                }
            }
        }
    }

    // Automatic until a component is given, so \red0\green0\blue0 is an explicit black and not the
    // automatic colour.
    struct PendingColor {
        bool automatic = true;
        COLORREF value = 0;
        void Set(int shift, int component)
        {
            automatic = false;
            // Replaces one byte and keeps the other two. Red is the lowest byte, as in a COLORREF:
            // red 255 alone gives 0x0000FF.
            value = (value & ~(0xFFu << shift)) | (static_cast<COLORREF>(component) << shift);
        }
    };

    std::string_view bytes_;
    size_t position_ = 0;
    Document* document_ = nullptr;
    std::vector<Group> groups_;
    std::map<int, Font> fonts_;
    std::vector<PendingColor> colors_;
    PendingColor pendingColor_;
    // The font table entry being read, or -1 when none is open; text in the table is then dropped.
    int fontEntry_ = -1;
    std::string fontName_;
    bool fontNameDone_ = false;
    int defaultFont_ = 0;
    int ansiCodePage_ = 1252;
    int skip_ = 0;
    // Bytes waiting to be decoded, and the code page they were written in. The page is kept with
    // them because the current one may have changed by the time they are decoded.
    std::string pending_;
    int pendingCodePage_ = 1252;
    // The first half of a surrogate pair that still waits for its second, or 0 for none.
    wchar_t highSurrogate_ = 0;
    Decoders decoders_;
};

}  // namespace

Document Read(std::string_view bytes)
{
    return Reader(bytes).Run();
}

// Paragraphs are joined by '\r' with none after the last, so "a\par b" gives "a\rb". Text that
// ends in \par ends in '\r', because of the empty paragraph after it. A document without
// paragraphs gives an empty string.
std::wstring TextOf(const Document& document)
{
    std::wstring text;
    for (size_t i = 0; i < document.paragraphs.size(); ++i) {
        if (i > 0)
            text.push_back(L'\r');
        for (const auto& run : document.paragraphs[i].runs)
            text += run.text;
    }
    return text;
}

}  // namespace winsim::rtf
