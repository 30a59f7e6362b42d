// Data protection: one random key per user (and one for the machine) in the
// machine root, AES-256-GCM with the owner's name in the authenticated data.
#include <windows.h>

#include <dpapi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "winsim/machine.h"
#include "winsim/machine_security.h"
#include "win32/text.h"

namespace {

constexpr char kMagic[8] = {'W', 'S', 'D', 'P', 'A', 'P', 'I', '1'};
constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 12;
constexpr size_t kTagSize = 16;
constexpr BYTE kMachineScope = 1;

// Returns FALSE so that callers can set the error and leave in one statement.
BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// The owner named in the blob: the caller's SID, or "machine".
std::string OwnerOf(bool machineScope)
{
    return machineScope ? std::string("machine") : winsim::WideToUtf8(winsim::CallerIdentity().user);
}

// A file that is missing or cannot be opened gives an empty vector, which OwnerKey tells from a
// key by its length.
std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The owner's key; made on first use. Creation goes through a link so that
// two processes that race both end up with the key that won.
bool OwnerKey(const std::string& owner, bool create, std::vector<unsigned char>& key)
{
    // The result of mkdir is ignored because the folder usually exists already; if it could not be
    // made, opening the temporary file fails below.
    const std::string folder = winsim::MachinePath("dpapi");
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + owner + ".key";
    key = ReadFile(path);
    if (key.size() == kKeySize)
        return true;
    // Opening a blob must not create a key: a new random key could not match anything sealed
    // earlier.
    if (!create)
        return false;
    std::vector<unsigned char> fresh(kKeySize);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return false;
    // The process id keeps racing processes from writing to each other's temporary file.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    // Only a fully written key is linked, so the final path never shows a partial one.
    const bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
    ::close(fd);
    if (written)
        (void)::link(temporary.c_str(), path.c_str());
    ::unlink(temporary.c_str());
    // link fails when the path exists, so the key is read back instead of returning fresh: the
    // loser of a race must use the winner's key, or its blobs could not be opened later.
    key = ReadFile(path);
    return key.size() == kKeySize;
}

// Lowest byte first, whatever the machine's own order: 300 becomes 2C 01 00 00. GetUint32 is the
// inverse.
void PutUint32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

uint32_t GetUint32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// Frees the context on each early return of the seal and open functions. It must not be copied,
// since both copies would free the same context.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Allocates at least one byte, so that an empty result still has a buffer the caller can pass to
// LocalFree.
BOOL HandOut(const unsigned char* bytes, size_t size, DATA_BLOB* out)
{
    auto* buffer = static_cast<BYTE*>(::LocalAlloc(0, size == 0 ? 1 : size));
    if (buffer == nullptr)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (size != 0)
        std::memcpy(buffer, bytes, size);
    out->cbData = static_cast<DWORD>(size);
    out->pbData = buffer;
    return TRUE;
}

}  // namespace

