// Transforms are checked the way they are used: applied to the reference
// package, whose tables must then equal the changed database's, row for row
// and byte for byte (every table is read back through libmsi).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include <gio/gio.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <libmsi.h>
#include <msidefs.h>
#include <msiquery.h>

#include "msi/msi_test_util.h"
#include "win32/text.h"
#include "testsupport/machine_fixture.h"

namespace {

using msitest::Handle;
using msitest::Package;
using msitest::Wide;

constexpr UINT kOk = ERROR_SUCCESS;

std::string Field(LibmsiRecord* row, guint field)
{
    if (libmsi_record_is_null(row, field))
        return "<null>";
    gchar* text = libmsi_record_get_string(row, field);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

std::vector<std::vector<std::string>> LibmsiRows(LibmsiDatabase* database, const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(database, sql.c_str(), &error);
    if (query == nullptr || !libmsi_query_execute(query, nullptr, &error)) {
        ADD_FAILURE() << sql << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return rows;
    }
    LibmsiRecord* types = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, nullptr);
    for (;;) {
        GError* end = nullptr;
        LibmsiRecord* row = libmsi_query_fetch(query, &end);
        g_clear_error(&end);
        if (row == nullptr)
            break;
        std::vector<std::string> fields;
        for (guint i = 1; i <= libmsi_record_get_field_count(row); ++i) {
            const std::string type = types != nullptr ? Field(types, i) : "";
            if (!type.empty() && (type[0] == 'v' || type[0] == 'V')) {
                GInputStream* stream = libmsi_record_get_stream(row, i);
                std::string bytes;
                if (stream != nullptr) {
                    char buffer[4096];
                    gssize read = 0;
                    while ((read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
                        bytes.append(buffer, static_cast<size_t>(read));
                    g_object_unref(stream);
                }
                // The bytes' size and a checksum keep failure messages short.
                fields.push_back("stream:" + std::to_string(bytes.size()) + ":" +
                                 std::to_string(std::hash<std::string>{}(bytes)));
            } else {
                fields.push_back(Field(row, i));
            }
        }
        rows.push_back(fields);
        g_object_unref(row);
    }
    if (types != nullptr)
        g_object_unref(types);
    g_object_unref(query);
    return rows;
}

// Every table with its columns and rows, as text (order of rows ignored).
std::map<std::string, std::multiset<std::string>> Dump(const std::string& path)
{
    std::map<std::string, std::multiset<std::string>> dump;
    GError* error = nullptr;
    LibmsiDatabase* database = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (database == nullptr) {
        ADD_FAILURE() << path << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return dump;
    }
    for (const auto& column : LibmsiRows(database, "SELECT * FROM `_Columns`"))
        dump["_Columns"].insert(column[0] + "|" + column[1] + "|" + column[2] + "|" + column[3]);
    for (const auto& table : LibmsiRows(database, "SELECT `Name` FROM `_Tables`")) {
        auto& rows = dump[table[0]];
        for (const auto& row : LibmsiRows(database, "SELECT * FROM `" + table[0] + "`")) {
            std::string line;
            for (const auto& field : row)
                line += field + "|";
            rows.insert(line);
        }
    }
    g_object_unref(database);
    return dump;
}

// The streams of a compound file by their stored names.
std::map<std::string, std::string> Streams(const std::string& path)
{
    std::map<std::string, std::string> streams;
    GsfInput* source = gsf_input_stdio_new(path.c_str(), nullptr);
    if (source == nullptr)
        return streams;
    GsfInfile* storage = gsf_infile_msole_new(source, nullptr);
    g_object_unref(source);
    if (storage == nullptr)
        return streams;
    for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
        GsfInput* child = gsf_infile_child_by_index(storage, i);
        std::string bytes(static_cast<size_t>(gsf_input_size(child)), '\0');
        if (!bytes.empty())
            gsf_input_read(child, bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
        streams[gsf_infile_name_by_index(storage, i)] = bytes;
        g_object_unref(child);
    }
    g_object_unref(storage);
    return streams;
}

// libmsi 0.101 (Debian 12) reads the row format of a transform but looks its
// tables up under a wrong name (it drops one byte of the three-byte table
// prefix instead of all three), so its apply step finds no table. The tests
// therefore apply transforms with this reader, written from the documented
// format and libmsi's row reader: it reads the transform's string pool and
// rows and replays them through libmsi's SQL on a copy of the reference.
struct Cell {
    enum class Kind { Null, Integer, Text, Bytes } kind = Kind::Null;
    int integer = 0;
    std::string text;
};

struct ColumnDef {
    std::string name;
    int type = 0;
};

constexpr int kKey = 0x2000;

bool IsBinaryType(int type)
{
    return (type & ~0x1000) == 0x0900;
}

bool IsStringType(int type)
{
    return (type & 0x0800) != 0 && !IsBinaryType(type);
}

// The inverse of the stored stream-name form.
std::string DecodeName(const std::string& stored)
{
    const std::wstring wide = winsim::Utf8ToWide(stored);
    auto letter = [](int code) -> wchar_t {
        if (code < 10)
            return static_cast<wchar_t>(L'0' + code);
        if (code < 36)
            return static_cast<wchar_t>(L'A' + code - 10);
        if (code < 62)
            return static_cast<wchar_t>(L'a' + code - 36);
        return code == 62 ? L'.' : L'_';
    };
    std::wstring name;
    for (wchar_t c : wide) {
        if (c >= 0x3800 && c < 0x4800) {
            name += letter((c - 0x3800) & 0x3F);
            name += letter(((c - 0x3800) >> 6) & 0x3F);
        } else if (c >= 0x4800 && c < 0x4840) {
            name += letter(c - 0x4800);
        } else {
            name += c;
        }
    }
    return winsim::WideToUtf8(name);
}

std::vector<ColumnDef> ColumnsOf(LibmsiDatabase* database, const std::string& table)
{
    std::vector<ColumnDef> columns;
    for (const auto& row : LibmsiRows(database, "SELECT `Number`, `Name`, `Type` FROM `_Columns` WHERE `Table` = '" +
                                                    table + "'")) {
        const size_t number = static_cast<size_t>(std::stoi(row[0]));
        if (columns.size() < number)
            columns.resize(number);
        columns[number - 1] = ColumnDef{row[1], std::stoi(row[2])};
    }
    return columns;
}

struct Operation {
    unsigned mask;
    std::vector<std::optional<Cell>> cells;  // absent: not carried by the row
};

std::vector<Operation> ReadOperations(const std::string& table, const std::string& bytes,
                                      const std::vector<ColumnDef>& columns, const std::vector<std::string>& pool,
                                      unsigned referenceSize, const std::map<std::string, std::string>& streams)
{
    std::vector<Operation> operations;
    size_t at = 0;
    auto read = [&](unsigned width) {
        uint32_t value = 0;
        for (unsigned b = 0; b < width; ++b)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(at + b))) << (8 * b);
        at += width;
        return value;
    };
    while (at < bytes.size()) {
        Operation operation{read(2), std::vector<std::optional<Cell>>(columns.size())};
        const bool all = (operation.mask & 1) != 0;
        std::string streamName = table;
        for (size_t i = 0; i < columns.size(); ++i) {
            const int type = columns[i].type;
            if (all && i >= (operation.mask >> 8))
                break;
            if (!all && (type & kKey) == 0 && (operation.mask & (1u << i)) == 0)
                continue;
            Cell cell;
            if (IsBinaryType(type)) {
                read(2);
                const auto stream = streams.find(streamName);
                if (stream != streams.end()) {
                    cell.kind = Cell::Kind::Bytes;
                    cell.text = stream->second;
                }
            } else if (IsStringType(type)) {
                const uint32_t id = read(referenceSize);
                if (id != 0) {
                    cell.kind = Cell::Kind::Text;
                    cell.text = pool.at(id);
                }
            } else if ((type & 0xFF) == 2) {
                const uint32_t value = read(2);
                if (value != 0) {
                    cell.kind = Cell::Kind::Integer;
                    cell.integer = static_cast<int>(value) - 0x8000;
                }
            } else {
                const uint32_t value = read(4);
                if (value != 0) {
                    cell.kind = Cell::Kind::Integer;
                    cell.integer = static_cast<int>(value ^ 0x80000000u);
                }
            }
            if ((type & kKey) != 0)
                streamName += "." + (cell.kind == Cell::Kind::Integer ? std::to_string(cell.integer) : cell.text);
            operation.cells[i] = cell;
        }
        operations.push_back(std::move(operation));
    }
    return operations;
}

// Each statement in its own committed session: libmsi 0.101 crashes
// committing several new non-ASCII strings at once.
void RunSql(const std::string& path, const std::string& sql, const std::vector<Cell>& parameters = {})
{
    GError* openError = nullptr;
    LibmsiDatabase* database = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_TRANSACT, nullptr, &openError);
    g_clear_error(&openError);
    ASSERT_NE(database, nullptr);
    LibmsiRecord* record = libmsi_record_new(static_cast<guint>(parameters.size()));
    for (size_t i = 0; i < parameters.size(); ++i) {
        const guint field = static_cast<guint>(i + 1);
        const Cell& cell = parameters[i];
        if (cell.kind == Cell::Kind::Integer) {
            libmsi_record_set_int(record, field, cell.integer);
        } else if (cell.kind == Cell::Kind::Text) {
            libmsi_record_set_string(record, field, cell.text.c_str());
        } else if (cell.kind == Cell::Kind::Bytes) {
            GInputStream* stream =
                g_memory_input_stream_new_from_data(g_memdup2(cell.text.data(), cell.text.size()), cell.text.size(), g_free);
            libmsi_record_set_stream(record, field, stream, cell.text.size(), nullptr, nullptr);
            g_object_unref(stream);
        }
    }
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(database, sql.c_str(), &error);
    EXPECT_NE(query, nullptr) << sql << ": " << (error != nullptr ? error->message : "");
    if (query != nullptr) {
        EXPECT_TRUE(libmsi_query_execute(query, record, &error)) << sql << ": " << (error != nullptr ? error->message : "");
        libmsi_query_close(query, nullptr);
        g_object_unref(query);
    }
    g_clear_error(&error);
    g_object_unref(record);
    EXPECT_TRUE(libmsi_database_commit(database, &error)) << sql;
    g_clear_error(&error);
    g_object_unref(database);
}

