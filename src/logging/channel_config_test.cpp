/*
 * Checks channel configurations along each way in and out: defaults, the C structure, CopyFrom and
 * the tagged bytes. The first tests pin down single rules with literal values, such as refused
 * sizes, reference counts and the position where a read stops. The last two run one table of
 * cases, in which each field differs from its default, through the paths and compare the result
 * with field lists and bytes built independently of the code under test. That table and the
 * expected items of the last test are paired by index, so both have to grow together.
 */
#include "logging/channel_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "assertion_recorder_test.h"

namespace {

using namespace Logging;

// ToCStruct hands out a raw block, so it is given back with free; no destructor runs and nothing
// the block points to is released.
struct CFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using CPtr = std::unique_ptr<T, CFree>;

// Keeps the low byte of each value, so character literals and hex numbers can stand side by side
// in the expected bytes.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A tracer interface that counts its references.
struct CountingTracer {
    // Has to stay the first member: the callbacks receive a pointer to the table and cast it to
    // the whole struct, which works only while both share one address.
    log_tracer_if table;
    // Starts at 1 for the test's own reference, so a count back at 1 means the configurations have
    // given back all they took.
    int32_t references = 1;
};
// Answers the count before the increase, while CountingRelease answers the count after the
// decrease. The configuration code ignores both results.
int32_t CountingAddRef(log_tracer_if* self)
{
    return reinterpret_cast<CountingTracer*>(self)->references++;
}
int32_t CountingRelease(log_tracer_if* self)
{
    return --reinterpret_cast<CountingTracer*>(self)->references;
}
// Returns by value, so the table's address has to be taken from the variable that receives the
// result, and that variable must outlive the configurations using it.
CountingTracer MakeTracer()
{
    CountingTracer tracer{};
    tracer.table.AddRef = &CountingAddRef;
    tracer.table.Release = &CountingRelease;
    tracer.references = 1;
    return tracer;
}

TEST(ChannelConfigDefaults, PerClass)
{
    struct Case {
        const char* name;
        std::unique_ptr<ChannelConfig> config;
        int32_t type;
        uint32_t flags;
    };
    // Types and flags are written as numbers rather than constants, so a changed constant shows up
    // here. Console differs from the common 0x1000F4 by the bit 0x800, SharedFile by 0x3000.
    Case cases[] = {
        {"Null", std::make_unique<NullConfig>(), 0, 0x1000F4},
        {"Debugger", std::make_unique<DebuggerConfig>(), 1, 0x1000F4},
        {"Console", std::make_unique<ConsoleConfig>(), 2, 0x1008F4},
        {"File", std::make_unique<FileConfig>(), 4, 0x1000F4},
        {"Custom", std::make_unique<CustomConfig>(), 6, 0x1000F4},
        {"LogScope", std::make_unique<LogScopeConfig>(), 7, 0x1000F4},
        {"Gate", std::make_unique<GateConfig>(), 8, 0x1000F4},
        {"FileFolder", std::make_unique<FileFolderConfig>(), 9, 0x1000F4},
        {"SharedFile", std::make_unique<SharedFileConfig>(), 10, 0x1030F4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.config->GetType(), c.type);
        EXPECT_TRUE(c.config->enabled);
        EXPECT_EQ(c.config->level, 2);
        EXPECT_EQ(c.config->flags, c.flags);
        EXPECT_EQ(c.config->msgprefix, "");
        // CreateInstance gives a fresh default object of the same class.
        c.config->level = 5;
        // The source's level was just set to 5, so a CreateInstance that copied the object instead
        // of starting from defaults would be caught by the level check.
        auto fresh = c.config->CreateInstance();
        EXPECT_EQ(fresh->GetType(), c.type);
        EXPECT_EQ(fresh->level, 2);
    }
    // Own fields whose defaults are neither zero nor empty are the ones worth checking here, apart
    // from oneday, which has to start as false.
    const FileConfig file;
    EXPECT_TRUE(file.append);
    EXPECT_FALSE(file.oneday);
    EXPECT_EQ(file.maxSize, 0x100000u);
    const LogScopeConfig scope;
    EXPECT_EQ(scope.extension, "log");
    EXPECT_EQ(scope.maxFiles, 10);
    EXPECT_EQ(scope.compress, 1);
    const FileFolderConfig folder;
    EXPECT_EQ(folder.maxSize, 0xFFFFFFFFu);
    EXPECT_EQ(folder.maxAge, 168u);
    EXPECT_EQ(folder.scanPeriod, 1800000u);
    const GateConfig gate;
    EXPECT_TRUE(gate.filter);
    const SharedFileConfig shared;
    EXPECT_EQ(shared.maxSize, 0x2000000u);
    EXPECT_EQ(shared.timeout, 3000u);
}

TEST(CreateConfig, TypeAndExactSizeDecide)
{
    _log_file_channel_config file{};
    // The structure has to state its own size, since CreateConfig refuses anything but an exact
    // match.
    file.size = sizeof file;
    file.type = 4;
    file.enabled = true;
    // The level and the own fields differ from the class defaults: 3 against 2, append and oneday
    // swapped, and 10485760 against 1048576. A field that is not read would keep its default and
    // fail below.
    file.level = 3;
    file.flags = 0x100094;
    file.msgprefix = "[x] ";
    file.append = false;
    file.oneday = true;
    file.maxSize = 10485760;
    file.file = "C:\\Logs\\bootstrapper.log";
    auto made = CreateConfig(&file);
    ASSERT_NE(made, nullptr);
    // The type number alone would not show which class was built, so the cast checks the object
    // itself.
    auto* config = dynamic_cast<FileConfig*>(made.get());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetType(), 4);
    EXPECT_EQ(config->level, 3);
    EXPECT_EQ(config->flags, 0x100094u);
    EXPECT_EQ(config->msgprefix, "[x] ");
    EXPECT_FALSE(config->append);
    EXPECT_TRUE(config->oneday);
    EXPECT_EQ(config->maxSize, 10485760u);
    EXPECT_EQ(config->file, "C:\\Logs\\bootstrapper.log");

