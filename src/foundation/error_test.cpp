/*
 * Checks the behaviour of `Error`, a handle to a reference-counted chain of records, through its
 * public methods and by reading the records themselves. Tables of small builder functions drive
 * the checks that apply to several kinds of record, and single tests follow one chain through
 * copying, changing its cause and release. Ownership is checked in two ways: by the `references`
 * counter of a record and by the number of live record blocks. The latter is compared with a count
 * taken at the start of a test, so records that are alive elsewhere don't disturb it.
 * Out-of-memory paths run inside a `ScopedAllocationFailure` block, whose end lets allocations
 * succeed again.
 */
#include "foundation/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "error_impl.h"
#include "foundation_test_util.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "testsupport/machine_fixture.h"

namespace {

using Common::Error;
using Common::ErrorLocation;
using Common::ErrorRecord;
using foundation_test::ChainCodes;

// The two locations differ in each member, so a record that took its location from the wrong error
// shows up. Their texts are literals, which live until the process ends.
constexpr ErrorLocation kHere{0x5000015, "src/app/here.cpp", "App::Here", 21};
constexpr ErrorLocation kThere{0x6000007, "src/app/there.cpp", "App::There", 7};

// Test field sets, declared as raisers declare theirs.
constexpr Common::FieldType kMixedTypes[] = {Common::FieldType::Wide, Common::FieldType::Narrow,
                                             Common::FieldType::Number};
// Four names but only three types: the values passed to `MakeError` fill path, token and size in
// that order, while `$module` takes no argument and yields the module name.
constexpr Common::FieldSet kMixed{"path,token,size,$module", kMixedTypes, 3};

// The error must not be empty, because the record is dereferenced unchecked. The counter is read
// plainly, so the number is exact only while no other thread is copying or releasing the chain.
int32_t References(const Error& error)
{
    return error.GetRecord()->references;
}

class ErrorTest : public testsupport::MachineTest {};

// One way to build an error from a code, with the remaining arguments fixed by the case.
struct BuilderCase {
    const char* name;
    std::function<Error(uint32_t code)> build;
};

// Used with code 0, with an ordinary code and with failing allocations, so a new way to build
// errors gets these three checks by adding a row here.
const BuilderCase kBuilders[] = {
    {"Plain", [](uint32_t code) { return Error(kHere, code); }},
    {"Narrow", [](uint32_t code) { return Error(kHere, code, "narrow text"); }},
    {"Wide", [](uint32_t code) { return Error(kHere, code, L"wide text"); }},
    {"FieldSet",
     [](uint32_t code) { return Common::MakeError(kHere, code, L"text", kMixed, L"C:\\a", "tok", 5u); }},
    {"ReturnCode", [](uint32_t code) { return Common::MakeReturnCodeError(kHere, code, L"text"); }},
};

TEST_F(ErrorTest, CodeZeroBuildsNoRecord)
{
    // Code 0 means success: nothing may be allocated for it, so the block count has to stay at
    // this value even while the error is alive.
    const int64_t blocks = Common::ErrorImpl::LiveBlockCount();
    for (const BuilderCase& c : kBuilders) {
        SCOPED_TRACE(c.name);
        const Error error = c.build(0);
        EXPECT_EQ(error.GetRecord(), nullptr);
        EXPECT_EQ(error.GetCode(), 0u);
        EXPECT_FALSE(error);
        EXPECT_TRUE(error.GetCause().IsEmpty());
        // An empty chain has no record that could match, so even a search for 0 finds nothing.
        EXPECT_TRUE(error.FindByCode(0).IsEmpty());
        EXPECT_EQ(Error::FormatText(error), L"Success");
        EXPECT_EQ(Common::ErrorImpl::LiveBlockCount(), blocks);
    }
}

TEST_F(ErrorTest, BuildersKeepCodeLocationAndText)
{
    for (const BuilderCase& c : kBuilders) {
        SCOPED_TRACE(c.name);
        const Error error = c.build(0x260005);
        const ErrorRecord* record = error.GetRecord();
        ASSERT_NE(record, nullptr);
        // The builder hands its only reference to the returned error; a count of 2 here would mean
        // a record that is never freed.
        EXPECT_EQ(record->references, 1);
        EXPECT_EQ(error.GetCode(), 0x260005u);
        EXPECT_EQ(record->id, kHere.id);
        EXPECT_STREQ(record->file, kHere.file);
        EXPECT_STREQ(record->function, kHere.function);
        EXPECT_EQ(record->line, kHere.line);
        EXPECT_EQ(record->cause, nullptr);
    }
    // C3 A9 is the UTF-8 form of a single letter, yet the result has three units, 61, C3 and A9:
    // narrow texts are widened, not decoded.
    EXPECT_EQ(Error(kHere, 1, "a\xC3\xA9").GetDescription(), std::wstring(L"a\u00C3\u00A9"))
        << "each byte of a narrow text becomes one code unit";
    // A null text counts as an empty one. The casts select the narrow and the wide constructor.
    EXPECT_EQ(Error(kHere, 1, static_cast<const char*>(nullptr)).GetDescription(), L"");
    EXPECT_EQ(Error(kHere, 1, static_cast<const wchar_t*>(nullptr)).GetDescription(), L"");
}

TEST_F(ErrorTest, CopiesShareTheChainAndReleaseFreesIt)
{
    const int64_t blocks = Common::ErrorImpl::LiveBlockCount();
    {
        Error a(kHere, 7, L"seven");
        Error b = a;
        Error c;
        c = b;
        EXPECT_EQ(c.GetRecord(), a.GetRecord());
        // `a`, `b` and `c` each hold the same record, which makes three references.
        EXPECT_EQ(References(a), 3);
        Error& same = c;
        c = same;  // self-assignment keeps the reference
        EXPECT_EQ(References(a), 3);
        // A move hands the reference over without touching the count: `b` becomes empty, and `a`,
        // `c` and `moved` are now the three holders.
        Error moved = std::move(b);
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(References(a), 3);
        // Three handles but one block, since copying an error allocates nothing.
        EXPECT_EQ(Common::ErrorImpl::LiveBlockCount(), blocks + 1);
    }
    EXPECT_EQ(Common::ErrorImpl::LiveBlockCount(), blocks);
}

TEST_F(ErrorTest, ConcurrentCopiesKeepCountsExact)
{
    // The chain is completed before the threads start; from then on they only read `shared` and
    // change nothing but the counters.
    Error shared(kHere, 9, L"shared");
    shared.AddWindowsError(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                // Each round takes and drops one reference on the head and, through `cause` and
                // `found`, two on the system cause. With 8 threads of 20000 rounds, a counter that
                // isn't updated atomically would very likely end up wrong.
                Error copy = shared;
                Error cause = copy.GetCause();
                Error found = copy.FindByCode(Common::kSystemErrorCode);
            }
        });
    }
    // The threads use `shared` by reference and the counters are read plainly below, so the
    // threads must have ended first.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(References(shared), 1);
    EXPECT_EQ(shared.GetRecord()->cause->references, 1);
}

