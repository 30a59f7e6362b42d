// One run of MsiInstallProductW: the properties, the feature and component
// states, the standard actions in the package's sequence, the script that
// InstallFinalize executes, and the rollback of a cancelled or failed run.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "msi/engine/journal.h"
#include "msi/engine/machine_changes.h"
#include "msi/engine/package.h"
#include "msi/engine/ui.h"

namespace winsim::msi::engine {

// Parses "NAME=value NAME2="with blanks" NAME3="a ""quoted"" b"": false for
// text that is not such a list.
bool ParseCommandLine(const std::wstring& commandLine, Properties& properties, std::vector<std::wstring>& order);

class Session {
public:
    Session(Package package, Properties commandLine, std::vector<std::wstring> commandLineOrder,
            UiSettings settings, std::wstring commandLineText);
    UINT Run();
    bool LogReady() const { return channel_.LogReady(); }

private:
    struct UserExit {};
    struct Failure {};
    struct ScriptItem {
        std::vector<std::wstring> data;  // the action-data fields
        long long ticks = 0;
        std::function<void()> run;
    };
    struct ScriptAction {
        std::wstring name, description, pattern;
        bool ticksPerData = true;  // each action data is one step
        std::vector<ScriptItem> items;
    };

    int Send(UINT type, const Message& message);
    int SendCancellable(UINT type, const Message& message);
    void Progress(int type, int a, int b = 0, int c = 0);
    void Fail(int errorNumber, const std::wstring& detail);
    void RunAction(const std::wstring& action);
    void FailAsAsked(const std::wstring& action);
    [[noreturn]] void ShowErrorAndFail(const PackageCustomAction& action);
    void RunDllAction(const std::wstring& action, const PackageCustomAction& custom);
    std::wstring LoggedCommandLine() const;
    void Cost();
    void FindRelatedProducts();
    void LaunchConditions();
    void InstallValidate();
    void RemoveExistingProducts();
    void ScheduleFiles();
    void ScheduleRemoval();
    void ScheduleRegistry();
    void ScheduleRegistration();
    void Execute();
    void Rollback();
    void RemoveOtherProduct(const std::wstring& productCode);
    void SendScenario(const std::wstring& action);
    ScriptAction& Script(const std::wstring& name);
    std::wstring Property(const std::wstring& name) const;
    std::wstring Format(const std::wstring& text) const;

    Package package_;
    Properties properties_;
    Properties commandLine_;
    std::vector<std::wstring> commandLineOrder_;
    std::wstring commandLineText_;
    Channel channel_;
    Journal journal_;
    std::optional<InstalledProduct> installed_;
    std::vector<InstalledItem> items_;  // what this product has installed
    std::map<std::wstring, INSTALLSTATE> features_;
    std::set<std::wstring> componentsBefore_, componentsAfter_, componentsReinstall_;
    std::map<std::wstring, std::wstring> folders_, filePaths_, componentFolders_;
    bool costed_ = false;
    bool removing_ = false;  // every feature goes: the product is removed
    bool scripting_ = false;
    bool rebootScheduled_ = false;  // ScheduleReboot ran: the run ends with 3010
    std::vector<ScriptAction> script_;
    std::vector<std::wstring> related_;
    std::multimap<std::wstring, std::wstring> scenario_;
    std::vector<std::wstring> madeFolders_;
};

}  // namespace winsim::msi::engine
