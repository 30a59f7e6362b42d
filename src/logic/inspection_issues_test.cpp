/*
 * Feeds the same messages to both issue consumers and compares what each has kept and what reached
 * the log. A table row holds the input messages, the expected number of blocking ones and the
 * expected list text, and the loop builds new consumers for each row so that nothing carries over.
 * A second test runs the skipping operation and looks for its log line.
 */
#include "logic/inspection_issues.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logic_test_util.h"
#include "settings_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageSeverity;

struct IssuesCase {
    const char* name;
    std::vector<Message> messages;
    // Serves three checks: the first consumer's count, and by being zero or not the second
    // consumer's blocking answer; a value of 1 also switches on the exact log line check below.
    size_t blocking;
    std::wstring formatted;
};

const IssuesCase kIssueCases[] = {
    {"None", {}, 0, L""},
    {"WarningAndBlocking", {{MessageSeverity::Warning, L"mind"}, {MessageSeverity::Blocking, L"stop \u00e9"}}, 1,
     L"- stop \u00e9\n"},
    {"OnlyWarnings", {{MessageSeverity::Warning, L"a"}, {MessageSeverity::Information, L"b"}}, 0, L""},
    {"TwoBlocking", {{MessageSeverity::Blocking, L"one"}, {MessageSeverity::Information, L"i"},
                     {MessageSeverity::Blocking, L"two"}}, 2, L"- one\n- two\n"},
};

TEST(IssuesConsumers, KeepWhatTheirFrontEndNeedsAndLogEveryMessage)
{
    for (const IssuesCase& c : kIssueCases) {
        SCOPED_TRACE(c.name);
        // Declared before the log capture, which is built from it, and therefore destroyed after
        // it.
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        VexaInstaller::LogIssuesConsumer console;
        VexaInstaller::InspectionIssuesConsumer wizard;
        for (const Message& message : c.messages) {
            console.Consume(message);
            wizard.Consume(message);
        }
        EXPECT_EQ(console.GetIssueCount(), c.blocking);
        EXPECT_EQ(console.FormatIssues(), c.formatted);
        EXPECT_EQ(wizard.HasIssues(), !c.messages.empty());
        EXPECT_EQ(wizard.HasBlockingIssues(), c.blocking != 0);
        ASSERT_EQ(wizard.GetMessages().size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(wizard.GetMessages()[i].text, c.messages[i].text);
            EXPECT_EQ(wizard.GetMessages()[i].severity, c.messages[i].severity);
        }
        wizard.Clear();
        EXPECT_FALSE(wizard.HasIssues());
        // Of the rows just WarningAndBlocking has a single blocking message, so its whole log line
        // can be spelled out: severity 1, and U+00E9 written as the two UTF-8 bytes C3 A9.
        if (c.blocking == 1) {
            EXPECT_TRUE(log.Contains("The issue: (1) stop \xc3\xa9\n")) << log.Text();
        }
        if (!c.messages.empty()) {
            EXPECT_TRUE(log.Contains("The issue: (" + std::to_string(c.messages[0].severity) + ") "));
        }
    }
}

TEST(CheckEmbeddedComponents, OnlySaysItSkips)
{
    testsupport::ScopedMachine machine;
    logic_test::LogCapture log(machine);
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    VexaInstaller::CheckEmbeddedComponentsOperation operation(nullptr);
    EXPECT_EQ(operation.GetName(), "CheckEmbeddedComponentsOperation");
    operation.Execute(handler);
    EXPECT_TRUE(log.Contains("Skipped. We have no components inside (web-installer).\n"));
}

}  // namespace
