// Helpers of the domain tests: units from a list of properties, and the
// build's installer database read the way the program reads it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/inspection.h"
#include "domain/installer_database.h"
#include "domain/specification.h"
#include "files/memory_file.h"
#include "foundation/error.h"

namespace domain_test {

using Properties = std::initializer_list<std::pair<const char*, const wchar_t*>>;

inline std::shared_ptr<EnterpriseInstaller::SpecificationUnitImpl> MakeUnit(Properties properties)
{
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    for (const auto& [name, value] : properties)
        unit->SetProperty(name, value);
    return unit;
}

inline std::shared_ptr<EnterpriseInstaller::MemorySpecification> MakeSpecification(
    std::initializer_list<Properties> units)
{
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    for (const auto& properties : units)
        specification->Add(MakeUnit(properties));
    return specification;
}

// A memory file holding the bytes, positioned at its start.
inline file_ptr<Common::MemoryFile> MemoryFileWith(const std::string& bytes)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    if (!bytes.empty())
        file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Rewind();
    return file;
}

inline std::string FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string BuildDatabaseBytes()
{
    return FileBytes(BUILD_RESOURCE_XML);
}

// The build's database read for an architecture.
inline EnterpriseInstaller::SpecificationPtr BuildDatabase(const std::string& architecture)
{
    const auto file = MemoryFileWith(BuildDatabaseBytes());
    return EnterpriseInstaller::CreateSpecification(file.get(), architecture);
}

// The code of the Common::Error that `action` throws, 0 when it throws none.
template <class Action>
uint32_t ThrownCode(Action&& action, std::wstring* text = nullptr)
{
    try {
        action();
    } catch (const Common::Error& error) {
        if (text != nullptr)
            *text = error.GetDescription();
        return error.GetCode();
    }
    return 0;
}

// Keeps every message an inspection hands on.
class Collector : public EnterpriseInstaller::MessageConsumer {
public:
    void Consume(const EnterpriseInstaller::Message& message) override { messages.push_back(message); }
    // Each message's severity and text.
    std::vector<std::pair<int32_t, std::wstring>> Seen() const
    {
        std::vector<std::pair<int32_t, std::wstring>> seen;
        for (const auto& m : messages)
            seen.emplace_back(m.severity, m.text);
        return seen;
    }
    std::vector<EnterpriseInstaller::Message> messages;
};

// The texts of the messages, each with its severity in front ("1 text").
inline std::vector<std::wstring> Texts(const std::vector<EnterpriseInstaller::Message>& messages)
{
    std::vector<std::wstring> texts;
    for (const auto& m : messages)
        texts.push_back(std::to_wstring(m.severity) + L" " + m.text);
    return texts;
}

}  // namespace domain_test
