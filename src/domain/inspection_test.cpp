/*
 * Checks the order of inspector runs, messages and handler calls, and the first-wins rule of the
 * inspector repository. Scripted inspectors emit prepared messages and may then throw; a recorder
 * turns handler calls into strings and a collector keeps the messages, so each test compares whole
 * sequences instead of single events. The fixture for runs without a handler sends the log to a
 * file on the test machine's drive, because there a failure has to show up in the log as well as
 * in the messages.
 */
#include "domain/inspection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "domain_test_util.h"
#include "foundation/installer_error_codes.h"
#include "logging/log.h"
#include "testsupport/machine_fixture.h"

namespace {

using domain_test::Collector;
using EnterpriseInstaller::Message;
constexpr int32_t Warning = EnterpriseInstaller::MessageSeverity::Warning;
constexpr int32_t Blocking = EnterpriseInstaller::MessageSeverity::Blocking;
constexpr int32_t Information = EnterpriseInstaller::MessageSeverity::Information;
using domain_test::ThrownCode;

// Reports its messages, then fails when told to.
class ScriptedInspector : public EnterpriseInstaller::Inspector, public Common::NonCopyable {
public:
    // With fails set, Examine throws after the last message, so a test can see that messages sent
    // before a failure are kept.
    ScriptedInspector(std::string name, std::vector<Message> messages, bool fails = false)
        : name_(std::move(name)), messages_(std::move(messages)), fails_(fails)
    {
    }
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override
    {
        // Counted before anything can throw, so a failing run counts as well.
        ++runs;
        for (const auto& message : messages_)
            consumer.Consume(message);
        if (fails_)
            throw Common::Error(COMMON_LOCATION, 0x624E71, L"Cannot get information about the operating system version.");
    }
    std::string GetName() const override { return name_; }
    int runs = 0;

private:
    std::string name_;
    std::vector<Message> messages_;
    bool fails_;
};

// Writes each call as one line of text, the error code in decimal: 0x624E71 gives "error Broken
// 6442609".
class Recorder : public EnterpriseInstaller::InspectionHandler {
public:
    void OnStart(const std::string& name) override { calls.push_back("start " + name); }
    void OnFinish(const std::string& name) override { calls.push_back("finish " + name); }
    void OnError(const std::string& name, const Common::Error& error) override
    {
        calls.push_back("error " + name + " " + std::to_string(error.GetCode()));
    }
    std::vector<std::string> calls;
};

using Seen = std::vector<std::pair<int32_t, std::wstring>>;

// Returns the concrete type rather than the interface, so that tests can read the run counter
// afterwards.
std::shared_ptr<ScriptedInspector> MakeInspector(const char* name, std::vector<Message> messages, bool fails = false)
{
    return std::make_shared<ScriptedInspector>(name, std::move(messages), fails);
}

// The consumer and the handler must both stay silent when there is no entry to run.
TEST(InspectionOperation, EmptyRunCallsNothing)
{
    Recorder handler;
    Collector consumer;
    EnterpriseInstaller::InspectionOperation operation(true, &handler);
    operation.Execute(consumer);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_TRUE(consumer.messages.empty());
}

TEST(InspectionOperation, StopOnBlockingEndsAfterTheBlockingInspector)
{
    // The same three inspectors run under both settings; only what happens after the second one
    // may differ.
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "run all");
        Recorder handler;
        Collector consumer;
        EnterpriseInstaller::InspectionOperation operation(stop, &handler);
        operation.AddInspector(MakeInspector("First", {{Warning, L"w"}}));
        // The blocking message stands in the middle on purpose: "w2" must still arrive, since the
        // stop takes effect between inspectors and never cuts one short.
        operation.AddInspector(MakeInspector("Second", {{Information, L"i"}, {Blocking, L"b"}, {Warning, L"w2"}}));
        const auto third = MakeInspector("Third", {{Information, L"i3"}});
        operation.AddInspector(third);
        operation.Execute(consumer);

