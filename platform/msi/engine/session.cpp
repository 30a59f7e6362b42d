// One installation run of the engine: the standard actions of the package's
// execute sequence, the script run by InstallFinalize, and rollback.
#include "msi/engine/session.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <msiquery.h>

#include "msi/engine/cabinet.h"
#include "win32/file_paths.h"
#include "win32/text.h"

namespace {

using winsim::msi::engine::Message;

// Lays the command-line properties over those of the package, then walks the sequence and turns
// each row whose condition holds into messages and work. Cost settles once which features and
// components end up present, and later actions read that selection. RemoveExistingProducts acts at
// once before InstallInitialize; after it, its removals, like the published features, are queued
// in script_ and carried out by Execute. A cancel or a failure travels as the exception UserExit
// or Failure up to Run, which rolls back and picks the result code.
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
// The icon and button values are combined with the INSTALLMESSAGE_ kind by a bitwise OR, so one
// UINT tells the channel both what the message is and how to show it.
constexpr UINT kIconError = 0x10;
constexpr UINT kIconWarning = 0x30;
constexpr UINT kRetryCancel = 0x5;
constexpr long long kTicksPerItem = 100;

// One row of the table below. RunAction sends description as field [2] and pattern as field [3] of
// the action start message, and Script copies both into the queued action.
struct ActionText {
    const wchar_t* action;
    const wchar_t* description;
    const wchar_t* pattern;
};

// The descriptions and action-data templates of the standard actions.
const ActionText kActionTexts[] = {
    {L"FindRelatedProducts", L"Searching for related applications", L"Found application: [1]"},
    {L"LaunchConditions", L"Evaluating launch conditions", L""},
    {L"CostInitialize", L"Computing space requirements", L""},
    {L"FileCost", L"Computing space requirements", L""},
    {L"CostFinalize", L"Computing space requirements", L""},
    {L"InstallValidate", L"Validating install", L""},
    {L"RemoveExistingProducts", L"Removing applications", L"Application: [1], Command line: [2]"},
    {L"InstallInitialize", L"", L""},
    {L"ProcessComponents", L"Updating component registration", L""},
    {L"UnpublishFeatures", L"Unpublishing Product Features", L"Feature: [1]"},
    {L"RemoveFiles", L"Removing files", L"File: [1], Directory: [9]"},
    {L"RemoveRegistryValues", L"Removing system registry values", L"Key: [1], Name: [2]"},
    {L"InstallFiles", L"Copying new files", L"File: [1],  Directory: [9],  Size: [6]"},
    {L"WriteRegistryValues", L"Writing system registry values", L"Key: [1], Name: [2], Value: [3]"},
    {L"RegisterUser", L"Registering user", L"[1]"},
    {L"RegisterProduct", L"Registering product", L"[1]"},
    {L"PublishFeatures", L"Publishing Product Features", L"Feature: [1]"},
    {L"PublishProduct", L"Publishing product information", L""},
    {L"InstallFinalize", L"", L""},
    {L"Rollback", L"Rolling back action:", L"[1]"},
};

// Returns a pointer into the static table, or null for a name that is not there, such as a
// package's own custom action. Callers must test for null and use empty texts instead.
const ActionText* TextOf(const std::wstring& action)
{
    for (const auto& text : kActionTexts)
        if (action == text.action)
            return &text;
    return nullptr;
}

// A cached package path of the machine whose file is gone.
bool CachedPackageMissing(const std::wstring& path)
{
    std::string host;
    // An empty path, or one with no host counterpart, does not count as missing; only a mapped
    // path whose file is absent does.
    return !path.empty() && winsim::ToHostPath(path.c_str(), host) && !std::filesystem::exists(host);
}

// The texts of the Windows Installer errors this engine raises.
std::wstring ErrorPattern(int number)
{
    // [1] is the error number and [2] the detail, in the order in which Fail fills the fields;
    // 1714 also needs a [3], so its caller builds the message itself. The default pattern serves
    // unlisted numbers: fields {2350, "x"} give "Error 2350. x".
    switch (number) {
    case 1307: return L"Error [1]. There is not enough disk space to install this file: [2]";
    case 1500: return L"Error [1]. Another installation is in progress. You must complete that installation before "
                      L"continuing this one.";
    case 1711: return L"Error [1]. An error occurred while writing installation information to disk. Check to make "
                      L"sure enough disk space is available, and click Retry, or Cancel to end the install.";
    case 1714: return L"Error [1]. The older version of [2] cannot be removed. Contact your technical support group. "
                      L"System Error [3].";
    case 1722: return L"Error [1]. There is a problem with this Windows Installer package. A program run as part of "
                      L"the setup did not finish as expected. Action [2]";
    case 2711: return L"Error [1]. The specified Feature name ('[2]') not found in Feature table.";
    default: return L"Error [1]. [2]";
    }
}

// "[" and "]" of a literal text, kept through the template filling.
std::wstring Literal(const std::wstring& text)
{
    // Each bracket becomes an escape of its own: "a[b]" turns into "a[\[]b[\]]", which the filling
    // turns back into "a[b]". Without this, a bracketed part of a value would be taken for a field
    // reference and replaced.
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'[' || c == L']') {
            out += L"[\\";
            out += c;
            out += L']';
        } else {
            out += c;
        }
    }
    return out;
}

