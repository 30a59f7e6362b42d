// Transforms (.mst): the difference of two databases, written as the Windows
// Installer stores it, so that any installer (and libmsi) can apply it.
//
// A transform is a compound file (class {000C1082-0000-0000-C000-000000000046})
// with its own string pool ("_StringPool", "_StringData"), one stream per
// changed table holding row operations, one stream per changed binary field
// ("Table.Key1.Key2") and, once MsiCreateTransformSummaryInfoW has run, the
// summary information. A row operation is a 16-bit mask and then fields:
//   mask (count << 8) | 1: every column follows (insert; on an existing row, a
//                          full update);
//   mask 0:                only the key columns follow (delete);
//   any other even mask:   the key columns and the columns whose bit is set
//                          (update of those columns).
// New tables are rows of "_Tables" and "_Columns"; a dropped table is a
// deleted "_Tables" row. Strings are references into the transform's pool
// (a string longer than 65535 bytes takes two pool entries under one id);
// short integers are stored plus 0x8000 and long ones plus 0x80000000 (0 is
// null).
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include <gio/gio.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <libmsi.h>
#include <unistd.h>

#include "msi/msi_handles.h"
#include "win32/file_paths.h"
#include "win32/text.h"

namespace {

using winsim::msi::Database;

// Column type bits of "_Columns".
constexpr int kTypeString = 0x0800;
constexpr int kTypeValid = 0x0100;
constexpr int kTypeNullable = 0x1000;
constexpr int kTypeKey = 0x2000;

// The first three parts of a class identifier are stored low byte first, so 000C1082 begins 82 10
// 0C 00; the last eight bytes keep their written order.
constexpr unsigned char kTransformClass[16] = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// This name is stored as it stands and never goes through EncodeStreamName, which is why it can be
// compared directly with the names that ReadStorage returns.
constexpr char kSummaryStream[] = "\005SummaryInformation";

// Ignores the nullable bit, so 0x0900 and 0x1900 are both binary. Any further bit, such as those
// in 0x0D40, makes the comparison fail, and the column then counts as a string.
bool IsBinary(int type)
{
    return (type & ~kTypeNullable) == (kTypeString | kTypeValid);
}

bool IsString(int type)
{
    return (type & kTypeString) != 0 && !IsBinary(type);
}

// A field's value as both databases give it.
struct Value {
    // Equality compares the kind, the integer and the text together, so the members a kind does
    // not use must keep their defaults. ReadTables turns empty text into Null, so that null and
    // empty text never count as a change.
    enum class Kind { Null, Integer, Text, Bytes };
    Kind kind = Kind::Null;
    int integer = 0;
    std::string text;  // UTF-8 text, or a stream's bytes
    bool operator==(const Value&) const = default;
};

// The comparison includes all type bits. A column that only became nullable therefore differs, and
// Difference refuses the table.
struct Column {
    std::string name;
    int type = 0;
    bool operator==(const Column&) const = default;
};

using Row = std::vector<Value>;

// Slot i of the columns holds the column numbered i + 1, and each row has its values in the same
// slots. A key is in the order list exactly when it is in the map, so Difference can look up
// listed keys with at().
struct Table {
    std::vector<Column> columns;
    std::vector<std::string> order;        // keys in the database's order
    std::map<std::string, Row> rows;       // by the joined key values
};

using Tables = std::map<std::string, Table>;

// Carries a Windows error code from the helpers up to the two exported functions, which catch it
// and return the code. Those functions are called through a C interface, so it must not escape
// them.
class Failure {
public:
    explicit Failure(UINT code) : code(code) {}
    UINT code;
};

// Frees the error on every way out, exceptions included. GLib wants the pointer to be null when a
// call starts, so a holder may serve a second call only after the first one succeeded.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() { g_clear_error(&error); }
};

// The read call fills the whole buffer unless the stream ends, so a short read is the last one. A
// stream of 10000 bytes arrives as 8192 and 1808; one of exactly 8192 needs a second read, which
// returns 0.
std::string ReadAll(GInputStream* stream)
{
    std::string bytes;
    char buffer[8192];
    for (;;) {
        gsize read = 0;
        if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr) || read == 0)
            break;
        bytes.append(buffer, read);
        if (read < sizeof buffer)
            break;
    }
    return bytes;
}

// Every row of a query; the caller's SQL names the columns.
std::vector<LibmsiRecord*> Select(LibmsiDatabase* database, const std::string& sql)
{
    // The caller owns the returned records and has to release each one. A query that cannot be
    // prepared or executed, for instance because its table does not exist, ends in
    // ERROR_INVALID_TABLE, which PropertyValue relies on.
    GErrorHolder error;
    LibmsiQuery* query = libmsi_query_new(database, sql.c_str(), &error.error);
    if (query == nullptr || !libmsi_query_execute(query, nullptr, &error.error)) {
        if (query != nullptr)
            g_object_unref(query);
        throw Failure(ERROR_INVALID_TABLE);
    }
    std::vector<LibmsiRecord*> rows;
    for (;;) {
        // A fresh holder for each fetch, since an error left from one call must not be passed into
        // the next.
        GErrorHolder end;
        LibmsiRecord* row = libmsi_query_fetch(query, &end.error);
        if (row == nullptr)
            break;
        rows.push_back(row);
    }
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
    return rows;
}

