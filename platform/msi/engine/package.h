// A package as the installation engine reads it: the tables it acts on, its
// properties, its folders on the machine, conditions and formatted texts.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace winsim::msi::engine {

struct PackageFeature {
    std::wstring name, parent;
    int level = 1;
};
struct PackageComponent {
    std::wstring key, id, directory, keyPath;
    int attributes = 0;
};
struct PackageFile {
    std::wstring key, component, name;
    long long size = 0;
    int sequence = 0;
};
struct PackageRegistry {
    std::wstring key;
    int root = 2;
    std::wstring path, name, value, component;
};
struct PackageUpgrade {
    std::wstring upgradeCode, versionMin, versionMax, language, actionProperty;
    int attributes = 0;
};
struct PackageMedia {
    int diskId = 0, lastSequence = 0;
    std::wstring cabinet;
};
struct PackageAction {
    std::wstring action, condition;
    int sequence = 0;
};
// A row of the CustomAction table.
struct PackageCustomAction {
    int type = 0;
    std::wstring source, target;
};
struct PackageLaunchCondition {
    std::wstring condition, description;
};

struct Package {
    std::wstring path;       // Windows path
    std::string hostPath;
    std::wstring packageCode;
    bool is64 = false;
    int language = 1033;
    std::map<std::wstring, std::wstring> properties;  // the Property table
    std::vector<PackageFeature> features;             // in table order
    std::vector<std::pair<std::wstring, std::wstring>> featureComponents;
    std::vector<PackageComponent> components;
    std::vector<PackageFile> files;
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> directories;  // key -> (parent, long name)
    std::vector<PackageRegistry> registry;
    std::vector<PackageUpgrade> upgrades;
    std::vector<PackageMedia> media;
    std::vector<PackageAction> sequence;  // InstallExecuteSequence by number
    std::vector<PackageLaunchCondition> launchConditions;
    std::map<std::wstring, PackageCustomAction> customActions;  // by action name
    std::map<int, std::wstring> errors;                        // the Error table
};

// Reads the package; throws std::runtime_error when it cannot be opened or
// read. `path` is a Windows path of the machine or a host path.
Package ReadPackage(const std::wstring& path);
// Writes one stream of the package ("agent.cab") into a host file, in
// pieces; throws when it is missing or cannot be written.
void SavePackageStream(const std::wstring& path, const std::wstring& name, const std::string& hostFile);
// Writes the data of the Binary table's row `name` (a custom action's
// library) into a host file, with the same rules.
void SavePackageBinary(const std::wstring& path, const std::wstring& name, const std::string& hostFile);

// Case-sensitive properties (as the Windows Installer keeps them).
using Properties = std::map<std::wstring, std::wstring>;

// Fills "[NAME]" with the property, "[#File]" with the file's installed
// path, "[$Component]" with its folder, "[%VAR]" with the environment,
// "[\c]" with c and "[~]" with a null character.
std::wstring FormatText(const std::wstring& text, const Properties& properties,
                        const std::map<std::wstring, std::wstring>& filePaths,
                        const std::map<std::wstring, std::wstring>& componentFolders);

// Evaluates a condition (properties, quoted texts, integers, NOT AND OR XOR,
// = <> < > <= >=, parentheses). Empty: true. `valid` turns false for text
// that is not a condition.
bool EvaluateCondition(const std::wstring& condition, const Properties& properties, bool& valid);

// Resolves every folder of the package to a Windows path with its trailing
// backslash; a property named like the folder (INSTALLDIR=...) overrides it.
std::map<std::wstring, std::wstring> ResolveFolders(const Package& package, const Properties& properties);

// "1.2.3.4" compared field by field; -1, 0 or 1.
int CompareVersions(const std::wstring& a, const std::wstring& b);

std::wstring UpperText(std::wstring text);

}  // namespace winsim::msi::engine