// Splits at commas and drops empty items, so "A,,B" gives A and B, and an empty text gives an
// empty list. Spaces are kept as part of the names.
std::vector<std::wstring> List(const std::wstring& text)
{
    std::vector<std::wstring> items;
    std::wstringstream in(text);
    std::wstring item;
    while (std::getline(in, item, L','))
        if (!item.empty())
            items.push_back(item);
    return items;
}


// Compares product and upgrade codes without regard to letter case, since the same code can be
// written in either case.
bool SameCode(const std::wstring& a, const std::wstring& b)
{
    return winsim::msi::engine::UpperText(a) == winsim::msi::engine::UpperText(b);
}

}  // namespace

// Reads NAME=value pairs separated by white space. For example, A=1 B="x ""y"" z" gives A the
// value 1 and B the value x "y" z. An empty text is valid, and "A=" sets an empty value. On false,
// the pairs read before the bad one stay in the output arguments, so the caller must not use them
// as a full result.
bool winsim::msi::engine::ParseCommandLine(const std::wstring& text, Properties& properties,
                                           std::vector<std::wstring>& order)
{
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && std::iswspace(static_cast<wint_t>(text[i])))
            ++i;
        if (i >= n)
            return true;
        const size_t nameStart = i;
        while (i < n && text[i] != L'=' && !std::iswspace(static_cast<wint_t>(text[i])))
            ++i;
        // The equals sign must follow the name directly: "A", "=1" and "A =1" are all refused.
        if (i >= n || text[i] != L'=' || i == nameStart)
            return false;
        const std::wstring name = text.substr(nameStart, i - nameStart);
        for (wchar_t c : name)
            if (!std::iswalnum(static_cast<wint_t>(c)) && c != L'_' && c != L'.')
                return false;
        ++i;
        std::wstring value;
        if (i < n && text[i] == L'"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == L'"') {
                    // A doubled quote inside a quoted value stands for one quote character; this
                    // test must come before the closing case, or the value would end at the first
                    // of the two.
                    if (i + 1 < n && text[i + 1] == L'"') {
                        value += L'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            // A quoted value must be closed and then followed by white space or the end, so A="x"y
            // is refused.
            if (!closed || (i < n && !std::iswspace(static_cast<wint_t>(text[i]))))
                return false;
        } else {
            while (i < n && !std::iswspace(static_cast<wint_t>(text[i]))) {
                if (text[i] == L'"')
                    return false;
                value += text[i++];
            }
        }
        // For a repeated name the last value wins, while order keeps the place of its first
        // appearance and lists it once. The check must precede the assignment below, which creates
        // the entry.
        if (properties.count(name) == 0)
            order.push_back(name);
        properties[name] = value;
    }
}