// Fields count from 1, unlike the slots of a Row. A null field and an empty one both come back as
// empty text, and the string that libmsi allocates is freed here.
std::string Text(LibmsiRecord* row, guint field)
{
    if (libmsi_record_is_null(row, field))
        return {};
    gchar* text = libmsi_record_get_string(row, field);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Joins the key columns into one map key. The closing \x01 after each value keeps composite keys
// apart: "a" with "bc" and "ab" with "c" would otherwise both become "abc". Both databases must
// build keys the same way, since Difference matches rows by them.
std::string KeyOf(const Table& table, const Row& row)
{
    std::string key;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if ((table.columns[i].type & kTypeKey) == 0)
            continue;
        const Value& value = row[i];
        key += value.kind == Value::Kind::Integer ? std::to_string(value.integer) : value.text;
        key += '\x01';
    }
    return key;
}

// Backquotes let table and column names that are also SQL keywords pass through the query parser.
std::string Quoted(const std::string& name)
{
    return "`" + name + "`";
}

// Loads a whole database in three steps: the columns of each table from the catalogue, then the
// table names, then the rows. The columns have to come first, because the query for a table's rows
// is put together from them.
Tables ReadTables(LibmsiDatabase* database)
{
    Tables tables;
    for (LibmsiRecord* row : Select(database, "SELECT `Table`, `Number`, `Name`, `Type` FROM `_Columns`")) {
        Table& table = tables[Text(row, 1)];
        const size_t number = static_cast<size_t>(libmsi_record_get_int(row, 2));
        if (number >= 1) {
            // The rows of "_Columns" may arrive in any order, so the list grows to the highest
            // number seen and each column goes into its own slot: number 3 arriving first makes
            // three slots and fills the last.
            if (table.columns.size() < number)
                table.columns.resize(number);
            table.columns[number - 1] = Column{Text(row, 3), libmsi_record_get_int(row, 4)};
        }
        g_object_unref(row);
    }
    for (LibmsiRecord* row : Select(database, "SELECT `Name` FROM `_Tables`")) {
        tables[Text(row, 1)];  // a table without columns still counts
        g_object_unref(row);
    }
    for (auto& [name, table] : tables) {
        if (table.columns.empty())
            continue;
        // Naming the columns in slot order ties field i + 1 of each record to slot i of the row.
        std::string sql = "SELECT ";
        for (size_t i = 0; i < table.columns.size(); ++i)
            sql += (i == 0 ? "" : ", ") + Quoted(table.columns[i].name);
        sql += " FROM " + Quoted(name);
        for (LibmsiRecord* record : Select(database, sql)) {
            Row row(table.columns.size());
            for (size_t i = 0; i < table.columns.size(); ++i) {
                const guint field = static_cast<guint>(i + 1);
                const int type = table.columns[i].type;
                Value& value = row[i];
                // Binary fields are tested first because their value is fetched as a stream.
                // Having no stream means null, while a stream of no bytes is still a value of kind
                // Bytes.
                if (IsBinary(type)) {
                    GInputStream* stream = libmsi_record_get_stream(record, field);
                    if (stream != nullptr) {
                        value.kind = Value::Kind::Bytes;
                        value.text = ReadAll(stream);
                        g_object_unref(stream);
                    }
                } else if (libmsi_record_is_null(record, field)) {
                } else if (IsString(type)) {
                    value.text = Text(record, field);
                    value.kind = value.text.empty() ? Value::Kind::Null : Value::Kind::Text;
                } else {
                    value.kind = Value::Kind::Integer;
                    value.integer = libmsi_record_get_int(record, field);
                }
            }
            g_object_unref(record);
            std::string key = KeyOf(table, row);
            // The key is copied into the map, so it can still be moved into the order list
            // afterwards. If a key occurs twice, the first row stays and the order list gets no
            // second entry.
            if (table.rows.emplace(key, std::move(row)).second)
                table.order.push_back(std::move(key));
        }
    }
    return tables;
}