TEST_F(ErrorTest, SetCauseOnEmptyErrorTakesTheCause)
{
    Error cause(kThere, 3, L"cause");
    Error error;
    // There is no head to hang the cause on, so the error takes over the cause's own record and
    // becomes its second holder.
    error.SetCause(cause);
    EXPECT_EQ(error.GetRecord(), cause.GetRecord());
    EXPECT_EQ(References(cause), 2);
}

TEST_F(ErrorTest, SetCauseOnUniqueHeadReplacesTheCause)
{
    Error oldCause(kThere, 3, L"old");
    Error error(kHere, 1, L"head");
    error.SetCause(oldCause);
    // Kept as a bare pointer, because another `Error` would add a reference and the head would no
    // longer count as unshared.
    const ErrorRecord* head = error.GetRecord();
    // One reference belongs to the variable and one to the head's link.
    EXPECT_EQ(References(oldCause), 2);

    Error newCause(kThere, 4, L"new");
    error.SetCause(newCause);
    EXPECT_EQ(error.GetRecord(), head) << "an unshared head is changed in place";
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(References(oldCause), 1) << "the old cause chain lost the head's reference";
}

TEST_F(ErrorTest, SetCauseOnSharedHeadCopiesTheHead)
{
    Error error =
        Common::MakeError(kHere, 0x400, L"The file is bad.", kMixed, std::wstring(L"C:\\x\\y"), "tok", 42u);
    error.SetCause(Error(kThere, 2, L"first cause"));
    // Raises the head's count to 2. A head with a second holder must not be written, as the change
    // would show through `copy`.
    const Error copy = error;
    const ErrorRecord* const oldHead = copy.GetRecord();
    const ErrorRecord* const oldCause = oldHead->cause;

    error.SetCause(Error(kThere, 3, L"second cause"));

    // The copy still sees exactly the chain it had.
    EXPECT_EQ(copy.GetRecord(), oldHead);
    EXPECT_EQ(oldHead->cause, oldCause);
    EXPECT_EQ(ChainCodes(copy), (std::vector<uint32_t>{0x400, 2}));
    EXPECT_EQ(copy.GetCause().GetDescription(), L"first cause");
    // `error` has given up its reference to the old head, which leaves `copy` as the only holder.
    EXPECT_EQ(References(copy), 1);

    // The changed error has a new head with the same contents.
    const ErrorRecord* const newHead = error.GetRecord();
    ASSERT_NE(newHead, oldHead);
    EXPECT_EQ(newHead->references, 1);
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0x400, 3}));
    EXPECT_EQ(newHead->id, kHere.id);
    // Compared as addresses, unlike the texts checked below: the new head points to the same
    // location strings instead of holding copies.
    EXPECT_EQ(newHead->file, kHere.file);
    EXPECT_EQ(newHead->function, kHere.function);
    EXPECT_EQ(newHead->line, kHere.line);
    EXPECT_EQ(error.GetDescription(), L"The file is bad.");
    EXPECT_STREQ(error.GetWideField("path"), L"C:\\x\\y");
    EXPECT_STREQ(error.GetNarrowField("token"), "tok");
    EXPECT_EQ(error.GetNumberField("size"), 42u);
    EXPECT_EQ(error.GetCause().GetDescription(), L"second cause");
}

