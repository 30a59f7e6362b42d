/*
 * Reads an installer package whose MSI tables are kept in a database reached through a SimpleDB
 * factory. Single values come from one-row lookups, where a missing row is an internal error,
 * while the Has methods report a missing row as false. Lists are returned as iterators that
 * convert one row at a time from an open cursor. Two parts need a fixed order: media ranges are
 * derived from rows sorted by LastSequence, and a component's root folder is found by climbing the
 * Directory table.
 */
#include "packages/package.h"

#include <functional>
#include <optional>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"

namespace {

using EnterpriseInstaller::Msi::Component;
using EnterpriseInstaller::Msi::Feature;
using EnterpriseInstaller::Msi::IteratorPtr;
using EnterpriseInstaller::Msi::MajorUpgrade;
using EnterpriseInstaller::Msi::Media;
using EnterpriseInstaller::Msi::RestrictedProduct;

// A directory chain longer than this is a loop in the Directory table.
constexpr int kMaxDirectoryDepth = 256;

// The folder names at which the climb in RootFolder stops. A name missing here would be treated as
// an ordinary directory, and the climb would go on to its parent.
const wchar_t* const kStandardFolders[] = {
    L"TARGETDIR",          L"AdminToolsFolder",     L"AppDataFolder",       L"CommonAppDataFolder",
    L"CommonFiles64Folder", L"CommonFilesFolder",   L"DesktopFolder",       L"FavoritesFolder",
    L"FontsFolder",        L"LocalAppDataFolder",   L"MyPicturesFolder",    L"NetHoodFolder",
    L"PersonalFolder",     L"PrintHoodFolder",      L"ProgramFiles64Folder", L"ProgramFilesFolder",
    L"ProgramMenuFolder",  L"RecentFolder",         L"SendToFolder",        L"StartMenuFolder",
    L"StartupFolder",      L"System16Folder",       L"System64Folder",      L"SystemFolder",
    L"TempFolder",         L"TemplateFolder",       L"WindowsFolder",       L"WindowsVolume",
};

[[noreturn]] void ThrowSqliteInternal(const Common::ErrorLocation& location)
{
    throw Common::Error(location, EnterpriseInstaller::ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
}

// Compares exactly, including case, so tempfolder is not recognised as TempFolder.
bool IsStandardFolder(const std::wstring& key)
{
    for (const wchar_t* name : kStandardFolders)
        if (key == name)
            return true;
    return false;
}

// A numeric column read as text, as a decimal number; the low 32 bits.
uint32_t ColumnNumber(SimpleDB::Cursor& row, int column)
{
    // Tested before the text is read, because the SQLite cursor throws when a NULL is read as
    // text.
    if (row.IsNull(column))
        return 0;
    uint64_t value = 0;
    Common::ParseUInt64(value, row.GetTextValue(column), 10);
    // Keeps the low 32 bits: 4294967301, which is 2^32 + 5, would become 5.
    return static_cast<uint32_t>(value);
}

// Narrows text by keeping the low byte of each character. ASCII such as hex digits and GUIDs
// passes unchanged, while U+0141 would become 0x41, the letter A, so it suits only text known to
// be plain.
std::string LowBytes(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += static_cast<char>(static_cast<unsigned>(c) & 0xFF);
    return narrow;
}

// Rows of a cursor converted to records. A converter with state (the media
// ranges) must see each row exactly once and in order, so rows are converted
// when the iterator reaches them and kept until it moves on: asking for the
// same row twice gives the same record.
template <class T>
class DbCursorIterator : public InstSupp::Iterator<T>, public Common::NonCopyable {
public:
    using Converter = std::function<T(SimpleDB::Cursor&)>;
    // Converts the first row at once, so errors in that row are thrown while the iterator is being
    // built.
    DbCursorIterator(std::unique_ptr<SimpleDB::Cursor> cursor, Converter convert)
        : cursor_(std::move(cursor)), convert_(std::move(convert))
    {
        if (!cursor_)
            ThrowSqliteInternal(COMMON_LOCATION);
        Convert();
    }
    void Next() override
    {
        // Cleared before moving, so neither the end of the rows nor a failing step or conversion
        // can leave the previous record to be returned as the current one.
        current_.reset();
        cursor_->Next();
        Convert();
    }
    T Value() const override
    {
        // Empty after the last row, or when the query found none; reading then is a misuse by the
        // caller.
        if (!current_)
            InstSupp::ThrowIteratorMisuse(COMMON_LOCATION);
        return *current_;
    }
    bool IsValid() const override { return cursor_->IsValid(); }

private:
    void Convert()
    {
        // Past the end nothing is converted, since the converters read columns without asking
        // whether there is a row.
        if (cursor_->IsValid())
            current_ = convert_(*cursor_);
    }
    std::unique_ptr<SimpleDB::Cursor> cursor_;
    Converter convert_;
    std::optional<T> current_;
};

// Expects the columns in the order GetFeatures selects them: Feature, Title, Display. A NULL title
// becomes empty text and a NULL Display becomes 0.
Feature MakeFeature(SimpleDB::Cursor& row)
{
    return Feature{row.GetTextValue(0), row.IsNull(1) ? std::wstring() : row.GetTextValue(1), ColumnNumber(row, 2)};
}

// Reads by position in the Upgrade table, since GetMajorUpgrades names no columns. Position 3, the
// Language column of the standard MSI layout, is skipped, which is why Attributes is 4. A NULL
// bound leaves its pointer unset, so an open end stays distinct from any real version.
MajorUpgrade MakeMajorUpgrade(SimpleDB::Cursor& row)
{
    MajorUpgrade upgrade;
    upgrade.UpgradeCode = row.GetTextValue(0);
    if (!row.IsNull(1))
        upgrade.VersionMin = std::make_shared<Common::Version>(row.GetTextValue(1));
    if (!row.IsNull(2))
        upgrade.VersionMax = std::make_shared<Common::Version>(row.GetTextValue(2));
    upgrade.Attributes = ColumnNumber(row, 4);
    return upgrade;
}

// The positions follow the select in GetRestrictedProducts, where VersionMax comes before
// VersionMin. Changing one order means changing the other. No column is tested for NULL, so both
// versions are required.
RestrictedProduct MakeRestrictedProduct(SimpleDB::Cursor& row)
{
    return RestrictedProduct{row.GetTextValue(0), Common::Version(row.GetTextValue(1)),
                             Common::Version(row.GetTextValue(2))};
}

// Media rows in LastSequence order cover consecutive ranges from sequence 0.
class MediaFactory {
public:
    // Turns each row's last number into a range that starts after the previous one. Rows ending at
    // 10 and 25 give 0 to 10 and then 11 to 25. The state moves on with each call, so a row must
    // be converted once only and in ascending order.
    Media operator()(SimpleDB::Cursor& row)
    {
        uint64_t last = 0;
        Common::ParseUInt64(last, row.GetTextValue(0), 10);
        // A last number below the expected start means unsorted or duplicate rows: after a row
        // ending at 10, a second 10 is less than 11 and is refused.
        if (last < nextFirst_)
            ThrowSqliteInternal(COMMON_LOCATION);
        Media media{row.IsNull(1) ? std::wstring() : row.GetTextValue(1), static_cast<uint32_t>(nextFirst_),
                    static_cast<uint32_t>(last)};
        nextFirst_ = last + 1;
        return media;
    }

private:
    // Kept in 64 bits so that adding 1 to a last number of 4294967295 does not wrap to 0 and
    // defeat the order check.
    uint64_t nextFirst_ = 0;
};

// Valid here means only that a query and a cursor exist. The cursor may still have no row, so
// callers that need one must ask IsValid themselves.
std::unique_ptr<SimpleDB::Cursor> GetValidCursorOrThrow(std::unique_ptr<SimpleDB::Query> query)
{
    if (!query)
        ThrowSqliteInternal(COMMON_LOCATION);
    auto cursor = query->Open();
    if (!cursor)
        ThrowSqliteInternal(COMMON_LOCATION);
    return cursor;
}

// Returns the first column of the first row and ignores further rows. No row is an error here, so
// this is for values that must exist.
std::wstring GetOneValueFromQuery(std::unique_ptr<SimpleDB::Query> query)
{
    auto cursor = GetValidCursorOrThrow(std::move(query));
    if (!cursor->IsValid())
        ThrowSqliteInternal(COMMON_LOCATION);
    return cursor->GetTextValue(0);
}

}  // namespace

// Refuses a null factory at once, as the other methods use tables_ without checking it. Nothing is
// read from the database yet.
EnterpriseInstaller::Msi::SqlitePackage::SqlitePackage(std::wstring name,
                                                       std::shared_ptr<SimpleDB::QueriesFactory> tables)
    : name_(std::move(name)), tables_(std::move(tables))
{
    if (!tables_)
        ThrowSqliteInternal(COMMON_LOCATION);
}

std::wstring EnterpriseInstaller::Msi::SqlitePackage::GetProductCode()
{
    return GetPropertyValue(L"ProductCode");
}

std::wstring EnterpriseInstaller::Msi::SqlitePackage::GetName()
{
    return name_;
}

std::wstring EnterpriseInstaller::Msi::SqlitePackage::GetProductLanguage()
{
    return GetPropertyValue(L"ProductLanguage");
}

// Reads the property anew on each call and parses it as a version. Like the other product getters,
// it throws when the property has no row.
Common::Version EnterpriseInstaller::Msi::SqlitePackage::GetProductVersion()
{
    return Common::Version(GetPropertyValue(L"ProductVersion"));
}

std::wstring EnterpriseInstaller::Msi::SqlitePackage::GetProductArchitecture()
{
    return GetPropertyValue(L"ProductArchitecture");
}

std::wstring EnterpriseInstaller::Msi::SqlitePackage::GetUpgradeCode()
{
    return GetPropertyValue(L"UpgradeCode");
}

// Looks up the row named md5 in the wizard data table and returns its value as narrow text, as
// stored and not recomputed.
std::string EnterpriseInstaller::Msi::SqlitePackage::GetWizardDataMd5()
{
    auto select = tables_->CreateSelect(L"VaronelInstallWizardData");
    select->AddColumn(L"value");
    select->Where(L"name", std::wstring(L"md5"));
    return LowBytes(GetOneValueFromQuery(select->GetQuery()));
}

// Only asks whether a row exists. A property whose Value is NULL counts as present, even though
// the SQLite cursor throws when GetPropertyValue reads it.
bool EnterpriseInstaller::Msi::SqlitePackage::HasProperty(const std::wstring& name)
{
    auto select = tables_->CreateSelect(L"Property");
    select->AddColumn(L"Value");
    select->Where(L"Property", name);
    return GetValidCursorOrThrow(select->GetQuery())->IsValid();
}

std::wstring EnterpriseInstaller::Msi::SqlitePackage::GetPropertyValue(const std::wstring& name)
{
    auto select = tables_->CreateSelect(L"Property");
    select->AddColumn(L"Value");
    select->Where(L"Property", name);
    return GetOneValueFromQuery(select->GetQuery());
}

// The selected columns are not read; whether a row came back is the answer. Calling this first
// avoids the exception GetFeature throws for an unknown id.
bool EnterpriseInstaller::Msi::SqlitePackage::HasFeature(const std::wstring& id)
{
    auto select = tables_->CreateSelect(L"Feature");
    select->AddColumn(L"Title");
    select->AddColumn(L"Display");
    select->Where(L"Feature", id);
    return GetValidCursorOrThrow(select->GetQuery())->IsValid();
}

// The id is not selected again, so Title is column 0 and Display column 1, one less than in
// MakeFeature.
EnterpriseInstaller::Msi::Feature EnterpriseInstaller::Msi::SqlitePackage::GetFeature(const std::wstring& id)
{
    auto select = tables_->CreateSelect(L"Feature");
    select->AddColumn(L"Title");
    select->AddColumn(L"Display");
    select->Where(L"Feature", id);
    auto cursor = GetValidCursorOrThrow(select->GetQuery());
    if (!cursor->IsValid())
        ThrowSqliteInternal(COMMON_LOCATION);
    return Feature{id, cursor->IsNull(0) ? std::wstring() : cursor->GetTextValue(0), ColumnNumber(*cursor, 1)};
}

// Rows are converted as the caller advances, so a fault in a later row shows up during iteration
// and not here.
IteratorPtr<Feature> EnterpriseInstaller::Msi::SqlitePackage::GetFeatures()
{
    auto select = tables_->CreateSelect(L"Feature");
    select->AddColumn(L"Feature");
    select->AddColumn(L"Title");
    select->AddColumn(L"Display");
    return std::make_unique<DbCursorIterator<Feature>>(GetValidCursorOrThrow(select->GetQuery()), MakeFeature);
}

IteratorPtr<MajorUpgrade> EnterpriseInstaller::Msi::SqlitePackage::GetMajorUpgrades()
{
    // No column is added, so all of them are selected in table order, and MakeMajorUpgrade depends
    // on those positions.
    auto select = tables_->CreateSelect(L"Upgrade");
    return std::make_unique<DbCursorIterator<MajorUpgrade>>(GetValidCursorOrThrow(select->GetQuery()),
                                                            MakeMajorUpgrade);
}

IteratorPtr<RestrictedProduct> EnterpriseInstaller::Msi::SqlitePackage::GetRestrictedProducts()
{
    auto select = tables_->CreateSelect(L"RestrictedProducts");
    select->AddColumn(L"UpgradeCode");
    select->AddColumn(L"VersionMax");
    select->AddColumn(L"VersionMin");
    return std::make_unique<DbCursorIterator<RestrictedProduct>>(GetValidCursorOrThrow(select->GetQuery()),
                                                                 MakeRestrictedProduct);
}

// Lists the files of the components that belong to at least one of the given features. A component
// shared by two chosen features would appear twice in the join, and DISTINCT folds those equal
// rows into one. An empty set produces IN(), which SQLite accepts as matching nothing.
IteratorPtr<Component> EnterpriseInstaller::Msi::SqlitePackage::GetComponents(const std::set<std::wstring>& features)
{
    std::wstring sql =
        L"SELECT DISTINCT File, FileSize, Directory_, ComponentId, Sequence FROM File INNER JOIN Component ON "
        L"File.Component_ = Component.Component INNER JOIN FeatureComponents ON Component.Component = "
        L"FeatureComponents.Component_ WHERE Feature_ IN(";
    SimpleDB::Parameters values;
    for (const auto& feature : features) {
        // The first mark gets no comma, and values tells whether this is the first, so the push
        // has to follow. Two features give IN(?,?) with their names in the same order.
        sql += values.empty() ? L"?" : L",?";
        values.push_back(feature);
    }
    sql += L") ORDER BY FileName;";
    // Runs for each row as the iterator reaches it, and RootFolder sends further queries while
    // this cursor is open. The lambda keeps a plain pointer to the package, so the package must
    // live as long as the iterator.
    auto convert = [this](SimpleDB::Cursor& row) {
        Component component;
        component.File = row.GetTextValue(0);
        component.FileSize = ColumnNumber(row, 1);
        component.Directory = row.GetTextValue(2);
        component.ComponentId = LowBytes(row.GetTextValue(3));
        component.RootFolder = RootFolder(component.Directory);
        component.Sequence = ColumnNumber(row, 4);
        return component;
    };
    return std::make_unique<DbCursorIterator<Component>>(GetValidCursorOrThrow(tables_->CreateQuery(sql, values)),
                                                         convert);
}

// Climbs from a directory through its parents to the first standard folder. A directory APP whose
// parent is ProgramFilesFolder takes one lookup and gives ProgramFilesFolder; a standard folder is
// returned without any lookup. A directory without a row ends in an exception.
std::wstring EnterpriseInstaller::Msi::SqlitePackage::RootFolder(const std::wstring& directory)
{
    std::wstring key = directory;
    for (int depth = 0; !IsStandardFolder(key); ++depth) {
        // Stops tables that loop, such as A under B under A, after 256 lookups. Without the limit
        // the climb would never end.
        if (depth == kMaxDirectoryDepth)
            ThrowSqliteInternal(COMMON_LOCATION);
        key = GetParentDirectory(key);
    }
    return key;
}

// Needs two lookups, since ModuleComponents is searched by the component's key and not by its
// GUID. An unknown GUID throws in the first one; false means that the component exists but is not
// listed for a module.
bool EnterpriseInstaller::Msi::SqlitePackage::IsModuleComponent(const std::string& componentGuid)
{
    auto component = tables_->CreateSelect(L"Component");
    component->AddColumn(L"Component");
    component->Where(L"ComponentId", componentGuid);
    const std::wstring key = GetOneValueFromQuery(component->GetQuery());
    auto module = tables_->CreateSelect(L"ModuleComponents");
    // No column is chosen because only the existence of a row matters.
    module->Where(L"Component", key);
    return GetValidCursorOrThrow(module->GetQuery())->IsValid();
}

// One step of the climb in RootFolder. A missing row throws, and so does a NULL parent with the
// SQLite cursor, so this must not be asked for the parent of a topmost directory.
std::wstring EnterpriseInstaller::Msi::SqlitePackage::GetParentDirectory(const std::wstring& directory)
{
    auto select = tables_->CreateSelect(L"Directory");
    select->AddColumn(L"Directory_Parent");
    select->Where(L"Directory", directory);
    return GetOneValueFromQuery(select->GetQuery());
}

// The sort is required by MediaFactory, which throws on descending numbers. Each call passes a new
// MediaFactory, so the ranges start from 0 again.
IteratorPtr<Media> EnterpriseInstaller::Msi::SqlitePackage::GetMedia()
{
    auto select = tables_->CreateSelect(L"Media");
    select->AddColumn(L"LastSequence");
    select->AddColumn(L"Cabinet");
    select->OrderBy(L"LastSequence");
    return std::make_unique<DbCursorIterator<Media>>(GetValidCursorOrThrow(select->GetQuery()), MediaFactory());
}

// Searches the ranges from the start and returns the one that holds the component's sequence. The
// ranges do not overlap, so at most one fits, and both ends belong to it: 10 falls in 0 to 10, 11
// in the next.
EnterpriseInstaller::Msi::Media EnterpriseInstaller::Msi::SqlitePackage::GetMediaFor(const Component& component)
{
    for (auto media = GetMedia(); media->IsValid(); media->Next()) {
        const Media current = media->Value();
        if (current.FirstSequence <= component.Sequence && component.Sequence <= current.LastSequence)
            return current;
    }
    // Reached when the sequence lies beyond the last range, or when there are no media.
    ThrowSqliteInternal(COMMON_LOCATION);
}

// Finds the media that hold at least one file of the feature. It first collects the feature's
// sequence numbers, then keeps each range that one of them falls into. A feature without files
// gives an empty iterator.
IteratorPtr<Media> EnterpriseInstaller::Msi::SqlitePackage::GetMediaForFeature(const std::wstring& feature)
{
    std::set<uint32_t> sequences;
    {
        auto query = tables_->CreateQuery(
            std::wstring(L"SELECT Sequence FROM FeatureComponents as fc INNER JOIN File ON File.Component_ = "
                         L"fc.Component_  WHERE Feature_ = ? ORDER BY Sequence"),
            SimpleDB::Parameters{feature});
        // GetInteger requires a stored integer with the SQLite cursor and throws for NULL or text,
        // unlike ColumnNumber, which turns NULL into 0.
        for (auto cursor = GetValidCursorOrThrow(std::move(query)); cursor->IsValid(); cursor->Next())
            sequences.insert(static_cast<uint32_t>(cursor->GetInteger(0)));
    }
    auto taken = std::make_shared<std::set<Media>>();
    for (auto media = GetMedia(); media->IsValid(); media->Next()) {
        const Media current = media->Value();
        // Finds the smallest sequence not below the start of the range; the medium is needed if
        // that one also lies within its end. With sequences 5 and 30, the range 0 to 10 finds 5
        // and is taken, 11 to 25 finds 30 and is skipped, and 26 to 40 finds 30 and is taken.
        const auto first = sequences.lower_bound(current.FirstSequence);
        if (first != sequences.end() && *first <= current.LastSequence)
            taken->insert(current);
    }
    // The iterator receives the shared set, which keeps the records alive after this method
    // returns. They come in the set's own order of Media.
    return std::make_unique<InstSupp::StlContainerIterator<std::set<Media>>>(std::move(taken));
}
