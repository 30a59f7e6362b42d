// Helpers of the command-line tests: a resource archive held in memory (the
// languages list and catalogues), and option records from a list.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/resource_archive.h"
#include "logic/options_processor.h"
#include "testsupport/memory_archive.h"

namespace options_test {

using Bytes = std::vector<uint8_t>;

inline Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Installs an archive that offers `locales` with the test's German and
// French catalogues (built from testdata/options_*.txt); a language of the
// list without a folder has no catalogue. Uninstalled, with English made
// current again, when the object goes.
class ArchiveWithLanguages {
public:
    explicit ArchiveWithLanguages(const std::string& locales)
    {
        auto archive = std::make_shared<testsupport::MemoryArchive>();
        archive->entries["locales"] = locales;
        archive->entries[Common::kCatalogueEntryName] = {};
        for (const char* language : {"de", "fr"}) {
            const Bytes catalogue = FileBytes(std::string(LOGIC_TEST_CATALOGUES) + "/" + language + ".msg");
            EXPECT_FALSE(catalogue.empty()) << language;
            archive->entries[std::string(language) + "/" + Common::kCatalogueEntryName] = std::string(catalogue.begin(), catalogue.end());
        }
        // Installing the archive ties the catalogue to the language manager,
        // so that a language change loads that language's catalogue.
        Common::SetResourceArchive(archive);
        Common::GetLanguageManager().SetLanguage("en");
        Common::LoadMessageCatalogue();
    }
    ~ArchiveWithLanguages()
    {
        Common::GetLanguageManager().SetLanguage("en");
        Common::SetResourceArchive(nullptr);
        Common::LoadMessageCatalogue();
    }
    ArchiveWithLanguages(const ArchiveWithLanguages&) = delete;
    ArchiveWithLanguages& operator=(const ArchiveWithLanguages&) = delete;
};

class ListProvider : public VexaInstaller::OptionsProvider {
public:
    explicit ListProvider(std::vector<VexaInstaller::OptionDescription> records) : records_(std::move(records)) {}
    void GetOptions(std::vector<VexaInstaller::OptionDescription>& options) override { options = records_; }

private:
    std::vector<VexaInstaller::OptionDescription> records_;
};

}  // namespace options_test