TEST_F(ErrorTest, SetCauseWithItsOwnChainMakesNoCycle)
{
    Error error(kHere, 1, L"one");
    // Linking the head to itself in place would make a chain without an end, so any walk along it
    // would never stop and its count could never reach zero. The result has to be two records with
    // the same code.
    error.SetCause(error);
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{1, 1}));
    EXPECT_NE(error.GetRecord(), error.GetRecord()->cause);
}

// `stored` is the value expected in the record's "code" field, `function` the method expected in
// its location.
struct SystemCase {
    const char* name;
    std::function<void(Error&)> add;
    uint32_t stored;
    const char* function;
};

// A positive Win32 code keeps its low 16 bits under 0x80070000, so 0x12345 becomes 0x80072345.
// Zero and values that are already negative, such as 0x80070005, pass unchanged, as does an
// HRESULT. An NTSTATUS gets the mark 0x10000000, which turns 0xC0000005 into 0xD0000005;
// `SystemErrorText` relies on that mark to look in NTDLL for the message.
const SystemCase kSystemCases[] = {
    {"Win32", [](Error& e) { e.AddWindowsError(5); }, 0x80070005u, "Common::Error::AddWindowsError"},
    {"Win32HighBitsDropped", [](Error& e) { e.AddWindowsError(0x12345); }, 0x80072345u,
     "Common::Error::AddWindowsError"},
    {"Win32Zero", [](Error& e) { e.AddWindowsError(0); }, 0u, "Common::Error::AddWindowsError"},
    {"Win32GivenAsHResult", [](Error& e) { e.AddWindowsError(static_cast<int32_t>(0x80070005u)); }, 0x80070005u,
     "Common::Error::AddWindowsError"},
    {"HResult", [](Error& e) { e.AddHResult(static_cast<int32_t>(0x80004005u)); }, 0x80004005u,
     "Common::Error::AddHResult"},
    {"NtStatus", [](Error& e) { e.AddNTStatus(static_cast<int32_t>(0xC0000005u)); }, 0xD0000005u,
     "Common::Error::AddNTStatus"},
};

