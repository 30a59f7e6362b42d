// Fuzzes the command-line options processor: the input's lines are the
// arguments. Parsing gives the options or the parse-failure error, nothing
// else, and parsing again gives the same; an option written "--name=value",
// with its exact registered name, once, before any bare "--" and not in a
// place where it is the value of the argument before it, is given with
// exactly that value; every token kept as unrecognised is one of the
// arguments as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "foundation/command_line.h"
#include "foundation/error.h"
#include "logic/error_codes.h"
#include "logic/options_processor.h"

namespace {

using VexaInstaller::OptionDescription;

class TableProvider : public VexaInstaller::OptionsProvider {
public:
    void GetOptions(std::vector<OptionDescription>& options) override
    {
        for (const auto& [name, takesValue] : Table()) {
            OptionDescription record;
            record.name = name;
            record.takesValue = takesValue ? 1 : 0;
            record.group = takesValue ? "b" : "a";
            options.push_back(record);
        }
    }

    static const std::vector<std::pair<std::string, bool>>& Table()
    {
        static const std::vector<std::pair<std::string, bool>> table = {
            {"quiet", false},         {"help", false},        {"reg-address", true}, {"reg-token", true},
            {"reg-password", true},   {"log-dir", true},      {"language", true},    {"reg", true},
            {"http-proxy-address", true},
        };
        return table;
    }
};

bool TakesValue(const std::wstring& name)
{
    for (const auto& [known, value] : TableProvider::Table()) {
        if (name == std::wstring(known.begin(), known.end()))
            return value;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<std::wstring> arguments;
    std::wstring current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            arguments.push_back(current);
            current.clear();
        } else if (data[i] != 0) {
            current.push_back(static_cast<wchar_t>(data[i]));
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    std::wstring commandLine = L"vexa-installer.exe";
    for (const std::wstring& argument : arguments)
        commandLine += L" " + Common::QuoteCommandLineArgument(argument);

    const auto provider = std::make_shared<TableProvider>();
    VexaInstaller::OptionsProcessor processor(commandLine);
    try {
        processor.Add(provider);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(error.GetCode() == VexaInstaller::ErrorCode::CommandLineParseFailed);
        try {
            processor.Add(provider);
            FUZZ_CHECK(false);
        } catch (const Common::Error& again) {
            FUZZ_CHECK(again.GetCode() == error.GetCode());
        }
        return 0;
    }
    const std::vector<std::wstring> unrecognized = processor.GetUnrecognizedTokens();
    processor.Add(provider);
    FUZZ_CHECK(processor.GetUnrecognizedTokens() == unrecognized);

    const std::vector<std::wstring> split = Common::SplitCommandLineArguments(commandLine.c_str());
    for (const std::wstring& token : unrecognized) {
        bool found = false;
        for (const std::wstring& argument : split)
            found = found || argument == token;
        FUZZ_CHECK(found);
    }

    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::wstring& argument = arguments[k];
        // A bare "--" ends the options: the rest are words.
        if (argument == L"--")
            break;
        const std::size_t equals = argument.find(L'=');
        if (argument.compare(0, 2, L"--") != 0 || equals == std::wstring::npos)
            continue;
        const std::wstring name = argument.substr(2, equals - 2);
        if (!TakesValue(name))
            continue;
        // The argument before may take this one as its value.
        if (k > 0 && !arguments[k - 1].empty() && arguments[k - 1][0] == L'-' &&
            arguments[k - 1].find(L'=') == std::wstring::npos)
            continue;
        bool once = true;
        for (std::size_t other = 0; other < arguments.size(); ++other)
            once = once && (other == k || arguments[other].compare(0, name.size() + 2, L"--" + name) != 0);
        if (!once)
            continue;
        const std::string narrow(name.begin(), name.end());
        FUZZ_CHECK(processor.HasOption(narrow));
        FUZZ_CHECK(processor.GetOption(narrow) == argument.substr(equals + 1));
    }
    return 0;
}
