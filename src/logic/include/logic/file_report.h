// The report file of an unattended run: one line per stage start and per
// change of the percentage, and a final result line with its code and
// description. Lines end with CR LF and are flushed at once; the file is
// appended to, so it can hold several runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/error.h"
#include "foundation/progress_callback.h"
#include "logic/operation.h"

namespace VexaInstaller {

// Used from one thread (the console's). Line breaks in the description are
// folded into blanks, so a result stays one line.
class FileReport : public EnterpriseInstaller::ProgressCallback, public OperationCallback {
public:
    // Opens the file for appending (creating it); throws 0x62756d "Failed to
    // open file '{0}' to report the progress and results." when it cannot.
    explicit FileReport(const std::wstring& path);
    // Closes the report (see Close); a failure is logged.
    ~FileReport() override;

    // Stages 0 to 4; a stage line only with the flag. Other stages write nothing.
    void SetStage(int32_t stage, const std::wstring& text, bool flag) override;
    // A line per change of the percentage within a stage.
    void SetProgress(uint32_t percentage, const std::wstring& text) override;

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override {}

    // Writes the result line and closes the file; afterwards nothing is
    // written. The first failed write or close (0x62756f "Failed to write the
    // progress and results to file '{0}'."), or no error. Repeated calls
    // answer the same.
    Common::Error Close();
    // The first failed write so far, or no error.
    const Common::Error& GetError() const { return error_; }

private:
    void WriteLine(const std::string& line);
    void NoteFailure();

    std::wstring path_;
    FILE* file_ = nullptr;
    int32_t stage_ = 0;
    int32_t lastProgress_ = 101;
    int32_t result_ = 0;
    uint32_t code_ = 0;
    std::string description_;
    Common::Error error_;
};

}  // namespace VexaInstaller