winsim::msi::engine::Session::Session(Package package, Properties commandLine,
                                      std::vector<std::wstring> commandLineOrder, UiSettings settings,
                                      std::wstring commandLineText)
    : package_(std::move(package)),
      commandLineOrder_(std::move(commandLineOrder)),
      commandLineText_(std::move(commandLineText)),
      channel_(std::move(settings))
{
    // The order of these steps sets the precedence: package values first, then the command line
    // over them, then OriginalDatabase, which the command line therefore cannot change. The
    // members are read here because the package argument has already been moved from.
    properties_ = package_.properties;
    commandLine_ = commandLine;
    for (const auto& [name, value] : commandLine)
        properties_[name] = value;
    properties_[L"OriginalDatabase"] = package_.path;
    if (properties_.count(L"ALLUSERS") == 0)
        properties_[L"ALLUSERS"] = L"";
    // The lookup uses the product code after the command line was applied. When the product is
    // present, Installed gets a non-empty value, so a condition that tests just that name is true.
    installed_ = winsim::GetInstalledProduct(Property(L"ProductCode"));
    if (installed_) {
        properties_[L"Installed"] = L"00:00:00";
        items_ = ReadInstalledItems(installed_->productCode);
    }
    // Hands the channel the values, not the names, of the hidden properties. This has to follow
    // the overlay of the command line, so that the value given there is the one passed on.
    for (const auto& name : List(Property(L"MsiHiddenProperties") + L";")) {
        std::wstringstream in(name);
        std::wstring one;
        while (std::getline(in, one, L';'))
            if (!one.empty())
                channel_.Hide(Property(one));
    }
    const std::wstring scenario = Property(L"WINSIMSCENARIO");
    std::string host;
    // Each usable line holds an action name, a tab and a message text that SendScenario sends when
    // that action runs. Lines that are empty, start with # or have no tab are skipped. Just the
    // first tab separates, so later tabs remain in the text. A file that cannot be opened yields
    // no messages.
    if (!scenario.empty() && winsim::ToHostPath(scenario.c_str(), host)) {
        std::ifstream in(host, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t tab = line.find('\t');
            if (line.empty() || line[0] == '#' || tab == std::string::npos)
                continue;
            scenario_.emplace(winsim::Utf8ToWide(line.substr(0, tab)), winsim::Utf8ToWide(line.substr(tab + 1)));
        }
    }
}

// The command line as the log shows it: hidden properties masked by name,
// so that no spelling of their values (doubled quotes) slips through.
std::wstring winsim::msi::engine::Session::LoggedCommandLine() const
{
    std::set<std::wstring> hidden;
    std::wstringstream in(Property(L"MsiHiddenProperties"));
    std::wstring one;
    while (std::getline(in, one, L';'))
        hidden.insert(one);
    std::wstring line;
    for (const auto& name : commandLineOrder_) {
        // Every name in commandLineOrder_ must also be a key of commandLine_, because the result
        // is dereferenced without a test; ParseCommandLine fills both together.
        const auto found = commandLine_.find(name);
        std::wstring value = hidden.count(name) != 0 ? L"**********" : found->second;
        line += (line.empty() ? L"" : L" ") + name + L"=" + value;
    }
    return line;
}

// An unset property reads as an empty text, the same as one set to nothing. The lookup does not
// create an entry, so asking for a name leaves the property dump unchanged.
std::wstring winsim::msi::engine::Session::Property(const std::wstring& name) const
{
    const auto found = properties_.find(name);
    return found != properties_.end() ? found->second : std::wstring();
}

std::wstring winsim::msi::engine::Session::Format(const std::wstring& text) const
{
    return FormatText(text, properties_, filePaths_, componentFolders_);
}

int winsim::msi::engine::Session::Send(UINT type, const Message& message)
{
    return channel_.Send(type, message);
}

// Turns a cancel answer into UserExit, which Run catches to roll back. Use it inside the try block
// of Run; from one of its handlers or after them the exception would leave Run, which is why those
// places call Send.
int winsim::msi::engine::Session::SendCancellable(UINT type, const Message& message)
{
    const int answer = channel_.Send(type, message);
    if (answer == kIdCancel)
        throw UserExit{};
    return answer;
}

// The number of fields depends on the type: 0 carries all three values, 1 carries a and b, and
// other types carry a alone. Progress(2, 1), for instance, sends {2, 1}. Since the message is
// cancellable, any progress step can end the run.
void winsim::msi::engine::Session::Progress(int type, int a, int b, int c)
{
    Message message;
    if (type == 0)
        message.fields = {0, a, b, c};
    else if (type == 1)
        message.fields = {1, a, b};
    else
        message.fields = {type, a};
    SendCancellable(INSTALLMESSAGE_PROGRESS, message);
}

