// Encrypted files of the simulated machine. An encrypted entry carries, in
// an extended attribute beside it, the SID of the user who encrypted it and a
// key of its own; its data stays readable to that user alone. The raw form
// that the raw interface moves is opaque to callers: a marker, the entry's
// kind, the user and key, and the data scrambled with the key.
#include <windows.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "win32/file_metadata.h"
#include "win32/security_model.h"
#include "win32/text.h"
#include "winsim/backup.h"
#include "winsim/machine_security.h"

namespace {

// lgetxattr, lsetxattr and lremovexattr are used with this name, so a symbolic link is examined
// itself and not its target.
constexpr const char* kEfsAttribute = "user.winsim.efs";
constexpr char kRawMarker[8] = {'W', 'S', 'E', 'F', 'S', 'R', 'A', 'W'};
constexpr uint32_t kRawMagic = 0x45465331;
constexpr size_t kKeySize = 16;
constexpr ULONG kExportBlock = 65536;

// The decoded form of the attribute, which is stored as the user, a bar and the key in hex. For
// the user S-1-5-18 that is 8 + 1 + 32 = 41 characters.
struct Encryption {
    std::string user;  // SID text, UTF-8
    std::vector<uint8_t> key;
};

// Returns false both for an entry without the mark and for one that cannot be looked at, so
// callers that must tell these apart call lstat first.
bool ReadEncryption(const std::string& host, Encryption& encryption)
{
    char text[512] = {};
    const ssize_t got = ::lgetxattr(host.c_str(), kEfsAttribute, text, sizeof(text) - 1);
    if (got <= 0)
        return false;
    const std::string value(text, static_cast<size_t>(got));
    const size_t bar = value.find('|');
    // What follows the first bar must be exactly 32 hex digits. This also guarantees Scramble a
    // key of 16 bytes.
    if (bar == std::string::npos || value.size() - bar - 1 != 2 * kKeySize)
        return false;
    encryption.user = value.substr(0, bar);
    encryption.key.clear();
    for (size_t i = bar + 1; i + 1 < value.size(); i += 2)
        encryption.key.push_back(static_cast<uint8_t>(std::stoul(value.substr(i, 2), nullptr, 16)));
    return true;
}

// Replaces a mark that is already there, since the flags of 0 ask for neither create-only nor
// replace-only.
bool WriteEncryption(const std::string& host, const Encryption& encryption)
{
    std::string value = encryption.user + "|";
    for (uint8_t byte : encryption.key) {
        char hex[3];
        // The zero padding matters: the byte 5 must become "05", because ReadEncryption takes the
        // digits in pairs and checks their total.
        std::snprintf(hex, sizeof hex, "%02x", byte);
        value += hex;
    }
    return ::lsetxattr(host.c_str(), kEfsAttribute, value.data(), value.size(), 0) == 0;
}

// XORs each byte with a key byte to which the number of finished passes over the key is added,
// modulo 256. With a 16-byte key, byte 35 uses key[3] + 2. XOR undoes itself, so the same call
// scrambles for export and restores on import. The key must not be empty, because its size is the
// divisor.
void Scramble(std::vector<uint8_t>& data, const std::vector<uint8_t>& key)
{
    for (size_t i = 0; i < data.size(); ++i)
        data[i] ^= static_cast<uint8_t>(key[i % key.size()] + static_cast<uint8_t>(i / key.size()));
}

// Gives the caller in the same UTF-8 text form the attribute holds, so ownership is a plain string
// comparison.
std::string CallerSid()
{
    return winsim::WideToUtf8(winsim::CallerIdentity().user);
}

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// Creates the file or replaces its contents. `error` is set only on failure.
bool WriteWhole(const std::wstring& path, const std::vector<uint8_t>& data, DWORD& error)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    DWORD put = 0;
    // Empty data skips the write, and CREATE_ALWAYS alone leaves the file with length 0.
    const bool ok = data.empty() || ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    // The error is fetched before the handle is closed, as closing may change the last error.
    if (!ok)
        error = ::GetLastError();
    ::CloseHandle(file);
    return ok;
}

// The state behind the opaque pointer that callers carry from open through read or write to close.
// The direction and kind are fixed at open, and the read and write calls check them.
struct RawContext {
    uint32_t magic = kRawMagic;
    bool import = false;
    bool directory = false;
    // Both spellings are needed: the import creates the entry through the Windows calls, while the
    // attribute is handled on the host path.
    std::wstring path;
    std::string host;
};

// Turns a caller's pointer back into the context, or gives null when the pointer is null or the
// magic differs.
RawContext* RawOf(PVOID context)
{
    auto* raw = static_cast<RawContext*>(context);
    return raw != nullptr && raw->magic == kRawMagic ? raw : nullptr;
}