TEST_F(ErrorTest, SystemCausesStoreTheValueAndReplaceTheCause)
{
    for (const SystemCase& c : kSystemCases) {
        SCOPED_TRACE(c.name);
        Error error(kHere, 0x100, L"head");
        error.SetCause(Error(kThere, 0x200, L"earlier cause"));
        c.add(error);
        // The earlier cause 0x200 is gone: adding a system error replaces what hung below the head
        // and doesn't extend the chain.
        EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0x100, Common::kSystemErrorCode}));
        const Error system = error.FindByCode(Common::kSystemErrorCode);
        EXPECT_EQ(system.GetNumberField("code"), c.stored);
        EXPECT_STREQ(system.GetFieldNames(), "code,$module");
        EXPECT_STREQ(system.GetNarrowField("$module"), Common::GetModuleName());
        // The location names the `Error` method that built the record, not the code that called
        // it.
        EXPECT_STREQ(system.GetRecord()->function, c.function);
        EXPECT_STREQ(system.GetRecord()->file, "src/foundation/error.cpp");
    }
}

TEST_F(ErrorTest, SystemCauseIsClonedAsItsHeader)
{
    Error system;
    // Added to an empty error, the system record itself becomes the head, so the `SetCause` below
    // has to clone a record of this kind.
    system.AddWindowsError(2);
    const Error copy = system;
    system.SetCause(Error(kThere, 3));
    ASSERT_NE(system.GetRecord(), copy.GetRecord());
    // The clone must still answer as a system record: Win32 code 2 stays readable as 0x80070002,
    // and the description doesn't change.
    EXPECT_EQ(system.GetNumberField("code"), 0x80070002u);
    EXPECT_EQ(system.GetDescription(), copy.GetDescription());
    EXPECT_EQ(copy.GetRecord()->cause, nullptr);
}

TEST_F(ErrorTest, FindByCodeReturnsTheRestOfTheChain)
{
    Error error(kHere, 0xA, L"a");
    Error b(kHere, 0xB, L"b");
    b.SetCause(Error(kHere, 0xC, L"c"));
    error.SetCause(b);
    // Drops the variable's own hold, so that the records B and C live on only through `error`.
    b.Release();

    const Error found = error.FindByCode(0xB);
    // The result is the same record, not a copy, and it brings its causes along: searching A, B, C
    // for B gives B, C.
    EXPECT_EQ(found.GetRecord(), error.GetRecord()->cause);
    EXPECT_EQ(ChainCodes(found), (std::vector<uint32_t>{0xB, 0xC}));
    EXPECT_EQ(error.FindByCode(0xA).GetRecord(), error.GetRecord());
    EXPECT_TRUE(error.FindByCode(0xD).IsEmpty());
    EXPECT_TRUE(Error().FindByCode(0xA).IsEmpty());
}