        Seen expected = {{Warning, L"w"}, {Information, L"i"}, {Blocking, L"b"}, {Warning, L"w2"}};
        std::vector<std::string> calls = {"start First", "finish First", "start Second", "finish Second"};
        // Without the stop the third inspector adds one message and two handler calls to the
        // common expectation.
        if (!stop) {
            expected.emplace_back(Information, L"i3");
            calls.insert(calls.end(), {"start Third", "finish Third"});
        }
        EXPECT_EQ(consumer.Seen(), expected);
        EXPECT_EQ(handler.calls, calls);
        EXPECT_EQ(third->runs, stop ? 0 : 1);
    }
}

TEST(InspectionOperation, FailingInspectorGoesToTheHandlerAndTheRunGoesOn)
{
    Recorder handler;
    Collector consumer;
    EnterpriseInstaller::InspectionOperation operation(false, &handler);
    operation.AddInspector(MakeInspector("Broken", {{Warning, L"before failing"}}, true));
    operation.AddInspector(MakeInspector("Next", {{Information, L"n"}}));
    operation.Execute(consumer);
    // A failed inspector gets "error" in place of "finish", never both.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"start Broken", "error Broken " + std::to_string(0x624E71),
                                                       "start Next", "finish Next"}));
    // With a handler, the handler decides what the failure means.
    EXPECT_EQ(consumer.Seen(), (Seen{{Warning, L"before failing"}, {Information, L"n"}}));
}

TEST(InspectionOperation, BlockingThenFailingStopsTheRun)
{
    Recorder handler;
    Collector consumer;
    EnterpriseInstaller::InspectionOperation operation(true, &handler);
    // Blocks first and throws afterwards: the stop must hold although the inspector never
    // finished.
    operation.AddInspector(MakeInspector("Broken", {{Blocking, L"b"}}, true));
    const auto next = MakeInspector("Next", {});
    operation.AddInspector(next);
    operation.Execute(consumer);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"start Broken", "error Broken " + std::to_string(0x624E71)}));
    EXPECT_EQ(consumer.Seen(), (Seen{{Blocking, L"b"}}));
    EXPECT_EQ(next->runs, 0);
}

TEST(InspectionOperation, ConditionsGuardTheirInspectors)
{
    Recorder handler;
    Collector consumer;
    EnterpriseInstaller::InspectionOperation operation(true, &handler);
    // Would block if it ran. As the operation stops on blocking, a condition that was ignored
    // would also keep the later inspectors from running.
    const auto skipped = MakeInspector("Skipped", {{Blocking, L"never"}});
    operation.AddInspector(std::make_shared<InstSupp::StaticCondition>(false), skipped);
    operation.AddInspector(std::make_shared<InstSupp::StaticCondition>(true), MakeInspector("Run", {{Warning, L"w"}}));
    const auto twice = MakeInspector("Twice", {});
    // The same object is added twice to show that entries are not merged: it runs once for each
    // entry, in order.
    operation.AddInspector(twice);
    operation.AddInspector(twice);
    operation.Execute(consumer);
    EXPECT_EQ(skipped->runs, 0);
    EXPECT_EQ(twice->runs, 2);
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"start Run", "finish Run", "start Twice", "finish Twice", "start Twice",
                                        "finish Twice"}));
    // Executed again: a fresh run with everything again.
    operation.Execute(consumer);
    // Two entries over two runs make 4; the run after the refused additions brings the count to 6.
    EXPECT_EQ(twice->runs, 4);

    // Either argument being null is refused: here the inspector, in the next check the condition.
    EXPECT_EQ(ThrownCode([&] { operation.AddInspector(nullptr); }), EnterpriseInstaller::ErrorCode::Internal);
    EXPECT_EQ(ThrownCode([&] { operation.AddInspector(nullptr, twice); }), EnterpriseInstaller::ErrorCode::Internal);
    operation.Execute(consumer);  // nothing was added
    EXPECT_EQ(twice->runs, 6);
}

