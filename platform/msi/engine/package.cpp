// Reading a package for the installation engine, and the text rules of an
// installation session: formatted texts, conditions, folders and versions.
#include "msi/engine/package.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <msidefs.h>
#include <msiquery.h>

#include "win32/file_paths.h"
#include "msi/package_rows.h"
#include "win32/text.h"
#include "win32/text_case.h"

namespace {

using Row = winsim::msi::PackageRow;
using Handle = winsim::msi::PackageHandle;
using winsim::msi::PackageFieldText;

std::vector<Row> Rows(MSIHANDLE database, const wchar_t* sql, UINT columns)
{
    return winsim::msi::PackageRows(database, sql, columns);
}




// The whole text has to be a number: "12" gives 12, while an empty text or "12a" gives the
// fallback.
int Number(const std::wstring& text, int fallback = 0)
{
    if (text.empty())
        return fallback;
    wchar_t* end = nullptr;
    const long value = std::wcstol(text.c_str(), &end, 10);
    return end != nullptr && *end == L'\0' ? static_cast<int>(value) : fallback;
}

// Takes the target's long name out of a "short|long:source" text. The colon is cut first, since
// the source part may have a bar of its own: "APP~1|App Files:SRC|Source" becomes "APP~1|App
// Files" and then "App Files".
std::wstring LongName(std::wstring value)
{
    const size_t colon = value.find(L':');
    if (colon != std::wstring::npos)
        value = value.substr(0, colon);
    const size_t bar = value.find(L'|');
    return bar == std::wstring::npos ? value : value.substr(bar + 1);
}

// Gives an empty text when the property is missing or is not a string, so callers cannot tell
// these cases from an empty property.
std::wstring SummaryText(MSIHANDLE database, UINT id)
{
    Handle summary;
    if (MsiGetSummaryInformationW(database, nullptr, 0, summary.Out()) != ERROR_SUCCESS)
        return std::wstring();
    UINT type = 0;
    DWORD size = 0;
    wchar_t empty[1] = {L'\0'};
    // The first call offers a buffer of no length, so for a string ERROR_MORE_DATA is the expected
    // answer and brings the length without the terminator.
    if (MsiSummaryInfoGetPropertyW(summary.Get(), id, &type, nullptr, nullptr, empty, &size) != ERROR_MORE_DATA ||
        type != VT_LPSTR)
        return std::wstring();
    std::wstring text(size + 1, L'\0');
    // On the way in the size must count the terminator; on the way out it does not, so the resize
    // below drops the extra character.
    ++size;
    MsiSummaryInfoGetPropertyW(summary.Get(), id, &type, nullptr, nullptr, text.data(), &size);
    text.resize(size);
    return text;
}

// Folders the system defines rather than the package. The fixed paths end in a backslash, because
// ResolveFolders appends names directly, and ROOTDRIVE is returned as it stands, so it has to
// bring its own. An empty result means the key is not a standard folder.
std::wstring StandardFolder(const std::wstring& key, bool package64, const winsim::msi::engine::Properties& p)
{
    const auto root = p.find(L"ROOTDRIVE");
    const std::wstring drive = root != p.end() && !root->second.empty() ? root->second : L"C:\\";
    if (key == L"TARGETDIR")
        return drive;
    if (key == L"ProgramFilesFolder")
        return package64 ? L"C:\\Program Files\\" : L"C:\\Program Files (x86)\\";
    if (key == L"ProgramFiles64Folder")
        return L"C:\\Program Files\\";
    if (key == L"CommonFilesFolder")
        return package64 ? L"C:\\Program Files\\Common Files\\" : L"C:\\Program Files (x86)\\Common Files\\";
    if (key == L"CommonFiles64Folder")
        return L"C:\\Program Files\\Common Files\\";
    // The folders without 64 in their key depend on the package: a 32-bit one gets SysWOW64 here,
    // as it gets Program Files (x86) above.
    if (key == L"SystemFolder")
        return package64 ? L"C:\\Windows\\System32\\" : L"C:\\Windows\\SysWOW64\\";
    if (key == L"System64Folder")
        return L"C:\\Windows\\System32\\";
    if (key == L"CommonAppDataFolder")
        return L"C:\\ProgramData\\";
    if (key == L"WindowsFolder")
        return L"C:\\Windows\\";
    if (key == L"WindowsVolume")
        return drive;
    if (key == L"TempFolder")
        return L"C:\\Windows\\Temp\\";
    return std::wstring();
}

}  // namespace

