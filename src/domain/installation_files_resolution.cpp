/*
 * Decides whether an installation file that carries no signature may be used, by comparing its
 * SHA-256 with a digest list, and opens the resource XML under that rule. A list is parsed into a
 * map from name to digest, from plain text or from the archive inside the program. CheckBytes then
 * accepts bytes already read into memory or throws. OpenResourceXml reads a file whole, checks
 * those bytes and hands out a file object over the same bytes, so the source is not read again
 * once the check has passed.
 */
#include "domain/installation_files_resolution.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "domain/path_functions.h"
#include "domain_error.h"
#include "file_digest.h"
#include "foundation/resource_archive.h"
#include "logging/log.h"

namespace {

using EnterpriseInstaller::InstallationFiles;

constexpr Common::FieldType kTwoWide[] = {Common::FieldType::Wide, Common::FieldType::Wide};
// The count covers only the two fields that FileError passes as arguments; $module has neither a
// type nor an argument here.
constexpr Common::FieldSet kFileFields{"fileName,source,$module", kTwoWide, 2};
constexpr Common::FieldType kOneNumber[] = {Common::FieldType::Number};
constexpr Common::FieldSet kLineFields{"line,$module", kOneNumber, 1};

// The largest file read whole for a check; a table copy or a resource file
// is far smaller.
constexpr uint64_t kMaxCheckedBytes = 0x40000000;

Common::Error FileError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                        InstallationFiles& files, const std::wstring& name)
{
    const std::wstring source = files.GetPath(name);
    return Common::MakeError(location, code, EnterpriseInstaller::Detail::CatalogueText(key, name, source), kFileFields,
                             name, source);
}

// Lines count from 1; a line of 0 means that the list's entry could not be read at all, before any
// line was parsed.
[[noreturn]] void ThrowDigestListError(const Common::ErrorLocation& location, uint64_t line)
{
    throw Common::MakeError(location, EnterpriseInstaller::ErrorCode::FileDigestListInvalid,
                            EnterpriseInstaller::Detail::CatalogueText(Msg::kFileDigestListInvalid,
                                                                       std::to_wstring(line)),
                            kLineFields, line);
}

// Gives -1 for a character that is no digit, so that the caller can tell it from '0'. Both letter
// cases count: 'B' gives 66 - 65 + 10 = 11.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole content of an opened installation file.
std::string ReadWhole(si_file& file)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        uint32_t got = 0;
        file.Read(buffer, sizeof buffer, &got);
        // The error is looked at before the count, so that a failed read is not taken for the end
        // of the file.
        if (file.has_error())
            throw Common::Error(file.TakeError());
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // Checked after each piece, so a file without end stops the loop at most one buffer beyond
        // the limit.
        if (bytes.size() > kMaxCheckedBytes)
            throw EnterpriseInstaller::Detail::InternalError(COMMON_LOCATION);
    }
    return bytes;
}

// A read-only file over bytes it owns: what a checked file is handed out as.
class BytesFile : public si_file {
public:
    explicit BytesFile(std::string bytes) : bytes_(std::move(bytes)) {}
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        // At the end the count is 0, which is how a reader sees the end. position_ never passes
        // the size, so the subtraction cannot wrap.
        const size_t count = std::min<size_t>(size, bytes_.size() - position_);
        if (count > 0)
            std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
        if (got != nullptr)
            *got = static_cast<uint32_t>(count);
    }
    void Rewind() override { position_ = 0; }
    uint64_t Size() override { return bytes_.size(); }

private:
    std::string bytes_;
    size_t position_ = 0;
};

// A language names a folder of the source: letters, digits, '-' and '_'
// only, so that no language text reaches another folder ("../x").
bool IsLanguageCode(const std::string& language)
{
    // An empty text passes this loop, which is why OpenResourceXml tests for it separately.
    for (const char c : language)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

const std::array<std::wstring, 3> EnterpriseInstaller::SignedFileExtensions = {L"msi", L"cab", L"exe"};

bool EnterpriseInstaller::IsSignatureCheckedFile(const std::wstring& path)
{
    std::wstring extension = GetFileExtension(path);
    // The classic locale's lower case: only A to Z change.
    for (wchar_t& c : extension)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    // The whole extension must match, not its beginning or a part of the name: "Setup.msi.db" does
    // not count as a package.
    for (const std::wstring& entry : SignedFileExtensions)
        if (extension == entry)
            return true;
    return false;
}

// A line is 64 hex digits, a space or tab, further blanks, an optional '*' and the name in UTF-8.
// The digest is kept as 32 raw bytes, the form in which CheckBytes compares it.
EnterpriseInstaller::InstallationFileTrust EnterpriseInstaller::InstallationFileTrust::FromDigestList(
    const std::string& text)
{
    InstallationFileTrust trust;
    uint64_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends with the text; start then becomes size + 1 and the
        // loop stops.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so that an error names the line as an editor
        // shows it.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // 64 digits, one blank and at least one more character make 66. The length test comes
        // first, so line[64] exists when it is read.
        if (line.size() < 66 || (line[64] != ' ' && line[64] != '\t'))
            ThrowDigestListError(COMMON_LOCATION, number);
        std::string digest;
        for (size_t i = 0; i < 64; i += 2) {
            const int high = HexValue(line[i]);
            const int low = HexValue(line[i + 1]);
            if (high < 0 || low < 0)
                ThrowDigestListError(COMMON_LOCATION, number);
            digest += static_cast<char>(high * 16 + low);
        }
        size_t nameStart = line.find_first_not_of(" \t", 64);
        // After a lone '*' the name would start at line.size(); the test below refuses that like a
        // line with blanks only.
        if (nameStart != std::string::npos && line[nameStart] == '*')
            ++nameStart;
        std::wstring name;
        if (nameStart == std::string::npos || nameStart >= line.size() ||
            !Common::Utf8ToWide(name, line.data() + nameStart, static_cast<std::ptrdiff_t>(line.size() - nameStart)))
            ThrowDigestListError(COMMON_LOCATION, number);
        // emplace keeps the first entry for a name. Repeating it with the same digest is harmless;
        // a different digest makes the list ambiguous and is refused.
        const auto [found, added] = trust.digests_.emplace(name, digest);
        if (!added && found->second != digest)
            ThrowDigestListError(COMMON_LOCATION, number);
    }
    return trust;
}

