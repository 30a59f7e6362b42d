// Stand-in only: the machine's installed Windows Installer products as tests
// (and the installation engine) record and inspect them. Module code never
// includes this; it asks msi.h.
//
// The store is one file in the machine root ("msi/products.txt"), changed
// under a file lock and renamed into place, so every process of a machine
// sees whole states. A product carries what MsiGetProductInfoW,
// MsiEnumFeaturesW, MsiQueryFeatureStateW and MsiGetComponentPathW answer.
//
// MsiInstallProductW installs packages into the machine (files of the
// drives, registry values, this store, the cached package, and the engine's
// own record "msi/installed/<product code>.txt" of what each product put
// where). A test steers a run through properties of its command line (or of
// the package's Property table):
//   WINSIMFAILACTION=<action>  the action fails: an error record (number
//       WINSIMFAILERROR, default 1722) goes to the handlers and the run ends
//       with 1603 after rolling back; a scheduled action (InstallFiles,
//       WriteRegistryValues, RegisterProduct, PublishFeatures, RemoveFiles,
//       RemoveRegistryValues) fails after its first step has changed the
//       machine;
//   WINSIMREBOOT=1             the run ends with 3010;
//   WINSIMOUTOFDISKSPACE=1     InstallValidate sends an out-of-disk-space
//       prompt: Cancel ends the run with 1602, OK/Retry/Ignore go on, no
//       answer fails it (error 1307);
//   WINSIMWARNING=<text>       InstallValidate sends a warning;
//   WINSIMSCENARIO=<path>      a text file of lines "<action><TAB><text>":
//       each text goes as an information message when the action starts
//       (a custom action's message); the answer is logged as "Info answer:
//       <n>", Cancel ends the run with 1602 and Abort with 1603.
// A package's own immediate DLL custom action (type 1) runs for real when
// its library in the Binary table is a shared object: see
// msi/engine/custom_actions.h.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msi.h"

namespace winsim {

struct InstalledFeature {
    std::wstring name;
    std::wstring parent;                     // empty for a top-level feature
    INSTALLSTATE state = INSTALLSTATE_LOCAL;  // LOCAL, SOURCE, ADVERTISED or ABSENT
};

struct InstalledComponent {
    std::wstring componentId;                // the component's GUID in braces
    INSTALLSTATE state = INSTALLSTATE_LOCAL;
    std::wstring path;                       // its key path (a Windows path)
};

struct InstalledProduct {
    std::wstring productCode;  // GUID in braces
    std::wstring upgradeCode;  // may be empty
    std::wstring version;      // "1.2.3" (VersionString)
    std::wstring language;     // decimal LANGID, "1033"
    std::wstring name;         // ProductName
    std::wstring localPackage;  // Windows path of the cached package
    // INSTALLSTATE_DEFAULT: installed for this user or the machine;
    // INSTALLSTATE_ADVERTISED; INSTALLSTATE_ABSENT: installed for another user.
    INSTALLSTATE state = INSTALLSTATE_DEFAULT;
    // Further MsiGetProductInfoW attributes by name ("Publisher",
    // "InstallLocation", "PackageCode", ...), in the order given.
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    std::vector<InstalledFeature> features;  // in the package's Feature-table order
    std::vector<InstalledComponent> components;
};

// Adds the product or replaces the one with the same code (case ignored).
void PutInstalledProduct(const InstalledProduct& product);
// False when no such product was recorded.
bool RemoveInstalledProduct(const std::wstring& productCode);
std::optional<InstalledProduct> GetInstalledProduct(const std::wstring& productCode);
// Sorted by product code, the order of MsiEnumProductsW.
std::vector<InstalledProduct> InstalledProducts();
void ClearInstalledProducts();

// The version MsiGetFileVersionW answers for the system folder's msi.dll
// ("5.0.19041.1" unless set). Throws std::runtime_error when it cannot be written.
void SetWindowsInstallerVersion(const std::wstring& version);
// The version MsiGetFileVersionW answers for one existing file of the machine
// (a Windows path, case ignored), as its version resource would give it.
// Throws std::runtime_error when it cannot be written.
void SetFileVersion(const std::wstring& path, const std::wstring& version);

// Records a real MSI package as installed, as a completed installation with
// every feature of level 1..`installLevel` local and the others absent would
// leave it: its properties (ProductCode, UpgradeCode, ProductVersion,
// ProductLanguage, ProductName, Manufacturer), its Feature table, its
// components with their key paths under the standard folders of the machine,
// and a copy of the package as the cached package under
// C:\Windows\Installer. Only the record is written: no files of the package
// are installed. `packagePath` is a Windows path of the machine or a host
// path. Throws std::runtime_error when the package cannot be read.
InstalledProduct RegisterProductFromPackage(const std::wstring& packagePath, int installLevel = 1);

}  // namespace winsim
