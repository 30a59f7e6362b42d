// The account client is not in this build yet (its JSON library is not):
// asking for the console fails clearly instead of answering nothing.
#include "registration/ulvo_management.h"

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

std::wstring VexaInstaller::UlvoManagementImpl::GetBackupConsoleAddress(const std::string&)
{
    throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                        Common::GetMessageText(Msg::kInternalError));
}
