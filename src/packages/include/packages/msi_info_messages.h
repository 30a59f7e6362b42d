// The texts that the suite's custom actions send as information messages of
// an installation: a fixed GUID prefix names the kind, the rest is plain
// text or a base64 XML packet (an error, or a list of texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace EnterpriseInstaller::Msi {

enum class InfoMessageKind : int {
    Error = 0,
    SerializedError = 1,
    ErrorText = 2,
    FilesInUse = 3,
    RequireServices = 4,
    Other = 5,
    Interaction = 6,
    FatalError = 100,
};

// The prefix of a kind (with its final blank); empty for Other.
const std::wstring& InfoPrefix(InfoMessageKind kind);

InfoMessageKind ClassifyInfoMessage(const std::wstring& text);
// The text after the prefix for ErrorText, FilesInUse and RequireServices;
// empty for every other kind.
std::wstring InfoPayload(const std::wstring& text, InfoMessageKind kind);
// Standard base64 with its padding; an invalid text gives no bytes at all.
std::vector<uint8_t> DecodeBase64(const std::wstring& text);
// Throw the packet reader's Common::Error when the bytes hold no such object.
Common::Error DeserializeError(const std::vector<uint8_t>& bytes);
std::vector<std::wstring> DeserializeStringVector(const std::vector<uint8_t>& bytes);

struct InteractionRequest {
    std::wstring first;   // the dialog's title
    std::wstring second;  // its text
    uint32_t number = 0;  // 0: Retry, Ignore, Cancel; 8: Retry, Ignore
};

}  // namespace EnterpriseInstaller::Msi
