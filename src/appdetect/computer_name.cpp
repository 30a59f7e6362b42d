/*
 * Reads the machine's name or DNS domain through GetComputerNameExW and reports a failure under a
 * code of its own for each. Both public getters pass a Windows name format and an ErrorFactory to
 * ReadComputerName, which hands them to WinApi::Execute. In MakeCallError the factory's error
 * heads the chain and the Windows code hangs beneath it as the cause.
 */
#include "appdetect/api_utils.h"

#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"

namespace AppBackup {
namespace {

constexpr uint64_t kNameCount = 260;

// Maps 0 to the physical NetBIOS name and 1 to the fully qualified DNS name. Any other number,
// such as 2 or -1, throws before Windows is called.
COMPUTER_NAME_FORMAT ConvertToComputerNameWindowsFormat(int format)
{
    switch (format) {
    case 0: return ComputerNamePhysicalNetBIOS;
    case 1: return ComputerNamePhysicalDnsFullyQualified;
    default: break;
    }
    throw Common::Error(COMMON_LOCATION, kUnknownEnumerationValue,
                        Common::Format(Common::GetMessageText(Msg::kMachineNameFormatUnknown),
                                       {std::to_wstring(format)}));
}

std::wstring ReadComputerName(COMPUTER_NAME_FORMAT format, const WinApi::ErrorFactory& factory)
{
    WinApi::ResultArg<wchar_t> result;
    WinApi::SizeArg size(kNameCount);
    BufferPtr name = WinApi::Execute<WinApi::CallResultKindIndicator, wchar_t>(factory, &::GetComputerNameExW,
                                                                               format, result, size);
    return BytesAsWideString(*name);
}

}  // namespace

Common::MessageKey WinApi::MakeClusterEnumerationKey()
{
    return Msg::kClusterEnumerationOpenFailed;
}

Common::Error WinApi::MakeCallError(const ErrorFactory& factory, uint32_t code)
{
    Common::Error system(COMMON_LOCATION, kSystemError, Common::GetMessageText(Msg::kSystemErrorRecord));
    // The cast keeps the bits, so a code with the top bit set turns negative: 0x80070005 is passed
    // on as -2147024891.
    system.AddWindowsError(static_cast<int32_t>(code));
    Common::Error error = factory();
    error.SetCause(system);
    return error;
}

std::wstring GetCurrentComputerName(int format)
{
    const COMPUTER_NAME_FORMAT windowsFormat = ConvertToComputerNameWindowsFormat(format);
    return ReadComputerName(windowsFormat,
                            WinApi::ErrorFactory{COMMON_LOCATION, kMachineNameNotRetrieved, Msg::kMachineNameNotRetrieved});
}

std::wstring GetCurrentDomainName()
{
    return ReadComputerName(ComputerNamePhysicalDnsDomain,
                            WinApi::ErrorFactory{COMMON_LOCATION, kDomainNameNotRetrieved, Msg::kDomainNameNotRetrieved});
}

}  // namespace AppBackup
