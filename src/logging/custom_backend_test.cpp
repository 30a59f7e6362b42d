/*
 * Checks what a tracer receives when records are written to a custom channel. RecordingTracer
 * fills the interface table with functions that find their object again from the table pointer and
 * append each call to one list under a lock. The fixture connects such a tracer to a manager
 * through Tune. The tests then write records of different kinds and compare the list, the
 * reference count or the widened text. WidenRecordText is also tested directly, with no channel at
 * all.
 */
#include "logging/custom_backend.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assertion_recorder_test.h"
#include "foundation/error.h"
#include "logging/manager.h"
#include "testsupport/machine_fixture.h"

namespace {

using Logging::LogRecord;
using Logging::log_tracer_if;

// A tracer that keeps every call it gets; the interface table comes first so
// the object is its own interface.
struct RecordingTracer {
    struct Call {
        std::string kind;
        std::string channel;
        int32_t level = 0;
        uint16_t facility = 0;
        uint16_t code = 0;
        std::wstring text;
        uint32_t extra1 = 0;
        uint32_t extra2 = 0;
        uint32_t errorCode = 0;
    };

    RecordingTracer()
    {
        table.AddRef = [](log_tracer_if* self) { return Of(self)->references++; };
        table.Release = [](log_tracer_if* self) { return --Of(self)->references; };
        table.TraceWide = [](log_tracer_if* self, const char* channel, int32_t level, uint16_t facility, uint16_t code,
                             const wchar_t* text) {
            // A std::string cannot be built from a null pointer, so a null channel is stored as a
            // visible marker that a comparison can show.
            Of(self)->Add({"wide", channel != nullptr ? channel : "<null>", level, facility, code, text, 0, 0, 0});
        };
        table.TraceWideEx = [](log_tracer_if* self, const char* channel, int32_t level, uint16_t facility,
                               uint16_t code, const wchar_t* text, uint32_t extra1, uint32_t extra2) {
            Of(self)->Add({"wideEx", channel, level, facility, code, text, extra1, extra2, 0});
        };
        table.TraceError = [](log_tracer_if* self, const char* channel, int32_t level, const Common::Error* error) {
            Call call;
            call.kind = "error";
            call.channel = channel;
            call.level = level;
            call.errorCode = error != nullptr ? error->GetCode() : 0;
            Of(self)->Add(call);
        };
    }
    static RecordingTracer* Of(log_tracer_if* self) { return reinterpret_cast<RecordingTracer*>(self); }
    void Add(const Call& call)
    {
        // The concurrency test calls the tracer from four threads, and push_back on a shared
        // vector needs them one at a time. The tests read the list without the lock, after the
        // writes have ended.
        std::lock_guard guard(lock);
        calls.push_back(call);
    }
    log_tracer_if* Interface() { return &table; }

    log_tracer_if table{};
    int32_t references = 0;
    std::mutex lock;
    std::vector<Call> calls;
};
// Of casts the table pointer straight to the whole object, which is right only at offset 0. A
// member placed before the table stops the build here.
static_assert(offsetof(RecordingTracer, table) == 0);

void WriteFormatted(Logging::LoggingManager& manager, const char* channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogRecord record;
    record.InitFormatted(channel, Logging::LOG_LEVEL_WARNING, nullptr, format, args);
    va_end(args);
    manager.WriteRecord(record.GetChannelName(), record);
}

void LogText(Logging::LoggingManager& manager, const char* channel, const std::string& text)
{
    LogRecord record;
    record.InitReadyText(channel, Logging::LOG_LEVEL_INFORMATION, text.data(), static_cast<uint32_t>(text.size()));
    manager.WriteRecord(record.GetChannelName(), record);
}

class CustomBackendTest : public testsupport::MachineTest {
protected:
    int32_t Tune(const char* name, log_tracer_if* tracer)
    {
        Logging::CustomConfig config;
        config.TracerIf = tracer;
        config.flags = 0;
        // The configuration gives back its reference when it is destroyed, so one has to be taken
        // for it first. With a fresh tracer the count goes to 1 here, to 2 with the back end's
        // copy, and back to 1 when this function returns.
        if (tracer != nullptr)
            tracer->AddRef(tracer);
        return manager_.TuneChannel(name, config);
    }

    Logging::Testing::AssertionRecorder assertions_;
    RecordingTracer tracer_;
    // Declared after tracer_ and therefore destroyed before it: channels still present at the end
    // of a test return their references to a tracer that still exists.
    Logging::LoggingManager manager_;
};

}  // namespace