// Does not return: it reports the error and throws Failure, so callers need no code for the case
// afterwards.
void winsim::msi::engine::Session::Fail(int errorNumber, const std::wstring& detail)
{
    Message message;
    message.pattern = ErrorPattern(errorNumber);
    message.fields = {errorNumber, detail};
    Send(INSTALLMESSAGE_ERROR | kIconError, message);
    throw Failure{};
}

UINT winsim::msi::engine::Session::Run()
{
    UINT result = ERROR_SUCCESS;
    // Number written in the closing log line: 1 for success, 2 for a cancel, 3 for a failure. It
    // is separate from result, the code handed to the caller.
    int returnValue = 1;
    try {
        Send(INSTALLMESSAGE_INITIALIZE, Message{});
        Send(INSTALLMESSAGE_COMMONDATA, Message{L"", {0, package_.language, 1252}});
        Send(INSTALLMESSAGE_COMMONDATA, Message{L"", {1, Property(L"ProductName")}});
        Send(INSTALLMESSAGE_COMMONDATA, Message{L"", {2, 1}});
        channel_.Log(INSTALLLOGMODE_VERBOSE, L"Command Line: " + LoggedCommandLine());
        SendCancellable(INSTALLMESSAGE_ACTIONSTART,
                        Message{L"Action " + TimeOfDay() + L": [1]. [2]", {L"INSTALL", L"", L""}});
        for (const auto& row : package_.sequence) {
            bool valid = true;
            // Each condition is evaluated just before its row, against the properties as earlier
            // actions left them. A property filled by FindRelatedProducts can therefore switch a
            // later row on or off.
            if (!EvaluateCondition(row.condition, properties_, valid)) {
                channel_.Log(INSTALLLOGMODE_VERBOSE, L"Skipping action: " + row.action + L" (condition is false)");
                continue;
            }
            RunAction(row.action);
        }
        // Runs steps still queued at the end of the sequence, for example when the row
        // InstallFinalize was absent or its condition was false.
        if (!script_.empty())
            Execute();
        // Looked at only when no exception ended the run, so a cancelled or failed installation
        // does not report a needed restart.
        if (Property(L"WINSIMREBOOT") == L"1" || Property(L"REBOOT") == L"Force" || rebootScheduled_)
            result = ERROR_SUCCESS_REBOOT_REQUIRED;
    } catch (const UserExit&) {
        Rollback();
        result = ERROR_INSTALL_USEREXIT;
        returnValue = 2;
    } catch (const Failure&) {
        Rollback();
        result = ERROR_INSTALL_FAILURE;
        returnValue = 3;
    } catch (const std::exception& error) {
        // A fault of the machine (a file that cannot be written, a damaged
        // cabinet) ends the run as a failed installation.
        Message message{ErrorPattern(0), {2350, winsim::Utf8ToWide(error.what())}};
        Send(INSTALLMESSAGE_ERROR | kIconError, message);
        Rollback();
        result = ERROR_INSTALL_FAILURE;
        returnValue = 3;
    }
    Send(INSTALLMESSAGE_INFO, Message{Literal(L"Action ended " + TimeOfDay() + L": INSTALL. Return value " +
                                              std::to_wstring(returnValue) + L"."),
                                      {}});
    const std::wstring outcome = returnValue == 1 ? L"completed successfully." : L"failed.";
    Send(INSTALLMESSAGE_INFO,
         Message{Literal(L"Product: " + Property(L"ProductName") + L" -- Installation " + outcome), {}});
    // Masks by name, as the command line log does, so a hidden value is covered even if an action
    // changed it during the run.
    std::set<std::wstring> hidden;
    {
        std::wstringstream in(Property(L"MsiHiddenProperties"));
        std::wstring one;
        while (std::getline(in, one, L';'))
            hidden.insert(one);
    }
    for (const auto& [name, value] : properties_)
        channel_.Log(INSTALLLOGMODE_PROPERTYDUMP,
                     L"Property(S): " + name + L" = " + (hidden.count(name) != 0 ? L"**********" : value));
    channel_.Log(INSTALLLOGMODE_VERBOSE, L"MainEngineThread is returning " + std::to_wstring(result));
    Send(INSTALLMESSAGE_TERMINATE, Message{});
    return result;
}

void winsim::msi::engine::Session::FailAsAsked(const std::wstring& action)
{
    // Without a number the error is 1722, whose text has a place for the action name. A text that
    // is not a number makes std::stoi throw, which Run also ends as a failed installation.
    const std::wstring number = Property(L"WINSIMFAILERROR");
    Fail(number.empty() ? 1722 : std::stoi(number), action);
}