// The compact stream-name form of the Windows Installer: pairs of characters
// of [0-9A-Za-z._] share one UTF-16 unit; table streams start with U+4840.
std::string EncodeStreamName(const std::string& utf8, bool table)
{
    // Gives a character its 6-bit code, 0 to 63, or -1 when it has none and must be stored as it
    // is.
    auto code = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9')
            return c - L'0';
        if (c >= L'A' && c <= L'Z')
            return c - L'A' + 10;
        if (c >= L'a' && c <= L'z')
            return c - L'a' + 36;
        if (c == L'.')
            return 62;
        if (c == L'_')
            return 63;
        return -1;
    };
    const std::wstring name = winsim::Utf8ToWide(utf8);
    std::wstring encoded;
    if (table)
        encoded += static_cast<wchar_t>(0x4840);
    for (size_t i = 0; i < name.size(); ++i) {
        const int first = code(name[i]);
        if (first < 0) {
            encoded += name[i];
            continue;
        }
        const int second = i + 1 < name.size() ? code(name[i + 1]) : -1;
        // A pair puts the second character in the upper six bits: "ab" has the codes 36 and 37 and
        // becomes 0x3800 + (37 << 6) + 36 = 0x4164. Pairs fill 0x3800 to 0x47FF and a lone
        // character 0x4800 to 0x483F, so neither can collide with the table mark 0x4840.
        if (second >= 0) {
            encoded += static_cast<wchar_t>(0x3800 + (second << 6) + first);
            ++i;
        } else {
            encoded += static_cast<wchar_t>(0x4800 + first);
        }
    }
    return winsim::WideToUtf8(encoded);
}

// The transform's string pool: ids from 1 in order of first use.
class StringPool {
public:
    explicit StringPool(int codepage) : codepage_(codepage) {}

    // Returns the id to store in a field, counting one reference per call. The first text gets id
    // 1, and adding it again returns 1 with a count of 2. Empty text takes no entry: id 0 is the
    // null reference.
    unsigned Add(const std::string& text)
    {
        if (text.empty())
            return 0;
        // The proposed id is kept only if the text is new; for a known text, emplace leaves the
        // map alone and hands back the old id.
        auto [it, added] = ids_.emplace(text, static_cast<unsigned>(strings_.size() + 1));
        if (added)
            strings_.push_back({Encode(text), 0});
        ++strings_[it->second - 1].references;
        return it->second;
    }
    // Two bytes per reference, three once the pool outgrows 16 bits.
    unsigned ReferenceSize() const { return strings_.size() >= 0xFFFF ? 3 : 2; }

    // Fills two parallel streams. The pool opens with the code page and a word whose top bit
    // announces three-byte references, then has a length and a reference count per string; the
    // data is the strings' bytes end to end without separators. "abc" used twice gives the words 3
    // and 2 and three bytes of data. Entries must stay in id order, as an id is nothing but a
    // position.
    void Write(std::string& pool, std::string& data) const
    {
        auto put16 = [&pool](unsigned v) {
            pool += static_cast<char>(v & 0xFF);
            pool += static_cast<char>((v >> 8) & 0xFF);
        };
        put16(static_cast<unsigned>(codepage_));
        put16(ReferenceSize() == 3 ? 0x8000 : 0);
        for (const Entry& entry : strings_) {
            // Lengths count encoded bytes, not characters, because a reader uses them to cut up
            // the data stream.
            const size_t length = entry.bytes.size();
            const unsigned references = entry.references > 0xFFFF ? 0xFFFF : entry.references;
            // For 70000 bytes, which is 0x11170, the words after the null length and the
            // references are 0x1170 and 0x0001.
            if (length > 0xFFFF) {
                // A length beyond 16 bits takes two entries under one id: a
                // null length with the references, then the length's low
                // and high words.
                put16(0);
                put16(references);
                put16(static_cast<unsigned>(length & 0xFFFF));
                put16(static_cast<unsigned>(length >> 16));
            } else {
                put16(static_cast<unsigned>(length));
                put16(references);
            }
            data += entry.bytes;
        }
    }

private:
    struct Entry {
        std::string bytes;
        unsigned references;
    };

    // The database's code page decides the bytes; a neutral pool (0) is read
    // in the ANSI code page, which is 1252 on the stand-in's machines.
    std::string Encode(const std::string& text) const
    {
        std::string bytes = text;
        // Code page 65001 is UTF-8, the form the text already has. Any other page goes through a
        // conversion, which fails on a character the page cannot express; the transform is then
        // given up rather than written with altered text.
        if (codepage_ != 65001) {
            const std::string charset = "CP" + std::to_string(codepage_ == 0 ? 1252 : codepage_);
            gsize written = 0;
            gchar* converted =
                g_convert(text.data(), static_cast<gssize>(text.size()), charset.c_str(), "UTF-8", nullptr, &written,
                          nullptr);
            if (converted == nullptr)
                throw Failure(ERROR_INSTALL_TRANSFORM_FAILURE);
            bytes.assign(converted, written);
            g_free(converted);
        }
        // The pool counts a length in 32 bits.
        if (bytes.size() > 0xFFFFFFFFu)
            throw Failure(ERROR_INSTALL_TRANSFORM_FAILURE);
        return bytes;
    }

    int codepage_;
    std::map<std::string, unsigned> ids_;
    std::vector<Entry> strings_;
};

