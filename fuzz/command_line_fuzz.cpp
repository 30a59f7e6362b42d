// Fuzzes the command-line tokenizers: both dialects either split the text or
// refuse it with their error, and every argument that the C run time's rules
// split out comes back unchanged once quoted and split again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two bytes per character so that any UTF-16 unit (surrogates included) occurs.
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    for (int32_t dialect : {0, 1}) {
        try {
            for (auto tokens = Common::TokenizeCommandLine(text.c_str(), dialect); tokens->HasToken(); tokens->Next())
                (void)tokens->GetToken();
        } catch (const Common::Error&) {
        }
    }
    const std::vector<std::wstring> arguments = Common::SplitCommandLineArguments(text.c_str());
    std::wstring rebuilt;
    for (const std::wstring& argument : arguments) {
        if (argument.find(L'\0') != std::wstring::npos)
            return 0;
        rebuilt += (rebuilt.empty() ? L"" : L" ") + Common::QuoteCommandLineArgument(argument);
    }
    if (Common::SplitCommandLineArguments(rebuilt.c_str()) != arguments)
        std::abort();
    return 0;
}