// Writes the low byte first whatever the host's byte order: 0x00010203 becomes 03 02 01 00. Get32
// reads the same order.
void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Get32(const uint8_t* at)
{
    // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a
    // signed int after shifting by 24.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

bool winsim::IsEncryptedEntry(const std::string& hostPath)
{
    Encryption encryption;
    return ReadEncryption(hostPath, encryption);
}

// An entry without a mark denies nothing; one with a mark denies everyone but its user.
bool winsim::EncryptionDeniesData(const std::string& hostPath)
{
    Encryption encryption;
    return ReadEncryption(hostPath, encryption) && encryption.user != CallerSid();
}

// Marks the entry with the caller and a fresh key. The contents on the host are not touched; the
// key serves the raw form alone. Repeating the call as the same user succeeds and keeps the first
// key.
BOOL WINAPI EncryptFileW(LPCWSTR fileName)
{
    std::string host;
    if (!winsim::ResolveCallPath(fileName, host))
        return FALSE;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    Encryption existing;
    if (ReadEncryption(host, existing))
        return existing.user == CallerSid() ? TRUE : Fail(ERROR_ACCESS_DENIED);
    // The read-only bit refuses a file but not a folder.
    if (winsim::IsReadOnlyEntry(host) && !S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    Encryption encryption;
    encryption.user = CallerSid();
    std::random_device random;
    for (size_t i = 0; i < kKeySize; ++i)
        encryption.key.push_back(static_cast<uint8_t>(random()));
    return WriteEncryption(host, encryption) ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

// Removes the mark, which is enough because the contents were not changed by encrypting. An entry
// without a mark counts as done.
BOOL WINAPI DecryptFileW(LPCWSTR fileName, DWORD)
{
    std::string host;
    if (!winsim::ResolveCallPath(fileName, host))
        return FALSE;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    Encryption encryption;
    if (!ReadEncryption(host, encryption))
        return TRUE;
    if (encryption.user != CallerSid())
        return Fail(ERROR_ACCESS_DENIED);
    return ::lremovexattr(host.c_str(), kEfsAttribute) == 0 ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

// Answers with the error code itself. On success the caller owns the context and hands it back
// through CloseEncryptedFileRaw; on later failures *context stays null.
DWORD WINAPI OpenEncryptedFileRawW(LPCWSTR fileName, ULONG flags, PVOID* context)
{
    if (context == nullptr || (flags & ~(CREATE_FOR_IMPORT | CREATE_FOR_DIR | OVERWRITE_HIDDEN)) != 0)
        return ERROR_INVALID_PARAMETER;
    *context = nullptr;
    std::string host;
    if (!winsim::ResolveCallPath(fileName, host))
        return ::GetLastError();
    // Held by a unique_ptr so that the early returns below free it; release passes it on at the
    // end.
    auto raw = std::make_unique<RawContext>();
    raw->import = (flags & CREATE_FOR_IMPORT) != 0;
    raw->directory = (flags & CREATE_FOR_DIR) != 0;
    raw->path = fileName;
    raw->host = host;
    const winsim::TokenIdentity caller = winsim::CallerIdentity();
    if (raw->import) {
        // The parent must be there; the entry is made when the data is in.
        const size_t slash = host.find_last_of('/');
        // For the host path /srv/c/new.txt this looks at /srv/c.
        struct stat parent {};
        if (slash != std::string::npos && ::stat(host.substr(0, slash).c_str(), &parent) != 0)
            return ERROR_PATH_NOT_FOUND;
    } else {
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0)
            return winsim::PathErrorOf(errno, host);
        // The flag must match the entry: a folder opened without CREATE_FOR_DIR is denied, and a
        // file opened with it answers ERROR_DIRECTORY.
        if (S_ISDIR(st.st_mode) != raw->directory)
            return S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_DIRECTORY;
        Encryption encryption;
        if (!ReadEncryption(host, encryption))
            return ERROR_FILE_NOT_ENCRYPTED;
        // The owner of the encryption, or someone who may back files up.
        if (encryption.user != winsim::WideToUtf8(caller.user) &&
            !winsim::sec::PrivilegeEnabled(caller, L"SeBackupPrivilege"))
            return ERROR_ACCESS_DENIED;
    }
    *context = raw.release();
    return ERROR_SUCCESS;
}

// Builds the whole raw form in memory, then passes it on in blocks. The layout is marker (8
// bytes), kind (4), user length (4), user, key (16), data length (4), data. A user of 8 bytes and
// 10 bytes of data make 54.
DWORD WINAPI ReadEncryptedFileRaw(PFE_EXPORT_FUNC exportCallback, PVOID callbackContext, PVOID context)
{
    RawContext* raw = RawOf(context);
    if (raw == nullptr || raw->import || exportCallback == nullptr)
        return ERROR_INVALID_PARAMETER;
    Encryption encryption;
    // The mark is read again here, so an entry decrypted since the open is refused.
    if (!ReadEncryption(raw->host, encryption))
        return ERROR_FILE_NOT_ENCRYPTED;
    std::vector<uint8_t> data;
    if (!raw->directory) {
        // The data is read as the stand-in holds it, whoever asks: the raw
        // form leaves the machine scrambled.
        struct stat st {};
        FILE* in = std::fopen(raw->host.c_str(), "rb");
        if (in == nullptr || ::fstat(fileno(in), &st) != 0) {
            if (in != nullptr)
                std::fclose(in);
            return ERROR_ACCESS_DENIED;
        }
        data.resize(static_cast<size_t>(st.st_size));
        const size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), in);
        std::fclose(in);
        // A short read fails the export before the callback has seen anything.
        if (got != data.size())
            return ERROR_READ_FAULT;
        Scramble(data, encryption.key);
    }
    std::vector<uint8_t> form(kRawMarker, kRawMarker + sizeof kRawMarker);
    Put32(form, raw->directory ? 1 : 0);
    Put32(form, static_cast<uint32_t>(encryption.user.size()));
    form.insert(form.end(), encryption.user.begin(), encryption.user.end());
    form.insert(form.end(), encryption.key.begin(), encryption.key.end());
    Put32(form, static_cast<uint32_t>(data.size()));
    form.insert(form.end(), data.begin(), data.end());
    // A form of 70000 bytes goes out as 65536 and then 4464. A nonzero answer from the callback
    // stops the export and becomes the result.
    for (size_t at = 0; at < form.size(); at += kExportBlock) {
        const auto length = static_cast<ULONG>(std::min<size_t>(kExportBlock, form.size() - at));
        if (const DWORD answer = exportCallback(form.data() + at, callbackContext, length); answer != 0)
            return answer;
    }
    return ERROR_SUCCESS;
}

// Collects the form block by block until the callback reports a length of 0, checks it, and then
// creates the entry.
DWORD WINAPI WriteEncryptedFileRaw(PFE_IMPORT_FUNC importCallback, PVOID callbackContext, PVOID context)
{
    RawContext* raw = RawOf(context);
    if (raw == nullptr || !raw->import || importCallback == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> form;
    std::vector<uint8_t> block(kExportBlock);
    for (;;) {
        // Set afresh each round: it tells the callback the room available and comes back as the
        // amount filled.
        ULONG length = static_cast<ULONG>(block.size());
        if (const DWORD answer = importCallback(block.data(), callbackContext, &length); answer != 0)
            return answer;
        if (length == 0)
            break;
        if (length > block.size())
            return ERROR_INVALID_PARAMETER;
        form.insert(form.end(), block.begin(), block.begin() + length);
    }
    // Nothing is made before the whole form is known to be one.
    size_t at = sizeof kRawMarker;
    // The 8 bytes after the marker hold the kind and the user length, and must be present before
    // they are read.
    if (form.size() < at + 8 || std::memcmp(form.data(), kRawMarker, sizeof kRawMarker) != 0)
        return ERROR_BAD_FORMAT;
    const bool directory = Get32(form.data() + at) == 1;
    const uint32_t userLength = Get32(form.data() + at + 4);
    at += 8;
    // The limit of 256 keeps the sum small. What remains must hold the user, the 16-byte key and
    // the 4-byte data length: 28 bytes for a user of 8.
    if (userLength > 256 || form.size() - at < userLength + kKeySize + 4)
        return ERROR_BAD_FORMAT;
    Encryption encryption;
    encryption.user.assign(reinterpret_cast<const char*>(form.data() + at), userLength);
    at += userLength;
    encryption.key.assign(form.begin() + static_cast<long>(at), form.begin() + static_cast<long>(at + kKeySize));
    at += kKeySize;
    const uint32_t dataLength = Get32(form.data() + at);
    at += 4;
    // The data must end exactly where the form does, the kind must match the flag given at open,
    // and a folder carries no data.
    if (form.size() - at != dataLength || directory != raw->directory || (directory && dataLength != 0))
        return ERROR_BAD_FORMAT;
    const winsim::TokenIdentity caller = winsim::CallerIdentity();
    // This check waits until now because the user is known only from the form. Another user's
    // entry needs the restore privilege, as its export needs the backup privilege.
    if (encryption.user != winsim::WideToUtf8(caller.user) &&
        !winsim::sec::PrivilegeEnabled(caller, L"SeRestorePrivilege"))
        return ERROR_ACCESS_DENIED;
    DWORD error = ERROR_SUCCESS;
    if (directory) {
        // A folder that already exists is accepted and just receives the mark.
        if (!::CreateDirectoryW(raw->path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return ::GetLastError();
    } else {
        std::vector<uint8_t> data(form.begin() + static_cast<long>(at), form.end());
        Scramble(data, encryption.key);
        // An entry already encrypted for another user is replaced as a whole.
        ::lremovexattr(raw->host.c_str(), kEfsAttribute);
        if (!WriteWhole(raw->path, data, error))
            return error;
    }
    // The mark goes on last, with the user and key from the form, so the restored entry belongs to
    // its first user and not to the caller.
    return WriteEncryption(raw->host, encryption) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

VOID WINAPI CloseEncryptedFileRaw(PVOID context)
{
    delete RawOf(context);
}
