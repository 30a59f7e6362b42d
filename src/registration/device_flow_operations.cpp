/*
 * Carries out two steps of registering an agent by the device flow: polling the server until the
 * user's decision yields an access token, then running an external tool that registers the agent
 * with it. Both operations hold pointers and read through them in Execute, so the token one writes
 * can be the token the other reads, provided the polling step runs first. Failures leave Execute
 * as thrown errors. Those that stem from a server reply pass through one builder, which attaches
 * the HTTP status and body as fields beside the message.
 */
#include "registration/device_flow_operations.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "files/file_utils.h"
#include "files/memory_file.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "system/child_process.h"
#include "system/registry_tools.h"
#include "xml/xml_resource.h"

namespace {

using RegistrationRestApi::MakeRegistrationHttpError;

constexpr char kMask[] = "*****";

// Looks up the message text and keeps the whole reply with the error, so that a caller can still
// read why the server refused.
Common::Error WithReply(uint32_t code, Common::MessageKey message, const RegistrationRestApi::Response& reply)
{
    return MakeRegistrationHttpError(COMMON_LOCATION, code, Common::GetMessageText(message), reply.status, reply.body);
}

// Both the registry key and the value name come from string resources. A failed read is thrown as
// it is, so RegisterAgentOperation stops before any process is started.
std::wstring ReadRegisterAgentToolPath()
{
    const std::wstring key = Common::GetStringResource("register_agent_tool_registry_key");
    const std::wstring value = Common::GetStringResource("register_agent_tool_exe_path");
    std::wstring path;
    const Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, value, path, false);
    if (error)
        throw error;
    return path;
}

// The outcome of one finished run. The exit code is kept signed here, and Execute converts it to
// unsigned before it compares.
struct ToolRun {
    int32_t exitCode = 0;
    std::string output;  // every byte the tool wrote, standard error included
};

// `shown` stands for the command line in a launch error: it carries the token.
ToolRun RunRegisterAgentTool(const std::vector<std::wstring>& arguments, const std::wstring& shown,
                             const std::wstring& workingDirectory)
{
    // Shared ownership, because the child's output redirection and this function both use the
    // file: it is filled while the child runs and read afterwards.
    std::shared_ptr<Common::MemoryFile> output(make_memory_file(), file_object_deleter());
    if (!output)
        throw Common::Error(COMMON_LOCATION, Common::kOutOfMemoryCode);
    ChildProcess::StartParameters parameters;
    // The list must not be empty, as its first element also serves as the program path.
    parameters.arguments = arguments;
    parameters.shownCommandLine = shown;
    // The program is named by its full path, so that no prefix of a path with
    // blanks ("C:\Program.exe") can stand in for it.
    parameters.applicationName = arguments.front();
    parameters.workingDirectory = workingDirectory;
    parameters.input.kind = ChildProcess::Null;
    parameters.output = ChildProcess::OutputRedirection(output);
    parameters.errorToOutput = true;
    const std::shared_ptr<ChildProcess::Control> process = ChildProcess::StartProcess(parameters);
    ToolRun run;
    // The wait comes before the file is read; read earlier, the output could be cut short.
    run.exitCode = process->Wait();
    const uint8_t* data = output->GetData();
    // A null data pointer is paired with length 0, which leaves the output empty.
    run.output.assign(reinterpret_cast<const char*>(data), data != nullptr ? output->Size() : 0);
    return run;
}

}  // namespace

Common::Error RegistrationRestApi::MakeRegistrationHttpError(const Common::ErrorLocation& location, uint32_t code,
                                                             const std::wstring& message, int32_t status,
                                                             const std::string& body)
{
    // The status goes through uint32_t first so that a negative one is not sign-extended to 64
    // bits: -1 becomes 4294967295, not 18446744073709551615.
    return Common::MakeError(location, code, message, kHttpFields, static_cast<uint64_t>(static_cast<uint32_t>(status)),
                             body);
}

// Looks for the text in a fixed order: "error_description" first, then the "text" of the innermost
// error under "origin". An empty result means that the reply holds nothing to show.
std::string RegistrationRestApi::GetServerErrorText(const Response& response)
{
    if (response.status == 500)
        return {};
    const Json::Value value = ParseJsonOrNull(response.body);
    if (value.isNull())
        return {};
    // Looking up a member by name is an error in jsoncpp on an array or a scalar, so such a body,
    // for example [1], is returned whole instead.
    if (!value.isObject())
        return response.body;
    const Json::Value& description = value["error_description"];
    if (description.isString() && !description.asString().empty())
        return description.asString();
    // A pointer, because the loop below moves it down the tree. It points into `value`, which
    // outlives it, and nothing is copied.
    const Json::Value* origin = &value["origin"];
    if (origin->isNull())
        return {};
    // FindInnermostSuberror: follow "suberror" to its end, however deep.
    while (origin->isObject()) {
        const Json::Value& next = (*origin)["suberror"];
        if (next.isNull())
            break;
        origin = &next;
    }
    // Reached with a string or number when "origin" or the last "suberror" is not an object. With
    // {"text":"a","suberror":{"text":"b"}} the loop ends on the inner object and the result is
    // "b".
    if (!origin->isObject())
        return {};
    const Json::Value& text = (*origin)["text"];
    return text.isString() ? text.asString() : std::string();
}

// `data` and `accessToken` are not owned and must outlive the operation. They are read and written
// in Execute, so `data` may be filled after construction.
RegistrationRestApi::ObtainAccessTokenOperation::ObtainAccessTokenOperation(std::unique_ptr<ServerApi> server,
                                                                            const DeviceAuthorizationData* data,
                                                                            std::string* accessToken)
    : server_(std::move(server)), data_(data), accessToken_(accessToken)
{
}