// The error message custom action: its formatted target is the message, or,
// when it formats to a number, the index of the message in the Error table;
// then the run fails.
void winsim::msi::engine::Session::ShowErrorAndFail(const PackageCustomAction& action)
{
    const std::wstring text = Format(action.target);
    // At most nine digits are accepted, so the largest index, 999999999, fits an int and std::stoi
    // cannot overflow. Longer digit strings are shown as plain text.
    const bool number = !text.empty() && text.size() < 10 &&
                        std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    Message message;
    if (number) {
        const int index = std::stoi(text);
        const auto found = package_.errors.find(index);
        // A number without a row in the Error table falls back to the built-in texts. The pattern
        // is used unescaped so that its [1] receives the index.
        message.pattern = found != package_.errors.end() ? found->second : ErrorPattern(index);
        message.fields = {index};
    } else {
        message.pattern = Literal(text);
    }
    Send(INSTALLMESSAGE_ERROR | kIconError, message);
    throw Failure{};
}

// Runs one row of the sequence: announcement, scenario messages, requested failure, custom action,
// then the built-in work. Each stage may throw, and then the closing "Return value 1" line is not
// sent.
void winsim::msi::engine::Session::RunAction(const std::wstring& action)
{
    const ActionText* text = TextOf(action);
    SendCancellable(INSTALLMESSAGE_ACTIONSTART,
                    Message{L"Action " + TimeOfDay() + L": [1]. [2]",
                            {action, text != nullptr ? text->description : L"", text != nullptr ? text->pattern : L""}});
    // One unit for each action started between InstallInitialize and InstallFinalize, matching the
    // total sent by InstallInitialize. InstallInitialize itself adds none, because scripting_ is
    // still false here when it starts.
    if (scripting_ && action != L"InstallFinalize")
        Progress(2, 1);
    SendScenario(action);
    // A scheduled action fails where it changes the machine: while the
    // script runs, after its first step.
    const bool scheduled = action == L"InstallFiles" || action == L"WriteRegistryValues" ||
                           action == L"RegisterProduct" || action == L"PublishFeatures" ||
                           action == L"RemoveFiles" || action == L"RemoveRegistryValues";
    if (Property(L"WINSIMFAILACTION") == action && !(scheduled && scripting_))
        FailAsAsked(action);
    // Of the package's own custom actions the error message (type 19) and the
    // DLL from the Binary table (type 1, engine/custom_actions.h) run here;
    // the others pass as done.
    const auto custom = package_.customActions.find(action);
    // The low six bits hold the basic type and the higher ones are options: type 83 (19 + 64)
    // still gives 19.
    if (custom != package_.customActions.end() && (custom->second.type & 0x3F) == 19)
        ShowErrorAndFail(custom->second);
    if (custom != package_.customActions.end() && (custom->second.type & 0x3F) == 1)
        RunDllAction(action, custom->second);
    if (action == L"FindRelatedProducts") {
        FindRelatedProducts();
    } else if (action == L"LaunchConditions") {
        LaunchConditions();
    } else if (action == L"CostFinalize") {
        Cost();
    } else if (action == L"InstallValidate") {
        Cost();
        InstallValidate();
    } else if (action == L"RemoveExistingProducts") {
        RemoveExistingProducts();
    } else if (action == L"ScheduleReboot") {
        rebootScheduled_ = true;
    } else if (action == L"InstallInitialize") {
        // Makes sure the selection exists before anything is queued, even if the sequence has no
        // CostFinalize or InstallValidate.
        Cost();
        scripting_ = true;
        int count = 0;
        bool after = false;
        // Counts the rows strictly between the two actions: for InstallInitialize, InstallFiles,
        // RegisterProduct, InstallFinalize the count is 2. Raising the count before updating after
        // keeps InstallInitialize itself out.
        for (const auto& row : package_.sequence) {
            if (row.action == L"InstallFinalize")
                break;
            if (after)
                ++count;
            after = after || row.action == L"InstallInitialize";
        }
        Progress(0, count, 0, 1);
    } else if (action == L"RemoveFiles") {
        ScheduleRemoval();
    } else if (action == L"InstallFiles") {
        ScheduleFiles();
    } else if (action == L"WriteRegistryValues") {
        ScheduleRegistry();
    } else if (action == L"RegisterProduct") {
        ScheduleRegistration();
    } else if (action == L"PublishFeatures" && !removing_) {
        // These items carry an empty function: they give the script one entry per local feature
        // but change nothing themselves.
        auto& publish = Script(L"PublishFeatures");
        for (const auto& feature : package_.features)
            if (features_[feature.name] == INSTALLSTATE_LOCAL)
                publish.items.push_back({{feature.name}, kTicksPerItem, [] {}});
    } else if (action == L"InstallFinalize") {
        Execute();
        scripting_ = false;
    }
    Send(INSTALLMESSAGE_INFO,
         Message{Literal(L"Action ended " + TimeOfDay() + L": " + action + L". Return value 1."), {}});
}