std::string SqlType(const ColumnDef& column)
{
    std::string type;
    const int width = column.type & 0xFF;
    if (IsBinaryType(column.type))
        type = "OBJECT";
    else if (IsStringType(column.type))
        type = width == 0 ? "LONGCHAR" : "CHAR(" + std::to_string(width) + ")";
    else
        type = width == 2 ? "SHORT" : "LONG";
    if ((column.type & 0x1000) == 0)
        type += " NOT NULL";
    if ((column.type & 0x0200) != 0)
        type += " LOCALIZABLE";
    return type;
}

// The row of the reference with the keys of `cells`, or nothing.
std::optional<std::vector<Cell>> FindRow(const std::string& path, const std::string& table,
                                         const std::vector<ColumnDef>& columns,
                                         const std::vector<std::optional<Cell>>& cells, std::string& where,
                                         std::vector<Cell>& keys)
{
    where.clear();
    keys.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
        if ((columns[i].type & kKey) == 0)
            continue;
        where += std::string(where.empty() ? " WHERE " : " AND ") + "`" + columns[i].name + "` = ?";
        keys.push_back(*cells[i]);
    }
    std::string names;
    for (size_t i = 0; i < columns.size(); ++i)
        names += (i ? ", `" : "`") + columns[i].name + "`";
    LibmsiRecord* parameters = libmsi_record_new(static_cast<guint>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].kind == Cell::Kind::Integer)
            libmsi_record_set_int(parameters, static_cast<guint>(i + 1), keys[i].integer);
        else
            libmsi_record_set_string(parameters, static_cast<guint>(i + 1), keys[i].text.c_str());
    }
    std::optional<std::vector<Cell>> found;
    LibmsiDatabase* database = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr);
    LibmsiQuery* query = libmsi_query_new(database, ("SELECT " + names + " FROM `" + table + "`" + where).c_str(), nullptr);
    if (query != nullptr && libmsi_query_execute(query, parameters, nullptr)) {
        GError* end = nullptr;
        if (LibmsiRecord* row = libmsi_query_fetch(query, &end)) {
            std::vector<Cell> values(columns.size());
            for (size_t i = 0; i < columns.size(); ++i) {
                const guint field = static_cast<guint>(i + 1);
                Cell& cell = values[i];
                if (IsBinaryType(columns[i].type)) {
                    if (GInputStream* stream = libmsi_record_get_stream(row, field)) {
                        char buffer[4096];
                        gssize read = 0;
                        while ((read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
                            cell.text.append(buffer, static_cast<size_t>(read));
                        cell.kind = Cell::Kind::Bytes;
                        g_object_unref(stream);
                    }
                } else if (libmsi_record_is_null(row, field)) {
                } else if (IsStringType(columns[i].type)) {
                    cell.kind = Cell::Kind::Text;
                    cell.text = Field(row, field);
                } else {
                    cell.kind = Cell::Kind::Integer;
                    cell.integer = libmsi_record_get_int(row, field);
                }
            }
            found = values;
            g_object_unref(row);
        }
        g_clear_error(&end);
        libmsi_query_close(query, nullptr);
    }
    if (query != nullptr)
        g_object_unref(query);
    g_object_unref(parameters);
    g_object_unref(database);
    return found;
}

void ApplyOperations(const std::string& database, const std::string& table, const std::vector<ColumnDef>& columns,
                     const std::vector<Operation>& operations)
{
    for (const Operation& operation : operations) {
        std::string where;
        std::vector<Cell> keys;
        const auto existing = FindRow(database, table, columns, operation.cells, where, keys);
        if (operation.mask == 0) {
            EXPECT_TRUE(existing.has_value()) << "delete of a missing row in " << table;
            RunSql(database, "DELETE FROM `" + table + "`" + where, keys);
            continue;
        }
        std::vector<Cell> row = existing.value_or(std::vector<Cell>(columns.size()));
        for (size_t i = 0; i < columns.size(); ++i)
            if (operation.cells[i])
                row[i] = *operation.cells[i];
        bool binary = false;
        for (size_t i = 0; i < columns.size(); ++i)
            binary = binary || (operation.cells[i] && IsBinaryType(columns[i].type));
        if (existing && !binary) {
            // An update in place: libmsi 0.101 also crashes re-adding a
            // non-ASCII string in the session after its row was deleted.
            std::string sets;
            std::vector<Cell> values;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (!operation.cells[i] || (columns[i].type & kKey) != 0)
                    continue;
                sets += (values.empty() ? "`" : ", `") + columns[i].name + "` = ?";
                values.push_back(row[i]);
            }
            values.insert(values.end(), keys.begin(), keys.end());
            if (!sets.empty())
                RunSql(database, "UPDATE `" + table + "` SET " + sets + where, values);
            continue;
        }
        if (existing)
            RunSql(database, "DELETE FROM `" + table + "`" + where, keys);
        std::string names;
        std::string marks;
        std::vector<Cell> values;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (row[i].kind == Cell::Kind::Null)
                continue;
            names += (values.empty() ? "`" : ", `") + columns[i].name + "`";
            marks += values.empty() ? "?" : ", ?";
            values.push_back(row[i]);
        }
        RunSql(database, "INSERT INTO `" + table + "` (" + names + ") VALUES (" + marks + ")", values);
    }
}

