/*
 * Creates a randomly named folder for the installer's temporary files, copies resources into it
 * and removes it with everything inside when the object goes. The constructor opens the base
 * folder, creates the new one under it with a restricted DACL and keeps it open in dir_, which
 * extraction writes through. The file layer reports failure by a null pointer or by an error held
 * in the object, so each step checks for both and throws. FileSha256 hashes an existing file with
 * the same digest class and buffer size.
 */
#include "packages/temporary_directory.h"

#include <windows.h>

#include <sddl.h>

#include <openssl/evp.h>

#include <memory>

#include "files/dir_utils.h"
#include "files/file_utils.h"
#include "files/security_provider.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/guid.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "xml/resource_file.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

namespace {

constexpr uint32_t kCopyBuffer = 65536;

// Takes the location from the caller, so the error points to the place that failed and not to this
// helper.
Common::Error InternalError(const Common::ErrorLocation& location)
{
    return Common::Error(location, EnterpriseInstaller::ErrorCode::Internal,
                         Common::GetMessageText(Msg::kInternalError));
}

// The folder's DACL: the user and SYSTEM, nobody else, nothing inherited.
class PrivateFolderSecurity : public security_provider {
public:
    // Returns null on failure. Otherwise the caller owns the result and must hand it back to Free,
    // since the structure and its descriptor come from different allocators.
    SECURITY_ATTRIBUTES* Create() override
    {
        Common::UniqueKernelHandle token;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put()))
            return nullptr;
        // The first call has no buffer and serves only to learn the size; a size still at zero
        // means it failed, which is tested below.
        DWORD size = 0;
        ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
        std::unique_ptr<BYTE[]> buffer(new BYTE[size == 0 ? 1 : size]);
        LPWSTR sidText = nullptr;
        const bool ok = size != 0 && ::GetTokenInformation(token.Get(), TokenUser, buffer.get(), size, &size) &&
                        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sidText);
        // Takes over the text before any return, so it is freed on every path. The SID it was made
        // from lies inside the buffer.
        const Common::UniqueLocal<wchar_t> heldText(sidText);
        token.Reset();
        if (!ok)
            return nullptr;
        // P keeps the parent's entries out, and OICI hands both entries down to the files and
        // folders created inside, so extracted files get the same access.
        const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sidText + L")(A;OICI;FA;;;SY)";
        auto attributes = std::make_unique<SECURITY_ATTRIBUTES>();
        attributes->nLength = sizeof(SECURITY_ATTRIBUTES);
        attributes->bInheritHandle = FALSE;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &attributes->lpSecurityDescriptor, nullptr))
            return nullptr;
        return attributes.release();
    }
    void Free(SECURITY_ATTRIBUTES* attributes) override
    {
        ::LocalFree(attributes->lpSecurityDescriptor);
        // Must come last, as the descriptor's pointer is read from this structure.
        delete attributes;
    }
    DWORD Check(SECURITY_ATTRIBUTES*) override { return 0; }
};

// Directory objects that can be written through.
file_ptr<rio_dir> AsWritable(i_dir* dir)
{
    // Owns the directory from the start, so one that is not writable is released on return. When
    // the cast succeeds, ownership moves to the new pointer and is given up here, or there would
    // be two owners. A null argument gives null.
    file_ptr<i_dir> held(dir);
    if (auto* writable = dynamic_cast<rio_dir*>(held.get())) {
        (void)held.release();
        return file_ptr<rio_dir>(writable);
    }
    return nullptr;
}

// Good for one digest: after Final no more bytes may be added. Copying is disabled because two
// copies would free the same context.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* bytes, size_t size) { EVP_DigestUpdate(ctx_, bytes, size); }
    std::vector<uint8_t> Final()
    {
        // The buffer fits the largest digest OpenSSL supports; only the length reported is
        // returned, 32 bytes for SHA-256.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        return std::vector<uint8_t>(digest, digest + length);
    }

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace

