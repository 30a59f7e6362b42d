// What the inspector tests share: the messages an inspection reports, in a
// form the assertions compare and print, and the program's logic over the
// build's installer database.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "appdetect/exchange_inspectors.h"
#include "domain/installer_database.h"
#include "domain/machine.h"
#include "files/memory_file.h"
#include "foundation/message_catalogue.h"
#include "foundation/strings.h"
#include "logic/cloud_installer_logic.h"
#include "logic/installation_option_inspectors.h"

namespace appdetect_test {

// The disabled reason of a component that stays available.
constexpr wchar_t kEnabled[] = L"<enabled>";

// One reported message: its severity and text.
struct Seen {
    int32_t severity;
    std::wstring text;
    bool operator==(const Seen&) const = default;
};

inline void PrintTo(const Seen& seen, std::ostream* out)
{
    *out << seen.severity << " '" << Core::ConvertToUtf8(seen.text) << "'";
}

// Collects what an examination reports.
class Collected : public EnterpriseInstaller::MessageConsumer {
public:
    void Consume(const EnterpriseInstaller::Message& message) override
    {
        seen.push_back({message.severity, message.text});
    }
    std::vector<Seen> seen;
};

inline std::vector<Seen> Messages(const EnterpriseInstaller::ErrorTrigger& trigger)
{
    std::vector<Seen> seen;
    for (const EnterpriseInstaller::Message& message : trigger.GetMessages())
        seen.push_back({message.severity, message.text});
    return seen;
}

inline Seen Blocking(Common::MessageKey key)
{
    return {EnterpriseInstaller::MessageSeverity::Blocking, Common::GetMessageText(key)};
}

inline Seen Warning(Common::MessageKey key)
{
    return {EnterpriseInstaller::MessageSeverity::Warning, Common::GetMessageText(key)};
}

// The build's installer database.
inline EnterpriseInstaller::SpecificationPtr ShippedDatabase()
{
    std::ifstream in(BUILD_RESOURCE_XML, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    file_ptr<Common::MemoryFile> file(make_memory_file());
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Rewind();
    return EnterpriseInstaller::CreateSpecification(file.get(), "x64");
}

// The program's logic over a database and this machine's products; its
// inspectors come from the table the program fills at start.
class ShippedLogic : public VexaInstaller::InstallerLogic {
public:
    explicit ShippedLogic(EnterpriseInstaller::SpecificationPtr specification)
    {
        LocalContext().specification = std::move(specification);
        LocalContext().machine = EnterpriseInstaller::System::CreateMachine();
    }
};

// A message's text in the catalogue.
inline std::wstring Text(Common::MessageKey key)
{
    return Common::GetMessageText(key);
}

}  // namespace appdetect_test
