/*
 * Takes in the messages of an inspection, writes each one to the log and keeps what is needed
 * afterwards. One consumer stores just the texts of blocking messages and turns them into a
 * plain-text list; the other stores whole messages of any severity, in order of arrival, and
 * searches them when asked whether one blocks. The operation at the end only logs that it is
 * skipped.
 */
#include "logic/inspection_issues.h"

#include <algorithm>
#include <string>

#include "foundation/strings.h"
#include "logging/log.h"

namespace {

void LogIssue(const EnterpriseInstaller::Message& message)
{
    Common::LogInfoText(nullptr, Common::FormatNarrow("The issue: ({0}) {1}", {std::to_string(message.severity),
                                                                               Core::ConvertToUtf8(message.text)})
                                     .c_str());
}

}  // namespace

void VexaInstaller::LogIssuesConsumer::Consume(const EnterpriseInstaller::Message& message)
{
    LogIssue(message);
    if (message.severity == EnterpriseInstaller::MessageSeverity::Blocking)
        issues_.push_back(message.text);
}

std::wstring VexaInstaller::LogIssuesConsumer::FormatIssues() const
{
    // With nothing stored the result is an empty string; the texts "one" and "two" give "- one\n-
    // two\n", so the last line ends in a newline too.
    std::wstring text;
    for (const std::wstring& issue : issues_)
        text += L"- " + issue + L"\n";
    return text;
}

void VexaInstaller::InspectionIssuesConsumer::Consume(const EnterpriseInstaller::Message& message)
{
    LogIssue(message);
    messages_.push_back(message);
}

bool VexaInstaller::InspectionIssuesConsumer::HasBlockingIssues() const
{
    return std::any_of(messages_.begin(), messages_.end(), [](const EnterpriseInstaller::Message& message) {
        return message.severity == EnterpriseInstaller::MessageSeverity::Blocking;
    });
}

void VexaInstaller::CheckEmbeddedComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    Common::LogInfoText(nullptr, "Skipped. We have no components inside (web-installer).");
}
