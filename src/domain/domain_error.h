// Errors the domain model raises in several places.
#pragma once

#include <string>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"

namespace EnterpriseInstaller::Detail {

// 0x624E20 "An internal error.": a violated precondition.
inline Common::Error InternalError(const Common::ErrorLocation& location)
{
    return Common::Error(location, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
}

// A catalogue text with {0} (and {1}) filled.
inline std::wstring CatalogueText(Common::MessageKey key, const std::wstring& first)
{
    return Common::Format(Common::GetMessageText(key), {first});
}

inline std::wstring CatalogueText(Common::MessageKey key, const std::wstring& first, const std::wstring& second)
{
    return Common::Format(Common::GetMessageText(key), {first, second});
}

}  // namespace EnterpriseInstaller::Detail