EnterpriseInstaller::InstallationFileTrust EnterpriseInstaller::InstallationFileTrust::FromProgramArchive()
{
    // Only the archive inside the signed program vouches: a ".dat" file
    // beside a program is no part of what was signed.
    const auto archive = Common::GetResourceArchive();
    // Without an own archive or a list in it the result vouches for nothing, which is no error
    // here; a list that is there but unreadable throws.
    if (!archive || !archive->IsProgramOwn())
        return InstallationFileTrust();
    const auto entry = archive->OpenEntry(kFileDigestListEntry);
    if (!entry)
        return InstallationFileTrust();
    uint64_t size = 0;
    if (!entry->Size(size) || size > kMaxCheckedBytes)
        ThrowDigestListError(COMMON_LOCATION, 0);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && !entry->Read(text.data(), text.size()))
        ThrowDigestListError(COMMON_LOCATION, 0);
    return FromDigestList(text);
}

void EnterpriseInstaller::InstallationFileTrust::CheckBytes(InstallationFiles& files, const std::wstring& name,
                                                            const std::string& bytes) const
{
    // These files pass without a look at the digest, even if the list holds a different one for
    // them.
    if (IsSignatureCheckedFile(name) || files.IsTrusted(name))
        return;
    const auto listed = digests_.find(name);
    if (listed == digests_.end())
        throw FileError(COMMON_LOCATION, ErrorCode::UntrustedInstallationFile, Msg::kUntrustedInstallationFile, files,
                        name);
    if (Detail::Sha256(bytes) != listed->second)
        throw FileError(COMMON_LOCATION, ErrorCode::InstallationFileDigestMismatch,
                        Msg::kInstallationFileDigestMismatch, files, name);
}

file_ptr<si_file> EnterpriseInstaller::OpenResourceXml(const std::shared_ptr<InstallationFiles>& files,
                                                       const std::string& language, const InstallationFileTrust& trust)
{
    if (!files)
        throw Detail::InternalError(COMMON_LOCATION);
    // The bytes are moved into the file only after CheckBytes has returned, so a refused file
    // yields no object.
    const auto checked = [&](const std::wstring& name, std::string bytes) {
        trust.CheckBytes(*files, name, bytes);
        return file_ptr<si_file>(new BytesFile(std::move(bytes)));
    };
    if (!language.empty() && language != "en" && IsLanguageCode(language)) {
        // The language's own file is optional: a source without it, or one
        // that cannot give it now, leaves the root file to answer, and a
        // server that is down is met (and retried) through that one. A file
        // that is there but not the one vouched for is refused, never
        // replaced quietly.
        const std::string narrowName = language + "/resource.xml";
        // Widening char by char is enough, as IsLanguageCode let only ASCII through.
        const std::wstring name(narrowName.begin(), narrowName.end());
        std::string bytes;
        // Tells an empty file from a missing one, as bytes is empty for both. The check runs after
        // the try block, so that its error is not caught and turned into a fallback.
        bool read = false;
        try {
            if (const file_ptr<si_file> file = files->OpenOptional(name)) {
                bytes = ReadWhole(*file);
                read = true;
            } else {
                LOG_INFO(nullptr, "The installation files have no '%s'; the root resource file is used.",
                         narrowName.c_str());
            }
        } catch (const Common::Error& error) {
            LOG_INFO(nullptr, "Cannot read '%s'; the root resource file is used:\n%s",
                     narrowName.c_str(), Common::ErrorToUtf8(error).c_str());
        }
        if (read)
            return checked(name, std::move(bytes));
    }
    const file_ptr<si_file> file = files->Open(L"resource.xml");
    if (!file)
        throw Detail::InternalError(COMMON_LOCATION);
    return checked(L"resource.xml", ReadWhole(*file));
}

file_ptr<si_file> EnterpriseInstaller::OpenResourceXml(const std::shared_ptr<InstallationFiles>& files,
                                                       const std::string& language)
{
    return OpenResourceXml(files, language, InstallationFileTrust::FromProgramArchive());
}