std::wstring winsim::msi::engine::UpperText(std::wstring text)
{
    return winsim::Upper(text);
}

// Reads all the tables the engine works from into memory and lets the database handle close on
// return. Throws std::runtime_error when the path has no host file or the database cannot be
// opened.
winsim::msi::engine::Package winsim::msi::engine::ReadPackage(const std::wstring& path)
{
    Package package;
    package.path = path;
    if (!winsim::ToHostPath(path.c_str(), package.hostPath))
        throw std::runtime_error("cannot find the package");
    Handle database;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, database.Out()) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the package " + package.hostPath);
    const MSIHANDLE db = database.Get();

    // The template reads "platform;language": "x64;1031" gives a 64-bit package with language
    // 1031. When nothing usable follows the semicolon the language is 1033; without a semicolon it
    // keeps the default of Package.
    const std::wstring templateText = SummaryText(db, PID_TEMPLATE);
    package.is64 = templateText.rfind(L"x64", 0) == 0 || templateText.rfind(L"Intel64", 0) == 0 ||
                   templateText.rfind(L"Arm64", 0) == 0;
    if (const size_t semicolon = templateText.find(L';'); semicolon != std::wstring::npos)
        package.language = Number(templateText.substr(semicolon + 1), 1033);
    package.packageCode = SummaryText(db, PID_REVNUMBER);

    for (const auto& r : Rows(db, L"SELECT `Property`, `Value` FROM `Property`", 2))
        package.properties[r[0]] = r[1];
    for (const auto& r : Rows(db, L"SELECT `Feature`, `Feature_Parent`, `Level` FROM `Feature`", 3))
        package.features.push_back({r[0], r[1], Number(r[2])});
    for (const auto& r : Rows(db, L"SELECT `Feature_`, `Component_` FROM `FeatureComponents`", 2))
        package.featureComponents.emplace_back(r[0], r[1]);
    for (const auto& r : Rows(db,
                              L"SELECT `Component`, `ComponentId`, `Directory_`, `KeyPath`, `Attributes` "
                              L"FROM `Component`",
                              5))
        package.components.push_back({r[0], r[1], r[2], r[3], Number(r[4])});
    for (const auto& r :
         Rows(db, L"SELECT `File`, `Component_`, `FileName`, `FileSize`, `Sequence` FROM `File`", 5))
        package.files.push_back({r[0], r[1], LongName(r[2]), Number(r[3]), Number(r[4])});
    // File sequence numbers run in step with the LastSequence of the Media rows, which is how a
    // file is matched to its cabinet, so the files are kept in that order.
    std::sort(package.files.begin(), package.files.end(),
              [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    for (const auto& r : Rows(db, L"SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`", 3))
        package.directories[r[0]] = {r[1], LongName(r[2])};
    // A root that is empty or no number is read as 2, which is HKLM in this engine's numbering.
    // Other numbers, negative ones too, pass through unchanged.
    for (const auto& r : Rows(db,
                              L"SELECT `Registry`, `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`",
                              6))
        package.registry.push_back({r[0], Number(r[1], 2), r[2], r[3], r[4], r[5]});
    // The query order differs from the order of the fields: ActionProperty (r[5]) is stored before
    // the numeric Attributes (r[4]). Changing one list means changing the other.
    for (const auto& r : Rows(db,
                              L"SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, "
                              L"`ActionProperty` FROM `Upgrade`",
                              6))
        package.upgrades.push_back({r[0], r[1], r[2], r[3], r[5], Number(r[4])});
    for (const auto& r : Rows(db, L"SELECT `DiskId`, `LastSequence`, `Cabinet` FROM `Media`", 3))
        package.media.push_back({Number(r[0]), Number(r[1]), r[2]});
    std::sort(package.media.begin(), package.media.end(),
              [](const auto& a, const auto& b) { return a.diskId < b.diskId; });
    for (const auto& r : Rows(db, L"SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence`", 3))
        package.sequence.push_back({r[0], r[1], Number(r[2])});
    // Actions with the same sequence number keep the order of their rows. A plain sort could swap
    // them, and with them the order in which they run.
    std::stable_sort(package.sequence.begin(), package.sequence.end(),
                     [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    for (const auto& r : Rows(db, L"SELECT `Condition`, `Description` FROM `LaunchCondition`", 2))
        package.launchConditions.push_back({r[0], r[1]});
    for (const auto& r : Rows(db, L"SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", 4))
        package.customActions[r[0]] = {Number(r[1]), r[2], r[3]};
    // Messages are found by number, so a later row with the same number replaces an earlier one.
    for (const auto& r : Rows(db, L"SELECT `Error`, `Message` FROM `Error`", 2))
        package.errors[Number(r[0])] = r[1];
    return package;
}

namespace {

// Writes the stream of the one row `query` selects for `name` into a host
// file a block at a time; throws when the row is missing or a side cannot be
// used.
void SaveRowStream(const std::wstring& path, const wchar_t* query, const std::wstring& name,
                   const std::string& hostFile)
{
    Handle database;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, database.Out()) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the package");
    Handle view;
    // The one field of this record fills the question mark of the query, so a name with quotes or
    // other special characters needs no escaping.
    Handle parameters(MsiCreateRecord(1));
    MsiRecordSetStringW(parameters.Get(), 1, name.c_str());
    if (MsiDatabaseOpenViewW(database.Get(), query, view.Out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.Get(), parameters.Get()) != ERROR_SUCCESS)
        throw std::runtime_error("cannot read the streams of the package");
    Handle record;
    // Only the first row is used. The host file is opened after this check, so a missing stream
    // leaves an existing file untouched.
    if (MsiViewFetch(view.Get(), record.Out()) != ERROR_SUCCESS)
        throw std::runtime_error("the package has no stream " + winsim::WideToUtf8(name));
    std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // The size goes in as the room in the buffer and comes back as the bytes read, so it has
        // to be set again for each block. Otherwise one short block would shrink all the reads
        // after it.
        DWORD size = static_cast<DWORD>(buffer.size());
        if (MsiRecordReadStream(record.Get(), 1, buffer.data(), &size) != ERROR_SUCCESS)
            throw std::runtime_error("cannot read the stream " + winsim::WideToUtf8(name));
        // A successful read of no bytes marks the end of the stream; an empty stream thus leaves
        // an empty file.
        if (size == 0)
            break;
        out.write(buffer.data(), size);
    }
    // The stream remembers an earlier failure, so this one test covers a file that could not be
    // opened, a failed write and a failed flush. What was written so far stays on disk when it
    // throws.
    if (!out.flush())
        throw std::runtime_error("cannot write the stream " + winsim::WideToUtf8(name));
}

}  // namespace

// _Streams is the database's built-in table of its streams by name, which is where cabinets inside
// the package are found.
void winsim::msi::engine::SavePackageStream(const std::wstring& path, const std::wstring& name,
                                            const std::string& hostFile)
{
    SaveRowStream(path, L"SELECT `Data` FROM `_Streams` WHERE `Name` = ?", name, hostFile);
}

void winsim::msi::engine::SavePackageBinary(const std::wstring& path, const std::wstring& name,
                                            const std::string& hostFile)
{
    SaveRowStream(path, L"SELECT `Data` FROM `Binary` WHERE `Name` = ?", name, hostFile);
}

// Replaces the bracketed parts in one pass from left to right. Inserted values are not scanned
// again, so a property whose value is "[B]" comes out as that text. Brackets do not nest either:
// "[A[B]]" is read as the name "A[B" followed by a plain "]". A name that is not found adds
// nothing.
std::wstring winsim::msi::engine::FormatText(const std::wstring& text, const Properties& properties,
                                             const std::map<std::wstring, std::wstring>& filePaths,
                                             const std::map<std::wstring, std::wstring>& componentFolders)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'[') {
            out += text[i];
            continue;
        }
        const size_t close = text.find(L']', i + 1);
        // An opening bracket that is never closed is ordinary text, so the rest is copied as it
        // stands.
        if (close == std::wstring::npos) {
            out += text.substr(i);
            break;
        }
        const std::wstring inner = text.substr(i + 1, close - i - 1);
        // Continues at the closing bracket, and the loop's own step then moves past it. This comes
        // before the branches so that each of them skips the whole part.
        i = close;
        // An escaped character: "[\[]" gives "[". The text "[\]]" does not get here, since its
        // first "]" ends the part; the lone backslash adds nothing and the second "]" is copied,
        // which gives "]".
        if (inner.size() == 2 && inner[0] == L'\\') {
            out += inner[1];
        } else if (inner == L"~") {
            // Puts a real null character between the entries of a list. The result must therefore
            // be handled by its length, as reading it as a C string would stop at the first entry.
            out += L'\0';
        } else if (!inner.empty() && (inner[0] == L'#' || inner[0] == L'!')) {
            if (const auto f = filePaths.find(inner.substr(1)); f != filePaths.end())
                out += f->second;
        } else if (!inner.empty() && inner[0] == L'$') {
            if (const auto c = componentFolders.find(inner.substr(1)); c != componentFolders.end())
                out += c->second;
        } else if (!inner.empty() && inner[0] == L'%') {
            // Reads the environment of the engine's own process; an unset variable adds nothing.
            if (const char* value = std::getenv(winsim::WideToUtf8(inner.substr(1)).c_str()))
                out += winsim::Utf8ToWide(value);
        } else if (const auto p = properties.find(inner); p != properties.end()) {
            out += p->second;
        }
    }
    return out;
}

