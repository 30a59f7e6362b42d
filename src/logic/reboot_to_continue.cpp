/*
 * Carries an installation across a reboot. Execute writes a copy of the specification to a
 * configuration file with its hidden values sealed, registers a run-once command that points to
 * that file, and then reboots. RestoreProtectedSettings is the counterpart for a specification
 * loaded from such a file: it opens the sealed values and removes their marker. The two sides
 * share the "dpapi" attribute and the Base64 form of the sealed bytes, so a change to either has
 * to be made on both. The callback passes the outcome of the operation to the wizard.
 */
#include "logic/reboot_to_continue.h"

#include <mutex>

#include <windows.h>
#include <dpapi.h>

#include "domain/installer_database.h"
#include "domain/path_functions.h"
#include "domain/reboot_utils.h"
#include "domain/unit_filters.h"
#include "files/winnt_dir.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "foundation/unique_handle.h"
#include "unit_names.h"

namespace {

constexpr wchar_t kConfigurationFile[] = L"config.xml";
using VexaInstaller::UnitNames::kProductUnit;
// This attribute selects the values to seal; kSealed is added beside it in the saved copy and
// tells the restoring side which values to open.
constexpr wchar_t kHidden[] = L"hidden";
constexpr wchar_t kSealed[] = L"dpapi";

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each three bytes into four characters and fills a short last group with '='. For example,
// the bytes 0x41 0x42 form the chunk 0x414200, whose first three six-bit groups are 16, 20 and 8,
// giving "QUI=".
std::wstring Base64(const BYTE* data, DWORD size)
{
    std::wstring text;
    for (DWORD i = 0; i < size; i += 3) {
        const uint32_t chunk = (uint32_t{data[i]} << 16) | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                               (i + 2 < size ? uint32_t{data[i + 2]} : 0);
        text += static_cast<wchar_t>(kBase64[(chunk >> 18) & 63]);
        text += static_cast<wchar_t>(kBase64[(chunk >> 12) & 63]);
        text += i + 1 < size ? static_cast<wchar_t>(kBase64[(chunk >> 6) & 63]) : L'=';
        text += i + 2 < size ? static_cast<wchar_t>(kBase64[chunk & 63]) : L'=';
    }
    return text;
}

// Strict inverse of Base64: the length must be a multiple of four, and blanks, line breaks and
// other foreign characters are refused. Empty text succeeds with no bytes, so Open checks for that
// itself. On failure, bytes may hold a partly decoded result.
bool FromBase64(const std::wstring& text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    uint32_t chunk = 0;
    int bits = 0;
    size_t padding = 0;
    for (const wchar_t c : text) {
        if (c == L'=') {
            ++padding;
            continue;
        }
        // Padding may stand only at the end, so a character after '=' makes the text invalid.
        if (padding != 0)
            return false;
        const char* at = c < 128 ? std::strchr(kBase64, static_cast<char>(c)) : nullptr;
        // strchr also finds the terminating zero of the alphabet, so a zero character would
        // otherwise count as the value 64.
        if (at == nullptr || c == 0)
            return false;
        chunk = (chunk << 6) | static_cast<uint32_t>(at - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((chunk >> bits) & 0xFF);
        }
    }
    // Rejects groups such as "Q===", whose single character holds just 6 bits and cannot make a
    // byte.
    return padding <= 2;
}

bool HasWord(const std::vector<std::wstring>& words, const wchar_t* word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Seals the value for this user on this machine; empty on failure.
std::wstring Seal(const std::wstring& value)
{
    const std::string bytes = Core::ConvertToUtf8(value);
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{0, nullptr};
    // With CRYPTPROTECT_UI_FORBIDDEN the call fails instead of showing a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::wstring();
    // The buffer was allocated by the system and now belongs to this wrapper; the text is built
    // from it before the wrapper goes out of scope.
    const Common::UniqueLocal<BYTE> sealed(out.pbData);
    return Base64(out.pbData, out.cbData);
}

// Undoes Seal. Returns false for malformed or empty text, for data that the current user cannot
// unprotect, and for bytes that are not convertible from UTF-8; value is assigned only on success.
bool Open(const std::wstring& sealed, std::wstring& value)
{
    std::string bytes;
    if (!FromBase64(sealed, bytes) || bytes.empty())
        return false;
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    const Common::UniqueLocal<BYTE> opened(out.pbData);
    // A conversion error becomes a plain false, so one unreadable value does not abort the
    // restoring of the others.
    try {
        value = Core::ConvertFromUtf8(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData));
    } catch (const Common::Error&) {
        return false;
    }
    return true;
}

// Saving and restoring both select their units here, so they go through the same selection.
EnterpriseInstaller::Units AllUnits(const EnterpriseInstaller::Specification& specification)
{
    return specification.Filter(std::make_shared<EnterpriseInstaller::PropertyFilter>());
}

// The value in double quotes by the rules of CommandLineToArgvW.
std::wstring QuoteValue(const std::wstring& value)
{
    std::wstring quoted = L"\"";
    // Counts the backslashes not yet written. How many are needed depends on what follows them:
    // they are doubled before a quote and stay as they are before another character.
    size_t backslashes = 0;
    for (const wchar_t c : value) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes three: two that stand for the backslash and one
            // that escapes the quote.
            quoted.append(backslashes * 2 + 1, L'\\');
            quoted += L'"';
        } else {
            quoted.append(backslashes, L'\\');
            quoted += c;
        }
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring Trim(const std::wstring& text)
{
    const wchar_t* blanks = L" \t\n\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// The order matters: the file is written first, then the run-once command that names it, and the
// reboot comes last. An error thrown while saving therefore leaves neither a command registered
// nor a reboot started.
void VexaInstaller::RebootToContinueOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const std::wstring directoryPath = GetLogDirectory();
    const std::wstring path = EnterpriseInstaller::AppendPath(directoryPath, kConfigurationFile);
    Common::LogInfoFormat1Wide(nullptr, "Save the configuration in file '{0}'.", path);
    {
        // The inner block lets go of the file and directory objects before the command is
        // registered and the system reboots.
        file_ptr<winnt_dir> current(open_current_dir());
        if (current == nullptr)
            throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
        file_ptr<rio_dir> directory(current->OpenDir(directoryPath.c_str()));
        if (directory == nullptr || current->has_error())
            throw current->TakeError();
        file_ptr<ro_file> file(directory->CreateO(kConfigurationFile, false, nullptr));
        // Without a file object the error can only be taken from the directory that failed to
        // create it.
        if (file == nullptr || file->has_error())
            throw file != nullptr ? file->TakeError() : directory->TakeError();

        // The copy carries the secrets sealed; the running installation keeps them clear.
        const auto saved = EnterpriseInstaller::CloneSpecification(logic_->GetSpecification());
        for (const auto& unit : AllUnits(*saved)) {
            for (const std::string& name : unit->GetPropertyNames()) {
                auto attributes = unit->GetPropertyAttributes(name);
                // Empty values are skipped because there is nothing to protect, and they stay
                // unmarked in the file.
                if (!HasWord(attributes, kHidden) || unit->GetProperty(name).empty())
                    continue;
                const std::wstring sealed = Seal(unit->GetProperty(name));
                if (sealed.empty())
                    Common::LogInfoFormat1(nullptr, "Secret setting '{0}' could not be protected; it is not saved.",
                                           name);
                // If sealing failed, this stores the empty text, so the clear value does not reach
                // the file.
                unit->SetProperty(name, sealed);
                // The marker is set even after a failed sealing. On restore, Open refuses the
                // empty text and the setting ends up empty, with the marker removed.
                attributes.push_back(kSealed);
                unit->SetPropertyAttributes(name, attributes);
            }
        }
        EnterpriseInstaller::WriteUnitsToFile(*saved, file.get(), false);
    }

    Common::LogInfoText(nullptr, "Schedule start of the installer after the reboot.");
    const auto product = logic_->GetSpecification()->Get(kProductUnit);
    const std::wstring valueName = Trim(InstSupp::Format(Common::GetMessageText(Msg::kRunOnceValueName),
                                                         product->GetProperty("settings.productName"),
                                                         logic_->GetPreset()->GetTitle()));
    // The module path is quoted because it may contain spaces; the result looks like
    // "C:\Dir\setup.exe" --continue --configuration-file="...".
    const std::wstring command = L"\"" + Common::GetModuleFileName() + L"\" " + BuildContinuationOptions(path);
    EnterpriseInstaller::WriteRunOnceCommand(valueName, command);

    Common::LogInfoText(nullptr, "Reboot the system.");
    EnterpriseInstaller::Reboot();
}

// Builds the options for the continued run. The configuration file is always passed, while the
// language and report file are added only if this run has them, so that the next run keeps the
// same language and report target.
std::wstring VexaInstaller::RebootToContinueOperation::BuildContinuationOptions(const std::wstring& configurationPath)
{
    std::wstring options = InstSupp::Format(L"--{0}", L"continue");
    options += InstSupp::Format(L" --{0}=", L"configuration-file") + QuoteValue(configurationPath);
    const std::wstring language = logic_->GetSpecification()->Get(kProductUnit)->GetProperty("settings.language");
    if (!language.empty())
        options += InstSupp::Format(L" --{0}={1}", L"language", language);
    const auto processor = logic_->GetOptionsProcessor();
    // The processor may be null, in which case no report file is passed on.
    if (processor != nullptr && processor->HasOption("report-file"))
        options += InstSupp::Format(L" --{0}=", L"report-file") + QuoteValue(processor->GetOption("report-file"));
    Common::LogInfoFormat1Wide(nullptr, "options: '{0}'.", options);
    return options;
}

// Works in place on the given specification. Values without the marker are left untouched, so a
// second call changes nothing.
void VexaInstaller::RestoreProtectedSettings(EnterpriseInstaller::Specification& specification)
{
    for (const auto& unit : AllUnits(specification)) {
        for (const std::string& name : unit->GetPropertyNames()) {
            auto attributes = unit->GetPropertyAttributes(name);
            if (!HasWord(attributes, kSealed))
                continue;
            std::wstring value;
            if (!Open(unit->GetProperty(name), value)) {
                Common::LogInfoFormat1(nullptr, "Saved secret setting '{0}' could not be opened; it is left empty.",
                                       name);
                // A value that cannot be opened is emptied so that its sealed text is not taken
                // for the actual secret.
                value.clear();
            }
            unit->SetProperty(name, value);
            // The marker has to go once the value is clear, otherwise a later call would try to
            // open clear text and empty the setting. The other attributes, including the hidden
            // one, stay.
            attributes.erase(std::remove(attributes.begin(), attributes.end(), kSealed), attributes.end());
            unit->SetPropertyAttributes(name, attributes);
        }
    }
}

// Unlike the other two outcomes, an error does not end the wizard here; it is logged and then
// shown to the user.
void VexaInstaller::RebootToContinueOperationCallback::OnError(const Common::Error& error)
{
    Common::LogInfoError(nullptr, error);
    wizard_->ShowError(error);
}

void VexaInstaller::RebootToContinueOperationCallback::OnCancelled()
{
    wizard_->HideAndEnd();
}

void VexaInstaller::RebootToContinueOperationCallback::OnCompleted()
{
    wizard_->HideAndEnd();
}