// Gives each test a file log of its own at trace level, so that the warning written by Execute can
// be read back.
class InspectionWithoutHandler : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        log_remove_channel(Logging::kNoChannel);
        // The folder is made before the channel is set up, so the log file has a place to be
        // created in.
        std::filesystem::create_directories(machine_.Path("drive_c/logs"));
        Logging::_log_file_channel_config config{};
        config.size = sizeof config;
        config.type = Logging::LOG_BACKEND_FILE;
        config.enabled = true;
        config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
        config.flags = Logging::OF_NATIVE_EOL;
        config.append = true;
        config.maxSize = 1u << 20;
        config.file = logPath_.c_str();
        ASSERT_EQ(log_tune_channel("file", &config), 0);
        ASSERT_EQ(log_set_default_channel("file"), 0);
    }
    void TearDown() override { log_remove_channel(Logging::kNoChannel); }

    // Initialised from machine_, which is ready by then because base class members are built
    // first. Kept as a member so that the pointer put into the channel configuration stays valid
    // for the whole test.
    const std::string logPath_ = machine_.DrivePath("logs/bootstrapper.log");

    // Reads through the host path of the file that logPath_ names by its drive path. Binary mode
    // keeps the line ends as they were written.
    std::string ReadLog() const
    {
        std::ifstream in(machine_.Path("drive_c/logs/bootstrapper.log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(InspectionWithoutHandler, FailureIsLoggedAndReportedAsAWarning)
{
    Collector consumer;
    // Stop on blocking is switched on, yet "Next" still runs: the failure is reported as a
    // warning, and only a blocking message stops a run.
    EnterpriseInstaller::InspectionOperation operation(true, nullptr);
    operation.AddInspector(MakeInspector("MsiVersionInspector", {}, true));
    operation.AddInspector(MakeInspector("Next", {{Information, L"n"}}));
    operation.Execute(consumer);
    EXPECT_EQ(consumer.Seen(),
              (Seen{{Warning, L"The check 'MsiVersionInspector' could not be performed: Cannot get information about "
                              L"the operating system version."},
                    {Information, L"n"}}));
    log_remove_channel(Logging::kNoChannel);  // closes the file: everything written is in it
    const std::string log = ReadLog();
    // The message carries just the description of the error, while the log also holds its code,
    // here in lower-case hexadecimal.
    EXPECT_NE(log.find("Inspector 'MsiVersionInspector' could not check:"), std::string::npos) << log;
    EXPECT_NE(log.find("0x624e71"), std::string::npos) << log;
}

TEST(MemoryInspectorRepository, FirstRegistrationWins)
{
    EnterpriseInstaller::MemoryInspectorRepository repository;
    const auto first = MakeInspector("First", {});
    repository.Add(L"HYPERV", first);
    // A second registration under the same id is dropped without an error; the lookup below must
    // still give the first object.
    repository.Add(L"HYPERV", MakeInspector("Second", {}));
    EXPECT_TRUE(repository.Has(L"HYPERV"));
    EXPECT_TRUE(repository.Contains(L"HYPERV"));
    // Ids are compared with their letter case.
    EXPECT_FALSE(repository.Has(L"hyperv"));
    EXPECT_EQ(repository.GetById(L"HYPERV"), first);

    std::wstring text;
    EXPECT_EQ(ThrownCode([&] { repository.GetById(L"SQL"); }, &text), EnterpriseInstaller::ErrorCode::InspectorNotFound);
    EXPECT_EQ(text, L"An inspector with ID 'SQL' is not found in the repository.");
    // "SQL" is a new id, so the null inspector is noticed and refused, and the id must stay
    // unknown afterwards.
    EXPECT_EQ(ThrownCode([&] { repository.Add(L"SQL", nullptr); }), EnterpriseInstaller::ErrorCode::Internal);
    EXPECT_FALSE(repository.Has(L"SQL"));
}

}  // namespace