void winsim::msi::engine::Session::SendScenario(const std::wstring& action)
{
    const auto [first, last] = scenario_.equal_range(action);
    for (auto it = first; it != last; ++it) {
        // Uses Send rather than SendCancellable so that the answer reaches the log before a cancel
        // or abort ends the run.
        const int answer = Send(INSTALLMESSAGE_INFO, Message{Literal(it->second), {}});
        channel_.Log(~0u, L"Info answer: " + std::to_wstring(answer));
        if (answer == kIdCancel)
            throw UserExit{};
        if (answer == kIdAbort)
            throw Failure{};
    }
}

// Settles folders, file paths, feature states and component sets. The first of several calling
// actions does the work and later calls return at once, so changes to ADDLOCAL, REMOVE or folder
// properties after that have no effect on the selection.
void winsim::msi::engine::Session::Cost()
{
    if (costed_)
        return;
    costed_ = true;
    folders_ = ResolveFolders(package_, properties_);
    // Publishes each resolved folder as a property for conditions and formatted texts. A property
    // that already has a value is kept, since ResolveFolders has taken it into account.
    for (const auto& [key, path] : folders_)
        if (Property(key).empty())
            properties_[key] = path;
    for (const auto& component : package_.components)
        componentFolders_[component.key] = folders_[component.directory];
    // Folders end with a backslash, so the name is simply appended: "C:\App\" and "a.exe" give
    // "C:\App\a.exe". The component folders must be filled first.
    for (const auto& file : package_.files)
        filePaths_[file.key] = componentFolders_[file.component] + file.name;

    std::map<std::wstring, const PackageFeature*> byName;
    for (const auto& feature : package_.features)
        byName[feature.name] = &feature;
    const std::vector<std::wstring> add = List(Property(L"ADDLOCAL"));
    const std::vector<std::wstring> remove = List(Property(L"REMOVE"));
    const std::vector<std::wstring> reinstall = List(Property(L"REINSTALL"));
    // One unknown name in any of the three lists fails the whole run with error 2711; ALL is a
    // keyword and not looked up.
    for (const auto* list : {&add, &remove, &reinstall})
        for (const auto& name : *list)
            if (name != L"ALL" && byName.count(name) == 0)
                Fail(2711, name);
    const bool explicitly = !add.empty() || !remove.empty() || !reinstall.empty();
    const int level = Property(L"INSTALLLEVEL").empty() ? 1 : std::stoi(Property(L"INSTALLLEVEL"));
    // Starting state before the lists apply. An installed product keeps its recorded states, and a
    // feature missing from that record starts absent. For a new product the level decides, unless
    // a list was given: with INSTALLLEVEL empty the limit is 1, so a feature of level 1 is chosen
    // and one of level 3 is not.
    for (const auto& feature : package_.features) {
        INSTALLSTATE state = INSTALLSTATE_ABSENT;
        if (installed_) {
            for (const auto& f : installed_->features)
                if (f.name == feature.name)
                    state = f.state == INSTALLSTATE_LOCAL ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
        } else if (!explicitly && feature.level > 0 && feature.level <= level) {
            state = INSTALLSTATE_LOCAL;
        }
        features_[feature.name] = state;
    }
    const auto all = [&](const std::vector<std::wstring>& list) {
        return std::find(list.begin(), list.end(), L"ALL") != list.end();
    };
    for (const auto& feature : package_.features) {
        if (feature.level == 0)
            continue;  // a disabled feature is never installed
        if (all(add) || std::find(add.begin(), add.end(), feature.name) != add.end()) {
            // A feature needs its parents.
            for (const PackageFeature* f = &feature; f != nullptr;
                 f = f->parent.empty() || byName.count(f->parent) == 0 ? nullptr : byName[f->parent])
                features_[f->name] = INSTALLSTATE_LOCAL;
        }
    }
    // Runs after the additions, so REMOVE wins: with ADDLOCAL=B and REMOVE=A, where A is the
    // parent of B, both end up absent.
    for (const auto& feature : package_.features) {
        bool gone = all(remove);
        // Removing a feature removes its children.
        for (const PackageFeature* f = &feature; f != nullptr && !gone;
             f = f->parent.empty() || byName.count(f->parent) == 0 ? nullptr : byName[f->parent])
            gone = std::find(remove.begin(), remove.end(), f->name) != remove.end();
        if (gone)
            features_[feature.name] = INSTALLSTATE_ABSENT;
    }
    // Taken from the final states, so a feature that is absent or has just been removed is not
    // reinstalled.
    std::set<std::wstring> reinstallFeatures;
    for (const auto& feature : package_.features)
        if ((all(reinstall) || std::find(reinstall.begin(), reinstall.end(), feature.name) != reinstall.end()) &&
            features_[feature.name] == INSTALLSTATE_LOCAL)
            reinstallFeatures.insert(feature.name);
    std::map<std::wstring, INSTALLSTATE> before;
    if (installed_)
        for (const auto& f : installed_->features)
            before[f.name] = f.state;
    // A component may belong to several features. It stays as long as one of them is local: if F
    // and G share C and only F is removed, C is in both the before and the after set.
    for (const auto& [feature, component] : package_.featureComponents) {
        if (features_[feature] == INSTALLSTATE_LOCAL)
            componentsAfter_.insert(component);
        if (before.count(feature) != 0 && before[feature] == INSTALLSTATE_LOCAL)
            componentsBefore_.insert(component);
        if (reinstallFeatures.count(feature) != 0)
            componentsReinstall_.insert(component);
    }
    // True for a full removal: the product was installed and nothing of it remains selected.
    // PublishFeatures queues nothing in that case.
    removing_ = installed_.has_value() && componentsAfter_.empty() &&
                std::none_of(features_.begin(), features_.end(),
                             [](const auto& f) { return f.second == INSTALLSTATE_LOCAL; });
    properties_[L"REMOVE"] = Property(L"REMOVE");
}