void RegistrationRestApi::ObtainAccessTokenOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    PollState state = PollState::Failed;
    Response reply;
    try {
        // Blocks through all the polling and its waits. The operation's own cancel_ event is
        // passed in so that another thread can end it.
        reply = server_->PollDeviceAuthorizationResult(kInstallerClientId, data_->device_code, data_->interval,
                                                       cancel_, state, *accessToken_, data_->expires_in);
    } catch (const Common::Error& error) {
        Common::Error raised(COMMON_LOCATION, kServerConnectFailedCode,
                             Common::GetMessageText(Msg::kRegistrationServerConnectFailed));
        // The original error stays reachable as the cause; the outer one only gives the user's
        // message.
        raised.SetCause(error);
        throw raised;
    }
    // Tested before the status, since an expired code also comes with a status such as 400 and
    // would otherwise be reported as a failed confirmation.
    if (state == PollState::Expired)
        throw WithReply(kCodeExpiredCode, Msg::kRegistrationCodeExpired, reply);
    if (reply.status < 200 || reply.status > 299)
        throw WithReply(kConfirmationFailedCode, Msg::kRegistrationConfirmationFailed, reply);
}

// The token is taken by pointer because it need not exist yet at construction; it is read when
// Execute starts.
RegistrationRestApi::RegisterAgentOperation::RegisterAgentOperation(std::string address,
                                                                    const std::string* accessToken)
    : address_(std::move(address)), accessToken_(accessToken)
{
}

void RegistrationRestApi::RegisterAgentOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const std::wstring toolPath = ReadRegisterAgentToolPath();
    const std::wstring workingDirectory = FileUtils::GetParentPath(toolPath);
    const std::wstring address = Common::FromUtf8String(address_);
    const std::wstring token = Common::FromUtf8String(*accessToken_);
    // One builder for the real and the masked command line, so that the two differ in the token
    // alone.
    auto arguments = [&](const std::wstring& tokenText) {
        return std::vector<std::wstring>{toolPath, L"-t", L"cloud", L"-o", L"register", L"-a", address, L"--token",
                                         tokenText, L"--raw"};
    };
    const std::vector<std::wstring> run = arguments(token);
    // Logs and messages carry this line: the token never leaves the child's
    // own command line.
    const std::wstring shown = ChildProcess::JoinCommandLine(arguments(Common::FromUtf8(kMask)));
    const std::string shownUtf8 = Core::ConvertToUtf8(shown);

    for (int runs = 1;; ++runs) {
        const ToolRun result = RunRegisterAgentTool(run, shown, workingDirectory);
        // Logged before the exit code is judged, so each run leaves a trace, successful and
        // repeated ones included.
        Common::LogInfoText(nullptr, Common::FormatNarrow("Execute command: {0}\nFinished with exitCode: {1}\nOutput: {2}",
                                                          {shownUtf8, std::to_string(result.exitCode), result.output})
                                         .c_str());
        // As unsigned, a negative exit code such as -1 becomes 4294967295 and falls under the
        // codes that are run again.
        const uint32_t code = static_cast<uint32_t>(result.exitCode);
        const std::wstring output = Common::FromUtf8String(result.output);
        switch (code) {
        case 0:
            return;
        case 1:
            throw Common::Error(COMMON_LOCATION, kToolInvalidParametersCode,
                                Common::GetMessageText(Msg::kRegistrationToolInvalidParameters));
        // With this code the tool's output holds a server reply. It is parsed so that the error
        // carries a status and body like those of the polling step.
        case 3: {
            const Response reply = ParseToolResponse(result.output);
            throw MakeRegistrationHttpError(
                COMMON_LOCATION, kAgentRegistrationFailedCode,
                Common::Format(Common::GetMessageText(Msg::kRegistrationAgentFailed), {shown}), reply.status,
                reply.body);
        }
        case 4:
            throw Common::Error(COMMON_LOCATION, kToolAccessDeniedCode,
                                Common::Format(Common::GetMessageText(Msg::kRegistrationToolAccessDenied),
                                               {shown, output}));
        default:
            break;
        }
        // 2, and every code above 4: the tool asks to be run again.
        ::Sleep(kToolRetryPauseMs);
        // With a limit of 3, runs 1 and 2 start over here and run 3 goes on to the errors below.
        // The last run's code alone picks the error.
        if (runs < kToolRunLimit)
            continue;
        if (code == 2)
            throw Common::Error(COMMON_LOCATION, kToolConnectFailedCode,
                                Common::Format(Common::GetMessageText(Msg::kRegistrationToolConnectFailed),
                                               {shown, output}));
        if (code == 5)
            throw Common::Error(COMMON_LOCATION, kServerNotAvailableCode,
                                Common::GetMessageText(Msg::kRegistrationServerNotAvailable));
        // Not a success: the tool never said it registered the agent.
        static constexpr Common::FieldType kTypes[] = {Common::FieldType::Number};
        static constexpr Common::FieldSet kFields{"exitCode,$module", kTypes, 1};
        // The message shows the signed code and the field holds the unsigned one: -1 in the text
        // is 4294967295 in the field.
        throw Common::MakeError(COMMON_LOCATION, kToolUnknownExitCode,
                                Common::Format(Common::GetMessageText(Msg::kRegistrationToolUnknownExitCode),
                                               {shown, std::to_wstring(result.exitCode), output}),
                                kFields, code);
    }
}