TEST_F(CustomBackendTest, ChannelWithoutTracerIsRefusedAndLeavesNoChannel)
{
    EXPECT_EQ(Tune("x", nullptr), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_FALSE(manager_.ChannelExists("x", true));
}

TEST_F(CustomBackendTest, TracerHoldsOneReferencePerConfigurationAndAllAreReturned)
{
    ASSERT_EQ(Tune("x", tracer_.Interface()), 0);
    // The test's configuration went away; the back end's copy holds one.
    EXPECT_EQ(tracer_.references, 1);
    // Configuring the same channel again must return the reference of the replaced configuration,
    // or the count would stand at 2.
    ASSERT_EQ(Tune("x", tracer_.Interface()), 0);
    EXPECT_EQ(tracer_.references, 1);
    ASSERT_EQ(manager_.RemoveChannel("x"), 0);
    EXPECT_EQ(tracer_.references, 0);
}

TEST_F(CustomBackendTest, EachRecordKindReachesItsTracerOperation)
{
    ASSERT_EQ(Tune("x", tracer_.Interface()), 0);
    LogText(manager_, "x#y", "abc");
    {
        LogRecord record;
        // The second extra value is 5 on purpose: it shows that the first value alone decides
        // between the two wide operations.
        record.InitWideText("x", Logging::LOG_LEVEL_ERROR_TRACE, 7, 9, L"plain", 0, 5);
        manager_.WriteRecord("x", record);
    }
    {
        LogRecord record;
        record.InitWideText("x", Logging::LOG_LEVEL_WARNING, 3, 4, L"extra", 11, 12);
        manager_.WriteRecord("x", record);
    }
    static constexpr Common::ErrorLocation kWhere{0x1234500000ull, "src/app/setup.cpp", "Setup::Run", 77};
    const Common::Error error(kWhere, 0x40007, L"The log file cannot be opened.");
    {
        LogRecord record;
        record.InitError("x", Logging::LOG_LEVEL_CRITICAL_ERROR, &error);
        manager_.WriteRecord("x", record);
    }
    WriteFormatted(manager_, "x", "n=%d %s", 42, "done");

    // An ASSERT, because the lines below index up to calls[4] and a shorter list would be read
    // past its end.
    ASSERT_EQ(tracer_.calls.size(), 5u);
    const auto& text = tracer_.calls[0];
    EXPECT_EQ(text.kind, "wide");
    EXPECT_EQ(text.channel, "x");  // the sub-channel is cut off
    EXPECT_EQ(text.text, L"abc");   // no line end
    EXPECT_EQ(text.level, Logging::LOG_LEVEL_INFORMATION);

    const auto& plain = tracer_.calls[1];
    EXPECT_EQ(plain.kind, "wide");  // first extra value 0: no extra values
    EXPECT_EQ(plain.text, L"plain");
    EXPECT_EQ(plain.facility, 7);
    EXPECT_EQ(plain.code, 9);

    const auto& extra = tracer_.calls[2];
    EXPECT_EQ(extra.kind, "wideEx");
    EXPECT_EQ(extra.text, L"extra");
    EXPECT_EQ(extra.extra1, 11u);
    EXPECT_EQ(extra.extra2, 12u);
    EXPECT_EQ(extra.level, Logging::LOG_LEVEL_WARNING);

    EXPECT_EQ(tracer_.calls[3].kind, "error");
    EXPECT_EQ(tracer_.calls[3].errorCode, 0x40007u);
    EXPECT_EQ(tracer_.calls[3].level, Logging::LOG_LEVEL_CRITICAL_ERROR);

    EXPECT_EQ(tracer_.calls[4].kind, "wide");
    EXPECT_EQ(tracer_.calls[4].text, L"n=42 done");
}

TEST_F(CustomBackendTest, MessagePrefixAndFiltersApply)
{
    Logging::CustomConfig config;
    config.TracerIf = tracer_.Interface();
    tracer_.table.AddRef(config.TracerIf);
    config.msgprefix = "[p] ";
    config.level = Logging::LOG_LEVEL_WARNING;
    ASSERT_EQ(manager_.TuneChannel("x", config), 0);
    // LogText writes at information level, below the configured warning level, so this record must
    // not reach the tracer. WriteFormatted writes at warning level and passes.
    LogText(manager_, "x", "dropped: information is below the level");
    WriteFormatted(manager_, "x", "kept");
    ASSERT_EQ(tracer_.calls.size(), 1u);
    // The default flags carry the signature; the prefix follows it.
    EXPECT_EQ(tracer_.calls[0].text, L"W00000000: [p] kept");
}

TEST(WidenRecordText, ConvertsUtf8AndWidensOtherBytes)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring expected;
    };
    // Valid UTF-8 is decoded: C3 A9 gives 3 * 64 + 41 = 233, which is U+00E9. Bytes that do not
    // form UTF-8 are widened instead, so a lone E9 also gives U+00E9, and a C3 cut off from its
    // second byte stays visible as U+00C3. The empty text returns before any conversion.
    const Case cases[] = {
        {"Ascii", "abc", L"abc"},
        {"Utf8TwoBytes", "caf\xC3\xA9", L"caf\u00E9"},
        {"Utf8ThreeBytes", "\xE2\x82\xAC 5", L"\u20AC 5"},
        {"SingleByteCodePage", "caf\xE9", L"caf\u00E9"},
        {"CutSequence", "ab\xC3", L"ab\u00C3"},
        {"Empty", "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Logging::WidenRecordText(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.expected);
    }
}

TEST_F(CustomBackendTest, ByteE9InFormattedTextArrivesAsLatinSmallEAcute)
{
    ASSERT_EQ(Tune("x", tracer_.Interface()), 0);
    // The same word comes once with single bytes and once in UTF-8, and both must arrive alike. A
    // hex escape runs on as long as hex digits follow; the letter s ends it here.
    WriteFormatted(manager_, "x", "%s", "r\xE9sum\xE9");
    WriteFormatted(manager_, "x", "%s", "r\xC3\xA9sum\xC3\xA9");
    ASSERT_EQ(tracer_.calls.size(), 2u);
    EXPECT_EQ(tracer_.calls[0].text, L"r\u00E9sum\u00E9");
    EXPECT_EQ(tracer_.calls[1].text, L"r\u00E9sum\u00E9");
}

TEST_F(CustomBackendTest, ConcurrentWritersAllReachTheTracer)
{
    ASSERT_EQ(Tune("x", tracer_.Interface()), 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this] {
            for (int i = 0; i < 200; ++i)
                LogText(manager_, "x", "line");
        });
    for (auto& writer : writers)
        writer.join();
    // Four threads with 200 records each make 800. All threads are joined by now, so the list no
    // longer changes.
    EXPECT_EQ(tracer_.calls.size(), 800u);
}
