/*
 * Holds, for the whole process, the callbacks that supply inspectors and operations by class name,
 * the ULVO management object and the SQL Server detection. Callbacks are stored under one lock; a
 * later request copies the one it needs under that lock and calls it after the lock is released. A
 * callback therefore has to be registered before the first request for it. A missing inspector or
 * operation is an error, while a missing ULVO maker gives null and a missing detection gives 0.
 */
#include "logic/edition_makers.h"

#include <map>
#include <mutex>
#include <utility>

#include "domain/inspection.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "logic/operation.h"

namespace {

// One lock guards all four members, so they may be touched only while it is held.
struct Makers {
    std::mutex lock;
    VexaInstaller::UlvoManagementMaker ulvo;
    std::map<std::string, VexaInstaller::InspectorMaker> inspectors;
    std::map<std::string, VexaInstaller::OperationMaker> operations;
    VexaInstaller::SqlServerDetection sql;
};

// The object is created on first use, which the language makes thread-safe, so a registration made
// during static initialisation in another source file already finds it ready.
Makers& TheMakers()
{
    static Makers makers;
    return makers;
}

}  // namespace

void VexaInstaller::SetUlvoManagementMaker(UlvoManagementMaker maker)
{
    std::lock_guard guard(TheMakers().lock);
    TheMakers().ulvo = std::move(maker);
}

std::shared_ptr<VexaInstaller::UlvoManagement> VexaInstaller::CreateUlvoManagement(
    const EnterpriseInstaller::SpecificationPtr& specification,
    const std::shared_ptr<EnterpriseInstaller::ComponentExpert>& expert)
{
    UlvoManagementMaker maker;
    {
        // The lock covers only the copy. The mutex is not recursive, so a maker that came back to
        // these functions while it was held would block itself.
        std::lock_guard guard(TheMakers().lock);
        maker = TheMakers().ulvo;
    }
    return maker ? maker(specification, expert) : nullptr;
}

void VexaInstaller::RegisterInspectorMaker(const std::string& className, InspectorMaker maker)
{
    std::lock_guard guard(TheMakers().lock);
    // An empty maker removes the entry, and registering a name again replaces the earlier maker.
    if (maker)
        TheMakers().inspectors[className] = std::move(maker);
    else
        TheMakers().inspectors.erase(className);
}

std::unique_ptr<EnterpriseInstaller::Inspector> VexaInstaller::MakeInspector(const std::string& className,
                                                                             const InspectorContext& context)
{
    InspectorMaker maker;
    {
        std::lock_guard guard(TheMakers().lock);
        const auto found = TheMakers().inspectors.find(className);
        if (found != TheMakers().inspectors.end())
            maker = found->second;
    }
    // A maker that returns null is treated like a missing one, so the caller never receives a null
    // inspector.
    std::unique_ptr<EnterpriseInstaller::Inspector> inspector = maker ? maker(context) : nullptr;
    if (inspector == nullptr)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::InspectorNotFound,
                            InstSupp::Format1(Common::GetMessageText(Msg::kInspectorNotFoundInRepository),
                                              Common::FromUtf8String(className)));
    return inspector;
}

void VexaInstaller::RegisterOperationMaker(const std::string& className, OperationMaker maker)
{
    std::lock_guard guard(TheMakers().lock);
    if (maker)
        TheMakers().operations[className] = std::move(maker);
    else
        TheMakers().operations.erase(className);
}

std::shared_ptr<EnterpriseInstaller::Operation> VexaInstaller::MakeOperation(
    const std::string& className, const std::shared_ptr<InstallerLogic>& logic, bool rethrow)
{
    OperationMaker maker;
    {
        std::lock_guard guard(TheMakers().lock);
        const auto found = TheMakers().operations.find(className);
        if (found != TheMakers().operations.end())
            maker = found->second;
    }
    // Null from the maker ends in the same error as an unknown name; `rethrow` is only handed on
    // to the maker.
    std::shared_ptr<EnterpriseInstaller::Operation> operation = maker ? maker(logic, rethrow) : nullptr;
    if (operation == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal,
                            InstSupp::Format1(Common::GetMessageText(Msg::kOperationNotAvailable),
                                              Common::FromUtf8String(className)));
    return operation;
}

void VexaInstaller::SetSqlServerDetection(SqlServerDetection detection)
{
    std::lock_guard guard(TheMakers().lock);
    TheMakers().sql = std::move(detection);
}

int32_t VexaInstaller::DetectSqlServer()
{
    SqlServerDetection detection;
    {
        std::lock_guard guard(TheMakers().lock);
        detection = TheMakers().sql;
    }
    // Without a registered detection the answer is 0, not an error.
    return detection ? detection() : 0;
}
