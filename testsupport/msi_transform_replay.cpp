// Reading MSI databases and transforms back through libmsi, for tests.
#include "testsupport/msi_transform_replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <gio/gio.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <libmsi.h>

namespace {

// A null field becomes the marker "<null>", so that it does not read like empty text. The string
// libmsi returns belongs to the caller, so it is copied and then freed.
std::string Field(LibmsiRecord* row, guint field)
{
    if (libmsi_record_is_null(row, field))
        return "<null>";
    gchar* text = libmsi_record_get_string(row, field);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Runs a query without parameters and returns its rows as text, one string per column. A query
// that cannot be made or run is recorded as a test failure with the SQL and gives no rows, so
// callers go on with an empty result.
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
    // One type string per column; a leading "v" marks a stream column, which has to be read as a
    // stream and not through Field.
    LibmsiRecord* types = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, nullptr);
    for (;;) {
        GError* end = nullptr;
        LibmsiRecord* row = libmsi_query_fetch(query, &end);
        g_clear_error(&end);
        if (row == nullptr)
            break;
        std::vector<std::string> fields;
        // Record fields count from 1, the returned vector from 0: field i ends up in fields[i -
        // 1].
        for (guint i = 1; i <= libmsi_record_get_field_count(row); ++i) {
            const std::string type = types != nullptr ? Field(types, i) : "";
            if (!type.empty() && (type[0] == 'v' || type[0] == 'V')) {
                GInputStream* stream = libmsi_record_get_stream(row, i);
                std::string bytes;
                if (stream != nullptr) {
                    char buffer[4096];
                    gssize read = 0;
                    // The read returns 0 at the end of the stream and -1 on an error; both end the
                    // loop with the bytes read so far.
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

}  // namespace

// Every table with its columns and rows, as text (order of rows ignored).
std::map<std::string, std::multiset<std::string>> testsupport::msi::Dump(const std::string& path)
{
    std::map<std::string, std::multiset<std::string>> dump;
    GError* error = nullptr;
    LibmsiDatabase* database = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (database == nullptr) {
        ADD_FAILURE() << path << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return dump;
    }
    // The definitions go into the dump too, so two databases with the same rows but a different
    // column type or order compare as different.
    for (const auto& column : LibmsiRows(database, "SELECT * FROM `_Columns`"))
        dump["_Columns"].insert(column[0] + "|" + column[1] + "|" + column[2] + "|" + column[3]);
    for (const auto& table : LibmsiRows(database, "SELECT `Name` FROM `_Tables`")) {
        // The lookup itself makes the entry, so a table without rows is still listed and differs
        // from a table that does not exist.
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
std::map<std::string, std::string> testsupport::msi::Streams(const std::string& path)
{
    // A file that cannot be opened, or is no compound file, gives an empty map without a test
    // failure. Names stay in their stored form; Apply decodes them.
    std::map<std::string, std::string> streams;
    GsfInput* source = gsf_input_stdio_new(path.c_str(), nullptr);
    if (source == nullptr)
        return streams;
    GsfInfile* storage = gsf_infile_msole_new(source, nullptr);
    // The storage holds its own reference to the source, so this one can go right away.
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

namespace {

// libmsi 0.101 (Debian 12) reads the row format of a transform but looks its
// tables up under a wrong name (it drops one byte of the three-byte table
// prefix instead of all three), so its apply step finds no table. The tests
// therefore apply transforms with this reader, written from the documented
// format and libmsi's row reader: it reads the transform's string pool and
// rows and replays them through libmsi's SQL on a copy of the reference.
struct Cell {
    // Text and Bytes both keep their content in `text`; the kind decides whether RunSql binds it
    // as a string or as a stream. A Null cell is a value too: it sets the column to null.
    enum class Kind { Null, Integer, Text, Bytes } kind = Kind::Null;
    int integer = 0;
    std::string text;
};

// `type` is the type word of the `_Columns` table. The code below reads from it the key bit
// 0x2000, the nullable bit 0x1000, the string bit 0x0800, the localizable bit 0x0200 and, in the
// low byte, the width.
struct ColumnDef {
    std::string name;
    int type = 0;
};

constexpr int kKey = 0x2000;

// The nullable bit is masked out first, so 0x0900 and 0x1900 both count as binary.
bool IsBinaryType(int type)
{
    return (type & ~0x1000) == 0x0900;
}

// Binary types carry the 0x0800 bit as well, so they have to be excluded here; otherwise their two
// bytes in a row would be taken for a string id.
bool IsStringType(int type)
{
    return (type & 0x0800) != 0 && !IsBinaryType(type);
}

// The inverse of the stored stream-name form.
std::string DecodeName(const std::string& stored)
{
    std::wstring wide;
    if (gunichar* text = g_utf8_to_ucs4_fast(stored.c_str(), static_cast<glong>(stored.size()), nullptr)) {
        for (gunichar* c = text; *c != 0; ++c)
            wide += static_cast<wchar_t>(*c);
        g_free(text);
    }
    // Maps a six-bit code to its character: 0-9, A-Z, a-z, then "." for 62 and "_" for 63.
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
        // A character in this range packs two letters, the first in the low six bits. For example
        // 0x411D less 0x3800 is 0x91D: the low bits give 29, "T", the next six give 36, "a", so it
        // decodes to "Ta". The range after it holds a single letter, and other characters stand
        // for themselves.
        if (c >= 0x3800 && c < 0x4800) {
            name += letter((c - 0x3800) & 0x3F);
            name += letter(((c - 0x3800) >> 6) & 0x3F);
        } else if (c >= 0x4800 && c < 0x4840) {
            name += letter(c - 0x4800);
        } else {
            name += c;
        }
    }
    std::string utf8;
    for (const wchar_t c : name) {
        // g_unichar_to_utf8 needs room for six bytes and writes no terminator, so the returned
        // length decides how much is appended.
        char buffer[6];
        utf8.append(buffer, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buffer)));
    }
    return utf8;
}

// Returns the table's columns in definition order. Each is placed by its `Number`, which counts
// from 1, so the order in which the query yields them does not matter. An unknown table gives an
// empty list.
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

// One row of a transform table. Mask 0 deletes the row with the given keys, an odd mask carries a
// row from its first column on, and another mask changes single columns.
struct Operation {
    unsigned mask;
    std::vector<std::optional<Cell>> cells;  // absent: not carried by the row
};

// Decodes the rows of one transform table. They follow each other without a length or separator,
// and each value's width comes from `columns`, so a wrong column list shifts all that follows.
// String ids index `pool` and take `referenceSize` bytes; binary content is looked up in
// `streams`.
std::vector<Operation> ReadOperations(const std::string& table, const std::string& bytes,
                                      const std::vector<ColumnDef>& columns, const std::vector<std::string>& pool,
                                      unsigned referenceSize, const std::map<std::string, std::string>& streams)
{
    std::vector<Operation> operations;
    size_t at = 0;
    // Reads a little-endian number and moves on: bytes 01 03 give 0x0301. A row cut short makes
    // at() throw std::out_of_range instead of yielding a partial value.
    auto read = [&](unsigned width) {
        uint32_t value = 0;
        for (unsigned b = 0; b < width; ++b)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(at + b))) << (8 * b);
        at += width;
        return value;
    };
    while (at < bytes.size()) {
        Operation operation{read(2), std::vector<std::optional<Cell>>(columns.size())};
        // With bit 0 set, the high byte is the number of columns carried: 0x0301 means the first
        // three. Otherwise bit i stands for column i, and key columns are present without a bit of
        // their own: 0x0004 carries the keys and the third column.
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
                // The two bytes in the row only hold the place and are skipped. The content is the
                // stream named after the table and the row's keys, such as "Binary.Icon" for key
                // "Icon" in table Binary, so the key columns must come before the binary one.
                // Without such a stream the cell stays Null.
                read(2);
                const auto stream = streams.find(streamName);
                if (stream != streams.end()) {
                    cell.kind = Cell::Kind::Bytes;
                    cell.text = stream->second;
                }
            } else if (IsStringType(type)) {
                // Id 0 means null. Other ids index the pool directly, and at() throws for one
                // beyond its end.
                const uint32_t id = read(referenceSize);
                if (id != 0) {
                    cell.kind = Cell::Kind::Text;
                    cell.text = pool.at(id);
                }
            } else if ((type & 0xFF) == 2) {
                // Stored with 0x8000 added, which leaves 0 free to mean null: 0x8005 is 5 and
                // 0x7FFF is -1.
                const uint32_t value = read(2);
                if (value != 0) {
                    cell.kind = Cell::Kind::Integer;
                    cell.integer = static_cast<int>(value) - 0x8000;
                }
            } else {
                // The same scheme in four bytes, where flipping the top bit removes the offset:
                // 0x80000005 is 5 and 0x7FFFFFFF is -1.
                const uint32_t value = read(4);
                if (value != 0) {
                    cell.kind = Cell::Kind::Integer;
                    cell.integer = static_cast<int>(value ^ 0x80000000u);
                }
            }
            if ((type & kKey) != 0)
                streamName += "." + (cell.kind == Cell::Kind::Integer ? std::to_string(cell.integer) : cell.text);
            // A Null cell is stored as well: a carried null overwrites the old value, while an
            // absent cell leaves it alone.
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
    // ASSERT_NE returns from this function only; the caller goes on with its next statement, with
    // the failure on record.
    ASSERT_NE(database, nullptr);
    // Binds the parameters to the "?" marks in order. A Null cell is not set, so its field stays
    // null.
    LibmsiRecord* record = libmsi_record_new(static_cast<guint>(parameters.size()));
    for (size_t i = 0; i < parameters.size(); ++i) {
        const guint field = static_cast<guint>(i + 1);
        const Cell& cell = parameters[i];
        if (cell.kind == Cell::Kind::Integer) {
            libmsi_record_set_int(record, field, cell.integer);
        } else if (cell.kind == Cell::Kind::Text) {
            libmsi_record_set_string(record, field, cell.text.c_str());
        } else if (cell.kind == Cell::Kind::Bytes) {
            // The stream gets its own copy of the bytes and frees it with g_free, so it does not
            // depend on how long the cell lives.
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

// Turns a type word into the column type of a CREATE TABLE. 0x0D40 gives "CHAR(64) NOT NULL",
// since its low byte is 64 and the nullable bit is clear; 0x1F00 gives "LONGCHAR LOCALIZABLE".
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
    // `where` and `keys` are filled whether or not a row is found, as the caller reuses them for
    // its own DELETE or UPDATE. Each key column must have a cell in `cells`, since it is
    // dereferenced without a test.
    keys.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
        if ((columns[i].type & kKey) == 0)
            continue;
        where += std::string(where.empty() ? " WHERE " : " AND ") + "`" + columns[i].name + "` = ?";
        keys.push_back(*cells[i]);
    }
    // Naming the columns in the order of `columns` is what makes field i + 1 of the result belong
    // to columns[i].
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
            // The cells start as Null, so a null field or a missing stream needs no further
            // handling.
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

// Replays the rows in order, each against the state the earlier ones left in the file. With a key
// column Name, mask 0x0002 on an existing row becomes an UPDATE of the second column where Name
// matches; a row not found is inserted.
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
        // Starts from the present values, so columns the transform does not carry survive a delete
        // and insert. For a new row they are Null.
        std::vector<Cell> row = existing.value_or(std::vector<Cell>(columns.size()));
        for (size_t i = 0; i < columns.size(); ++i)
            if (operation.cells[i])
                row[i] = *operation.cells[i];
        // A row whose binary column is carried is not updated in place but deleted and inserted
        // again with the merged values.
        bool binary = false;
        for (size_t i = 0; i < columns.size(); ++i)
            binary = binary || (operation.cells[i] && IsBinaryType(columns[i].type));
        if (existing && !binary) {
            // An update in place: libmsi 0.101 also crashes re-adding a
            // non-ASCII string in the session after its row was deleted.
            std::string sets;
            std::vector<Cell> values;
            for (size_t i = 0; i < columns.size(); ++i) {
                // Key columns select the row and are left out of SET.
                if (!operation.cells[i] || (columns[i].type & kKey) != 0)
                    continue;
                sets += (values.empty() ? "`" : ", `") + columns[i].name + "` = ?";
                values.push_back(row[i]);
            }
            // The marks in SET come before those in WHERE, so the keys must follow the new values.
            values.insert(values.end(), keys.begin(), keys.end());
            // A row that carries nothing but its keys changes nothing, and an UPDATE with an empty
            // SET would be invalid SQL.
            if (!sets.empty())
                RunSql(database, "UPDATE `" + table + "` SET " + sets + where, values);
            continue;
        }
        // An existing row gets here only with a binary column to replace; it must go first, or the
        // INSERT would meet its own key.
        if (existing)
            RunSql(database, "DELETE FROM `" + table + "`" + where, keys);
        std::string names;
        std::string marks;
        std::vector<Cell> values;
        for (size_t i = 0; i < columns.size(); ++i) {
            // Null columns are left out of the statement, which leaves them null in the new row.
            if (row[i].kind == Cell::Kind::Null)
                continue;
            names += (values.empty() ? "`" : ", `") + columns[i].name + "`";
            marks += values.empty() ? "?" : ", ?";
            values.push_back(row[i]);
        }
        RunSql(database, "INSERT INTO `" + table + "` (" + names + ") VALUES (" + marks + ")", values);
    }
}

}  // namespace

// Applies the transform to a copy of the reference and returns the copy's path.
std::string testsupport::msi::Apply(const std::string& reference, const std::string& transform,
                                   const std::string& output)
{
    std::filesystem::copy_file(reference, output, std::filesystem::copy_options::overwrite_existing);
    // The UTF-8 form of U+4840, which marks the streams that hold tables. It lies just past the
    // range DecodeName unpacks and would stay in the name, so its three bytes are cut off first.
    const std::string prefix = "\xE4\xA1\x80";
    std::map<std::string, std::string> tables;   // decoded table name -> rows
    std::map<std::string, std::string> streams;  // decoded name of the other streams
    for (const auto& [name, bytes] : testsupport::msi::Streams(transform)) {
        if (name.compare(0, 3, prefix) == 0)
            tables[DecodeName(name.substr(3))] = bytes;
        else
            streams[DecodeName(name)] = bytes;
    }
    // Copies, because both entries are erased from `tables` below. A missing stream reads as
    // empty; without the pool's four-byte header the test fails and the copy is returned
    // unchanged.
    const std::string poolBytes = tables["_StringPool"];
    const std::string data = tables["_StringData"];
    EXPECT_GE(poolBytes.size(), 4u);
    if (poolBytes.size() < 4)
        return output;
    // The top bit of the header's fourth byte selects three-byte string ids in the rows. The first
    // two bytes are the code page, low byte first: E4 04 is 1252.
    const unsigned referenceSize = (static_cast<unsigned char>(poolBytes[3]) & 0x80) != 0 ? 3 : 2;
    const int codepage = static_cast<unsigned char>(poolBytes[0]) | (static_cast<unsigned char>(poolBytes[1]) << 8);
    // String ids count from 1. The empty entry in front lets an id be used as the index.
    std::vector<std::string> pool{""};
    size_t offset = 0;
    auto word = [&poolBytes](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(poolBytes[at]) |
                                   (static_cast<unsigned char>(poolBytes[at + 1]) << 8));
    };
    // Each entry is two words, the string's length and its reference count. The strings themselves
    // lie end to end in `data`, so the entries must be taken in order.
    for (size_t at = 4; at + 4 <= poolBytes.size(); at += 4) {
        size_t length = word(at);
        // A null length with references: the length is the next entry's
        // two words (low, high), under the same string id.
        if (length == 0 && word(at + 2) != 0 && at + 8 <= poolBytes.size()) {
            // With the entries (0, 1) and (0x0010, 0x0001) the length is 0x10010, or 65552 bytes.
            // The extra step over the second entry keeps it from getting an id of its own.
            length = word(at + 4) | (word(at + 6) << 16);
            at += 4;
        }
        std::string text = data.substr(offset, length);
        // 65001 is UTF-8 and needs no conversion; code page 0 is read as 1252. A string that does
        // not convert fails the test but still takes its place in the pool, so later ids stay
        // right.
        if (codepage != 65001) {
            gsize written = 0;
            gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8",
                                         ("CP" + std::to_string(codepage == 0 ? 1252 : codepage)).c_str(), nullptr, &written, nullptr);
            EXPECT_NE(converted, nullptr) << "a string not in code page " << codepage;
            text = converted != nullptr ? std::string(converted, written) : std::string();
            g_free(converted);
        }
        pool.push_back(text);
        // Moves on by the stored length, not by that of the converted text, which may be longer:
        // "é" is one byte in 1252 and two in UTF-8.
        offset += length;
    }
    tables.erase("_StringPool");
    tables.erase("_StringData");

    const std::string& database = output;
    // The layouts of the two catalog tables are given here and not looked up with ColumnsOf. They
    // use the same type words: 0x0D40 is a string, 0x0502 a two-byte integer.
    const std::vector<ColumnDef> tablesColumns{{"Name", kKey | 0x0D40}};
    const std::vector<ColumnDef> columnsColumns{
        {"Table", kKey | 0x0D40}, {"Number", kKey | 0x0502}, {"Name", 0x0D40}, {"Type", 0x0502}};
    std::vector<std::string> created;
    // The count() test keeps operator[] from adding an empty table. Drops run at once, while new
    // tables wait in `created` until their columns are known.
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
            // Columns are placed by their number, as in ColumnsOf, so the rows may come in another
            // order.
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
        // Cuts the last ", ", as the key clause follows the columns without a comma: CREATE TABLE
        // `T` (`A` CHAR(64) NOT NULL, `B` SHORT PRIMARY KEY `A`).
        RunSql(database, sql.substr(0, sql.size() - 2) + " PRIMARY KEY " + keys + ")");
    }
    // Rows come last, when the new tables exist. The columns are read from the output, so created
    // tables are found there too, and the reader is released before ApplyOperations opens the same
    // file for writing.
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