// Applies the transform to a copy of the reference and returns the copy's path.
std::string Apply(const std::string& reference, const std::string& transform, const std::string& output)
{
    std::filesystem::copy_file(reference, output, std::filesystem::copy_options::overwrite_existing);
    const std::string prefix = "\xE4\xA1\x80";
    std::map<std::string, std::string> tables;   // decoded table name -> rows
    std::map<std::string, std::string> streams;  // decoded name of the other streams
    for (const auto& [name, bytes] : Streams(transform)) {
        if (name.compare(0, 3, prefix) == 0)
            tables[DecodeName(name.substr(3))] = bytes;
        else
            streams[DecodeName(name)] = bytes;
    }
    const std::string poolBytes = tables["_StringPool"];
    const std::string data = tables["_StringData"];
    EXPECT_GE(poolBytes.size(), 4u);
    if (poolBytes.size() < 4)
        return output;
    const unsigned referenceSize = (static_cast<unsigned char>(poolBytes[3]) & 0x80) != 0 ? 3 : 2;
    const int codepage = static_cast<unsigned char>(poolBytes[0]) | (static_cast<unsigned char>(poolBytes[1]) << 8);
    std::vector<std::string> pool{""};
    size_t offset = 0;
    for (size_t at = 4; at + 4 <= poolBytes.size(); at += 4) {
        const size_t length = static_cast<unsigned char>(poolBytes[at]) | (static_cast<unsigned char>(poolBytes[at + 1]) << 8);
        std::string text = data.substr(offset, length);
        if (codepage != 65001) {
            gsize written = 0;
            gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8",
                                         ("CP" + std::to_string(codepage == 0 ? 1252 : codepage)).c_str(), nullptr, &written, nullptr);
            EXPECT_NE(converted, nullptr) << "a string not in code page " << codepage;
            text = converted != nullptr ? std::string(converted, written) : std::string();
            g_free(converted);
        }
        pool.push_back(text);
        offset += length;
    }
    tables.erase("_StringPool");
    tables.erase("_StringData");

    const std::string& database = output;
    const std::vector<ColumnDef> tablesColumns{{"Name", kKey | 0x0D40}};
    const std::vector<ColumnDef> columnsColumns{
        {"Table", kKey | 0x0D40}, {"Number", kKey | 0x0502}, {"Name", 0x0D40}, {"Type", 0x0502}};
    std::vector<std::string> created;
    if (tables.count("_Tables")) {
        for (const Operation& op : ReadOperations("_Tables", tables["_Tables"], tablesColumns, pool, referenceSize, streams)) {
            if (op.mask == 0)
                RunSql(database, "DROP TABLE `" + op.cells[0]->text + "`");
            else
                created.push_back(op.cells[0]->text);
        }
    }
    std::map<std::string, std::vector<ColumnDef>> newColumns;
    if (tables.count("_Columns")) {
        for (const Operation& op :
             ReadOperations("_Columns", tables["_Columns"], columnsColumns, pool, referenceSize, streams)) {
            auto& columns = newColumns[op.cells[0]->text];
            const size_t number = static_cast<size_t>(op.cells[1]->integer);
            if (columns.size() < number)
                columns.resize(number);
            columns[number - 1] = ColumnDef{op.cells[2]->text, op.cells[3]->integer};
        }
    }
    for (const std::string& table : created) {
        std::string sql = "CREATE TABLE `" + table + "` (";
        std::string keys;
        for (const ColumnDef& column : newColumns[table]) {
            sql += "`" + column.name + "` " + SqlType(column) + ", ";
            if ((column.type & kKey) != 0)
                keys += (keys.empty() ? "`" : ", `") + column.name + "`";
        }
        RunSql(database, sql.substr(0, sql.size() - 2) + " PRIMARY KEY " + keys + ")");
    }
    for (const auto& [table, bytes] : tables) {
        if (table == "_Tables" || table == "_Columns")
            continue;
        LibmsiDatabase* reader = libmsi_database_new(output.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr);
        const auto columns = ColumnsOf(reader, table);
        g_object_unref(reader);
        ApplyOperations(database, table, columns, ReadOperations(table, bytes, columns, pool, referenceSize, streams));
    }
    return output;
}

