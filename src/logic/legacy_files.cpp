/*
 * Keeps one process-wide maker of legacy settings behind a lock and asks it for a settings object
 * on request, falling back to an object whose getters throw LegacySettingsUnavailable.
 */
#include "logic/legacy_files.h"

#include <mutex>
#include <utility>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/error_codes.h"

namespace {

std::mutex& MakerLock()
{
    static std::mutex lock;
    return lock;
}

LegacyFiles::SettingsMaker& Maker()
{
    static LegacyFiles::SettingsMaker maker;
    return maker;
}

class UnavailableSettings : public LegacyFiles::Settings {
public:
    LegacyFiles::RegistrationData GetRegistrationData() override { throw Unavailable(); }
    Http::ProxyServer GetHttpProxySettings() override { throw Unavailable(); }

private:
    static Common::Error Unavailable()
    {
        return Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::LegacySettingsUnavailable,
                             Common::GetMessageText(Msg::kLegacySettingsUnavailable));
    }
};

}  // namespace

void LegacyFiles::SetSettingsMaker(SettingsMaker maker)
{
    std::lock_guard guard(MakerLock());
    Maker() = std::move(maker);
}

std::unique_ptr<LegacyFiles::Settings> LegacyFiles::CreateSettings()
{
    // The maker is copied under the lock and called after its release, so a maker that calls
    // SetSettingsMaker itself does not deadlock on the non-recursive mutex.
    SettingsMaker maker;
    {
        std::lock_guard guard(MakerLock());
        maker = Maker();
    }
    if (maker) {
        if (auto settings = maker())
            return settings;
    }
    // Reached when no maker is set or the maker answers null; the caller still gets an object and
    // meets the error at its getters.
    return std::make_unique<UnavailableSettings>();
}