namespace {

// A small recursive-descent reader of the condition syntax.
class ConditionReader {
public:
    // Text and properties are held by reference, so both must outlive the reader. A reader serves
    // one evaluation, as the position is never set back.
    ConditionReader(const std::wstring& text, const winsim::msi::engine::Properties& p) : text_(text), p_(p) {}

    // Valid means that no step failed and that the whole text was used. "A B" stops after A, so it
    // is invalid and the result is false whatever A holds.
    bool Evaluate(bool& valid)
    {
        const bool value = Truth(Or());
        Blanks();
        valid = ok_ && pos_ == text_.size();
        return valid && value;
    }

private:
    // An operand or the result of a part. A text that reads as a number carries both forms, so
    // Compare can choose; a truth value has an empty text, and that is what a comparison with it
    // sees.
    struct Value {
        std::wstring text;
        bool isNumber = false;
        long long number = 0;
        bool isBool = false;
        bool truth = false;
    };

    static bool Truth(const Value& v)
    {
        if (v.isBool)
            return v.truth;
        if (v.isNumber)
            return v.number != 0;
        return !v.text.empty();
    }
    static Value Bool(bool b)
    {
        Value v;
        v.isBool = true;
        v.truth = b;
        return v;
    }

    void Blanks()
    {
        while (pos_ < text_.size() && std::iswspace(static_cast<wint_t>(text_[pos_])))
            ++pos_;
    }
    // Takes a keyword only when it stands alone: "ORDER" is not OR, because a letter follows.
    // Without a match only blanks are skipped, so the caller can try something else at the same
    // place.
    bool Word(const wchar_t* word)
    {
        Blanks();
        const size_t n = std::wcslen(word);
        if (text_.compare(pos_, n, word) != 0)
            return false;
        const size_t after = pos_ + n;
        if (after < text_.size() && (std::iswalnum(static_cast<wint_t>(text_[after])) || text_[after] == L'_'))
            return false;
        pos_ = after;
        return true;
    }