void Execute(MSIHANDLE database, const std::wstring& sql)
{
    Handle view;
    ASSERT_EQ(MsiDatabaseOpenViewW(database, sql.c_str(), view.Out()), kOk) << std::string(sql.begin(), sql.end());
    ASSERT_EQ(MsiViewExecute(view.Get(), 0), kOk) << std::string(sql.begin(), sql.end());
    MsiViewClose(view.Get());
}

struct Change {
    const char* name;
    std::vector<std::wstring> statements;
};

class MsiTransform : public testsupport::MachineTest {
protected:
    std::string Copy(const std::string& name, const std::string& as)
    {
        const std::string target = dir_.File(as);
        std::filesystem::copy_file(Package(name), target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    // Changes a copy of the package with the statements and returns its path.
    std::string Changed(const std::string& package, const std::vector<std::wstring>& statements)
    {
        const std::string path = Copy(package, "changed.msi");
        Handle database;
        EXPECT_EQ(MsiOpenDatabaseW(Wide(path).c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        for (const auto& sql : statements)
            Execute(database.Get(), sql);
        EXPECT_EQ(MsiDatabaseCommit(database.Get()), kOk);
        return path;
    }

    UINT Generate(const std::string& changed, const std::string& reference, const std::string& transform,
                  int errors = 0, int validation = 0)
    {
        Handle after;
        Handle before;
        EXPECT_EQ(MsiOpenDatabaseW(Wide(changed).c_str(), MSIDBOPEN_READONLY, after.Out()), kOk);
        EXPECT_EQ(MsiOpenDatabaseW(Wide(reference).c_str(), MSIDBOPEN_READONLY, before.Out()), kOk);
        const UINT result = MsiDatabaseGenerateTransformW(after.Get(), before.Get(), Wide(transform).c_str(), 0, 0);
        if (result != kOk)
            return result;
        return MsiCreateTransformSummaryInfoW(after.Get(), before.Get(), Wide(transform).c_str(), errors, validation);
    }

    testsupport::TempDir dir_;
};

const Change kChanges[] = {
    {"PropertyChangedAddedDeleted",
     {L"UPDATE `Property` SET `Value` = 'tuned' WHERE `Property` = 'AGENT_MODE'",
      L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('SERVER_URL', 'https://backup.example/agent')",
      L"DELETE FROM `Property` WHERE `Property` = 'ProductArchitecture'"}},
    {"NewTableWithIntegersAndNulls",
     {L"CREATE TABLE `Settings` (`Name` CHAR(72) NOT NULL, `Level` SHORT, `Size` LONG, `Note` CHAR(0) "
      L"PRIMARY KEY `Name`)",
      L"INSERT INTO `Settings` (`Name`, `Level`, `Size`, `Note`) VALUES ('first', 3, 70000, 'one')",
      L"INSERT INTO `Settings` (`Name`, `Level`) VALUES ('second', -2)",
      L"INSERT INTO `Settings` (`Name`, `Size`, `Note`) VALUES ('third', -5, 'third note')"}},
    {"IntegerColumnsChanged",
     {L"UPDATE `InstallExecuteSequence` SET `Sequence` = 1234 WHERE `Action` = 'CostFinalize'",
      L"DELETE FROM `InstallExecuteSequence` WHERE `Action` = 'FindRelatedProducts'",
      L"UPDATE `Feature` SET `Level` = 200 WHERE `Feature` = 'Core'"}},
    {"TableDropped", {L"DROP TABLE `ServiceControl`"}},
};

class MsiTransformChanges : public MsiTransform, public ::testing::WithParamInterface<Change> {};

TEST_P(MsiTransformChanges, AppliedGivesTheChangedTables)
{
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string changed = Changed("agent_v1.msi", GetParam().statements);
    const std::string transform = dir_.File("changed.mst");
    ASSERT_EQ(Generate(changed, reference, transform), kOk);
    const auto expected = Dump(changed);
    ASSERT_NE(expected, Dump(reference));
    const auto applied = Dump(Apply(reference, transform, dir_.File("applied.msi")));
    for (const auto& [table, rows] : expected)
        EXPECT_EQ(applied.count(table) ? applied.at(table) : std::multiset<std::string>{}, rows) << table;
    EXPECT_EQ(applied, expected);
}

INSTANTIATE_TEST_SUITE_P(All, MsiTransformChanges, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsiTransform, NonAsciiTextInThePool)
{
    // A neutral package holds text of the ANSI code page. (libmsi 0.101
    // cannot parse non-ASCII literals in SQL, so the text is a parameter.)
    const std::wstring greeting = L"Grüße, €";
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string changed = Copy("agent_v1.msi", "changed.msi");
    {
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(Wide(changed).c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        Handle view;
        ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)",
                                       view.Out()),
                  kOk);
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record.Get(), 1, L"GREETING");
        MsiRecordSetStringW(record.Get(), 2, greeting.c_str());
        ASSERT_EQ(MsiViewExecute(view.Get(), record.Get()), kOk);
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), kOk);
    }
    const std::string transform = dir_.File("text.mst");
    ASSERT_EQ(Generate(changed, reference, transform), kOk);
    const auto expected = Dump(changed);
    ASSERT_EQ(expected.at("Property").count("GREETING|" + winsim::WideToUtf8(greeting) + "|"), 1u);
    EXPECT_EQ(Dump(Apply(reference, transform, dir_.File("applied.msi"))), expected);
}