    struct Refused {
        const char* name;
        int32_t type;
        uint32_t size;
    };
    // The cases stop at different places. BelowCommon fails the first size test, types 3, 5 and 11
    // find no class in the switch, and the others name a known type but miss its exact size,
    // either too small or too large.
    const Refused refused[] = {
        {"FileWithSharedSize", 4, sizeof(_log_shared_file_channel_config)},
        {"FileOneByteShort", 4, sizeof(_log_file_channel_config) - 1},
        {"Type3", 3, sizeof(_log_channel_config)},
        {"Type5", 5, sizeof(_log_channel_config)},
        {"Type11", 11, sizeof(_log_channel_config)},
        {"BelowCommon", 0, sizeof(_log_channel_config) - 1},
        {"NullWithFileSize", 0, sizeof(_log_file_channel_config)},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        // One file structure backs all the cases, even where the stated size is larger than it.
        // That works because the refusal comes before any field other than size and type is read.
        _log_file_channel_config bytes{};
        bytes.size = r.size;
        bytes.type = r.type;
        EXPECT_EQ(CreateConfig(&bytes), nullptr);
    }
    EXPECT_EQ(CreateConfig(nullptr), nullptr);
}

TEST(CreateConfig, EveryClassFromItsStructure)
{
    // Fields not set below stay zero from the braces. File, Custom and SharedFile structures are
    // covered by other tests.
    _log_null_channel_config null{};
    null.size = sizeof null;
    null.type = 0;
    _log_debugger_channel_config debugger{};
    debugger.size = sizeof debugger;
    debugger.type = 1;
    _log_console_channel_config console{};
    console.size = sizeof console;
    console.type = 2;
    _log_gate_channel_config gate{};
    gate.size = sizeof gate;
    gate.type = 8;
    gate.server = "host";
    gate.port = 24100;
    _log_logscope_config scope{};
    scope.size = sizeof scope;
    scope.type = 7;
    scope.extension = nullptr;
    scope.maxFiles = 3;
    _log_file_folder_channel_config folder{};
    folder.size = sizeof folder;
    folder.type = 9;
    folder.folder = "C:\\Logs";
    folder.maxAge = 24;

    // The owner is a temporary that dies after the comparison, so the cast pointer is only
    // compared with null here. Where fields are read afterwards, the owner is kept in a variable.
    EXPECT_NE(dynamic_cast<NullConfig*>(CreateConfig(&null).get()), nullptr);
    EXPECT_NE(dynamic_cast<DebuggerConfig*>(CreateConfig(&debugger).get()), nullptr);
    EXPECT_NE(dynamic_cast<ConsoleConfig*>(CreateConfig(&console).get()), nullptr);
    auto madeGate = CreateConfig(&gate);
    auto* gateConfig = dynamic_cast<GateConfig*>(madeGate.get());
    ASSERT_NE(gateConfig, nullptr);
    EXPECT_EQ(gateConfig->server, "host");
    EXPECT_EQ(gateConfig->port, 24100u);
    EXPECT_FALSE(gateConfig->filter);  // the structure's byte was 0
    auto madeScope = CreateConfig(&scope);
    auto* scopeConfig = dynamic_cast<LogScopeConfig*>(madeScope.get());
    ASSERT_NE(scopeConfig, nullptr);
    EXPECT_EQ(scopeConfig->extension, "");  // null text becomes empty, not the default
    EXPECT_EQ(scopeConfig->maxFiles, 3);
    auto madeFolder = CreateConfig(&folder);
    auto* folderConfig = dynamic_cast<FileFolderConfig*>(madeFolder.get());
    ASSERT_NE(folderConfig, nullptr);
    EXPECT_EQ(folderConfig->folder, "C:\\Logs");
    EXPECT_EQ(folderConfig->maxAge, 24u);
    // The default is true, but the zeroed structure says false, and the structure wins.
    EXPECT_FALSE(folderConfig->enabled);
}