// The blob is magic (8 bytes), scope (1), description length (4), description, IV (12), tag (16),
// ciphertext. Sealing "secret" without a description gives 13 + 12 + 16 + 6 = 47 bytes.
// CryptUnprotectData relies on this exact order.
BOOL WINAPI CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID,
                             CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut)
{
    if (dataIn == nullptr || dataOut == nullptr || (dataIn->cbData != 0 && dataIn->pbData == nullptr) ||
        optionalEntropy != nullptr || prompt != nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const bool machineScope = (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0;
    const std::string owner = OwnerOf(machineScope);
    std::vector<unsigned char> key;
    if (!OwnerKey(owner, true, key))
        return Fail(ERROR_INVALID_DATA);

    // The description is stored readable in the header; it is authenticated but not encrypted. A
    // null one is stored like an empty one.
    const std::string text = description != nullptr ? winsim::WideToUtf8(description) : std::string();
    std::vector<unsigned char> blob(kMagic, kMagic + sizeof kMagic);
    blob.push_back(machineScope ? kMachineScope : 0);
    PutUint32(blob, static_cast<uint32_t>(text.size()));
    blob.insert(blob.end(), text.begin(), text.end());
    const size_t headerSize = blob.size();
    // GCM needs a new IV for each message under the same key, so one is drawn on every call and
    // travels in the blob.
    unsigned char iv[kIvSize];
    if (RAND_bytes(iv, sizeof iv) != 1)
        return Fail(ERROR_INVALID_DATA);
    blob.insert(blob.end(), iv, iv + kIvSize);

    CipherContext cipher;
    int length = 0;
    std::vector<unsigned char> sealed(dataIn->cbData + 16);
    unsigned char tag[kTagSize];
    // A null output buffer makes EVP_EncryptUpdate take the bytes as authenticated data. The
    // header goes first and the owner second, and opening must feed them in the same order. The
    // owner name itself is not stored in the blob.
    if (EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) != 1 ||
        EVP_EncryptUpdate(cipher.ctx, nullptr, &length, blob.data(), static_cast<int>(headerSize)) != 1 ||
        EVP_EncryptUpdate(cipher.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(owner.data()),
                          static_cast<int>(owner.size())) != 1)
        return Fail(ERROR_INVALID_DATA);
    int total = 0;
    // Empty input may come with a null pbData, so the update is skipped; the tag then covers the
    // authenticated data alone.
    if (dataIn->cbData != 0) {
        if (EVP_EncryptUpdate(cipher.ctx, sealed.data(), &length, dataIn->pbData, static_cast<int>(dataIn->cbData)) != 1)
            return Fail(ERROR_INVALID_DATA);
        total = length;
    }
    if (EVP_EncryptFinal_ex(cipher.ctx, sealed.data() + total, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
        return Fail(ERROR_INVALID_DATA);
    total += length;
    blob.insert(blob.end(), tag, tag + kTagSize);
    blob.insert(blob.end(), sealed.begin(), sealed.begin() + total);
    return HandOut(blob.data(), blob.size(), dataOut);
}

// Takes the blob apart, derives the owner from the scope byte and the current caller, and lets the
// GCM tag decide. Malformed layouts give ERROR_INVALID_DATA; a missing key or a tag that does not
// match gives NTE_BAD_KEY_STATE.
BOOL WINAPI CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID,
                               CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD, DATA_BLOB* dataOut)
{
    if (dataIn == nullptr || dataOut == nullptr || (dataIn->cbData != 0 && dataIn->pbData == nullptr) ||
        optionalEntropy != nullptr || prompt != nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const unsigned char* bytes = dataIn->pbData;
    const size_t size = dataIn->cbData;
    // The 5 is the scope byte plus the length field; both must be present before they are read
    // below.
    if (size < sizeof kMagic + 5 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return Fail(ERROR_INVALID_DATA);
    // The scope byte is not yet authenticated here. Changing it selects another owner and alters
    // the header, so the tag check fails.
    const bool machineScope = bytes[sizeof kMagic] == kMachineScope;
    const uint32_t textSize = GetUint32(bytes + sizeof kMagic + 1);
    const size_t headerSize = sizeof kMagic + 5 + static_cast<size_t>(textSize);
    // textSize is compared by itself first, because headerSize could wrap where size_t has 32
    // bits.
    if (textSize > size || headerSize + kIvSize + kTagSize > size)
        return Fail(ERROR_INVALID_DATA);
    const unsigned char* iv = bytes + headerSize;
    const unsigned char* tag = iv + kIvSize;
    const unsigned char* sealed = tag + kTagSize;
    const size_t sealedSize = size - headerSize - kIvSize - kTagSize;

    // Sealed for someone else: this caller has no key that opens it.
    const std::string owner = OwnerOf(machineScope);
    std::vector<unsigned char> key;
    if (!OwnerKey(owner, false, key))
        return Fail(static_cast<DWORD>(NTE_BAD_KEY_STATE));

    CipherContext cipher;
    int length = 0;
    std::vector<unsigned char> plain(sealedSize + 16);
    int total = 0;
    if (EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) != 1 ||
        EVP_DecryptUpdate(cipher.ctx, nullptr, &length, bytes, static_cast<int>(headerSize)) != 1 ||
        EVP_DecryptUpdate(cipher.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(owner.data()),
                          static_cast<int>(owner.size())) != 1)
        return Fail(ERROR_INVALID_DATA);
    if (sealedSize != 0) {
        if (EVP_DecryptUpdate(cipher.ctx, plain.data(), &length, sealed, static_cast<int>(sealedSize)) != 1)
            return Fail(ERROR_INVALID_DATA);
        total = length;
    }
    // The tag must be set before the final call, which does the comparison. Until that succeeds,
    // the bytes in plain are unverified and must not leave this function.
    if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(tag)) != 1 ||
        EVP_DecryptFinal_ex(cipher.ctx, plain.data() + total, &length) != 1)
        return Fail(static_cast<DWORD>(NTE_BAD_KEY_STATE));
    total += length;

    // Done only after the tag matched, so the text handed out is the one given at sealing. The
    // copy includes the terminator.
    if (description != nullptr) {
        const std::wstring text =
            winsim::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes) + sizeof kMagic + 5, textSize));
        auto* copy = static_cast<wchar_t*>(::LocalAlloc(0, (text.size() + 1) * sizeof(wchar_t)));
        if (copy == nullptr)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        *description = copy;
    }
    return HandOut(plain.data(), static_cast<size_t>(total), dataOut);
}
