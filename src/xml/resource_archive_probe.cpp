// A small program built with the resource archive attached, so that a test
// can see a fresh build read its real resources. Prints one "name=value" line
// per fact, in UTF-8, for the language given as its argument.
#include <cstdio>
#include <string>

#include "files/file_object.h"
#include "foundation/error.h"
#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "xml/resource_file.h"
#include "foundation/strings.h"
#include "xml/xml_resource.h"

namespace {

std::string Utf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str());
    return narrow;
}

}  // namespace

int main(int argc, char** argv)
{
    Common::UseProgramResourceArchive();
    if (argc > 1 && !Common::GetLanguageManager().SetLanguage(argv[1]))
        return 2;
    std::printf("success=%s\n", Utf8(Common::GetMessageText(Msg::kSuccess)).c_str());
    std::printf("catalogue=%s\n", Common::GetCatalogueLanguage().c_str());
    std::string languages;
    for (const std::string& language : Common::GetAvailableLanguages())
        languages += (languages.empty() ? "" : ",") + language;
    std::printf("locales=%s\n", languages.c_str());
    try {
        std::printf("download=%s\n", Utf8(Common::GetStringResource("WebInstallationFiles")).c_str());
    } catch (const Common::Error& error) {
        std::printf("download-error=0x%x\n", error.GetCode());
    }
    file_ptr<si_file> bundle(Common::OpenResourceFile(L"cert_bundle.pem"));
    std::printf("cert_bundle=%llu\n", bundle ? static_cast<unsigned long long>(bundle->Size()) : 0ull);
    return 0;
}
