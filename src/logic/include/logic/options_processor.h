// The installer's command line: option records from several sources (the
// providers), one processor that merges them, parses the command line again
// each time a provider comes, answers which options were given and with what
// value, keeps the tokens it did not recognise and writes the help text.
//
// Threads: no lock. Providers are added one stage at a time and no read
// overlaps an Add.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// GetCommandLine is also a macro of the Windows headers (GetCommandLineW in a
// Unicode program): every user of this class sees it, so the member has one
// name wherever it is declared, defined or called.
#include <windows.h>

#include <boost/program_options/variables_map.hpp>

#include "foundation/non_copyable.h"

namespace VexaInstaller {

// One command-line option, written "--name" (a switch) or "--name value" /
// "--name=value".
struct OptionDescription {
    std::string name;                           // without dashes; the key of the processor's table
    std::function<std::wstring()> description;  // the help text, made when the help is built
    int32_t takesValue = 0;                     // non-zero: one wide-string value; zero: a switch
    std::function<std::wstring()> valueDescription;  // "<path>"; empty for switches
    std::string group;                               // help groups come in ascending byte order of this key
    std::function<std::wstring()> groupDescription;  // the group's heading in the help
    std::string property;                            // "unitId.key" the value sets; empty: none
    std::string check;                               // the option check that guards it; empty: none
    bool hidden = false;                             // left out of the wizard's help page
    // The setting it writes is hidden in the installer database (a password,
    // a token): its value is never shown in logs, reports or error texts.
    bool secret = false;
};

// A source of option records.
class OptionsProvider : public Common::NonCopyable {
public:
    // Fills the given, empty vector with the provider's records in its order.
    virtual void GetOptions(std::vector<OptionDescription>& options) = 0;
};

class OptionsProcessor {
public:
    explicit OptionsProcessor(std::wstring commandLine);

    // Merges the provider's records (a name already known is replaced in
    // place: it keeps its place in the group it was first added to) and parses
    // the whole command line again. A parse failure throws Common::Error
    // 0x627554 "Failed to parse command-line '{0}': '{1}'." with the command
    // line masked (MaskArguments) and the values it masks masked in the
    // parser's message as well; the records stay merged and the unrecognised
    // tokens keep the previous parse's state. Errors of the provider pass
    // unchanged.
    void Add(const std::shared_ptr<OptionsProvider>& provider);

    // Given on the command line and recognised by this or an earlier parse.
    bool HasOption(const std::string& name) const;
    // The value of a given option; throws Common::Error 0x627553 "Failed to
    // get command-line option '{0}'." when it was not given. For a switch,
    // which holds no value, the value store's cast failure (a standard
    // exception) comes out: ask HasOption for switches.
    std::wstring GetOption(const std::string& name) const;

    // Copies of all records, group by group (ascending key), within a group in
    // the order their names were first added.
    std::vector<OptionDescription> GetOptionDescriptions() const;
    std::wstring GetHelpText() const;
    // The tokens of unregistered options and stray words of the latest
    // successful parse, as written, in command-line order.
    std::vector<std::wstring> GetUnrecognizedTokens() const;
    // The same tokens, each as it stands in the masked arguments of that
    // parse (so the value after an unknown option is masked as well).
    std::vector<std::wstring> GetMaskedUnrecognizedTokens() const;
    std::wstring GetCommandLine() const;
    // The command-line text for logs and errors: its arguments masked
    // (MaskArguments) and quoted again as the C run time splits them.
    std::wstring GetMaskedCommandLine() const;

    // The arguments with every value that may be secret replaced by "*****",
    // decided by what each option resolves to with the options known now,
    // matched as the parser matches them (letter case, abbreviations):
    // - an option whose setting is secret, or whose name the transport's
    //   maskers treat as secret ("reg-token" as in a form "reg-token=..."):
    //   its value, after "=" or in the next argument, whatever it looks like;
    // - an option that resolves to nothing (a mistyped name, or one of the
    //   installer database before its options are registered): its value
    //   after "=", or the next argument unless that is a known option;
    // - every other value and stray word goes through the transport's URL
    //   and body maskers (the password of "scheme://user:password@host",
    //   "password=..." pairs and JSON members).
    std::vector<std::wstring> MaskArguments(const std::vector<std::wstring>& arguments) const;

private:
    struct Masking;
    Masking Mask(const std::vector<std::wstring>& arguments) const;
    void Parse();

    std::wstring commandLine_;
    std::map<std::string, OptionDescription> options_;
    std::map<std::string, std::vector<std::string>> groups_;
    boost::program_options::variables_map values_;
    std::vector<std::wstring> unrecognized_;
    std::vector<std::wstring> maskedUnrecognized_;
};

}  // namespace VexaInstaller