TEST(ConfigFromStructure, NullTextsAndBooleanBytes)
{
    _log_file_channel_config file{};
    file.size = sizeof file;
    file.type = 4;
    // A std::string cannot be built from a null pointer, so this would break if the constructor
    // passed the text on unchecked.
    file.msgprefix = nullptr;
    file.file = nullptr;
    const FileConfig fromFile(file);
    EXPECT_EQ(fromFile.file, "");
    EXPECT_EQ(fromFile.msgprefix, "");

    _log_shared_file_channel_config shared{};
    shared.size = sizeof shared;
    shared.type = 10;
    const unsigned char two = 2;
    // Assigning 2 to a bool would store 1, so the byte is copied in directly.
    std::memcpy(&shared.oneday, &two, 1);  // a C caller's "true" that is not 1
    std::memcpy(&shared.enabled, &two, 1);
    // Uses the constructor directly, without the type and size checks of CreateConfig.
    const SharedFileConfig fromShared(shared);
    EXPECT_TRUE(fromShared.oneday);
    EXPECT_TRUE(fromShared.enabled);
}

TEST(ToCStruct, DefaultSharedFile)
{
    SharedFileConfig config;
    // The structure borrows texts from config, which is declared first and therefore destroyed
    // last.
    CPtr<_log_channel_config> raw(config.ToCStruct());
    ASSERT_NE(raw, nullptr);
    // The downcast is valid because ToCStruct allocates the whole structure of the class, not just
    // the common part.
    const auto* shared = static_cast<const _log_shared_file_channel_config*>(raw.get());
    EXPECT_EQ(shared->size, sizeof(_log_shared_file_channel_config));
    EXPECT_EQ(shared->type, 10);
    EXPECT_TRUE(shared->enabled);
    EXPECT_EQ(shared->level, 2);
    EXPECT_EQ(shared->flags, 0x1030F4u);
    EXPECT_EQ(shared->maxSize, 0x2000000u);
    EXPECT_EQ(shared->timeout, 3000u);
    EXPECT_FALSE(shared->oneday);
    // Texts point into the configuration itself.
    EXPECT_EQ(shared->file, config.file.c_str());
    // Comparing two const char* with EXPECT_EQ compares addresses, not characters, so an equal
    // copy of the text would not pass.
    EXPECT_EQ(shared->msgprefix, config.msgprefix.c_str());
    // And it reads back into an equal configuration.
    auto again = CreateConfig(raw.get());
    // Only the class is checked at this point; RoundTripsEveryClass compares the contents.
    ASSERT_NE(dynamic_cast<SharedFileConfig*>(again.get()), nullptr);
}

TEST(ToCStruct, RoundTripsEveryClass)
{
    // Each object gets a few values away from its defaults, so that the way through the C
    // structure has something to lose.
    FileConfig file("a.log", false, 77, true);
    file.msgprefix = "p";
    file.level = 4;
    LogScopeConfig scope;
    scope.folder = "f";
    scope.prefix = "s";
    scope.maxSize = 12;
    scope.oneday = true;
    FileFolderConfig folder;
    folder.file = "x";
    folder.extension = "txt";
    folder.scanPeriod = 5;
    GateConfig gate;
    gate.server = "srv";
    gate.port = 9;
    SharedFileConfig shared;
    shared.file = "s.log";
    shared.timeout = 1;
    shared.enabled = false;
    const ChannelConfig* configs[] = {&file, &scope, &folder, &gate, &shared};
    for (const ChannelConfig* config : configs) {
        SCOPED_TRACE(config->GetType());
        CPtr<_log_channel_config> raw(config->ToCStruct());
        // If ToCStruct had answered null, CreateConfig would answer null too, and the next line
        // would end the test.
        auto back = CreateConfig(raw.get());
        ASSERT_NE(back, nullptr);
        // The two objects are compared through their tagged bytes, which covers the common and own
        // fields at once. None of these five classes has a field without a tagged form.
        std::vector<uint8_t> expected;
        std::vector<uint8_t> actual;
        config->Serialize(expected);
        back->Serialize(actual);
        EXPECT_EQ(actual, expected);
    }
}