    // Each level reads its operands through the next tighter one: Or, Xor, And, Not, Compare,
    // Term. "A OR B AND C" is therefore A OR (B AND C), and operators of one level group from the
    // left.
    Value Or()
    {
        Value left = Xor();
        while (Word(L"OR")) {
            // The right side is read even when the left one already decides the result, since
            // reading is what moves the position on. Skipping it would leave text behind and make
            // the condition invalid.
            const Value right = Xor();
            left = Bool(Truth(left) || Truth(right));
        }
        return left;
    }
    Value Xor()
    {
        Value left = And();
        while (Word(L"XOR")) {
            const Value right = And();
            left = Bool(Truth(left) != Truth(right));
        }
        return left;
    }
    Value And()
    {
        Value left = Not();
        while (Word(L"AND")) {
            const Value right = Not();
            left = Bool(Truth(left) && Truth(right));
        }
        return left;
    }
    // NOT covers a whole comparison, so "NOT A = 1" means NOT (A = 1). It calls itself to allow
    // "NOT NOT A".
    Value Not()
    {
        if (Word(L"NOT"))
            return Bool(!Truth(Not()));
        return Compare();
    }
    // Reads one operand, or two with a single operator between them. Comparisons do not chain: "1
    // < 2 < 3" leaves "< 3" unread, and Evaluate then finds the condition invalid.
    Value Compare()
    {
        Value left = Term();
        Blanks();
        // The two-character operators have to come first. If "<" were tried before "<=", the "="
        // would be left for Term, which cannot read it.
        static const wchar_t* kOperators[] = {L"<>", L"<=", L">=", L"=", L"<", L">"};
        for (const wchar_t* op : kOperators) {
            const size_t n = std::wcslen(op);
            if (text_.compare(pos_, n, op) != 0)
                continue;
            pos_ += n;
            const Value right = Term();
            int order;
            // Two numbers compare by value, so 10 > 9 holds although "10" sorts before "9" as
            // text. If either side is no number the texts are compared, character by character and
            // with case.
            if (left.isNumber && right.isNumber)
                order = left.number < right.number ? -1 : left.number > right.number ? 1 : 0;
            else
                order = left.text.compare(right.text) < 0 ? -1 : left.text == right.text ? 0 : 1;
            const std::wstring o(op);
            if (o == L"=")
                return Bool(order == 0);
            if (o == L"<>")
                return Bool(order != 0);
            if (o == L"<")
                return Bool(order < 0);
            if (o == L">")
                return Bool(order > 0);
            if (o == L"<=")
                return Bool(order <= 0);
            return Bool(order >= 0);
        }
        return left;
    }
    // Reads one operand and moves past it. Errors are not thrown: ok_ becomes false, an empty
    // value goes back, and Evaluate rejects the condition at the end.
    Value Term()
    {
        Blanks();
        Value v;
        // The text ended where an operand was due, as after "A AND".
        if (pos_ >= text_.size()) {
            ok_ = false;
            return v;
        }
        const wchar_t c = text_[pos_];
        if (c == L'(') {
            ++pos_;
            v = Or();
            Blanks();
            if (pos_ < text_.size() && text_[pos_] == L')')
                ++pos_;
            else
                ok_ = false;
            return v;
        }
        if (c == L'"') {
            // There is no escape inside quotes: the text ends at the next quote.
            const size_t close = text_.find(L'"', pos_ + 1);
            if (close == std::wstring::npos) {
                ok_ = false;
                return v;
            }
            v.text = text_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
            return Numeric(v);
        }
        if (std::iswdigit(static_cast<wint_t>(c)) || c == L'-') {
            size_t end = pos_ + 1;
            while (end < text_.size() && std::iswdigit(static_cast<wint_t>(text_[end])))
                ++end;
            v.text = text_.substr(pos_, end - pos_);
            pos_ = end;
            return Numeric(v);
        }
        // A property, or a feature or component state (&F, !F, $C, ?C), which
        // this engine reads as unknown (empty).
        size_t end = pos_;
        // The sign stays part of the name for the property lookup. Only for % is it cut off,
        // before the environment is asked.
        if (c == L'&' || c == L'!' || c == L'$' || c == L'?' || c == L'%')
            ++end;
        const size_t nameStart = end;
        while (end < text_.size() && (std::iswalnum(static_cast<wint_t>(text_[end])) || text_[end] == L'_' ||
                                      text_[end] == L'.'))
            ++end;
        // No name follows, as with a lone "&" or a character that cannot start an operand.
        if (end == nameStart) {
            ok_ = false;
            return v;
        }
        const std::wstring name = text_.substr(pos_, end - pos_);
        // The name is used up before it is looked up, so an unknown one is still valid and just
        // gives an empty value, which counts as false.
        pos_ = end;
        if (c == L'%') {
            if (const char* value = std::getenv(winsim::WideToUtf8(name.substr(1)).c_str()))
                v.text = winsim::Utf8ToWide(value);
        } else if (const auto p = p_.find(name); p != p_.end()) {
            v.text = p->second;
        }
        return Numeric(v);
    }
    static Value Numeric(Value v)
    {
        // An empty text has to be kept out, because wcstoll would read it as 0 with nothing left
        // over. Eleven characters are enough for "-2147483648" and cannot overflow a long long;
        // longer texts stay text.
        if (!v.text.empty() && v.text.size() < 12) {
            wchar_t* end = nullptr;
            const long long n = std::wcstoll(v.text.c_str(), &end, 10);
            if (end != nullptr && *end == L'\0') {
                v.isNumber = true;
                v.number = n;
            }
        }
        return v;
    }

