// Masking of secrets in the texts the HTTP layer logs or keeps in errors:
// the foundation's masking (foundation/secret_masking.h) under the HTTP
// layer's names.
#pragma once

#include "foundation/secret_masking.h"

namespace Http {

using Common::IsSecretHeaderName;
using Common::IsSecretParameterName;
using Common::kMaskedValue;
using Common::MaskBodyText;
using Common::MaskHeaderText;
using Common::MaskUrl;

}  // namespace Http
