// What the result of a Windows Installer run or of a prerequisite's program
// means: success, or the Common::Error that the front ends show, the report
// file records and the stages act on.
//
// Thread: the batch worker's (the MSI handler's ErrorHandler side is called
// from inside the installation, on the same thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "packages/installation_control.h"

namespace VexaInstaller {

class InstallationResultHandler : public Common::NonCopyable {
public:
    virtual ~InstallationResultHandler() = default;
    // Returns on success, throws Common::Error otherwise. `name` (the
    // package's file name or the prerequisite's title) only fills texts.
    virtual void OnOperationFinished(const std::wstring& name, int32_t result) = 0;
};

// A prerequisite's program: 0 is success, anything else its failure text.
class ExeInstallationResultHandler : public InstallationResultHandler {
public:
    explicit ExeInstallationResultHandler(std::wstring failureText) : failureText_(std::move(failureText)) {}
    void OnOperationFinished(const std::wstring& name, int32_t result) override;

private:
    std::wstring failureText_;  // {0} the name, {1} the result
};

// A Windows Installer run: keeps the errors the run reported, so that its
// outcome can be the run's own error rather than the bare result.
class MsiInstallationResultHandler : public InstallationResultHandler, public EnterpriseInstaller::Msi::ErrorHandler {
public:
    explicit MsiInstallationResultHandler(std::wstring failureText) : failureText_(std::move(failureText)) {}
    void OnOperationFinished(const std::wstring& name, int32_t result) override;
    // The last error reported wins.
    void OnError(const Common::Error& error) override { runError_ = error; }
    void OnCancelError(const Common::Error& error) override { cancelError_ = error; }

protected:
    std::wstring failureText_;
    Common::Error runError_;
    Common::Error cancelError_;
};

// The Visual C++ run time's installer: its success, and its answer that
// another version is installed, count only when the universal C run time
// that the run time needs is there too (VexaInstaller::IsUniversalCrtInstalled);
// otherwise 0x627573. Other results as a Windows Installer run's.
class VcRedistInstallationResultHandler : public MsiInstallationResultHandler {
public:
    using MsiInstallationResultHandler::MsiInstallationResultHandler;
    void OnOperationFinished(const std::wstring& name, int32_t result) override;
};

// The handlers of prerequisite units by name (exact letter case).
class InstallationResultHandlersFactory {
public:
    InstallationResultHandlersFactory();
    // A new handler, or empty for an unknown name.
    std::shared_ptr<InstallationResultHandler> Create(const std::wstring& name) const;

private:
    std::map<std::wstring, std::function<std::shared_ptr<InstallationResultHandler>()>> makers_;
};

// The system's text of a Windows error code in the catalogue's language
// (the user's default language when that has none), without its trailing
// line breaks; empty when the system has none.
std::wstring GetSystemErrorText(uint32_t code);

}  // namespace VexaInstaller
