/*
 * Checks how a chain of error records is turned into text, written to bytes and read back, and how
 * it behaves on damaged input or without memory. Expected streams are put together by hand, so the
 * byte layout is pinned independently of the writer. Reading tests compare the codes of the
 * surviving chain, because a record that cannot be read ends the chain and leaves the records
 * before it intact. Allocation failures are injected through a scoped object, so results are
 * examined after that scope has closed. The last tests cover the growing byte buffer and the table
 * of interned strings that location pointers come from.
 */
#include "foundation/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "dynamic_buffer.h"
#include "error_impl.h"
#include "foundation_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using Common::Error;
using Common::ErrorLocation;
using Common::ErrorRecord;
using foundation_test::ChainCodes;
using Bytes = std::vector<uint8_t>;

constexpr ErrorLocation kResource{0x5000015, "core/common/resource.cpp", "Common::GetStringResource", 21};
constexpr ErrorLocation kSystem{0x7000132, "core/common/error.cpp", "Common::Error::AddWindowsError", 314};
constexpr ErrorLocation kBare{0x42, nullptr, nullptr, 0};

constexpr Common::FieldType kAllTypes[] = {Common::FieldType::Wide, Common::FieldType::Narrow,
                                           Common::FieldType::Number};
// Three types for four names: callers pass values for w, a and n in that order, while the value of
// $module is filled in by the library.
constexpr Common::FieldSet kAllFields{"w,a,n,$module", kAllTypes, 3};

Bytes Serialize(const Error& error)
{
    uint32_t length = 0;
    // The returned array is owned by the caller, so it goes straight into a unique_ptr. A null
    // result, as on a failed allocation, becomes an empty vector and differs from the one-byte
    // form of an empty error.
    std::unique_ptr<uint8_t[]> block(Error::Serialize(error, length));
    return block ? Bytes(block.get(), block.get() + length) : Bytes();
}