// Has libmsi export the code page into a temporary file and reads it back. The file loses its name
// at once and lives on only through the descriptor, so nothing is left behind on any path. Every
// failure gives 0, the neutral code page.
int CodepageOf(LibmsiDatabase* database)
{
    // libmsi tells the code page only through the export of "_ForceCodepage".
    char name[] = "/tmp/winsim-codepage-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return 0;
    ::unlink(name);
    GErrorHolder error;
    int codepage = 0;
    if (libmsi_database_export(database, "_ForceCodepage", fd, &error.error)) {
        std::string text;
        char buffer[256];
        ::lseek(fd, 0, SEEK_SET);
        ssize_t read = 0;
        while ((read = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(read));
        // "\r\n\r\n<codepage>\t_ForceCodepage\r\n"
        const size_t start = text.find_first_of("0123456789");
        if (start != std::string::npos)
            codepage = std::atoi(text.c_str() + start);
    }
    ::close(fd);
    return codepage;
}

// One table's stream of row operations and the binary streams it names.
class TableWriter {
public:
    // Keeps references to the columns and the pool, so both must outlive the writer. All writers
    // of one transform share a pool, because a string id has to mean the same in each of its
    // streams.
    TableWriter(const std::string& name, const std::vector<Column>& columns, StringPool& pool)
        : name_(name), columns_(columns), pool_(pool)
    {
    }

    // The high byte of an insert's mask is the number of columns and the low byte is 1: four
    // columns give 0x0401.
    void Insert(const Row& row) { Put(row, static_cast<unsigned>((columns_.size() << 8) | 1), true); }
    // Mask 0 selects no column beyond the keys, which Put writes in any case.
    void Delete(const Row& row) { Put(row, 0, false); }
    void Update(const Row& row, unsigned mask) { Put(row, mask, false); }

    bool Empty() const { return operations_.empty(); }
    const std::string& Name() const { return name_; }
    const std::vector<std::pair<unsigned, Row>>& Operations() const { return operations_; }
    const std::map<std::string, std::string>& Streams() const { return streams_; }

    // The operations as bytes; string references need the finished pool's size.
    std::string Bytes(unsigned referenceSize) const
    {
        std::string bytes;
        // Numbers are written low byte first. A width of 0 marks a string reference and is
        // replaced by the pool's width: id 0x0102 becomes 02 01 in two bytes and 02 01 00 in
        // three.
        for (const auto& [mask, refs] : encoded_) {
            bytes += static_cast<char>(mask & 0xFF);
            bytes += static_cast<char>((mask >> 8) & 0xFF);
            for (const auto& [size, value] : refs) {
                const unsigned width = size == 0 ? referenceSize : size;
                for (unsigned b = 0; b < width; ++b)
                    bytes += static_cast<char>((value >> (8 * b)) & 0xFF);
            }
        }
        return bytes;
    }

private:
    // Records one operation, turning each selected column into a width and a raw number, in column
    // order. Strings enter the pool here, so every operation must be recorded before the pool's
    // size is final. Key columns are always written, since they tell the installer which row is
    // meant.
    void Put(const Row& row, unsigned mask, bool all)
    {
        operations_.emplace_back(mask, row);
        std::vector<std::pair<unsigned, uint32_t>> fields;  // (width, 0 = a string reference)
        std::string streamName = name_;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const int type = columns_[i].type;
            const bool key = (type & kTypeKey) != 0;
            if (key) {
                const Value& value = row[i];
                // The name grows as the loop meets key columns, so a binary field's stream is
                // named after the keys in front of it. Keys are added even when the column itself
                // is not selected.
                streamName += "." + (value.kind == Value::Kind::Integer ? std::to_string(value.integer) : value.text);
            }
            if (!all && !key && (mask & (1u << i)) == 0)
                continue;
            const Value& value = row[i];
            if (IsBinary(type)) {
                // The bytes travel as a stream of the transform named after
                // the row's keys; the field itself only marks it.
                fields.emplace_back(2, value.kind == Value::Kind::Bytes ? 1 : 0);
                if (value.kind == Value::Kind::Bytes)
                    streams_[streamName] = value.text;
            } else if (IsString(type)) {
                fields.emplace_back(0, pool_.Add(value.kind == Value::Kind::Text ? value.text : std::string()));
            } else if ((type & 0xFF) == 2) {
                fields.emplace_back(2, value.kind == Value::Kind::Null ? 0 : static_cast<uint32_t>(value.integer + 0x8000) & 0xFFFF);
            } else {
                // Flipping the top bit equals adding 0x80000000 modulo 2^32, without signed
                // overflow: 5 becomes 0x80000005 and -1 becomes 0x7FFFFFFF.
                fields.emplace_back(4, value.kind == Value::Kind::Null ? 0
                                                                        : static_cast<uint32_t>(value.integer) ^ 0x80000000u);
            }
        }
        encoded_.emplace_back(mask, std::move(fields));
    }

    std::string name_;
    const std::vector<Column>& columns_;
    StringPool& pool_;
    std::vector<std::pair<unsigned, Row>> operations_;
    // Kept as numbers rather than bytes because the width of a string reference depends on the
    // finished pool. Entries run parallel to the recorded operations.
    std::vector<std::pair<unsigned, std::vector<std::pair<unsigned, uint32_t>>>> encoded_;
    // Keyed by the readable name; Difference encodes it when it gathers the streams.
    std::map<std::string, std::string> streams_;
};

