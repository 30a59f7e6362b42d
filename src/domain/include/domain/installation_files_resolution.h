// Between the installer database and the package files: the package
// repository read from the packages' table copies, the names of the files to
// fetch for the chosen components, and the resource file in the user's
// language.
//
// Trust of the files that carry no signature. Only ".msi", ".cab" and ".exe"
// files are signature-checked when they are prepared, yet the table copies
// ("<package>.db") decide what is installed and the resource file supplies
// command lines that are run. Such a file is used only when
//   - the source vouches for it (InstallationFiles::IsTrusted: the archive
//     appended to the signed program), or
//   - its SHA-256 digest is listed, under its name, in the digest list that
//     the signed program carries in its own resource archive
//     (kFileDigestListEntry), and its bytes match.
// Anything else (a folder, a ZIP archive or the download server without a
// matching entry) is refused with 0x624EF0 or 0x624EF1 before it is read.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "domain/specification.h"
#include "files/file_object.h"
#include "foundation/non_copyable.h"
#include "packages/installation_files.h"
#include "packages/package.h"

namespace EnterpriseInstaller {

class InstallationModeService;

// The extensions (lower case, no dot) of the installation files whose
// signature the preparation checks.
extern const std::array<std::wstring, 3> SignedFileExtensions;

// Whether the file is signature-checked: the extension of its path (the text
// after the last '.' of the last component), lower-cased from A-Z only,
// equals an entry of SignedFileExtensions.
bool IsSignatureCheckedFile(const std::wstring& path);

// The entry of the program's resource archive that holds the digest list.
inline constexpr char kFileDigestListEntry[] = "installation-files.sha256";

// The digests that vouch for unsigned installation files.
class InstallationFileTrust {
public:
    // Vouches for nothing: only what the source itself trusts passes.
    InstallationFileTrust() = default;

    // Parses a digest list: one "<64 hexadecimal digits> <blank(s)> [*]<name>"
    // per line (the form of sha256sum), names as relative names of the
    // installation files in UTF-8; empty lines are skipped. A malformed line
    // throws Common::Error 0x624EF2 naming the line; a name listed twice
    // with different digests too.
    static InstallationFileTrust FromDigestList(const std::string& text);

    // The list carried in the program's resource archive; one vouching for
    // nothing when the program has no archive or the archive no list. A
    // damaged list throws as FromDigestList.
    static InstallationFileTrust FromProgramArchive();

    // Throws unless the bytes, read as `name` from `files`, may be used:
    // 0x624EF0 when nothing vouches for the file, 0x624EF1 when its listed
    // digest differs. Signature-checked files pass here: their check is the
    // preparation's.
    void CheckBytes(InstallationFiles& files, const std::wstring& name, const std::string& bytes) const;

    bool Lists(const std::wstring& name) const { return digests_.count(name) != 0; }

private:
    std::map<std::wstring, std::string> digests_;  // name -> 32 raw bytes
};

namespace Msi {

// One package per distinct "msi.package" of the specification's units (in
// name order), each read from its table copy "<package>.db": extracted in
// place from a source that vouches for it, else read once, checked against
// `trust` and read from a copy in a folder private to the user (kept while
// the repository lives), so that the bytes checked are the bytes used. Any failure (a missing
// or untrusted copy, a file SQLite cannot open, a failing Add) throws
// Common::Error; no partial repository is returned.
std::shared_ptr<PackageRepository> CreatePackageRepository(const std::shared_ptr<InstallationFiles>& files,
                                                           const SpecificationPtr& specification,
                                                           const InstallationFileTrust& trust);
// With the trust of the program's own archive (FromProgramArchive).
std::shared_ptr<PackageRepository> CreatePackageRepository(const std::shared_ptr<InstallationFiles>& files,
                                                           const SpecificationPtr& specification);

}  // namespace Msi

class FilesToInstallResolver {
public:
    virtual ~FilesToInstallResolver() = default;
    // The names of the installation files to fetch, ordered and unique.
    virtual std::set<std::wstring> Resolve() = 0;
};

// Without "requiresInstallationFiles" on a selected unit: the packages whose
// installation mode is not None, the cabinets their selected features need,
// and the "exe.files" of the selected units. With it: every package of a
// selectable unit, its table copy and all its cabinets, and the "exe.files"
// of every selectable unit. Without a mode service every package counts as
// a new installation.
class AllFilesToInstallResolver : public FilesToInstallResolver, public Common::NonCopyable {
public:
    AllFilesToInstallResolver(SpecificationPtr specification, std::shared_ptr<Msi::PackageRepository> repository,
                              std::shared_ptr<InstallationModeService> modes);
    std::set<std::wstring> Resolve() override;

private:
    SpecificationPtr specification_;
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<InstallationModeService> modes_;
};

// The unit property that names the publisher whose signature its package,
// cabinets and programs ("exe.files") must carry, when that is not the maker.
inline constexpr char kPublisherProperty[] = "signature.publisher";

// The publisher expected in the signature of each signed installation file
// that a unit brings: its package, every cabinet of that package, and its
// "exe.files"; the unit's kPublisherProperty when set and not empty, else the
// maker (an empty text). A file that two units name with different
// publishers keeps the first unit's (in the specification's order). Throws
// what the repository throws for a package it lacks.
std::map<std::wstring, std::wstring> ExpectedPublishers(const SpecificationPtr& specification,
                                                        Msi::PackageRepository& repository);

// The resource file in the language ("de" opens "de/resource.xml"), else
// the root "resource.xml" (also for "" and "en"). The language file is read
// through OpenOptional, so nobody is asked to retry it: one the source does
// not have, or cannot give, falls back to the root one with a log line (a
// server that is down is then met, and retried, through the root file). A
// language file that is there but not vouched for by `trust` is refused
// (0x624EF0 or 0x624EF1), never replaced quietly; the root file's errors,
// untrusted included, reach the caller. The file is read whole, checked,
// and handed out as a memory copy, so the bytes checked are the bytes used.
file_ptr<si_file> OpenResourceXml(const std::shared_ptr<InstallationFiles>& files, const std::string& language,
                                  const InstallationFileTrust& trust);
// With the trust of the program's own archive (FromProgramArchive).
file_ptr<si_file> OpenResourceXml(const std::shared_ptr<InstallationFiles>& files, const std::string& language);

}  // namespace EnterpriseInstaller