TEST(CopyFrom, OwnFieldsButNeverType)
{
    FileConfig source("x.log", false, 5, true);
    source.level = 4;
    source.msgprefix = "pre ";
    // The class stays FileConfig, so the type check fails while the dynamic_cast in CopyFrom still
    // succeeds. That is why the own fields are copied below despite the assertion.
    source.type = 10;  // a type that does not fit the class
    FileConfig target;
    {
        Testing::AssertionRecorder recorder;
        target.CopyFrom(source);
        EXPECT_TRUE(recorder.Asserted("GetType() == source.GetType()"));
    }
    // The target keeps 4 although the source says 10, because CopyFrom leaves the type out.
    EXPECT_EQ(target.GetType(), 4);
    EXPECT_TRUE(target.oneday);
    EXPECT_FALSE(target.append);
    EXPECT_EQ(target.maxSize, 5u);
    EXPECT_EQ(target.file, "x.log");
    EXPECT_EQ(target.level, 4);
    EXPECT_EQ(target.msgprefix, "pre ");

    // A copy onto itself must change nothing, so the bytes before and after have to be equal.
    std::vector<uint8_t> before;
    target.Serialize(before);
    target.CopyFrom(target);
    std::vector<uint8_t> after;
    target.Serialize(after);
    EXPECT_EQ(after, before);
}

TEST(CopyFrom, OtherClassCopiesCommonFieldsAndAsserts)
{
    ConsoleConfig source;
    source.level = 5;
    source.enabled = false;
    // These own fields have no counterpart in a ConsoleConfig and must come through untouched, as
    // the file name shows at the end.
    FileConfig target("keep.log", true, 9, false);
    Testing::AssertionRecorder recorder;
    target.CopyFrom(source);
    EXPECT_TRUE(recorder.Asserted("GetType() == source.GetType()"));
    EXPECT_EQ(target.GetType(), 4);
    EXPECT_EQ(target.level, 5);
    EXPECT_FALSE(target.enabled);
    // This is the console default with its extra 0x800 bit, so the flags really came from the
    // source.
    EXPECT_EQ(target.flags, 0x1008F4u);
    EXPECT_EQ(target.file, "keep.log");
}

TEST(CustomConfig, HoldsOneReference)
{
    CountingTracer first = MakeTracer();
    CountingTracer second = MakeTracer();
    {
        _log_custom_channel_config raw{};
        raw.size = sizeof raw;
        raw.type = 6;
        raw.tracer = &first.table;
        auto made = CreateConfig(&raw);
        ASSERT_NE(made, nullptr);
        // One reference belongs to the test and one to the object made from the structure; raw
        // itself counts for nothing.
        EXPECT_EQ(first.references, 2);

        CustomConfig other;
        other.CopyFrom(*made);
        EXPECT_EQ(first.references, 3);
        EXPECT_EQ(other.GetTracer(), &first.table);

        // Copying the structure copies a bare pointer, so no count moves. The constructor below
        // then takes its own reference on the second tracer.
        _log_custom_channel_config raw2 = raw;
        raw2.tracer = &second.table;
        CustomConfig holder(raw2);
        EXPECT_EQ(second.references, 2);
        // The second tracer goes from 2 to 3 and the first from 3 to 2, since other can hold only
        // one at a time.
        other.CopyFrom(holder);  // the old interface is let go
        EXPECT_EQ(first.references, 2);
        EXPECT_EQ(second.references, 3);
        other.CopyFrom(other);  // onto itself: nothing changes
        EXPECT_EQ(second.references, 3);

        CPtr<_log_channel_config> c(other.ToCStruct());
        EXPECT_EQ(static_cast<_log_custom_channel_config*>(c.get())->tracer, &second.table);
        EXPECT_EQ(second.references, 3);  // the structure holds no reference
    }
    // Leaving the block destroyed other, holder and made, which together held two references on
    // the second tracer and one on the first. Freeing the structure released none.
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(second.references, 1);
}

TEST(Serialize, DefaultNullConfigBytes)
{
    NullConfig config;
    std::vector<uint8_t> out;
    config.Serialize(out);
    // The bytes are spelled out so that a change to the format cannot pass unnoticed. The flags
    // 0x1000F4 appear as F4 00 10 00, and the total is 37 bytes.
    const std::vector<uint8_t> expected = Bytes({
        0x64, 0x77, 0x72, 0x64, 0x00, 0x00, 0x00, 0x00,  // type 0
        0x62, 0x6F, 0x6F, 0x6C, 0x01,                    // enabled
        0x64, 0x77, 0x72, 0x64, 0x02, 0x00, 0x00, 0x00,  // level 2
        0x64, 0x77, 0x72, 0x64, 0xF4, 0x00, 0x10, 0x00,  // flags
        0x73, 0x74, 0x72, 0x20, 0x00, 0x00, 0x00, 0x00,  // empty prefix
    });
    EXPECT_EQ(out, expected);
}