// The fixed columns of the catalogue tables, as a transform describes them.
const std::vector<Column>& TablesColumns()
{
    // Only the bits that Put tests matter here: 0x0D40 has the string bit without being binary, so
    // the name is written as a pool reference.
    static const std::vector<Column> columns{{"Name", kTypeKey | 0x0D40}};
    return columns;
}

const std::vector<Column>& ColumnsColumns()
{
    // 0x0502 has no string bit and a low byte of 2, so number and type are written as 16-bit
    // integers. Table and number together are the key.
    static const std::vector<Column> columns{
        {"Table", kTypeKey | 0x0D40}, {"Number", kTypeKey | 0x0502}, {"Name", 0x0D40}, {"Type", 0x0502}};
    return columns;
}

Value TextValue(const std::string& text)
{
    return Value{Value::Kind::Text, 0, text};
}

Value IntegerValue(int integer)
{
    return Value{Value::Kind::Integer, integer, {}};
}

void WriteStream(GsfOutfile* storage, const std::string& name, const std::string& bytes)
{
    GsfOutput* child = gsf_outfile_new_child(storage, name.c_str(), FALSE);
    if (child == nullptr)
        throw Failure(ERROR_CREATE_FAILED);
    // An empty stream is still created, but there is nothing to write into it. The child is closed
    // and released before a failure is reported, so that the storage can be closed in turn.
    const bool ok = bytes.empty() || gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    gsf_output_close(child);
    g_object_unref(child);
    if (!ok)
        throw Failure(ERROR_CREATE_FAILED);
}

// Writes a compound file of transform class with the named streams (names
// already in their stored form), through a temporary file renamed at the end,
// so that a failure leaves no half-written transform.
void WriteStorage(const std::string& hostPath, const std::vector<std::pair<std::string, std::string>>& streams)
{
    // The temporary file sits beside the target, which keeps the rename within one file system,
    // where it replaces an existing transform in a single step.
    const std::string temporary = hostPath + ".partial";
    GErrorHolder error;
    GsfOutput* sink = gsf_output_stdio_new(temporary.c_str(), &error.error);
    if (sink == nullptr)
        throw Failure(ERROR_CREATE_FAILED);
    GsfOutfile* storage = gsf_outfile_msole_new(sink);
    // The storage holds its own reference to the sink, so this one can go.
    g_object_unref(sink);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(storage), kTransformClass);
    try {
        for (const auto& [name, bytes] : streams)
            WriteStream(storage, name, bytes);
    } catch (const Failure&) {
        gsf_output_close(GSF_OUTPUT(storage));
        g_object_unref(storage);
        std::remove(temporary.c_str());
        throw;
    }
    // Closing writes the compound file's directory and allocation tables, so the file is complete,
    // and may be renamed, only once this succeeded.
    const bool closed = gsf_output_close(GSF_OUTPUT(storage));
    g_object_unref(storage);
    if (!closed || std::rename(temporary.c_str(), hostPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw Failure(ERROR_CREATE_FAILED);
    }
}

// The streams of a stored compound file (flat, as transforms are).
std::vector<std::pair<std::string, std::string>> ReadStorage(const std::string& hostPath)
{
    // Returns the names in their stored, encoded form, the form WriteStorage expects. That lets
    // MsiCreateTransformSummaryInfoW pass the streams back unchanged.
    GErrorHolder error;
    GsfInput* source = gsf_input_stdio_new(hostPath.c_str(), &error.error);
    if (source == nullptr)
        throw Failure(ERROR_OPEN_FAILED);
    GsfInfile* storage = gsf_infile_msole_new(source, &error.error);
    g_object_unref(source);
    if (storage == nullptr)
        throw Failure(ERROR_INSTALL_TRANSFORM_FAILURE);
    std::vector<std::pair<std::string, std::string>> streams;
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        GsfInput* child = gsf_infile_child_by_index(storage, i);
        if (child == nullptr)
            continue;
        std::string bytes(static_cast<size_t>(gsf_input_size(child)), '\0');
        // A stream that cannot be read in full fails the whole call; going on would drop it from
        // the file when it is written again.
        if (!bytes.empty() && gsf_input_read(child, bytes.size(), reinterpret_cast<guint8*>(bytes.data())) == nullptr) {
            g_object_unref(child);
            g_object_unref(storage);
            throw Failure(ERROR_INSTALL_TRANSFORM_FAILURE);
        }
        streams.emplace_back(gsf_infile_name_by_index(storage, i), std::move(bytes));
        g_object_unref(child);
    }
    g_object_unref(storage);
    return streams;
}

// The columns changed between two rows of the same key, as mask bits.
unsigned ChangedColumns(const std::vector<Column>& columns, const Row& before, const Row& after)
{
    // Bit i stands for column i. Key columns are skipped, since rows are paired by key and cannot
    // differ there. With a key in column 0 and a new value in column 1 the mask is 2.
    unsigned mask = 0;
    for (size_t i = 0; i < columns.size(); ++i)
        if ((columns[i].type & kTypeKey) == 0 && !(before[i] == after[i]))
            mask |= 1u << i;
    return mask;
}