EnterpriseInstaller::TemporaryDirectory::TemporaryDirectory(const std::wstring& base)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        throw InternalError(COMMON_LOCATION);
    // An empty base stands for the temporary folder.
    i_dir* opened = base.empty() ? current->OpenSpecialDir(kSpecialDirTemp) : current->OpenDir(base.c_str());
    if (opened == nullptr) {
        // The error held by the directory says more than the general one, so it is preferred when
        // there is one.
        if (current->has_error())
            throw current->TakeError();
        throw InternalError(COMMON_LOCATION);
    }
    file_ptr<rio_dir> parent = AsWritable(opened);
    if (parent == nullptr)
        throw InternalError(COMMON_LOCATION);
    if (parent->has_error())
        throw parent->TakeError();
    if (Common::Error error = create_dir_path(parent.get(), nullptr))
        throw error;

    GUID guid{};
    if (!Common::CreateGuid(guid, Common::kRandomGuid))
        throw InternalError(COMMON_LOCATION);
    const std::wstring name = Common::FromUtf8String(Common::GuidToString(guid));
    PrivateFolderSecurity security;
    // The security goes in with the creation itself. Setting it afterwards would leave a moment in
    // which the folder had the access inherited from its parent.
    parent->CreateDir(name.c_str(), &security);
    if (parent->has_error())
        throw parent->TakeError();
    dir_ = AsWritable(parent->OpenDir(name.c_str()));
    if (parent->has_error())
        throw parent->TakeError();
    if (dir_ == nullptr)
        throw InternalError(COMMON_LOCATION);
    const wchar_t* path = dir_->GetPath();
    // Ends the path with a separator so that callers can append a file name directly: "C:\Temp\x"
    // becomes "C:\Temp\x\".
    path_ = path != nullptr ? path : std::wstring();
    if (path_.empty() || (path_.back() != L'\\' && path_.back() != L'/'))
        path_ += L'\\';
}

EnterpriseInstaller::TemporaryDirectory::~TemporaryDirectory()
{
    // The result is dropped because a destructor has no caller to report it to.
    if (dir_ != nullptr)
        (void)remove_dir_tree(dir_.get(), false);
}

// The source is opened before the target is created, so a missing entry leaves no empty file
// behind. The digest is optional and is stored only after the whole copy has succeeded.
void EnterpriseInstaller::TemporaryResources::ExtractZipFile(const std::wstring& entry, const std::wstring& target,
                                                             std::vector<uint8_t>* sha256)
{
    file_ptr<si_file> source(Common::OpenResourceFile(entry.c_str()));
    if (source == nullptr || source->has_error())
        throw InternalError(COMMON_LOCATION);
    file_ptr<rio_file> output(Directory().CreateIO(target.c_str(), false, nullptr));
    if (Directory().has_error())
        throw Directory().TakeError();
    if (output == nullptr)
        throw InternalError(COMMON_LOCATION);
    if (output->has_error())
        throw output->TakeError();
    // The digest is taken of exactly the bytes that were written.
    Sha256 digest;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBuffer]);
    for (;;) {
        uint32_t got = 0;
        source->Read(buffer.get(), kCopyBuffer, &got);
        // Checked before the count, because a failed read that returned no bytes would otherwise
        // pass for the end of the entry.
        if (source->has_error())
            throw source->TakeError();
        if (got == 0)
            break;
        output->Write(buffer.get(), got);
        if (output->has_error())
            throw output->TakeError();
        digest.Update(buffer.get(), got);
    }
    // Every write was checked above. The file is only read back on this
    // machine while the folder lives: no trip to the disk (a flush cost a
    // quiet run's start several milliseconds on a busy disk).
    if (sha256 != nullptr)
        *sha256 = digest.Final();
}

// The entry's name also becomes the file's name in the folder. The returned path is good only
// while this object lives.
std::wstring EnterpriseInstaller::TemporaryResources::Extract(const std::wstring& entry)
{
    ExtractZipFile(entry, entry);
    return GetPath() + entry;
}

// Reads in blocks, so the file's size does not affect memory use. An empty file still gives a full
// digest, that of zero bytes; failure to open or read throws.
std::vector<uint8_t> EnterpriseInstaller::FileSha256(const std::wstring& path)
{
    file_ptr<si_file> file = FileUtils::OpenFileI(path, false);
    if (file == nullptr)
        throw InternalError(COMMON_LOCATION);
    if (file->has_error())
        throw file->TakeError();
    Sha256 digest;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBuffer]);
    for (;;) {
        uint32_t got = 0;
        file->Read(buffer.get(), kCopyBuffer, &got);
        if (file->has_error())
            throw file->TakeError();
        if (got == 0)
            break;
        digest.Update(buffer.get(), got);
    }
    return digest.Final();
}
