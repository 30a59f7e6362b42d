// The program's archive offering English and German, the German texts taken
// from a compiled catalogue file, for the tests that switch the wizard's
// language or draw it in German.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/resource_archive.h"
#include "foundation/strings.h"
#include "testsupport/memory_archive.h"

namespace german_test {

// The bytes of a file; empty when it cannot be read.
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// While it lives, `archive` (a fresh one when null) offers "en,de" with the
// German catalogue read from `catalogue`, and is the program's archive;
// English is the current language at first. Afterwards English again and no
// archive.
class GermanOffered {
public:
    explicit GermanOffered(const std::string& catalogue, std::shared_ptr<testsupport::MemoryArchive> archive = nullptr)
    {
        if (archive == nullptr)
            archive = std::make_shared<testsupport::MemoryArchive>();
        archive->entries["locales"] = "en,de";
        archive->entries[Common::kCatalogueEntryName] = {};
        const std::string german = FileBytes(catalogue);
        EXPECT_FALSE(german.empty()) << catalogue;
        archive->entries[std::string("de/") + Common::kCatalogueEntryName] = german;
        Common::SetResourceArchive(archive);
        Common::GetLanguageManager().SetLanguage("en");
        Common::LoadMessageCatalogue();
    }
    ~GermanOffered()
    {
        Common::GetLanguageManager().SetLanguage("en");
        Common::SetResourceArchive(nullptr);
        Common::LoadMessageCatalogue();
    }
    GermanOffered(const GermanOffered&) = delete;
    GermanOffered& operator=(const GermanOffered&) = delete;
};

// Wide text as UTF-8, for comparing and printing.
inline std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
}

}  // namespace german_test