// Returns the transform's streams; empty when the databases are identical.
std::vector<std::pair<std::string, std::string>> Difference(LibmsiDatabase* changed, LibmsiDatabase* reference)
{
    // Reads both databases completely, records the operations that turn the reference into the
    // changed one, and only then produces bytes: names must be in the pool before its reference
    // size is asked for, and that size must be known before any table stream is built.
    const Tables after = ReadTables(changed);
    const Tables before = ReadTables(reference);
    // The strings of a transform come from the changed database, so its code page decides how they
    // are encoded.
    StringPool pool(CodepageOf(changed));

    TableWriter tablesWriter("_Tables", TablesColumns(), pool);
    TableWriter columnsWriter("_Columns", ColumnsColumns(), pool);
    std::vector<std::unique_ptr<TableWriter>> writers;

    for (const auto& [name, table] : before) {
        // Dropping the table's own row is enough; no deletes are recorded for its columns or rows.
        if (after.count(name) == 0)
            tablesWriter.Delete({TextValue(name)});
    }
    for (const auto& [name, table] : after) {
        const auto old = before.find(name);
        const bool added = old == before.end();
        if (added) {
            // A new table needs its name in "_Tables" and a row per column in "_Columns", numbered
            // from 1. All its rows then follow as inserts.
            tablesWriter.Insert({TextValue(name)});
            for (size_t i = 0; i < table.columns.size(); ++i)
                columnsWriter.Insert({TextValue(name), IntegerValue(static_cast<int>(i + 1)),
                                      TextValue(table.columns[i].name), IntegerValue(table.columns[i].type)});
        } else if (old->second.columns != table.columns) {
            // Changed column definitions of an existing table are not supported.
            throw Failure(ERROR_INSTALL_TRANSFORM_FAILURE);
        }
        // A row operation's mask has a bit per column.
        if (table.columns.size() > 31)
            throw Failure(ERROR_INSTALL_TRANSFORM_FAILURE);
        auto writer = std::make_unique<TableWriter>(name, table.columns, pool);
        if (!added) {
            // Deletes take the row from the old database, the only one that still has its key
            // values, and come before the inserts and updates of the same table.
            for (const std::string& key : old->second.order)
                if (table.rows.count(key) == 0)
                    writer->Delete(old->second.rows.at(key));
        }
        for (const std::string& key : table.order) {
            const Row& row = table.rows.at(key);
            if (added) {
                writer->Insert(row);
                continue;
            }
            const auto existing = old->second.rows.find(key);
            if (existing == old->second.rows.end()) {
                writer->Insert(row);
                continue;
            }
            // Equal rows must be left out: their mask would be 0, and in the stream 0 means
            // delete.
            if (const unsigned mask = ChangedColumns(table.columns, existing->second, row); mask != 0)
                writer->Update(row, mask);
        }
        // A table without operations gets no stream. That includes a new table with no rows, which
        // its "_Tables" row already describes.
        if (!writer->Empty())
            writers.push_back(std::move(writer));
    }
    // Tested before the table names go into the pool, so identical databases give no streams at
    // all instead of a transform with just a pool.
    if (tablesWriter.Empty() && columnsWriter.Empty() && writers.empty())
        return {};

    // An installer finds the tables of a transform through its pool.
    for (const TableWriter* writer : {&tablesWriter, &columnsWriter})
        if (!writer->Empty())
            pool.Add(writer->Name());
    for (const auto& writer : writers)
        pool.Add(writer->Name());
    std::vector<std::pair<std::string, std::string>> streams;
    // Taken after the last addition to the pool. A string added later could push the pool past the
    // two-byte limit and leave the table streams with references of the wrong width.
    const unsigned referenceSize = pool.ReferenceSize();
    // Puts a table's operations in front of the binary streams its rows refer to. Only the first
    // gets the table mark in its encoded name.
    auto add = [&](const std::string& table, const TableWriter& writer) {
        if (writer.Empty())
            return;
        streams.emplace_back(EncodeStreamName(table, true), writer.Bytes(referenceSize));
        for (const auto& [name, bytes] : writer.Streams())
            streams.emplace_back(EncodeStreamName(name, false), bytes);
    };
    add("_Tables", tablesWriter);
    add("_Columns", columnsWriter);
    for (const auto& writer : writers)
        add(writer->Name(), *writer);
    std::string poolBytes;
    std::string dataBytes;
    pool.Write(poolBytes, dataBytes);
    streams.emplace_back(EncodeStreamName("_StringPool", true), poolBytes);
    streams.emplace_back(EncodeStreamName("_StringData", true), dataBytes);
    return streams;
}