void winsim::msi::engine::Session::FindRelatedProducts()
{
    const std::wstring self = Property(L"ProductCode");
    std::set<std::wstring> reported;
    for (const auto& row : package_.upgrades) {
        if (row.actionProperty.empty())
            continue;
        // Starts from the present value, so rows that share an action property add to one list,
        // with the codes separated by semicolons.
        std::wstring found = Property(row.actionProperty);
        for (const auto& product : winsim::InstalledProducts()) {
            if (product.state == INSTALLSTATE_ABSENT || !SameCode(product.upgradeCode, row.upgradeCode) ||
                SameCode(product.productCode, self))
                continue;
            // An empty bound is open. A version equal to a bound matches only if the bound is
            // inclusive, bit 0x100 for the minimum and 0x200 for the maximum: with a maximum of
            // 2.0 and no 0x200, version 2.0 is passed over.
            if (!row.versionMin.empty()) {
                const int order = CompareVersions(product.version, row.versionMin);
                if (order < 0 || (order == 0 && (row.attributes & 0x100) == 0))
                    continue;
            }
            if (!row.versionMax.empty()) {
                const int order = CompareVersions(product.version, row.versionMax);
                if (order > 0 || (order == 0 && (row.attributes & 0x200) == 0))
                    continue;
            }
            found += (found.empty() ? L"" : L";") + product.productCode;
            // The first row that matches a product reports it and decides whether it joins
            // related_, the products to be removed; with bit 0x2 set it is detected but not
            // removed. Later matches just add the code to their property.
            if (reported.insert(UpperText(product.productCode)).second) {
                SendCancellable(INSTALLMESSAGE_ACTIONDATA, Message{L"Found application: [1]", {product.productCode}});
                if ((row.attributes & 0x2) == 0)
                    related_.push_back(product.productCode);
            }
        }
        if (!found.empty())
            properties_[row.actionProperty] = found;
    }
}

