// Installing one package through the Windows Installer with the installer's
// own user interface: the external UI handler turns every message of the
// session into calls on its collaborators (progress, errors, prompts, the
// Cancel button) and answers Cancel when the cancel event is found set.
//
// Thread: everything runs on the thread that calls Install (the Windows
// Installer calls the handlers there); only the cancel event is set from
// another thread. The handlers are registered process-wide: one
// installation at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>
#include <msi.h>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "packages/msi_info_messages.h"
#include "packages/msi_progress.h"

namespace EnterpriseInstaller::Msi {

// Keeps the errors of a run (the MSI result handler implements it).
class ErrorHandler : public Common::NonCopyable {
public:
    virtual ~ErrorHandler() = default;
    virtual void OnError(const Common::Error& error) = 0;
    // The error that explains a Cancel answer (lack of disk space).
    virtual void OnCancelError(const Common::Error& error) = 0;
};

class CancelHandler : public Common::NonCopyable {
public:
    virtual ~CancelHandler() = default;
    virtual void EnableCancel(bool enable) = 0;
};

class NullCancelHandler : public CancelHandler {
public:
    void EnableCancel(bool) override {}
};

// The prompts of a session. Each answer is a dialog button code (1 OK,
// 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No).
class MessagesCallback {
public:
    virtual ~MessagesCallback() = default;
    virtual int OutOfDiskspace(const std::wstring& text, Common::Error& error) = 0;
    virtual int ShowMessage(const std::wstring& text, uint32_t flags) = 0;
    virtual int FilesInUse(const std::wstring& text) = 0;
    virtual int ShowErrorText(const std::wstring& text, uint32_t number) = 0;
    virtual int ShowError(const Common::Error& error) = 0;
    virtual int RequiredServices(const std::wstring& text) = 0;
    virtual int ShowFatalError(const Common::Error& error) = 0;
    virtual int NeedInteraction(const std::wstring& first, const std::wstring& second, uint32_t number) = 0;
};

// Gives the stage texts of an installation: stage 3 shows the installation
// text, stage 4 the rollback text.
class MsiInstallProgressAdapter : public ProgressCallback {
public:
    MsiInstallProgressAdapter(ProgressCallback* wrapped, std::wstring installationText, std::wstring rollbackText);
    void SetStage(int32_t stage, const std::wstring& text, bool flag) override;
    void SetProgress(uint32_t percentage, const std::wstring& text) override;

private:
    ProgressCallback* wrapped_;
    std::wstring installationText_;
    std::wstring rollbackText_;
};

class ExternalUIHandler : public Common::NonCopyable {
public:
    // Registers the string handler (every kind but errors) and the record
    // handler (errors only); where the Windows Installer has no record
    // handler (before 3.1), the string handler alone, errors included. The
    // cancel event is the caller's and outlives
    // the handler.
    ExternalUIHandler(std::shared_ptr<ErrorHandler> errors, std::shared_ptr<ProgressHandler> progress,
                      std::shared_ptr<MessagesCallback> messages, std::shared_ptr<CancelHandler> cancel,
                      Common::Event* cancelEvent);
    // Unregisters both handlers.
    virtual ~ExternalUIHandler();

    // The two entries the Windows Installer calls (context: the handler).
    // Nothing thrown by a collaborator passes through them: it is given to
    // the error handler and answered -1 (the handler's own error).
    static int WINAPI StringEntry(LPVOID context, UINT messageType, LPCWSTR message);
    static int WINAPI RecordEntry(LPVOID context, UINT messageType, MSIHANDLE record);

    int HandleString(UINT messageType, const wchar_t* text);
    int HandleRecord(UINT messageType, MSIHANDLE record);

    virtual int OnFatalExit(uint32_t flags, const std::wstring& text);
    virtual int OnError(uint32_t flags, uint32_t number, const std::wstring& text);
    virtual int OnWarning(uint32_t flags, const std::wstring& text);
    virtual int OnOutOfDiskSpace(uint32_t flags, const std::wstring& text);
    virtual int OnFilesInUse(uint32_t flags, const std::wstring& text);
    virtual int OnUser(uint32_t flags, const std::wstring& text);
    virtual int OnInfo(uint32_t flags, const std::wstring& text);
    virtual int OnActionStart(uint32_t flags, const std::wstring& text);
    virtual int OnInitialize(uint32_t flags);
    virtual int OnTerminate(uint32_t flags);
    virtual int OnShowDialog(uint32_t flags);
    virtual int OnResolveSource(uint32_t flags, const std::wstring& text);
    virtual int OnActionData(uint32_t flags, const std::wstring& text);
    virtual int OnLanguage(uint32_t language, uint32_t codePage);
    virtual int OnCaption(const std::wstring& text);
    virtual int OnCancelButton(bool show);
    virtual int OnProgressReset(uint32_t total, bool forward, bool script);
    virtual int OnProgressReport(uint32_t ticks);
    virtual int OnProgressStep(uint32_t ticks);
    virtual int OnActionDataTick();

    // The action-data flag of this installation (while set, action data
    // steps).
    bool ActionDataSteps() const;

private:
    bool Cancelled();
    int Progress(const std::wstring& text);
    int CommonData(const std::wstring& text);
    void ReportFault(const Common::Error& fault);

    std::shared_ptr<ErrorHandler> errors_;
    std::shared_ptr<ProgressHandler> progress_;
    std::shared_ptr<MessagesCallback> messages_;
    std::shared_ptr<CancelHandler> cancel_;
    Common::Event* cancelEvent_;
    // What the Windows Installer told this installation, and nothing
    // another installation's handler may change: whether action data step
    // the progress (set by an action-info message, cleared by the next
    // action start), and whether errors come as text only (no record
    // handler in this Windows Installer).
    bool actionDataSteps_ = false;
    bool errorsAsText_ = false;
};

class InstallationControl {
public:
    virtual ~InstallationControl() = default;
    virtual void Begin(std::shared_ptr<ErrorHandler> errors, ProgressCallback* progress,
                       std::shared_ptr<MessagesCallback> messages, std::shared_ptr<CancelHandler> cancel,
                       Common::Event* cancelEvent) = 0;
    virtual void EnableLog(const std::wstring& path) = 0;
    virtual uint32_t Install(const std::wstring& packagePath, const std::wstring& commandLine) = 0;
};

class InstallationControlImpl : public InstallationControl, public Common::NonCopyable {
public:
    // Makes the progress accounting (which announces stage 3), registers the
    // handler and switches the internal UI off. Called once per object: a
    // second call throws the internal error.
    void Begin(std::shared_ptr<ErrorHandler> errors, ProgressCallback* progress,
               std::shared_ptr<MessagesCallback> messages, std::shared_ptr<CancelHandler> cancel,
               Common::Event* cancelEvent) override;
    // A verbose log (mode 0x1FDF), rewritten.
    void EnableLog(const std::wstring& path) override;
    // MsiInstallProductW's result, unchanged. A successful installation
    // (0, 3010 or 1641) ends with the whole bar.
    uint32_t Install(const std::wstring& packagePath, const std::wstring& commandLine) override;

private:
    std::shared_ptr<TotalProgress> total_;
    std::unique_ptr<ExternalUIHandler> handler_;
};

}  // namespace EnterpriseInstaller::Msi