// A property-set stream ("\005SummaryInformation") with the values in id order.
class PropertySet {
public:
    // Even a short value fills four bytes behind its type, which keeps the next value aligned:
    // code page 1252 is stored as 02 00 00 00 E4 04 00 00.
    void Integer(UINT id, int value, bool shortInteger)
    {
        std::string bytes;
        Put32(bytes, shortInteger ? VT_I2 : VT_I4);
        if (shortInteger) {
            Put32(bytes, static_cast<uint32_t>(value) & 0xFFFF);
        } else {
            Put32(bytes, static_cast<uint32_t>(value));
        }
        values_[id] = bytes;
    }
    // The stored length counts the terminator but not the padding. "Transform" has length 10 and
    // takes 4 + 4 + 10 = 18 bytes, padded to 20. Setting an id again replaces its value.
    void Text(UINT id, const std::string& text)
    {
        std::string bytes;
        Put32(bytes, VT_LPSTR);
        Put32(bytes, static_cast<uint32_t>(text.size() + 1));
        bytes += text;
        bytes += '\0';
        while (bytes.size() % 4 != 0)
            bytes += '\0';
        values_[id] = bytes;
    }
    void Time(UINT id, guint64 time)
    {
        std::string bytes;
        Put32(bytes, VT_FILETIME);
        Put32(bytes, static_cast<uint32_t>(time));
        Put32(bytes, static_cast<uint32_t>(time >> 32));
        values_[id] = bytes;
    }

    std::string Bytes() const
    {
        static const unsigned char kFormat[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                                  0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
        std::string stream;
        stream += '\xFE';
        stream += '\xFF';
        stream += '\0';
        stream += '\0';
        Put32(stream, 0x00020006);  // Windows, version 6.2
        stream.append(16, '\0');    // no class
        Put32(stream, 1);           // one section
        stream.append(reinterpret_cast<const char*>(kFormat), sizeof kFormat);
        // The section's offset in the stream, counting the four bytes of this field too: 44 bytes
        // so far, so the section starts at 48.
        Put32(stream, static_cast<uint32_t>(stream.size() + 4));
        std::string section;
        // Offsets count from the start of the section: 8 bytes for its size and count, then 8 for
        // each directory entry. With two values the first one lies at 24. As every value is a
        // multiple of four bytes long, all offsets stay aligned.
        const uint32_t headerSize = static_cast<uint32_t>(8 + 8 * values_.size());
        uint32_t offset = headerSize;
        std::string directory;
        std::string data;
        for (const auto& [id, bytes] : values_) {
            Put32(directory, id);
            Put32(directory, offset);
            data += bytes;
            offset += static_cast<uint32_t>(bytes.size());
        }
        // After the loop the running offset has passed the last value, so it is now the size of
        // the section.
        Put32(section, offset);
        Put32(section, static_cast<uint32_t>(values_.size()));
        return stream + section + directory + data;
    }

private:
    static void Put32(std::string& bytes, uint32_t value)
    {
        for (int b = 0; b < 4; ++b)
            bytes += static_cast<char>((value >> (8 * b)) & 0xFF);
    }

    std::map<UINT, std::string> values_;
};

// Owns the summary object and releases it at the end of the scope. The pointer may be null when a
// database's summary could not be opened; both getters then answer as for a missing property.
struct SummaryFacts {
    LibmsiSummaryInfo* info = nullptr;
    ~SummaryFacts()
    {
        if (info != nullptr)
            g_object_unref(info);
    }
    std::string Text(LibmsiProperty id) const
    {
        if (info == nullptr || libmsi_summary_info_get_property_type(info, id, nullptr) != LIBMSI_PROPERTY_TYPE_STRING)
            return {};
        const gchar* text = libmsi_summary_info_get_string(info, id, nullptr);
        return text != nullptr ? text : "";
    }
    // Tells a missing property from one that is 0, so the caller can leave it out or choose its
    // own default.
    std::optional<int> Integer(LibmsiProperty id) const
    {
        if (info == nullptr || libmsi_summary_info_get_property_type(info, id, nullptr) != LIBMSI_PROPERTY_TYPE_INT)
            return std::nullopt;
        return libmsi_summary_info_get_int(info, id, nullptr);
    }
};

// Gives the property's value, or empty text when the row or the whole table is missing. The name
// goes into the SQL literal as it is, so it must hold no quote; the callers here pass fixed names.
std::string PropertyValue(LibmsiDatabase* database, const char* name)
{
    std::string value;
    try {
        for (LibmsiRecord* row :
             Select(database, std::string("SELECT `Value` FROM `Property` WHERE `Property` = '") + name + "'")) {
            value = Text(row, 1);
            g_object_unref(row);
        }
    } catch (const Failure&) {
        // A database without a Property table has no product facts.
    }
    return value;
}

// Maps the Windows path to one of the host and leaves the mapping to the out parameter. Null,
// empty and unmappable paths all give ERROR_INVALID_PARAMETER.
UINT ToHost(LPCWSTR path, std::string& hostPath)
{
    if (path == nullptr || path[0] == L'\0' || !winsim::ToHostPath(path, hostPath))
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

}  // namespace

// A null file name asks only whether the databases differ: the comparison runs in full, but
// nothing is written. Identical databases give ERROR_NO_DATA before any file is touched, so an
// existing transform stays as it was. The last two parameters have no effect.
UINT WINAPI MsiDatabaseGenerateTransformW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile, int, int)
{
    const auto changed = winsim::msi::FindHandle<Database>(database);
    const auto base = winsim::msi::FindHandle<Database>(reference);
    if (!changed || !base)
        return ERROR_INVALID_HANDLE;
    std::string hostPath;
    if (transformFile != nullptr) {
        if (const UINT result = ToHost(transformFile, hostPath); result != ERROR_SUCCESS)
            return result;
    }
    try {
        // Held from the first read to the written file, so that other libmsi work taking the same
        // lock cannot run in between.
        std::lock_guard lock(winsim::msi::LibmsiLock());
        const auto streams = Difference(changed->handle, base->handle);
        if (streams.empty())
            return ERROR_NO_DATA;
        if (transformFile != nullptr)
            WriteStorage(hostPath, streams);
        return ERROR_SUCCESS;
    } catch (const Failure& failure) {
        return failure.code;
    }
}