TEST(Serialize, FileConfigItemsInOrder)
{
    // The four bytes of 0x01020304 all differ, so a wrong byte order would show. append and oneday
    // get opposite values, so swapping them would show as well.
    FileConfig config("ab", false, 0x01020304, true);
    config.msgprefix = "P";
    std::vector<uint8_t> out;
    config.Serialize(out);
    const std::vector<uint8_t> expected = Bytes({
        'd', 'w', 'r', 'd', 4, 0, 0, 0,
        'b', 'o', 'o', 'l', 1,
        'd', 'w', 'r', 'd', 2, 0, 0, 0,
        'd', 'w', 'r', 'd', 0xF4, 0x00, 0x10, 0x00,
        's', 't', 'r', ' ', 1, 0, 0, 0, 'P',
        'b', 'o', 'o', 'l', 0,                          // append
        'b', 'o', 'o', 'l', 1,                          // oneday
        'd', 'w', 'r', 'd', 0x04, 0x03, 0x02, 0x01,     // maxSize
        's', 't', 'r', ' ', 2, 0, 0, 0, 'a', 'b',       // file
    });
    EXPECT_EQ(out, expected);
}

TEST(Deserialize, RestoresAndReportsWhereItStopped)
{
    NullConfig defaults;
    std::vector<uint8_t> good;
    defaults.Serialize(good);

    NullConfig changed;
    // Moves the fields away from the defaults first; otherwise a Deserialize that did nothing
    // would pass.
    changed.level = 5;
    changed.flags = 0;
    changed.enabled = false;
    ConfigReader reader(good);
    changed.Deserialize(reader);
    EXPECT_FALSE(reader.Failed());
    // 8 for the type, 5 for enabled, 8 each for level and flags, and 8 for the empty prefix make
    // 37, so the whole input was used.
    EXPECT_EQ(reader.Position(), 37u);
    EXPECT_EQ(changed.level, 2);
    EXPECT_EQ(changed.flags, 0x1000F4u);
    EXPECT_TRUE(changed.enabled);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t failedAt;
    };
    std::vector<uint8_t> cut = good;
    // One byte short: the prefix tag fills 29 to 32, and at 33 only three of the four length bytes
    // are left.
    cut.resize(36);
    std::vector<uint8_t> badTag = good;
    badTag[3] = 'x';
    std::vector<uint8_t> longPrefix = good;
    // Byte 33 is the lowest byte of the prefix length. The length itself reads well and moves the
    // position to 37, where the five claimed bytes are missing.
    longPrefix[33] = 5;  // the prefix claims 5 bytes, none follow
    // Twelve bytes hold the type item (8) and the tag of enabled (4), so the read stops at 12,
    // where the value byte should be.
    std::vector<uint8_t> shortBool(good.begin(), good.begin() + 12);
    const Case cases[] = {
        {"CutBy1", cut, 33},
        {"BadFirstTag", badTag, 0},
        {"PrefixLongerThanInput", longPrefix, 37},
        {"BoolValueMissing", shortBool, 12},
        {"Empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NullConfig target;
        ConfigReader failing(c.bytes);
        target.Deserialize(failing);
        EXPECT_TRUE(failing.Failed());
        EXPECT_EQ(failing.FailedAt(), c.failedAt);
    }
}

TEST(Deserialize, PartialFieldsKeepNewValuesAndTypeIsNotChecked)
{
    // Each own field differs from the target's, so it is visible below which ones were replaced
    // before the read stopped.
    FileConfig source("f.log", false, 99, true);
    source.flags = 0x10;
    source.enabled = false;
    std::vector<uint8_t> bytes;
    source.Serialize(bytes);
    // Drop the file item: the read stops right after the maxSize item.
    const size_t fileItem = bytes.size() - (8 + 5);
    bytes.resize(fileItem);

    FileConfig target("keep.log", true, 1, false);
    ConfigReader reader(bytes);
    target.Deserialize(reader);
    EXPECT_TRUE(reader.Failed());
    EXPECT_EQ(reader.FailedAt(), fileItem);
    EXPECT_FALSE(target.append);
    EXPECT_TRUE(target.oneday);
    EXPECT_EQ(target.maxSize, 99u);
    // ReadString assigns only after a full read, so the old name is still there while the fields
    // before it are already new.
    EXPECT_EQ(target.file, "keep.log");
    EXPECT_EQ(target.flags, 0x10u);
    EXPECT_FALSE(target.enabled);

    // A type read from the stream replaces the object's own.
    GateConfig gate;
    std::vector<uint8_t> gateBytes;
    gate.Serialize(gateBytes);
    NullConfig null;
    ConfigReader gateReader(gateBytes);
    // NullConfig has no own fields, so it reads the five common items and leaves the gate's own
    // items in the reader.
    null.Deserialize(gateReader);
    EXPECT_EQ(null.GetType(), 8);
}