    const std::wstring& text_;
    const winsim::msi::engine::Properties& p_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

// A false result has two meanings, a condition that does not hold and one that cannot be read, so
// callers need to look at valid as well.
bool winsim::msi::engine::EvaluateCondition(const std::wstring& condition, const Properties& properties,
                                            bool& valid)
{
    valid = true;
    // A blank condition holds. The reader would reject it, since Term finds no operand.
    if (condition.find_first_not_of(L" \t") == std::wstring::npos)
        return true;
    ConditionReader reader(condition, properties);
    return reader.Evaluate(valid);
}

// Gives each folder key its full path with a closing backslash. A property with the key's name
// wins, then a standard folder, then the parent's path plus the row's name. In a 64-bit package a
// row named App under ProgramFilesFolder becomes C:\Program Files\App\. As children build on the
// parent's result, setting a property for one folder moves everything below it, apart from folders
// that have a property or standard path of their own.
std::map<std::wstring, std::wstring> winsim::msi::engine::ResolveFolders(const Package& package,
                                                                         const Properties& properties)
{
    std::map<std::wstring, std::wstring> resolved;
    // A std::function, because the lambda has to call itself by name for the parent.
    std::function<std::wstring(const std::wstring&, int)> resolve = [&](const std::wstring& key, int depth) {
        if (const auto known = resolved.find(key); known != resolved.end())
            return known->second;
        std::wstring path;
        if (const auto set = properties.find(key); set != properties.end() && !set->second.empty()) {
            path = set->second;
            // Property values may come without the closing backslash, and without it a child's
            // name would run into the last folder's name.
            if (path.back() != L'\\')
                path += L'\\';
        } else {
            path = StandardFolder(key, package.is64, properties);
        }
        if (path.empty()) {
            const auto found = package.directories.find(key);
            // A key without a row or parent, or one that is its own parent, is a root and takes
            // the drive. The depth limit ends the recursion when rows name each other as parents
            // in a circle.
            if (found == package.directories.end() || depth > 64 || found->second.first.empty() ||
                found->second.first == key) {
                path = StandardFolder(L"TARGETDIR", package.is64, properties);
            } else {
                path = resolve(found->second.first, depth + 1);
                const std::wstring& name = found->second.second;
                // A name of "." means the parent's folder itself, so the path stays as it is.
                if (name != L"." && !name.empty())
                    path += name + L"\\";
            }
        }
        resolved[key] = path;
        return path;
    };
    for (const auto& [key, value] : package.directories)
        resolve(key, 0);
    return resolved;
}

int winsim::msi::engine::CompareVersions(const std::wstring& a, const std::wstring& b)
{
    size_t i = 0, j = 0;
    for (int field = 0; field < 4; ++field) {
        // The number ends at the next dot by itself, and a field that does not start with a number
        // reads as 0.
        const unsigned long x = i < a.size() ? std::wcstoul(a.c_str() + i, nullptr, 10) : 0;
        const unsigned long y = j < b.size() ? std::wcstoul(b.c_str() + j, nullptr, 10) : 0;
        if (x != y)
            return x < y ? -1 : 1;
        // Each text is walked on its own. After the last dot the position stays at the end, so the
        // remaining fields of the shorter version read as 0.
        i = a.find(L'.', i);
        i = i == std::wstring::npos ? a.size() : i + 1;
        j = b.find(L'.', j);
        j = j == std::wstring::npos ? b.size() : j + 1;
    }
    return 0;
}
