// The pieces of the module's error and trace texts: UTF-8 names as wide text,
// and catalogue messages with their arguments filled in.
#pragma once

#include <initializer_list>
#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/strings.h"

namespace VirtualWareRaw::MessageText {

inline std::wstring Wide(const std::string& text)
{
    return Common::FromUtf8String(text);
}

inline std::wstring Message(Common::MessageKey key, std::initializer_list<std::wstring> arguments = {})
{
    return Common::Format(Common::GetMessageText(key), arguments);
}

}  // namespace VirtualWareRaw::MessageText