TEST(Deserialize, EveryClassRoundTrips)
{
    LogScopeConfig scope;
    scope.folder = "dir";
    // A negative number has to survive the unsigned dword: -1 is written as FF FF FF FF and read
    // back as -1.
    scope.maxSize = -1;
    scope.compress = 2;
    FileFolderConfig folder;
    folder.prefix = "pre";
    folder.maxFiles = 4;
    GateConfig gate;
    gate.server = "gate";
    gate.filter = false;
    SharedFileConfig shared;
    shared.file = "shared.log";
    shared.oneday = true;
    shared.msgprefix = "{pid} ";
    ChannelConfig* configs[] = {&scope, &folder, &gate, &shared};
    for (ChannelConfig* config : configs) {
        SCOPED_TRACE(config->GetType());
        std::vector<uint8_t> bytes;
        config->Serialize(bytes);
        // A fresh default object is the target, so matching values can only come from the bytes or
        // from defaults the source never changed.
        auto fresh = config->CreateInstance();
        ConfigReader reader(bytes);
        fresh->Deserialize(reader);
        EXPECT_FALSE(reader.Failed());
        // Ending exactly at the last byte shows that reading and writing agree on the number of
        // items; a field missing from the read would leave bytes over.
        EXPECT_EQ(reader.Position(), bytes.size());
        std::vector<uint8_t> again;
        fresh->Serialize(again);
        EXPECT_EQ(again, bytes);
    }
}

// ---- every field of every class, through every path ----

// Each class's fields by name with their values, written out here apart from
// the code: a field that one of the paths (the tagged form, CopyFrom, the C
// structure) leaves out shows up as a difference.
struct FieldValue {
    std::string name;
    std::string value;
    bool tagged;  // part of the tagged form (a tracer is a live interface: it is not)
};
using FieldValues = std::vector<FieldValue>;

std::string Text(const std::string& value)
{
    // The quotes keep an empty text visible in a failure message.
    return "\"" + value + "\"";
}

// Type has to stay the first entry, because ExpectEveryFieldChanged skips index 0. A new class or
// field must be added here by hand, as nothing else makes these tests aware of it.
FieldValues FieldsOf(const ChannelConfig& config)
{
    FieldValues fields = {
        {"type", std::to_string(config.type), true},
        {"enabled", std::to_string(config.enabled), true},
        {"level", std::to_string(config.level), true},
        {"flags", std::to_string(config.flags), true},
        {"msgprefix", Text(config.msgprefix), true},
    };
    const auto add = [&fields](const char* name, const std::string& value, bool tagged = true) {
        fields.push_back({name, value, tagged});
    };
    if (const auto* file = dynamic_cast<const FileConfig*>(&config)) {
        add("append", std::to_string(file->append));
        add("oneday", std::to_string(file->oneday));
        add("maxSize", std::to_string(file->maxSize));
        add("file", Text(file->file));
    } else if (const auto* custom = dynamic_cast<const CustomConfig*>(&config)) {
        // The tracer is compared by address, written as a number. It is marked as untagged so that
        // the comparison after Deserialize passes over it.
        add("tracer", std::to_string(reinterpret_cast<uintptr_t>(custom->GetTracer())), false);
    } else if (const auto* scope = dynamic_cast<const LogScopeConfig*>(&config)) {
        add("folder", Text(scope->folder));
        add("prefix", Text(scope->prefix));
        add("extension", Text(scope->extension));
        add("maxSize", std::to_string(scope->maxSize));
        add("maxFiles", std::to_string(scope->maxFiles));
        add("compress", std::to_string(scope->compress));
        add("oneday", std::to_string(scope->oneday));
    } else if (const auto* gate = dynamic_cast<const GateConfig*>(&config)) {
        add("server", Text(gate->server));
        add("port", std::to_string(gate->port));
        add("filter", std::to_string(gate->filter));
    } else if (const auto* folder = dynamic_cast<const FileFolderConfig*>(&config)) {
        add("maxSize", std::to_string(folder->maxSize));
        add("maxFiles", std::to_string(folder->maxFiles));
        add("maxAge", std::to_string(folder->maxAge));
        add("scanPeriod", std::to_string(folder->scanPeriod));
        add("folder", Text(folder->folder));
        add("file", Text(folder->file));
        add("prefix", Text(folder->prefix));
        add("extension", Text(folder->extension));
    } else if (const auto* shared = dynamic_cast<const SharedFileConfig*>(&config)) {
        add("maxSize", std::to_string(shared->maxSize));
        add("timeout", std::to_string(shared->timeout));
        add("file", Text(shared->file));
        add("oneday", std::to_string(shared->oneday));
    }
    return fields;
}

