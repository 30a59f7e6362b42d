// The cloud edition's installer logic: it builds the three service contexts
// from the installation files, keeps one registration-settings manager per
// kind of context, and makes the inspectors that the installer database
// names. Also the machine type of the local machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logic/edition_makers.h"
#include "logic/installer_logic.h"

namespace VexaInstaller {

// This computer's answers, measured once when made; a question that cannot
// be answered counts as false.
class LocalMachineType : public MachineType {
public:
    LocalMachineType();
    bool IsReadOnlyDomainController() override { return readOnlyDomainController_; }
    bool IsDomainController() override { return domainController_; }
    bool IsInDomain() override { return inDomain_; }
    bool IsHyperVCluster() override { return hyperVCluster_; }
    bool HasClusteredSqlServer() override { return clusteredSqlServer_; }

private:
    bool readOnlyDomainController_ = false;
    bool domainController_ = false;
    bool inDomain_ = false;
    bool hyperVCluster_ = false;
    bool clusteredSqlServer_ = false;
};

// Whether the Hyper-V role is installed; a failed query is traced and counts
// as not installed.
bool IsHyperVInstalled();

class InstallerLogic : public InstallerLogicBase {
public:
    // Reads the injected data of the program file.
    InstallerLogic();

    // Files F become the local and the main transform context's files; the
    // specification S (or, when empty, the one read from the resource file of
    // the program's own archive in the catalogue's language) becomes the
    // local one, a deep copy of it the main transform context's, and the
    // repository read from F for it serves both. Throws the errors of the
    // archive, the resource file, the reader and the repository; the files
    // stay set then.
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
                              std::shared_ptr<EnterpriseInstaller::Specification> specification) override;
    // The extra transform context from E alone, for x86.
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files) override;
    // Build a fresh set of services (the machine measured anew); the context's
    // files, repository and specification must be set.
    void SetUpLocalContext() override;
    void SetUpMstContext() override;

    void LeaveMstContext() override;
    void EnterMstContext() override;

    // Adds the certificate check of old Windows and the cloud ports check.
    void AddInstallationOptionsAgainInspectors(
        std::shared_ptr<EnterpriseInstaller::InspectionOperation> operation) override;
    // The inspector of a check name of the installer database (exact, case-
    // sensitive); empty for a name that is none of them.
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring& name) override;
    void OnMstContextSetUp() override;
    void OnLocalContextSetUp() override;

    std::shared_ptr<UlvoManagement> GetUlvoManagement() const;

    // The current context's services with its registration-settings manager,
    // taken in one step.
    struct CurrentServices {
        ServiceContext context;
        std::shared_ptr<UlvoManagement> ulvoManagement;
        bool mst = false;
    };
    CurrentServices GetCurrentServices() const;

private:
    InspectorContext CurrentInspectorContext() const;

    std::shared_ptr<UlvoManagement> localUlvo_;
    std::shared_ptr<UlvoManagement> mstUlvo_;
    std::shared_ptr<UlvoManagement>* currentUlvo_ = &localUlvo_;
};

}  // namespace VexaInstaller