void winsim::msi::engine::Session::LaunchConditions()
{
    for (const auto& condition : package_.launchConditions) {
        bool valid = true;
        if (!EvaluateCondition(condition.condition, properties_, valid)) {
            // The description is formatted first and escaped afterwards, so its property
            // references are filled while brackets in the resulting text are shown as they are.
            Send(INSTALLMESSAGE_ERROR | kIconError, Message{Literal(Format(condition.description)), {}});
            throw Failure{};
        }
    }
}

void winsim::msi::engine::Session::InstallValidate()
{
    const std::wstring warning = Property(L"WINSIMWARNING");
    if (!warning.empty())
        Send(INSTALLMESSAGE_WARNING | kIconWarning, Message{Literal(warning), {}});
    if (Property(L"WINSIMOUTOFDISKSPACE") == L"1") {
        const int answer = Send(INSTALLMESSAGE_OUTOFDISKSPACE | kRetryCancel | kIconError,
                                Message{L"Out of disk space -- Volume: 'C:'; required space: [1] KB; available "
                                        L"space: [2] KB. Free some disk space and retry.",
                                        {2048, 0}});
        if (answer == kIdCancel)
            throw UserExit{};
        // Nobody could free space: the run cannot go on.
        if (answer != kIdRetry && answer != 1 && answer != 5)
            Fail(1307, L"C:\\");
    }
}

void winsim::msi::engine::Session::RemoveExistingProducts()
{
    // Removing a product runs its cached package: without that copy (and no
    // source to find it again) the older version cannot be removed, and the
    // upgrade fails with error 1714 (system error 1612).
    for (const auto& code : related_) {
        const auto product = winsim::GetInstalledProduct(code);
        if (product && CachedPackageMissing(product->localPackage)) {
            Send(INSTALLMESSAGE_ERROR | kIconError, Message{ErrorPattern(1714), {1714, product->name, 1612}});
            throw Failure{};
        }
    }
    for (const auto& code : related_) {
        if (!scripting_) {
            SendCancellable(INSTALLMESSAGE_ACTIONDATA,
                            Message{L"Application: [1], Command line: [2]", {code, L"REMOVE=ALL"}});
            RemoveOtherProduct(code);
        } else {
            Script(L"RemoveExistingProducts")
                .items.push_back({{code, L"REMOVE=ALL"}, kTicksPerItem, [this, code] { RemoveOtherProduct(code); }});
        }
    }
}

// Removes what the product's item record lists, then the record, the cached package and the
// registration. The product and its items are read at the start because the later steps delete
// that information. The removing steps all receive journal_, the same one the run uses.
void winsim::msi::engine::Session::RemoveOtherProduct(const std::wstring& productCode)
{
    const auto product = winsim::GetInstalledProduct(productCode);
    const auto items = ReadInstalledItems(productCode);
    for (const auto& item : items) {
        if (item.kind == InstalledItem::Kind::File)
            RemoveFile(item.path, journal_);
        else if (item.kind == InstalledItem::Kind::Registry)
            RemoveRegistryValue(item.root, item.view64, item.path, item.name, journal_);
    }
    // Folders go after the files, since just empty ones can be removed, and in reverse order of
    // recording: C:\App\bin recorded after C:\App is tried first, which lets its parent become
    // empty.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->kind == InstalledItem::Kind::Folder)
            RemoveEmptyFolder(it->path, journal_);
    WriteInstalledItems(productCode, {}, journal_);
    // The lookup may have found no product, and a product may have no cached package; the
    // remaining registration is still removed in both cases.
    if (product && !product->localPackage.empty())
        RemoveFile(product->localPackage, journal_);
    RemoveProduct(productCode, journal_);
}

// Returns the queued action of this name, adding it on first use, so steps of one action stay
// together and actions keep the order of their first call. The reference points into a vector: use
// it before the next call, because adding an action may move the elements.
winsim::msi::engine::Session::ScriptAction& winsim::msi::engine::Session::Script(const std::wstring& name)
{
    for (auto& action : script_)
        if (action.name == name)
            return action;
    const ActionText* text = TextOf(name);
    ScriptAction action;
    action.name = name;
    action.description = text != nullptr ? text->description : L"";
    action.pattern = text != nullptr ? text->pattern : L"";
    script_.push_back(std::move(action));
    return script_.back();
}
