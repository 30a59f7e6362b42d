/*
 * Appends the progress and outcome of a run to a text file, one CR LF line per event. The
 * constructor opens the file or throws; SetStage and SetProgress then write through WriteLine,
 * while OnError and OnCancelled just store the result for later. Close writes that stored result
 * as the last line and closes the file, and the destructor calls it in case the owner has not. A
 * failed write does not throw: NoteFailure keeps the first one in error_, which Close returns.
 */
#include "logic/file_report.h"

#include <io.h>

#include <cerrno>
#include <string_view>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"

namespace {

// Indexed by stage number; 3 and 4 share one tag. kStageCount guards the lookups, so it must
// change together with this array.
const char* const kStageTags[] = {"[Initialize]", "[Download]", "[InstallPrerequisites]", "[Install]", "[Install]"};
constexpr int32_t kStageCount = 5;

enum Result : int32_t {
    kSuccess = 0,
    kFailed = 1,
    kReboot = 2,
    kCanceled = 3,
    kTerminated = 4,
    kCorrupted = 5,
    kRebootPrerequisites = 6,
    kUnknown = 7,
};
// Indexed by Result, so the order must follow the values of the enum.
const char* const kResultWords[] = {"Success",   "Failed",    "Reboot",
                                    "Canceled",  "Terminated", "Corrupted",
                                    "RebootPrerequisites", "Unknown"};

constexpr int32_t kPrerequisitesStage = 2;
// Lies outside 0 to 100, so the first percentage after a stage change is written, even 0.
constexpr int32_t kNoProgress = 101;

// A line break (CR LF, CR or LF) becomes one blank.
std::string FoldLineBreaks(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            folded += ' ';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            folded += ' ';
        } else {
            folded += text[i];
        }
    }
    return folded;
}

}  // namespace

VexaInstaller::FileReport::FileReport(const std::wstring& path) : path_(path)
{
    // Append mode keeps the lines of earlier runs; binary mode stops the runtime from turning CR
    // LF into CR CR LF.
    file_ = ::_wfopen(path.c_str(), L"ab");
    if (file_ == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::ReportFileNotOpened,
                            Common::Format(Common::GetMessageText(Msg::kReportFileNotOpened), {path}));
}

VexaInstaller::FileReport::~FileReport()
{
    const Common::Error error = Close();
    if (error)
        Common::LogInfoError(nullptr, error);
}

void VexaInstaller::FileReport::SetStage(int32_t stage, const std::wstring&, bool flag)
{
    stage_ = stage;
    lastProgress_ = kNoProgress;
    if (flag && stage >= 0 && stage < kStageCount)
        WriteLine(std::string(kStageTags[stage]) + " [Progress] ");
}

void VexaInstaller::FileReport::SetProgress(uint32_t percentage, const std::wstring&)
{
    if (static_cast<int64_t>(percentage) == lastProgress_)
        return;
    if (stage_ >= 0 && stage_ < kStageCount)
        WriteLine(std::string(kStageTags[stage_]) + " [Progress] " + std::to_string(percentage));
    lastProgress_ = static_cast<int32_t>(percentage);
}

void VexaInstaller::FileReport::OnError(const Common::Error& error)
{
    // A reboot request is named after the stage it arrives in, so SetStage must come first: stage
    // 2 gives RebootPrerequisites, stage 3 gives Reboot.
    const uint32_t code = error.GetCode();
    if (code == ErrorCode::Cancelled)
        result_ = kCanceled;
    else if (code == ErrorCode::RebootRequired)
        result_ = stage_ == kPrerequisitesStage ? kRebootPrerequisites : kReboot;
    else
        result_ = kFailed;
    code_ = code;
    description_ = Core::ConvertToUtf8(error.GetDescription());
}

void VexaInstaller::FileReport::OnCancelled()
{
    result_ = kCanceled;
    code_ = ErrorCode::Cancelled;
}

Common::Error VexaInstaller::FileReport::Close()
{
    if (file_ == nullptr)
        return error_;
    WriteLine(std::string("[Result] ") + kResultWords[result_] + " [Code] " + std::to_string(code_) +
              " [Description] " + FoldLineBreaks(description_));
    // fclose can still fail on a last flush. The stream is gone either way, so file_ is cleared,
    // which also keeps a second Close from writing another result line.
    if (std::fclose(file_) != 0)
        NoteFailure();
    file_ = nullptr;
    return error_;
}

void VexaInstaller::FileReport::WriteLine(const std::string& line)
{
    if (file_ == nullptr)
        return;
    const std::string record = line + "\r\n";
    if (std::fwrite(record.data(), 1, record.size(), file_) != record.size() || std::fflush(file_) != 0) {
        // Clears the stream's error mark so that the next line is tried afresh.
        std::clearerr(file_);
        NoteFailure();
    }
}

void VexaInstaller::FileReport::NoteFailure()
{
    if (error_)
        return;
    error_ = Common::Error(COMMON_LOCATION, ErrorCode::ReportFileWriteFailed,
                           Common::Format(Common::GetMessageText(Msg::kReportFileWriteFailed), {path_}));
    Common::LogInfoError(nullptr, error_);
}
