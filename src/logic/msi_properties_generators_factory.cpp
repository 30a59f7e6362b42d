/*
 * Keeps one process-wide callable that makes generator factories, and runs the generators a
 * specification names to collect MSI properties. The maker has to be set before a factory is
 * requested, since a missing maker ends in an internal error. GenerateMsiProperties is handed its
 * factory as an argument and does not touch the shared maker.
 */
#include "logic/msi_properties_generators_factory.h"

#include <mutex>
#include <utility>

#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "logging/log.h"
#include "logic/installer_logic.h"

namespace {

constexpr wchar_t kGeneratorsUnit[] = L"msiPropertiesGenerators";
constexpr char kGeneratorsField[] = "generators";

std::mutex& MakerLock()
{
    // A function-local static is built on first use, so the maker can be set even during static
    // initialization of another source file.
    static std::mutex lock;
    return lock;
}

EnterpriseInstaller::MsiPropertiesGeneratorsFactoryMaker& Maker()
{
    static EnterpriseInstaller::MsiPropertiesGeneratorsFactoryMaker maker;
    return maker;
}

}  // namespace

void EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(MsiPropertiesGeneratorsFactoryMaker maker)
{
    std::lock_guard guard(MakerLock());
    Maker() = std::move(maker);
}

EnterpriseInstaller::MsiPropertiesGeneratorsFactoryPtr EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(
    int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic)
{
    // The maker is copied under the lock and called after its release, so a maker that itself sets
    // a new one does not deadlock on the non-recursive mutex.
    MsiPropertiesGeneratorsFactoryMaker maker;
    {
        std::lock_guard guard(MakerLock());
        maker = Maker();
    }
    MsiPropertiesGeneratorsFactoryPtr factory = maker ? maker(target, std::move(logic)) : nullptr;
    if (!factory)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    return factory;
}

EnterpriseInstaller::MsiProperties EnterpriseInstaller::GenerateMsiProperties(
    MsiPropertiesGeneratorsFactory& factory, const Specification& specification, const std::wstring& package)
{
    const SpecificationUnitPtr unit = specification.Get(kGeneratorsUnit);
    const std::vector<std::wstring> names = Core::SplitEscapedList(unit->GetProperty(kGeneratorsField));

    MsiProperties properties;
    for (const std::wstring& name : names) {
        const MsiPropertiesGeneratorPtr generator = factory.Create(Core::ConvertToUtf8(name));
        if (!generator) {
            Common::LogInfoFormat1Wide(nullptr, "Generator '{0}' is not found.", name);
            continue;
        }
        Common::LogInfoFormat1Wide(nullptr, "generator: '{0}'.", name);
        for (MsiProperty& property : generator->Generate(package)) {
            // Logging comes before the move, which may leave the property's strings empty.
            Common::LogInfoFormat1Wide(nullptr, "{0}", FormatMsiPropertyForLog(property));
            properties.push_back(std::move(property));
        }
    }
    return properties;
}