TEST_F(ErrorTest, ReleasingStopsAtARecordHeldElsewhere)
{
    const int64_t blocks = Common::ErrorImpl::LiveBlockCount();
    Error middle;
    {
        Error head(kHere, 0xA, L"a");
        Error b(kHere, 0xB, L"b");
        b.SetCause(Error(kHere, 0xC, L"c"));
        head.SetCause(b);
        b.Release();
        // Gives B a second holder beside the link from the head.
        middle = head.FindByCode(0xB);
        EXPECT_EQ(Common::ErrorImpl::LiveBlockCount(), blocks + 3);
    }
    // Destroying `head` frees A and lowers B from 2 to 1. The release has to stop there: going on
    // to C would take away the reference that B still holds.
    EXPECT_EQ(Common::ErrorImpl::LiveBlockCount(), blocks + 2) << "only the head is freed";
    EXPECT_EQ(References(middle), 1);
    EXPECT_EQ(middle.GetRecord()->cause->references, 1);
    EXPECT_EQ(ChainCodes(middle), (std::vector<uint32_t>{0xB, 0xC}));
    EXPECT_EQ(middle.GetCause().GetDescription(), L"c");
    // Now B reaches zero and is freed, which in turn drops the last reference to C.
    middle.Release();
    EXPECT_EQ(Common::ErrorImpl::LiveBlockCount(), blocks);
}

TEST_F(ErrorTest, CatalogueTextIsKeptByAddressOtherTextsAreCopied)
{
    const wchar_t* catalogue = Common::GetMessageText(Msg::kNoDataAvailable);
    ASSERT_TRUE(Common::IsCatalogueText(catalogue));
    const Error kept(kHere, 11, catalogue);
    // `text` holds either of two things: the address of a catalogue text, which is used without
    // copying, or an offset into the record's own block for a copied text.
    EXPECT_EQ(kept.GetRecord()->text, reinterpret_cast<uintptr_t>(catalogue));
    EXPECT_EQ(kept.GetDescription(), L"Failed to get data. No data is available.");

    Error copied;
    Error copiedField;
    {
        std::wstring local = catalogue;  // same text, not in the catalogue
        copied = Error(kHere, 11, local.c_str());
        copiedField = Common::MakeError(kHere, 12, catalogue, kMixed, local.c_str(), "n", 1u);
        // Overwrites the source before it goes away, so a record that had kept the pointer would
        // show `#` characters instead of the message.
        local.assign(local.size(), L'#');
    }
    EXPECT_LT(copied.GetRecord()->text, copied.GetRecord()->size) << "stored as an offset in the block";
    EXPECT_EQ(copied.GetDescription(), L"Failed to get data. No data is available.");
    EXPECT_STREQ(copiedField.GetWideField("path"), L"Failed to get data. No data is available.");
    EXPECT_EQ(copiedField.GetRecord()->text, reinterpret_cast<uintptr_t>(catalogue));

    const Error catalogueField = Common::MakeError(kHere, 12, L"x", kMixed, catalogue, "n", 1u);
    // Compares addresses, not characters: a catalogue text given as a field value isn't copied
    // either.
    EXPECT_EQ(catalogueField.GetWideField("path"), catalogue);
}

TEST_F(ErrorTest, MakeNoDataError)
{
    const Error error = Common::MakeNoDataError(kHere);
    EXPECT_EQ(error.GetCode(), 11u);
    EXPECT_EQ(error.GetRecord()->text, reinterpret_cast<uintptr_t>(Common::GetMessageText(Msg::kNoDataAvailable)));
}

// `names` is the expected field list. Of `number`, `narrow` and `wide`, only the one that fits the
// type of `field` can hold a value; the others stay 0 or null.
struct FieldCase {
    const char* name;
    std::function<Error()> build;
    const char* names;
    const char* field;
    uint64_t number;
    const char* narrow;
    const wchar_t* wide;
};