TEST_F(MsiTransform, CarriesBinaryRowsAsStreams)
{
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string script = dir_.File("script.cmd");
    {
        std::ofstream out(script, std::ios::binary);
        out << "echo registering\r\n" << std::string(3000, 'x');
    }
    const std::string changed = Copy("agent_v1.msi", "changed.msi");
    {
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(Wide(changed).c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        Handle view;
        ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)",
                                       view.Out()),
                  kOk);
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record.Get(), 1, L"RegistrationScript");
        ASSERT_EQ(MsiRecordSetStreamW(record.Get(), 2, Wide(script).c_str()), kOk);
        ASSERT_EQ(MsiViewExecute(view.Get(), record.Get()), kOk);
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), kOk);
    }
    const std::string transform = dir_.File("binary.mst");
    ASSERT_EQ(Generate(changed, reference, transform), kOk);
    const auto expected = Dump(changed);
    const auto applied = Dump(Apply(reference, transform, dir_.File("applied.msi")));
    EXPECT_EQ(applied.at("Binary"), expected.at("Binary"));
    EXPECT_EQ(applied, expected);
}

TEST_F(MsiTransform, BetweenTwoBuildsOfAProduct)
{
    const std::string v1 = Copy("agent_v1.msi", "v1.msi");
    const std::string v2 = Copy("agent_v2.msi", "v2.msi");
    const std::string transform = dir_.File("upgrade.mst");
    ASSERT_EQ(Generate(v2, v1, transform), kOk);
    EXPECT_EQ(Dump(Apply(v1, transform, dir_.File("applied.msi"))), Dump(v2));
}

