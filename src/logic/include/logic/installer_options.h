// The options built into the program: the four that every build has, and
// the installer's own provider that starts with them.
#pragma once

#include <vector>

#include "logic/options_processor.h"

namespace VexaInstaller {

// Replaces the vector's content with "help", "quiet", "log-dir" and
// "language" (group "#"). Their texts are catalogue texts looked up each
// time a record's function is called, so they follow the current language.
void AddCommonOptions(std::vector<OptionDescription>& options);

// The language list of the "language" option: the catalogue's introduction
// and one line "\n      <code> - <name>" per language of the resource
// archive, the name read from that language's own catalogue.
std::wstring MakeLanguageOptionDescription();

class BootstrapperOptionsProvider : public OptionsProvider {};

// The twelve built-in options: the common four, then in group "#"
// "register-only", "continue", "report-file" and "skip-sha2-kb-check", and
// in group "#0" "installation-files", "configuration-file",
// "skip-https-cert-verification" and "skip-file-trust-verification".
class InstallerOptionsProvider : public BootstrapperOptionsProvider {
public:
    void GetOptions(std::vector<OptionDescription>& options) override;
};

}  // namespace VexaInstaller