// A null text, a value of the wrong type and a value left out all read as an absent field instead
// of failing the build. For numbers this means that 0 can't be told apart from absent.
// "path,token" is a stretch of the list but not a name, so it must not match.
const FieldCase kFieldCases[] = {
    {"PlainModule", [] { return Error(kHere, 1); }, "$module", "$module", 0, "vexa_installer", nullptr},
    {"WideModule", [] { return Error(kHere, 1, L"t"); }, "$module", "$module", 0, "vexa_installer", nullptr},
    {"NarrowKindHasNoOtherFields", [] { return Error(kHere, 1, "t"); }, "$module", "token", 0, nullptr, nullptr},
    {"SetWide", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p", "k", 9u); }, "path,token,size,$module",
     "path", 0, nullptr, L"p"},
    {"SetNarrow", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p", "k", 9u); },
     "path,token,size,$module", "token", 0, "k", nullptr},
    {"SetNumber", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p", "k", 9u); },
     "path,token,size,$module", "size", 9, nullptr, nullptr},
    {"SetModule", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p", "k", 9u); },
     "path,token,size,$module", "$module", 0, "vexa_installer", nullptr},
    {"NameIsCaseSensitive", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p", "k", 9u); },
     "path,token,size,$module", "Token", 0, nullptr, nullptr},
    {"NoPrefixMatch", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p", "k", 9u); },
     "path,token,size,$module", "tok", 0, nullptr, nullptr},
    {"NoListMatch", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p", "k", 9u); },
     "path,token,size,$module", "path,token", 0, nullptr, nullptr},
    {"NullTextIsAbsent",
     [] { return Common::MakeError(kHere, 1, L"t", kMixed, static_cast<const wchar_t*>(nullptr), "k", 9u); },
     "path,token,size,$module", "path", 0, nullptr, nullptr},
    {"WrongTypeIsAbsent", [] { return Common::MakeError(kHere, 1, L"t", kMixed, "narrow for wide", "k", 9u); },
     "path,token,size,$module", "path", 0, nullptr, nullptr},
    {"MissingValueIsAbsent", [] { return Common::MakeError(kHere, 1, L"t", kMixed, L"p"); },
     "path,token,size,$module", "size", 0, nullptr, nullptr},
    {"ReturnCode", [] { return Common::MakeReturnCodeError(kHere, 1, L"t"); }, "IsReturnCode,$module",
     "IsReturnCode", 1, nullptr, nullptr},
};

TEST_F(ErrorTest, FieldsAreFoundByExactNameAndType)
{
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        const Error error = c.build();
        EXPECT_STREQ(error.GetFieldNames(), c.names);
        // All three getters are asked for the same field, which also shows that a getter of
        // another type returns nothing. `EXPECT_STREQ` treats two null pointers as equal, so
        // absent texts need no separate branch.
        EXPECT_EQ(error.GetNumberField(c.field), c.number);
        EXPECT_STREQ(error.GetNarrowField(c.field), c.narrow);
        EXPECT_STREQ(error.GetWideField(c.field), c.wide);
    }
    EXPECT_EQ(Error().GetFieldNames(), nullptr);
    EXPECT_EQ(Error().GetNarrowField("$module"), nullptr);
}

// Wraps `cause` in a record that carries a trace level. An empty `cause` leaves the record without
// one.
Error TraceLevel(uint64_t level, const Error& cause)
{
    Error error = Common::MakeError(kHere, 0x77, L"traced", Common::Fields::kTraceLevel, level);
    error.SetCause(cause);
    return error;
}

// Sets the flag field directly, because `MakeReturnCodeError` takes no value for it and so can't
// produce a flag such as 2.
Error ReturnCodeFlag(uint64_t flag)
{
    return Common::MakeError(kHere, 0x66, L"flag", Common::Fields::kIsReturnCode, flag);
}

struct ReturnCodeCase {
    const char* name;
    std::function<Error()> build;
    bool expected;
};