// Adds the summary information to a transform that must already exist, so it runs after
// MsiDatabaseGenerateTransformW, and the file name is required here. The two flag words share the
// character count: validation 0x0002 with errorConditions 0x0001 gives 0x00020001.
UINT WINAPI MsiCreateTransformSummaryInfoW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile,
                                           int errorConditions, int validation)
{
    const auto changed = winsim::msi::FindHandle<Database>(database);
    const auto base = winsim::msi::FindHandle<Database>(reference);
    if (!changed || !base)
        return ERROR_INVALID_HANDLE;
    std::string hostPath;
    if (const UINT result = ToHost(transformFile, hostPath); result != ERROR_SUCCESS)
        return result;
    try {
        std::lock_guard lock(winsim::msi::LibmsiLock());
        SummaryFacts before;
        SummaryFacts after;
        before.info = libmsi_summary_info_new(base->handle, 0, nullptr);
        after.info = libmsi_summary_info_new(changed->handle, 0, nullptr);

        // The revision number built below joins base and changed product facts: codes {A} and {B}
        // with versions 1.0 and 2.0 and upgrade code {U} give "{A}1.0;{B}2.0;{U}". A missing
        // property leaves its place empty, and the semicolons stay.
        PropertySet summary;
        if (const auto codepage = before.Integer(LIBMSI_PROPERTY_CODEPAGE))
            summary.Integer(PID_CODEPAGE, *codepage, true);
        summary.Text(PID_TITLE, "Transform");
        for (const auto id : {LIBMSI_PROPERTY_SUBJECT, LIBMSI_PROPERTY_AUTHOR, LIBMSI_PROPERTY_KEYWORDS,
                              LIBMSI_PROPERTY_COMMENTS}) {
            // The id is used for both sides, as libmsi numbers its properties like the stored
            // property set. Empty texts are left out.
            const std::string text = after.Text(id);
            if (!text.empty())
                summary.Text(static_cast<UINT>(id), text);
        }
        // The platform and languages of the base package, then of the new one.
        summary.Text(PID_TEMPLATE, before.Text(LIBMSI_PROPERTY_TEMPLATE));
        summary.Text(PID_LASTAUTHOR, after.Text(LIBMSI_PROPERTY_TEMPLATE));
        // The product codes and versions that validation compares.
        summary.Text(PID_REVNUMBER, PropertyValue(base->handle, "ProductCode") +
                                        PropertyValue(base->handle, "ProductVersion") + ";" +
                                        PropertyValue(changed->handle, "ProductCode") +
                                        PropertyValue(changed->handle, "ProductVersion") + ";" +
                                        PropertyValue(base->handle, "UpgradeCode"));
        // The higher installer version of the two packages wins, since the transform needs an
        // installer that can handle both: 200 and 500 give 500. A missing version counts as 0.
        const int pages = std::max(before.Integer(LIBMSI_PROPERTY_VERSION).value_or(0),
                                   after.Integer(LIBMSI_PROPERTY_VERSION).value_or(0));
        summary.Integer(PID_PAGECOUNT, pages, false);
        // The validation flags in the high word, the error conditions to
        // suppress in the low word.
        summary.Integer(PID_CHARCOUNT,
                        static_cast<int>((static_cast<uint32_t>(validation) << 16) |
                                         (static_cast<uint32_t>(errorConditions) & 0xFFFF)),
                        false);

        // The file is read into memory as a whole and then rewritten. Removing an earlier summary
        // first means a second call replaces it instead of adding another stream of the same name.
        auto streams = ReadStorage(hostPath);
        std::erase_if(streams, [](const auto& stream) { return stream.first == kSummaryStream; });
        streams.emplace_back(kSummaryStream, summary.Bytes());
        WriteStorage(hostPath, streams);
        return ERROR_SUCCESS;
    } catch (const Failure& failure) {
        return failure.code;
    }
}