TEST_F(MsiTransform, IdenticalDatabasesGiveNoTransform)
{
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string same = Copy("agent_v1.msi", "same.msi");
    Handle after;
    Handle before;
    ASSERT_EQ(MsiOpenDatabaseW(Wide(same).c_str(), MSIDBOPEN_READONLY, after.Out()), kOk);
    ASSERT_EQ(MsiOpenDatabaseW(Wide(reference).c_str(), MSIDBOPEN_READONLY, before.Out()), kOk);
    const std::string transform = dir_.File("none.mst");
    EXPECT_EQ(MsiDatabaseGenerateTransformW(after.Get(), before.Get(), Wide(transform).c_str(), 0, 0),
              static_cast<UINT>(ERROR_NO_DATA));
    EXPECT_FALSE(std::filesystem::exists(transform));
    EXPECT_EQ(MsiDatabaseGenerateTransformW(after.Get(), 4242, Wide(transform).c_str(), 0, 0),
              static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MsiCreateTransformSummaryInfoW(after.Get(), before.Get(), Wide(transform).c_str(), 0, 0),
              static_cast<UINT>(ERROR_OPEN_FAILED));
}

// The summary information: little-endian property set, read back field by field.
std::map<uint32_t, std::string> SummaryValues(const std::string& stream)
{
    auto u32 = [&stream](size_t at) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b)
            v = (v << 8) | static_cast<unsigned char>(stream.at(at + b));
        return v;
    };
    std::map<uint32_t, std::string> values;
    const size_t section = u32(44);
    const uint32_t count = u32(section + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = u32(section + 8 + 8 * i);
        const size_t at = section + u32(section + 12 + 8 * i);
        const uint32_t type = u32(at);
        if (type == VT_LPSTR)
            values[id] = stream.substr(at + 8, u32(at + 4) - 1);
        else if (type == VT_I4)
            values[id] = std::to_string(u32(at + 4));
        else if (type == VT_I2)
            values[id] = std::to_string(u32(at + 4) & 0xFFFF);
    }
    return values;
}