// The mark counts only with the value 1. A head with trace level 1 passes the question on to its
// cause, as often as needed: level 1, level 1, marked gives true. Level 2 doesn't pass it on, and
// a traced record without a cause gives false.
const ReturnCodeCase kReturnCodeCases[] = {
    {"Empty", [] { return Error(); }, false},
    {"Plain", [] { return Error(kHere, 1, L"x"); }, false},
    {"Marked", [] { return Common::MakeReturnCodeError(kHere, 1, L"x"); }, true},
    {"FlagTwo", [] { return ReturnCodeFlag(2); }, false},
    {"TracedReturnCode", [] { return TraceLevel(1, Common::MakeReturnCodeError(kHere, 1, L"x")); }, true},
    {"TwiceTracedReturnCode",
     [] { return TraceLevel(1, TraceLevel(1, Common::MakeReturnCodeError(kHere, 1, L"x"))); }, true},
    {"TracedPlain", [] { return TraceLevel(1, Error(kHere, 1, L"x")); }, false},
    {"TracedNothing", [] { return TraceLevel(1, Error()); }, false},
    {"OtherTraceLevel", [] { return TraceLevel(2, Common::MakeReturnCodeError(kHere, 1, L"x")); }, false},
    {"MarkedCauseOfPlain",
     [] {
         // The head is neither marked nor traced, so the mark on its cause must not be seen.
         Error e(kHere, 1, L"x");
         e.SetCause(Common::MakeReturnCodeError(kHere, 2, L"y"));
         return e;
     },
     false},
};

TEST_F(ErrorTest, IsReturnCodeFollowsTracedCauses)
{
    for (const ReturnCodeCase& c : kReturnCodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build().IsReturnCode(), c.expected);
    }
}

TEST_F(ErrorTest, OutOfMemoryGivesTheSharedRecord)
{
    ErrorRecord* const shared = Common::GetOutOfMemoryErrorRecord();
    // The shared record keeps at least one reference of its own, so errors that come and go can't
    // bring it to zero. Other holders may exist, hence the comparison with this value instead of
    // with 1.
    const int32_t baseline = shared->references;
    EXPECT_GE(baseline, 1);
    EXPECT_EQ(shared->code, Common::kOutOfMemoryCode);
    {
        // With the default of 0 successes, the very first record allocation in this block already
        // fails.
        Common::ErrorImpl::ScopedAllocationFailure failing;
        for (const BuilderCase& c : kBuilders) {
            SCOPED_TRACE(c.name);
            Error error = c.build(0x123);
            // Building doesn't throw or return an empty error, which would read as success; the
            // requested code 0x123 gives way to 0xfff2.
            EXPECT_EQ(error.GetRecord(), shared);
            EXPECT_EQ(error.GetCode(), 0xfff2u);
            EXPECT_EQ(error.GetDescription(), L"");
            // Each pass releases its error at the end, so the count is one above the baseline
            // every time and doesn't grow from case to case.
            EXPECT_EQ(shared->references, baseline + 1);
        }
        Error withCause;
        // The error was empty, so the record that stands in for the failed system record becomes
        // its head.
        withCause.AddHResult(5);
        EXPECT_EQ(withCause.GetRecord(), shared);
        EXPECT_EQ(shared->cause, nullptr);
        EXPECT_EQ(shared->id, 0u);
        EXPECT_EQ(shared->file, nullptr);
        EXPECT_EQ(shared->function, nullptr);
        EXPECT_EQ(shared->line, 0);
    }
    EXPECT_EQ(shared->references, baseline) << "released, never freed";
}

TEST_F(ErrorTest, SetCauseOnTheSharedRecordNeverWritesIt)
{
    ErrorRecord* const shared = Common::GetOutOfMemoryErrorRecord();
    Error error;
    {
        // Limited to this block, because the `SetCause` below needs memory for a copy of the head.
        Common::ErrorImpl::ScopedAllocationFailure failing;
        error = Error(kHere, 1, L"lost");
    }
    ASSERT_EQ(error.GetRecord(), shared);
    error.SetCause(Error(kThere, 2, L"cause"));
    // A cause written into the shared record would appear in every other error that holds it, so
    // the error must move to a copy that keeps code 0xfff2.
    EXPECT_NE(error.GetRecord(), shared);
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0xfff2, 2}));
    EXPECT_EQ(shared->cause, nullptr);
}