// Sets the common fields to values no default has.
template <class Config>
std::unique_ptr<Config> WithCommon(std::unique_ptr<Config> config)
{
    // Takes and returns the concrete class, so the caller can go on to set own fields before the
    // pointer is converted to the base.
    config->enabled = false;
    config->level = 5;
    config->flags = 0x12345678;
    config->msgprefix = "[prefix] ";
    return config;
}

struct EveryFieldCase {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything; what they
    // need comes in through the parameter.
    std::unique_ptr<ChannelConfig> (*make)(log_tracer_if* tracer);
};

// The order and names have to match the case list in TaggedFormOfEveryClassItemByItem, which pairs
// the two by index.
const EveryFieldCase kEveryFieldCases[] = {
    {"Null",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> { return WithCommon(std::make_unique<NullConfig>()); }},
    {"Debugger",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> { return WithCommon(std::make_unique<DebuggerConfig>()); }},
    {"Console",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> { return WithCommon(std::make_unique<ConsoleConfig>()); }},
    {"File",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> {
         auto config = WithCommon(std::make_unique<FileConfig>());
         config->append = false;
         config->oneday = true;
         config->maxSize = 0x0A0B0C0D;
         config->file = "C:\\Logs\\file.log";
         return config;
     }},
    {"Custom",
     [](log_tracer_if* tracer) -> std::unique_ptr<ChannelConfig> {
         // The tracer comes in through the C structure, so the object takes its own reference.
         // WithCommon has to run afterwards, since the zeroed structure has overwritten the common
         // fields.
         _log_custom_channel_config raw{};
         raw.size = sizeof raw;
         raw.type = LOG_BACKEND_CUSTOM;
         raw.tracer = tracer;
         return WithCommon(std::make_unique<CustomConfig>(raw));
     }},
    {"LogScope",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> {
         auto config = WithCommon(std::make_unique<LogScopeConfig>());
         config->folder = "C:\\Scope";
         config->prefix = "scope_";
         config->extension = "txt";
         config->maxSize = -7;
         config->maxFiles = 33;
         // The default is 1, so 0 is the changed value here.
         config->compress = 0;
         config->oneday = true;
         return config;
     }},
    {"Gate",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> {
         auto config = WithCommon(std::make_unique<GateConfig>());
         config->server = "gate.example";
         config->port = 24100;
         config->filter = false;
         return config;
     }},
    {"FileFolder",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> {
         auto config = WithCommon(std::make_unique<FileFolderConfig>());
         // Four different small numbers: these items share one tag, so a mix-up among them shows
         // only in the values.
         config->maxSize = 1;
         config->maxFiles = 2;
         config->maxAge = 3;
         config->scanPeriod = 4;
         config->folder = "C:\\Folder";
         config->file = "name.log";
         config->prefix = "pre";
         config->extension = "ext";
         return config;
     }},
    {"SharedFile",
     [](log_tracer_if*) -> std::unique_ptr<ChannelConfig> {
         auto config = WithCommon(std::make_unique<SharedFileConfig>());
         config->maxSize = 0x400;
         config->timeout = 9;
         config->file = "C:\\Logs\\shared.log";
         config->oneday = true;
         return config;
     }},
};

// The case's values differ from a default object in every field but the type,
// so a field that a path loses cannot come back equal by chance.
void ExpectEveryFieldChanged(const FieldValues& changed, const FieldValues& defaults)
{
    ASSERT_EQ(changed.size(), defaults.size());
    // Starts at 1 to leave out the type, which is the same for two objects of one class.
    for (std::size_t i = 1; i < changed.size(); ++i)
        EXPECT_NE(changed[i].value, defaults[i].value) << changed[i].name;
}

void ExpectSameFields(const FieldValues& actual, const FieldValues& expected, bool taggedOnly)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // After the tagged form the tracer is expected to be lost, so it is skipped there; the
        // other paths compare it too.
        if (taggedOnly && !expected[i].tagged)
            continue;
        EXPECT_EQ(actual[i].value, expected[i].value) << expected[i].name;
    }
}