TEST_F(MsiTransform, SummaryCarriesValidationAndProducts)
{
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string changed =
        Changed("agent_v1.msi", {L"UPDATE `Property` SET `Value` = '1.0.1' WHERE `Property` = 'ProductVersion'"});
    const std::string transform = dir_.File("validated.mst");
    const int errors = MSITRANSFORM_ERROR_ADDEXISTINGROW | MSITRANSFORM_ERROR_DELMISSINGROW;
    const int validation = MSITRANSFORM_VALIDATE_PRODUCT | MSITRANSFORM_VALIDATE_UPGRADECODE;
    ASSERT_EQ(Generate(changed, reference, transform, errors, validation), kOk);

    const auto streams = Streams(transform);
    ASSERT_EQ(streams.count("\005SummaryInformation"), 1u);
    const auto values = SummaryValues(streams.at("\005SummaryInformation"));
    EXPECT_EQ(values.at(PID_CHARCOUNT), std::to_string((validation << 16) | errors));
    EXPECT_EQ(values.at(PID_TITLE), "Transform");
    EXPECT_EQ(values.at(PID_REVNUMBER),
              "{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}1.0.0;{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}1.0.1;"
              "{6B2E1F40-0A9D-4F7B-8C11-2D3E4F5A6B70}");
    EXPECT_EQ(values.at(PID_PAGECOUNT), "200");
    // The summary does not disturb the tables.
    EXPECT_EQ(Dump(Apply(reference, transform, dir_.File("applied.msi"))), Dump(changed));
}

}  // namespace