TEST_F(ErrorTest, SetCauseWithoutMemoryLeavesTheErrorUnchanged)
{
    Error error(kHere, 1, L"head");
    error.SetCause(Error(kThere, 2, L"old cause"));
    const Error copy = error;  // shared head: SetCause must clone
    Error cause(kThere, 3, L"new cause");
    {
        Common::ErrorImpl::ScopedAllocationFailure failing;
        error.SetCause(cause);
    }
    // Without memory for the clone, the error keeps its old head and old cause; the new cause is
    // lost, but the error doesn't turn into the out-of-memory record.
    EXPECT_EQ(error.GetRecord(), copy.GetRecord());
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(References(cause), 1) << "the new cause's extra reference is dropped again";
}

struct FunctionNameCase {
    const char* name;
    std::string extracted;
    const char* expected;
};

// Copies the text into a string at once, because the object returned by `ExtractFunctionName` is
// gone at the end of the expression.
#define EXTRACTED(pretty) std::string(::Common::Detail::ExtractFunctionName(pretty).text)

TEST(FunctionName, QualifiedNameWithoutSignature)
{
    // The result type, the parameters, a trailing `const` and a `[with ...]` clause are cut off,
    // and a `*` or `&` goes with the result type. Spaces inside template arguments or parameter
    // lists must not split the name. The call operator keeps its own parentheses, and so does a
    // function around a local class, as in `Ns::Run()::Local::Call`; a lambda is reported as the
    // function around it.
    const FunctionNameCase cases[] = {
        {"Free", EXTRACTED("int main()"), "main"},
        {"Member", EXTRACTED("void Common::Error::AddHResult(HRESULT)"), "Common::Error::AddHResult"},
        {"ReferenceResult", EXTRACTED("Common::Error& Common::Error::AddWindowsError(int32_t)"),
         "Common::Error::AddWindowsError"},
        {"PointerResult", EXTRACTED("char* Ns::Copy(const char*)"), "Ns::Copy"},
        {"Constructor", EXTRACTED("Ns::Thing::Thing(int)"), "Ns::Thing::Thing"},
        {"TemplateArguments", EXTRACTED("std::vector<int> Ns::Make(const std::map<int, int>&) const"), "Ns::Make"},
        {"WithClause", EXTRACTED("T* Ns::Pool<T>::Get(int) [with T = Ns::Item]"), "Ns::Pool<T>::Get"},
        {"CallOperator", EXTRACTED("bool Ns::Less::operator()(int, int) const"), "Ns::Less::operator()"},
        {"LocalClass", EXTRACTED("static int Ns::Run()::Local::Call(int)"), "Ns::Run()::Local::Call"},
        {"Lambda", EXTRACTED("Ns::Outer(int)::<lambda(int)>"), "Ns::Outer"},
    };
    for (const FunctionNameCase& c : cases)
        EXPECT_EQ(c.extracted, c.expected) << c.name;
}

TEST_F(ErrorTest, LocationMacroNamesTheFunction)
{
    // The macro expands inside a member of a local class, so the name has to contain the enclosing
    // test body as well.
    struct Local {
        static ErrorLocation Where() { return COMMON_LOCATION; }
    };
    const ErrorLocation location = Local::Where();
    EXPECT_STREQ(location.file, "src/foundation/error_test.cpp");
    const std::string function = location.function;
    // Only the end is compared, since the name starts with the enclosing namespace and the class
    // that `TEST_F` generates.
    EXPECT_TRUE(function.ends_with("_Test::TestBody()::Local::Where")) << function;
    // The identifier follows from file and line alone, so it can be computed again from the
    // location's own members.
    EXPECT_EQ(location.id, Common::LocationId(location.file, location.line));
}

}  // namespace