TEST(ChannelConfigFields, EveryFieldSurvivesEveryPath)
{
    // Declared outside the loop so that it outlives each case's objects and can be counted at the
    // end.
    CountingTracer tracer = MakeTracer();
    for (const EveryFieldCase& c : kEveryFieldCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ChannelConfig> source = c.make(&tracer.table);
        const FieldValues expected = FieldsOf(*source);
        // Checks the test data itself: a value equal to the default would let a lost field go
        // unnoticed in the three paths below.
        ExpectEveryFieldChanged(expected, FieldsOf(*source->CreateInstance()));

        // The tagged form, read into a default object.
        std::vector<uint8_t> bytes;
        source->Serialize(bytes);
        auto read = source->CreateInstance();
        ConfigReader reader(bytes);
        read->Deserialize(reader);
        EXPECT_FALSE(reader.Failed());
        EXPECT_EQ(reader.Position(), bytes.size());
        ExpectSameFields(FieldsOf(*read), expected, true);

        // CopyFrom into a default object.
        auto copy = source->CreateInstance();
        copy->CopyFrom(*source);
        ExpectSameFields(FieldsOf(*copy), expected, false);

        // The C structure and a configuration made from it.
        CPtr<_log_channel_config> raw(source->ToCStruct());
        ASSERT_NE(raw, nullptr);
        // The new object copies the texts and takes its own tracer reference, while raw still
        // borrows from source, which lives until the end of the loop body.
        auto made = CreateConfig(raw.get());
        ASSERT_NE(made, nullptr);
        ExpectSameFields(FieldsOf(*made), expected, false);
    }
    // The Custom case held references in source, copy and made. All are destroyed by now, so only
    // the test's own is left.
    EXPECT_EQ(tracer.references, 1);
}

// One item of the tagged form, for writing the expected bytes by hand.
struct Item {
    char kind;  // 'd' dword, 'b' bool, 's' string
    // Holds the value of a dword or bool; a string leaves it at 0, and its length is taken from
    // the text.
    uint32_t number;
    std::string text;
};
Item D(uint32_t value) { return {'d', value, {}}; }
Item B(bool value) { return {'b', value ? 1u : 0u, {}}; }
Item S(std::string value) { return {'s', 0, std::move(value)}; }

// Builds the tagged form a second time without calling the code under test, so a mistake there is
// not repeated in the expected bytes.
std::vector<uint8_t> Tagged(const std::vector<Item>& items)
{
    std::vector<uint8_t> out;
    const auto put32 = [&out](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    };
    for (const Item& item : items) {
        const char* tag = item.kind == 'd' ? "dwrd" : item.kind == 'b' ? "bool" : "str ";
        out.insert(out.end(), tag, tag + 4);
        if (item.kind == 'd') {
            put32(item.number);
        } else if (item.kind == 'b') {
            out.push_back(static_cast<uint8_t>(item.number));
        } else {
            put32(static_cast<uint32_t>(item.text.size()));
            out.insert(out.end(), item.text.begin(), item.text.end());
        }
    }
    return out;
}

TEST(ChannelConfigFields, TaggedFormOfEveryClassItemByItem)
{
    CountingTracer tracer = MakeTracer();
    // These have to match the values set by WithCommon; only the type varies from case to case.
    const auto common = [](int32_t type) {
        return std::vector<Item>{D(static_cast<uint32_t>(type)), B(false), D(5), D(0x12345678), S("[prefix] ")};
    };
    struct Case {
        const char* name;
        std::vector<Item> own;
    };
    // The own items stand in the order in which they must be written. Custom has none, although
    // its object does hold a tracer.
    const Case cases[] = {
        {"Null", {}},
        {"Debugger", {}},
        {"Console", {}},
        {"File", {B(false), B(true), D(0x0A0B0C0D), S("C:\\Logs\\file.log")}},
        {"Custom", {}},
        {"LogScope", {S("C:\\Scope"), S("scope_"), S("txt"), D(static_cast<uint32_t>(-7)), D(33), D(0), B(true)}},
        {"Gate", {S("gate.example"), D(24100), B(false)}},
        {"FileFolder", {D(1), D(2), D(3), D(4), S("C:\\Folder"), S("name.log"), S("pre"), S("ext")}},
        {"SharedFile", {D(0x400), D(9), S("C:\\Logs\\shared.log"), B(true)}},
    };
    // Guards the pairing by index: a class added to just one of the lists stops the test here, and
    // a different order stops it at the name comparison.
    ASSERT_EQ(std::size(cases), std::size(kEveryFieldCases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_STREQ(cases[i].name, kEveryFieldCases[i].name);
        const std::unique_ptr<ChannelConfig> config = kEveryFieldCases[i].make(&tracer.table);
        std::vector<Item> items = common(config->GetType());
        items.insert(items.end(), cases[i].own.begin(), cases[i].own.end());
        std::vector<uint8_t> out;
        config->Serialize(out);
        EXPECT_EQ(out, Tagged(items));
    }
}

}  // namespace
