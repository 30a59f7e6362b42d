// The wizard's last page: how the run ended, the web console's address, and
// on CLOSE what is left to do: restart the machine (with the agent's
// registration scheduled to run once after it when it has not run yet) or
// open the web console. The wizard fills it through the setters and shows
// it; every command goes on to the wizard afterwards, which closes for
// CLOSE. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wizard/wizard_page.h"

namespace WTLWidgets {
class Label;
class LabelledCheckBox;
class ObjectCStaticEx;
class ObjectHorizontalPacker;
}  // namespace WTLWidgets

namespace VexaInstaller {

class WindowButtons;

// True for an address that may go into link markup, a command line or the
// shell: "https://" (any letter case) and a host, without quotation marks,
// angle brackets, blanks or control characters.
bool IsPlainHttpsAddress(const std::wstring& address);

// The RunOnce value that registers the agent after the restart, under
// HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kRegistrationRunOnceValue[] = L"Varonel installer";
// The installed product's key (HKEY_LOCAL_MACHINE) and its folder value.
inline constexpr wchar_t kInstallerKey[] = L"SOFTWARE\\Varonel\\Installer";
inline constexpr wchar_t kTargetDirValue[] = L"TargetDir";

class PageCompleted : public WizardPage {
public:
    enum Command { kOpenConsoleCheck = 135, kRestartCheck = 149, kStartApplication = 194 };

    // Shows an OK dialog with that title and text over the wizard and
    // returns once the user has closed it.
    using OkDialog = std::function<void(const std::wstring& title, const std::wstring& text)>;

    PageCompleted(WTLWidgets::Object* parent, OkDialog okDialog);

    bool ConfirmOnClose() const override { return false; }

    // Kinds 0 to 7 set the result text; any other kind is only stored.
    void SetResult(int32_t kind);
    void SetAgentRegistered(bool registered);
    void SetRestartRequired();
    // The cloud registration address (UTF-8) to register against after the
    // restart.
    void SetPendingRegistrationAddress(const std::string& address);
    // An empty address changes nothing. Only a plain https address is kept
    // and shown as a link; any other is logged and left out.
    void SetWebConsoleAddress(const std::wstring& address);
    void ShowRegistrationFailed();

    // Shows the page with the rows that the stored state asks for.
    void Show() override;
    // 194 starts the local console and then closes as CLOSE does; 1 (CLOSE)
    // restarts or opens the web console. Always false: the command goes on.
    bool HandleCommand(int id, int parameter) override;

    // Starts the installed local console; failures are logged.
    void RunLocalConsole();
    // Writes the RunOnce command that registers the agent against `address`
    // at the next logon: the program's path in quotes and each argument
    // quoted as a command line needs it. False (logged, nothing written)
    // for an address that is not a plain https address or a failed write.
    bool ScheduleRegistrationAfterRestart(const std::string& address);

    WTLWidgets::Label* GetResultLabel() const { return result_; }
    WTLWidgets::Object* GetResultIcon() const { return resultIcon_; }
    WTLWidgets::Label* GetRegistrationNote() const { return registrationNote_; }
    WTLWidgets::Label* GetRestartText() const { return restartText_; }
    WTLWidgets::ObjectCStaticEx* GetWebConsoleText() const { return webConsoleText_; }
    WTLWidgets::Object* GetWebConsoleRow() const { return webConsoleRow_; }
    WTLWidgets::Object* GetRestartRow() const { return restartRow_; }
    WTLWidgets::LabelledCheckBox* GetWebConsoleCheck() const { return webConsoleCheck_; }
    WTLWidgets::LabelledCheckBox* GetRestartCheck() const { return restartCheck_; }
    WTLWidgets::Object* GetStartApplicationButton() const { return startButton_; }
    WTLWidgets::Object* GetCloseButton() const { return closeButton_; }
    const std::wstring& GetWebConsoleAddress() const { return webConsoleAddress_; }
    int32_t GetResult() const { return kind_; }

private:
    void OnClose();
    void CentreRow(WTLWidgets::ObjectHorizontalPacker* row, WTLWidgets::LabelledCheckBox* box);

    OkDialog okDialog_;
    WindowButtons* windowButtons_ = nullptr;
    WTLWidgets::Label* result_ = nullptr;
    WTLWidgets::Object* resultIcon_ = nullptr;
    WTLWidgets::Object* resultGap_ = nullptr;
    WTLWidgets::Label* registrationNote_ = nullptr;
    WTLWidgets::Label* restartText_ = nullptr;
    WTLWidgets::ObjectCStaticEx* webConsoleText_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* webConsoleRow_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* restartRow_ = nullptr;
    WTLWidgets::LabelledCheckBox* webConsoleCheck_ = nullptr;
    WTLWidgets::LabelledCheckBox* restartCheck_ = nullptr;
    WTLWidgets::Object* startButton_ = nullptr;
    WTLWidgets::Object* closeButton_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* content_ = nullptr;
    WTLWidgets::Object* rowsGap_ = nullptr;

    std::wstring webConsoleAddress_;
    int32_t kind_ = 5;
    bool agentRegistered_ = false;
    bool restartRequired_ = false;
    bool registrationPending_ = false;
    std::string pendingAddress_;
    bool laidOut_ = false;
};

}  // namespace VexaInstaller