Error Deserialize(const Bytes& bytes)
{
    return Error::Deserialize(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Builds serialised streams by hand.
class Stream {
public:
    // Every stream opens with the version byte, so a fresh Stream is already the complete form of
    // an empty error.
    Stream() { bytes_.push_back(1); }
    Stream& Raw(const Bytes& bytes)
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Writes the lowest byte first whatever the host's byte order: 0x102 with size 4 gives 02 01
    // 00 00. The size must not exceed 8, since a larger shift of a 64-bit value is undefined.
    Stream& Number(uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    // Text bytes and their NUL.
    Stream& Text(const std::string& text)
    {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
        return *this;
    }
    // Writes the fixed start of a record: 4 bytes of code, 8 of id, then the message. Fields may
    // follow, and the caller must still call End to complete the record.
    Stream& Record(uint32_t code, uint64_t id, const std::string& message)
    {
        return Number(code, 4).Number(id, 8).Text(message);
    }
    // The kind is a plain character and is not checked, so tests can also write letters the reader
    // must reject.
    Stream& Field(const std::string& name, char kind, const std::string& value)
    {
        Text(name);
        bytes_.push_back(static_cast<uint8_t>(kind));
        return Text(value);
    }
    // A number has a fixed width of 8 bytes and no terminator, because its own bytes may be zero.
    Stream& NumberField(const std::string& name, uint64_t value)
    {
        Text(name);
        bytes_.push_back('N');
        return Number(value, 8);
    }
    // The field list ends with a lone zero byte, which reads as a field with an empty name.
    Stream& End()
    {
        bytes_.push_back(0);
        return *this;
    }
    const Bytes& Get() const { return bytes_; }

private:
    Bytes bytes_;
};

// The first `length` bytes placed right before an inaccessible page, so that
// reading one byte too far faults instead of passing unnoticed.
class GuardedBytes {
public:
    // Needs length to be at most bytes.size(). The bytes are copied so that the last one touches
    // the guard page, which means their start is usually not page-aligned.
    GuardedBytes(const Bytes& bytes, size_t length)
    {
#if defined(__unix__)
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // One page for the guard and enough before it for the data. With 4096-byte pages, length
        // 15 maps two pages and the data starts at offset 4081; length 4096 maps three and starts
        // at 4096.
        mappedSize_ = (length / page + 2) * page;
        void* map = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            // The data pointer stays null here and the destructor has nothing to unmap; the
            // recorded failure marks the test as failed.
            return;
        }
        mapped_ = static_cast<uint8_t*>(map);
        uint8_t* const guard = mapped_ + mappedSize_ - page;
        ::mprotect(guard, page, PROT_NONE);
        // For length 0 this is the guard page itself: a non-null pointer from which not even one
        // byte can be read.
        data_ = guard - length;
#else
        // The extra byte keeps the pointer non-null when length is 0. There is no guard page on
        // this path, so an overread need not fault.
        fallback_.resize(length + 1);
        data_ = fallback_.data();
#endif
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (length != 0)
            std::memcpy(data_, bytes.data(), length);
    }
    ~GuardedBytes()
    {
#if defined(__unix__)
        if (mapped_ != nullptr)
            ::munmap(mapped_, mappedSize_);
#endif
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const uint8_t* Data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
#if defined(__unix__)
    uint8_t* mapped_ = nullptr;
    size_t mappedSize_ = 0;
#else
    Bytes fallback_;
#endif
};

class ErrorTextTest : public testsupport::MachineTest {};

// --- text form ---

struct ErrorTextCase {
    const char* name;
    // A function rather than a finished error, so that the chain is built while the test runs and
    // not during static initialisation.
    std::function<Error()> build;
    const wchar_t* expected;
};

// Pins the layout of the text. The head starts with "Error", causes with "| error" after a lone
// "|" line, and the colon is left out when a record has no message. Line breaks inside a message
// or value continue with "| ". Narrow text is treated in two ways: a narrow message is widened
// byte by byte, so C3 A9 becomes two characters, while a narrow field value is decoded as UTF-8,
// so C3 BC becomes one.
const ErrorTextCase kTextCases[] = {
    {"Empty", [] { return Error(); }, L"Success"},
    {"FieldsAndSystemCause",
     [] {
         Error error = Common::MakeError(kResource, 25, L"The string resource is not found.",
                                         Common::Fields::kTokenNarrow, "IDS_TITLE");
         // Adds a cause with code 0xfff0 that carries the system value in its "code" field and the
         // system's text as its message.
         error.AddSystemError(kSystem, 0x80070005u);
         return error;
     },
     L"Error 0x19: The string resource is not found.\n"
     L"| line: 0x5000015\n"
     L"| file: core/common/resource.cpp:21\n"
     L"| function: Common::GetStringResource\n"
     L"| token: IDS_TITLE\n"
     L"| $module: vexa_installer\n"
     L"|\n"
     L"| error 0xfff0: Access is denied\n"
     L"| line: 0x7000132\n"
     L"| file: core/common/error.cpp:314\n"
     L"| function: Common::Error::AddWindowsError\n"
     L"| code: 0x80070005\n"
     L"| $module: vexa_installer"},
    {"MultiLineMessage", [] { return Error(kBare, 0x10, L"first\nsecond"); },
     L"Error 0x10: first\n"
     L"| second\n"
     L"| line: 0x42\n"
     L"| $module: vexa_installer"},
    {"ThreeRecords",
     [] {
         Error error(kBare, 0xe60004, L"a");
         // The middle record has no message, which shows that its heading ends after the code
         // while the chain still goes on to the third record.
         Error cause(kBare, 0x260003);
         cause.SetCause(Error(kBare, 11, "c"));
         error.SetCause(cause);
         return error;
     },
     L"Error 0xe60004: a\n| line: 0x42\n| $module: vexa_installer\n"
     L"|\n"
     L"| error 0x260003\n| line: 0x42\n| $module: vexa_installer\n"
     L"|\n"
     L"| error 0xb: c\n| line: 0x42\n| $module: vexa_installer"},
    {"SystemTextLosesPeriodAndLineBreak",
     [] {
         Error error(kBare, 1);
         error.AddSystemError(kBare, 0x80070002u);
         return error;
     },
     L"Error 0x1\n| line: 0x42\n| $module: vexa_installer\n"
     L"|\n"
     L"| error 0xfff0: The system cannot find the file specified\n"
     L"| line: 0x42\n| code: 0x80070002\n| $module: vexa_installer"},
    {"MultiLineSystemTextKeepsPeriod",
     [] {
         Error error(kBare, 1);
         // The system text for this value spans two lines, and its final period is kept, unlike in
         // the single-line case above.
         error.AddSystemError(kBare, 0xD000000Fu);
         return error;
     },
     L"Error 0x1\n| line: 0x42\n| $module: vexa_installer\n"
     L"|\n"
     L"| error 0xfff0: {File Not Found}\n"
     L"| The file does not exist.\n"
     L"| line: 0x42\n| code: 0xd000000f\n| $module: vexa_installer"},
    {"SystemValueWithoutText",
     [] {
         Error error(kBare, 1);
         // No system text exists for this value, so the cause has no message and the number in the
         // "code" field is all that identifies it.
         error.AddSystemError(kBare, 0x8007ABCDu);
         return error;
     },
     L"Error 0x1\n| line: 0x42\n| $module: vexa_installer\n"
     L"|\n"
     L"| error 0xfff0\n"
     L"| line: 0x42\n| code: 0x8007abcd\n| $module: vexa_installer"},
    {"FieldValues",
     [] {
         // Edge values: a negative source line is printed as signed, a null wide pointer appears
         // as 0x0 just like the number zero, and a line break inside a value starts a new "| "
         // line.
         return Common::MakeError(ErrorLocation{0xABC, "f.cpp", "F::G", -3}, 0x400, nullptr, kAllFields,
                                  static_cast<const wchar_t*>(nullptr), "Gr\xC3\xBC\xC3\x9F\nzwei", 0u);
     },
     L"Error 0x400\n"
     L"| line: 0xabc\n"
     L"| file: f.cpp:-3\n"
     L"| function: F::G\n"
     L"| w: 0x0\n"
     L"| a: Gr\u00FC\u00DF\n"
     L"| zwei\n"
     L"| n: 0x0\n"
     L"| $module: vexa_installer"},
    {"NarrowTextBytesWidened", [] { return Error(kBare, 2, "caf\xC3\xA9"); },
     L"Error 0x2: caf\u00C3\u00A9\n| line: 0x42\n| $module: vexa_installer"},
};

TEST_F(ErrorTextTest, FormatText)
{
    // Under Wine, cases whose expected text holds a system message are passed over. The colon in
    // the search text matters: the case without system text has "error 0xfff0" followed by a line
    // break and still runs.
    for (const ErrorTextCase& c : kTextCases) {
        SCOPED_TRACE(c.name);
        // Wine words the system texts differently from Windows ("Access
        // denied" for "Access is denied").
        if (testsupport::UnderWine() && std::wstring_view(c.expected).find(L"error 0xfff0: ") != std::wstring_view::npos)
            continue;
        const Error error = c.build();
        EXPECT_EQ(Error::FormatText(error), c.expected);
        EXPECT_EQ(Error::GetFullText(error), c.expected);
    }
}

TEST_F(ErrorTextTest, FormatRecordGivesOneBlock)
{
    Error error(kBare, 0x10, L"head");
    error.SetCause(Error(kBare, 0x20, L"cause"));
    EXPECT_EQ(Error::FormatRecord(error, true), L"Error 0x10: head\n| line: 0x42\n| $module: vexa_installer");
    // With false the block begins with its own line break and lacks the lone "|" line, so the
    // complete text puts "\n|" between two blocks. Neither call follows the cause.
    EXPECT_EQ(Error::FormatRecord(error.GetCause(), false),
              L"\n| error 0x20: cause\n| line: 0x42\n| $module: vexa_installer");
}

TEST_F(ErrorTextTest, ErrorToUtf8JoinsSurrogatePairs)
{
    // The two halves combine to U+1F600, which is F0 9F 98 80 in UTF-8. Encoding each half alone
    // would give two invalid three-byte sequences. The array needs its explicit final 0 because it
    // is not a string literal.
    const wchar_t text[] = {L'\u00E9', 0xD83D, 0xDE00, 0};
    const Error error(kBare, 3, text);
    EXPECT_EQ(Common::ErrorToUtf8(error),
              "Error 0x3: \xC3\xA9\xF0\x9F\x98\x80\n| line: 0x42\n| $module: vexa_installer");
    EXPECT_EQ(Common::ErrorToUtf8(Error()), "Success");
}

// --- serialised form ---

TEST_F(ErrorTextTest, EmptyErrorIsTheVersionByte)
{
    EXPECT_EQ(Serialize(Error()), Bytes{0x01});
    EXPECT_TRUE(Deserialize(Bytes{0x01}).IsEmpty());
}

TEST_F(ErrorTextTest, SerializedBytesAreExact)
{
    // The id, line and number have distinct bytes, so a swapped order or a wrong width shows up in
    // the comparison.
    const Error error = Common::MakeError(ErrorLocation{0x1122334455667788, "f.cpp", "F::G", 0x102}, 0xe60004,
                                          L"\u00E9", kAllFields, L"\u00FC", "x", 0x0102030405060708u);
    // After code, id and message come the record's own fields, with $module last among them, then
    // the location as $file, $func and $line. Wide text is stored as UTF-8, and the source line
    // takes 8 bytes like other numbers.
    const Bytes expected = Stream()
                               .Raw({0x04, 0x00, 0xe6, 0x00})
                               .Raw({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})
                               .Text("\xC3\xA9")
                               .Field("w", 'W', "\xC3\xBC")
                               .Field("a", 'A', "x")
                               .Text("n")
                               .Raw({'N', 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})
                               .Field("$module", 'A', "vexa_installer")
                               .Field("$file", 'A', "f.cpp")
                               .Field("$func", 'A', "F::G")
                               .Text("$line")
                               .Raw({'N', 0x02, 0x01, 0, 0, 0, 0, 0, 0})
                               .End()
                               .Get();
    EXPECT_EQ(Serialize(error), expected);
}

TEST_F(ErrorTextTest, RoundTripKeepsEveryRecord)
{
    // The chain becomes 0x400, 0x700, 0x500, 0x600 and then the system record. Every code is
    // different, which the comparison loop relies on when it looks records up by code.
    Error error = Common::MakeError(ErrorLocation{0x1000021, "src/a/b.cpp", "A::B", 33}, 0x400, L"top\nline two",
                                    kAllFields, L"C:\\\u00C4rger", "token", 77u);
    Error middle(ErrorLocation{0x2000000, "src/c.cpp", "C::D", 0}, 0x500, "narrow");
    Error plain(kBare, 0x600);
    // The Windows error 2 is stored as 0x80070002, the value expected from the "code" field
    // further down.
    plain.AddWindowsError(2);
    middle.SetCause(plain);
    Error wrapped(ErrorLocation{0x3000005, "src/e.cpp", "E::F", 5}, 0x700, L"wide");
    wrapped.SetCause(middle);
    error.SetCause(wrapped);

    const Bytes bytes = Serialize(error);
    const Error copy = Deserialize(bytes);
    // Has to stop the test on a mismatch: the loop below steps through both chains together and
    // tests only the original for null.
    ASSERT_EQ(ChainCodes(copy), ChainCodes(error));

    const ErrorRecord* original = error.GetRecord();
    const ErrorRecord* read = copy.GetRecord();
    for (int index = 0; original != nullptr; ++index, original = original->cause, read = read->cause) {
        SCOPED_TRACE(index);
        const Error a = Error(error).FindByCode(original->code);
        const Error b = Error(copy).FindByCode(read->code);
        EXPECT_EQ(read->id, original->id);
        EXPECT_EQ(read->line, original->line);
        EXPECT_EQ(b.GetDescription(), a.GetDescription());
        EXPECT_STREQ(b.GetFieldNames(), a.GetFieldNames());
        if (original->file != nullptr) {
            EXPECT_STREQ(read->file, original->file);
            // Equal text is not enough here. The pointer must be the interned one, because the
            // record's location has to outlive the stream it was read from.
            EXPECT_EQ(read->file, Common::InternErrorString(original->file));
        } else {
            EXPECT_EQ(read->file, nullptr);
        }
        if (original->function != nullptr) {
            EXPECT_STREQ(read->function, original->function);
            EXPECT_EQ(read->function, Common::InternErrorString(original->function));
        } else {
            EXPECT_EQ(read->function, nullptr);
        }
    }
    EXPECT_STREQ(copy.GetWideField("w"), L"C:\\\u00C4rger");
    EXPECT_STREQ(copy.GetNarrowField("a"), "token");
    EXPECT_EQ(copy.GetNumberField("n"), 77u);
    EXPECT_EQ(copy.FindByCode(Common::kSystemErrorCode).GetNumberField("code"), 0x80070002u);
    EXPECT_EQ(Error::FormatText(copy), Error::FormatText(error));
    EXPECT_EQ(Serialize(copy), bytes) << "a read chain writes the same bytes again";
}

TEST_F(ErrorTextTest, LineZeroWritesNoLineEntry)
{
    const Error error(ErrorLocation{0x10, "z.cpp", nullptr, 0}, 9, L"zero");
    const Bytes bytes = Serialize(error);
    const Bytes expected =
        Stream().Record(9, 0x10, "zero").Field("$module", 'A', "vexa_installer").Field("$file", 'A', "z.cpp").End().Get();
    EXPECT_EQ(bytes, expected);
    const Error copy = Deserialize(bytes);
    EXPECT_EQ(copy.GetRecord()->line, 0);
    EXPECT_EQ(copy.GetRecord()->function, nullptr);
}

TEST_F(ErrorTextTest, ModuleKeepsTheWritersName)
{
    // The module field names the program that wrote the stream, so reading must not replace it
    // with the reader's own. $line goes into the record's location and disappears from the field
    // names. With no $file entry, the text shows no source line at all.
    const Bytes bytes = Stream()
                            .Record(0x30, 0x99, "remote")
                            .Field("path", 'W', "C:\\x")
                            .Field("$module", 'A', "other_program")
                            .NumberField("$line", 0xFFFFFFFF00000007u)
                            .End()
                            .Get();
    const Error error = Deserialize(bytes);
    EXPECT_STREQ(error.GetNarrowField("$module"), "other_program");
    EXPECT_STREQ(error.GetFieldNames(), "path,$module");
    EXPECT_EQ(error.GetRecord()->line, 7) << "only the low 32 bits are the line";
    EXPECT_EQ(Error::FormatText(error),
              L"Error 0x30: remote\n| line: 0x99\n| path: C:\\x\n| $module: other_program");
}

struct DamagedRecordCase {
    const char* name;
    Bytes bytes;
    // Codes of the chain expected to survive, head first; empty means that reading yields an empty
    // error.
    std::vector<uint32_t> codes;
};

Stream FirstRecord()
{
    // End returns a reference to the temporary, so without the move the returned Stream would be a
    // copy of it.
    return std::move(Stream().Record(0x10, 1, "first").Field("token", 'A', "t").End());
}

// Most cases put a damaged second record behind a good first one. A bad field drops its whole
// record, not just the field. Messages and 'W' values must be valid UTF-8, whereas 'A' values are
// taken as raw bytes; C1 81 is an overlong form of the letter A. In the case with seven number
// bytes, the closing zero is consumed as the eighth, so the record lacks its end. Code 0 stops
// reading even though a good record follows, and 11 bytes cannot hold the 12 of code and id.
const DamagedRecordCase kDamageCases[] = {
    {"VersionTwo", Bytes{0x02, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
    {"OnlyVersion", Bytes{0x01}, {}},
    {"UnknownKindLetter", FirstRecord().Record(0x20, 2, "second").Field("x", 'X', "v").End().Get(), {0x10}},
    {"LowerCaseKindLetter", FirstRecord().Record(0x20, 2, "second").Field("x", 'a', "v").End().Get(), {0x10}},
    {"InvalidUtf8Message", FirstRecord().Record(0x20, 2, "bad \xC3(").End().Get(), {0x10}},
    {"OverlongUtf8Message", FirstRecord().Record(0x20, 2, "\xC1\x81").End().Get(), {0x10}},
    {"InvalidUtf8WideValue", FirstRecord().Record(0x20, 2, "s").Field("w", 'W', "\xFF").End().Get(), {0x10}},
    {"NarrowValueTakenAsItIs", FirstRecord().Record(0x20, 2, "s").Field("a", 'A', "\xFF").End().Get(),
     {0x10, 0x20}},
    {"CommaInName", FirstRecord().Record(0x20, 2, "s").Field("a,b", 'A', "v").End().Get(), {0x10}},
    {"NameOnlyAtTheEnd", FirstRecord().Record(0x20, 2, "s").Text("name").Get(), {0x10}},
    {"LineAsText", FirstRecord().Record(0x20, 2, "s").Field("$line", 'A', "7").End().Get(), {0x10}},
    {"FileAsNumber", FirstRecord().Record(0x20, 2, "s").NumberField("$file", 1).End().Get(), {0x10}},
    {"NumberOneByteShort",
     FirstRecord().Record(0x20, 2, "s").Text("n").Raw({'N', 1, 2, 3, 4, 5, 6, 7}).End().Get(), {0x10}},
    {"ZeroCodeEndsReading", FirstRecord().Record(0, 2, "s").End().Record(0x30, 3, "t").End().Get(), {0x10}},
    {"ShortTailIgnored", FirstRecord().Raw(Bytes(11, 0x41)).Get(), {0x10}},
    {"ThreeRecords", FirstRecord().Record(0x20, 2, "").End().Record(0x30, 3, "").End().Get(), {0x10, 0x20, 0x30}},
};

TEST_F(ErrorTextTest, DamageKeepsTheRecordsBeforeIt)
{
    for (const DamagedRecordCase& c : kDamageCases) {
        SCOPED_TRACE(c.name);
        // The copy ends at the guard page, so a reader that runs past a missing terminator crashes
        // here even if its result would have been right.
        const GuardedBytes guarded(c.bytes, c.bytes.size());
        const Error error = Error::Deserialize(guarded.Data(), static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(ChainCodes(error), c.codes);
    }
}

TEST_F(ErrorTextTest, EveryCutGivesTheCompleteRecordsBeforeIt)
{
    Error head = Common::MakeError(ErrorLocation{0x77, "h.cpp", "H::I", 12}, 0x10, L"head", kAllFields, L"wide",
                                   "narrow", 5u);
    // Measured before the cause is attached, so it covers the version byte and the first record.
    // The longer stream begins with these same bytes.
    const size_t firstRecordEnd = Serialize(head).size();
    Error cause = Common::MakeError(ErrorLocation{0x88, "c.cpp", "C::D", 13}, 0x20, L"cause", kAllFields,
                                    L"w\u00E9", "n", 0x1122u);
    head.SetCause(cause);
    const Bytes bytes = Serialize(head);
    ASSERT_GT(bytes.size(), firstRecordEnd);

    for (size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const GuardedBytes guarded(bytes, length);
        const Error error = Error::Deserialize(guarded.Data(), static_cast<int64_t>(length));
        std::vector<uint32_t> expected;
        // A record counts once its closing zero is present. One byte less and the head is dropped
        // too, leaving an empty error.
        if (length >= firstRecordEnd)
            expected.push_back(0x10);
        if (length == bytes.size())
            expected.push_back(0x20);
        EXPECT_EQ(ChainCodes(error), expected);
    }
    // A negative length and a null pointer both give an empty error, whatever the other argument
    // says.
    EXPECT_TRUE(Error::Deserialize(bytes.data(), -1).IsEmpty());
    EXPECT_TRUE(Error::Deserialize(nullptr, 5).IsEmpty());
}

// A kind written elsewhere whose text carries an embedded NUL.
const Common::ErrorKind kNulTextKind{
    [](ErrorRecord* record) { delete record; },
    [](const ErrorRecord*) -> ErrorRecord* { return nullptr; },
    [](const ErrorRecord*, std::wstring& out) { out.assign(L"before\0after", 12); },
    [](const ErrorRecord*, const char*) -> uint64_t { return 0; },
    [](const ErrorRecord*, const char* name) -> const char* {
        // "f" is the one name with a value, matching the name list below. This kind has no $module
        // field, so none is expected in the stream.
        return std::strcmp(name, "f") == 0 ? "value" : nullptr;
    },
    [](const ErrorRecord*, const char*) -> const wchar_t* { return nullptr; },
    [](const ErrorRecord*) { return "f"; },
};

TEST_F(ErrorTextTest, NulInsideATextCannotShiftTheFields)
{
    // Allocated with new because the kind's first function frees it with delete. The count of 1 is
    // the reference handed to the adopting Error.
    auto* record = new ErrorRecord{};
    record->references = 1;
    record->code = 0x10;
    record->kind = &kNulTextKind;
    record->id = 0x42;
    const Error error = Common::AdoptErrorRecord(record);
    const Bytes bytes = Serialize(error);
    // The message is cut at its first NUL. If all 12 characters were written, a reader would take
    // "after" for a field name and the following 'f' for its kind, and so lose the record.
    EXPECT_EQ(bytes, Stream().Record(0x10, 0x42, "before").Field("f", 'A', "value").End().Get());
    const Error copy = Deserialize(bytes);
    EXPECT_EQ(copy.GetDescription(), L"before");
    EXPECT_STREQ(copy.GetFieldNames(), "f");
    EXPECT_STREQ(copy.GetNarrowField("f"), "value");
}

// --- memory exhaustion ---

TEST_F(ErrorTextTest, SerializingWithoutMemoryNeverReadsAsSuccess)
{
    // The long messages outgrow the writer's first block, while the head's short one fits. That
    // puts the failures between records.
    const std::wstring longText(600, L'x');
    Error chain(kBare, 0x10, L"small head");
    Error second(kBare, 0x20, longText);
    Error third(kBare, 0x30, longText + longText);
    second.SetCause(third);
    chain.SetCause(second);
    const std::vector<uint32_t> all = ChainCodes(chain);

    {
        Common::ErrorImpl::ScopedAllocationFailure failing(0);
        // Starts at a value other than 0 so that the check proves the length was written on
        // failure.
        uint32_t length = 99;
        EXPECT_EQ(Error::Serialize(chain, length), nullptr);
        EXPECT_EQ(length, 0u);
    }
    // The budget is the number of allocations that succeed before they start to fail. More budget
    // may let more records through, but what is written must stay a readable start of the chain.
    for (int64_t budget = 1; budget <= 4; ++budget) {
        SCOPED_TRACE(budget);
        Bytes bytes;
        {
            Common::ErrorImpl::ScopedAllocationFailure failing(budget);
            bytes = Serialize(chain);
        }
        const std::vector<uint32_t> codes = ChainCodes(Deserialize(bytes));
        // An empty chain would read as success, hiding the error. This check is also needed
        // because the prefix comparison below passes on an empty list.
        ASSERT_FALSE(codes.empty());
        EXPECT_TRUE(std::equal(codes.begin(), codes.end(), all.begin())) << "a prefix of the chain";
        if (budget == 1) {
            EXPECT_EQ(codes, std::vector<uint32_t>{0x10}) << "the first block holds only the small head";
        }
    }

    Bytes bytes;
    {
        Common::ErrorImpl::ScopedAllocationFailure failing(1);
        // The 600-character message now belongs to the head, so no earlier record can be kept. A
        // single out-of-memory record takes its place, without the cause.
        bytes = Serialize(second);
    }
    EXPECT_EQ(ChainCodes(Deserialize(bytes)), std::vector<uint32_t>{Common::kOutOfMemoryCode})
        << "a head that does not fit becomes the out-of-memory record";
}

TEST_F(ErrorTextTest, DeserializingWithoutMemoryEndsWithTheSharedRecord)
{
    const Bytes bytes = FirstRecord().Record(0x20, 2, "s").End().Record(0x30, 3, "t").End().Get();
    // Declared outside the scopes so that the results can be inspected once allocation works
    // again.
    Error none;
    Error one;
    {
        Common::ErrorImpl::ScopedAllocationFailure failing(0);
        none = Deserialize(bytes);
    }
    {
        Common::ErrorImpl::ScopedAllocationFailure failing(1);
        one = Deserialize(bytes);
    }
    EXPECT_EQ(none.GetRecord(), Common::GetOutOfMemoryErrorRecord());
    EXPECT_EQ(ChainCodes(one), (std::vector<uint32_t>{0x10, Common::kOutOfMemoryCode}));
    // The record is shared by all errors that end this way, so linking a cause to it would make
    // that cause appear in unrelated chains.
    EXPECT_EQ(Common::GetOutOfMemoryErrorRecord()->cause, nullptr);
}

TEST(DynamicBuffer, FailedGrowthKeepsTheBytes)
{
    Common::DynamicBuffer buffer;
    ASSERT_TRUE(buffer.Append("abc", 3));
    // A null source appends zero bytes, so the buffer now holds a, b, c, 0, 0.
    ASSERT_TRUE(buffer.Append(nullptr, 2));
    {
        Common::ErrorImpl::ScopedAllocationFailure failing(0);
        const std::string large(1000, 'z');
        EXPECT_FALSE(buffer.Append(large.data(), static_cast<uint32_t>(large.size())));
    }
    // Offset 4 plus 2 bytes would end at 6, beyond the 5 in use. The write is refused as a whole,
    // which the unchanged last byte confirms below.
    EXPECT_FALSE(buffer.WriteAt(4, "xy", 2)) << "past the used part";
    EXPECT_TRUE(buffer.WriteAt(3, "x", 1));
    uint32_t size = 0;
    // Take hands the block to the caller, who must free it, and leaves the buffer empty.
    std::unique_ptr<uint8_t[]> block(buffer.Take(size));
    EXPECT_EQ(Bytes(block.get(), block.get() + size), (Bytes{'a', 'b', 'c', 'x', 0}));
    EXPECT_EQ(buffer.Size(), 0u);
}

// --- interning ---

TEST(InternErrorString, EqualTextsShareOneLastingCopy)
{
    char buffer[] = "src/intern/one.cpp";
    const char* first = Common::InternErrorString(buffer);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, buffer);
    // Overwriting the caller's array shows that the interned text is a separate copy. The new name
    // has the same length, so it fits.
    std::strcpy(buffer, "src/intern/two.cpp");
    EXPECT_STREQ(first, "src/intern/one.cpp");
    const char* second = Common::InternErrorString(buffer);
    EXPECT_NE(second, first);
    // The temporary string has a different address but equal content, so the lookup must go by
    // text.
    EXPECT_EQ(Common::InternErrorString(std::string("src/intern/one.cpp").c_str()), first);
    EXPECT_EQ(Common::InternErrorString(nullptr), nullptr);
}

TEST(InternErrorString, ThreadsGetTheSameCopy)
{
    // Sized before the threads start, so the elements do not move, and each thread writes its own
    // slot without a lock.
    std::vector<const char*> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&results, t] {
            // All threads intern the same 200 names at once, racing to insert each one. A slot
            // keeps the pointer from the last round, which is why the text expected below is
            // number 199.
            for (int i = 0; i < 200; ++i)
                results[t] = Common::InternErrorString(("src/thread/" + std::to_string(i) + ".cpp").c_str());
        });
    // Joining first makes the slots safe to read here and destroys no thread that is still
    // running.
    for (std::thread& thread : threads)
        thread.join();
    for (const char* result : results)
        EXPECT_EQ(result, results[0]);
    EXPECT_STREQ(results[0], "src/thread/199.cpp");
}

}  // namespace
