/*
 * Finds the program's resource archive, a ZIP directory at the end of the program file or in a
 * ".dat" beside it, and serves its entries as resource entries, files and a language list.
 * UseProgramResourceArchive installs the archive for the whole process; until some archive is set,
 * OpenResourceFile and GetAvailableLanguages have nothing to read. A file handed out is a stack of
 * layers: SIFileWrapper outside, the ZIP member's own stream or an EntryFile inside. Errors travel
 * outward through that stack, and the first one a layer holds stops its further reads.
 */
#include "xml/resource_file.h"

#include "files/file_error.h"
#include "files/winnt_dir.h"
#include "files/zip.h"
#include "foundation/module_file_name.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

// Maps each byte to the character of the same value, with no UTF-8 decoding. The cast through
// unsigned char matters: byte 0xE9 becomes 0x00E9, where a signed char would extend to 0xFFE9.
std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    return wide;
}

// An archive member seen as an entry of the resource archive.
class ZipEntry : public Common::ResourceEntry {
public:
    explicit ZipEntry(file_ptr<si_file> stream) noexcept : stream_(std::move(stream)) {}

    bool Size(uint64_t& size) override
    {
        size = stream_->Size();
        return !stream_->has_error();
    }

    bool Read(void* buffer, std::size_t size) override
    {
        auto* at = static_cast<unsigned char*>(buffer);
        while (size > 0 && !stream_->has_error()) {
            // The stream takes a 32-bit count while size may be 64 bits wide, so a request of 2.5
            // GiB goes out as 1, 1 and 0.5 GiB.
            const auto chunk = static_cast<uint32_t>(std::min<std::size_t>(size, 0x40000000));
            // This form of Read returns no count. The loop advances by the whole chunk and learns
            // of a failure only from has_error().
            stream_->Read(at, chunk);
            at += chunk;
            size -= chunk;
        }
        return !stream_->has_error();
    }

    // Leaves the entry without a stream, so neither Size nor Read may be called on it afterwards.
    file_ptr<si_file> TakeStream() noexcept { return std::move(stream_); }

private:
    file_ptr<si_file> stream_;
};

// Any other kind of entry as a file of the file layer: read forward once,
// up to the size the entry states.
class EntryFile : public si_file {
public:
    explicit EntryFile(std::unique_ptr<Common::ResourceEntry> entry) noexcept : entry_(std::move(entry))
    {
        // A constructor cannot return the failure, so it is kept as the file's error: Read then
        // delivers nothing and Size gives 0.
        if (!entry_->Size(size_))
            SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    }

    using i_file::Read;
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        *got = 0;
        // The end of the data is reported as a count of 0 without an error, which is how a reading
        // loop tells it from a failure.
        if (has_error() || size == 0 || position_ >= size_)
            return;
        // The minimum is taken in 64 bits and then fits in 32, as it never exceeds the request.
        // With size_ 10 and position_ 8, a request for 5 bytes reads 2.
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, size_ - position_));
        if (!entry_->Read(buffer, count)) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
            return;
        }
        position_ += count;
        *got = count;
    }

    // A ResourceEntry is only read forward here, so going back is refused. An error already held
    // is kept, as it is the earlier cause.
    void Rewind() override
    {
        if (!has_error())
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    }

    uint64_t Size() override { return has_error() ? 0 : size_; }

private:
    std::unique_ptr<Common::ResourceEntry> entry_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// Opens a file for reading through the current-directory object; null when
// it cannot be opened as a random-access file.
file_ptr<ri_file> OpenArchiveFile(const std::wstring& path)
{
    file_ptr<i_dir> current(open_current_dir());
    if (current == nullptr)
        return nullptr;
    file_ptr<si_file> file(current->OpenI(path.c_str(), false));
    if (file == nullptr || file->has_error())
        return nullptr;
    // The ZIP reader needs random access, which the directory's return type does not promise.
    // Until the cast succeeds, file still owns the object and frees it on the early return.
    auto* random = dynamic_cast<ri_file*>(file.get());
    if (random == nullptr)
        return nullptr;
    // Both pointers name the same object; without the release it would be destroyed twice.
    file.release();
    return file_ptr<ri_file>(random);
}

std::shared_ptr<Common::ResourceArchive> OpenProgramArchive()
{
    const std::wstring program = Common::GetModuleFileName();
    if (program.empty())
        return nullptr;
    return Common::OpenResourceArchive(program.c_str());
}

}  // namespace

Common::ZipResourceArchive::ZipResourceArchive(file_ptr<si_dir> dir, bool programOwn) noexcept
    : dir_(std::move(dir)), programOwn_(programOwn)
{
}

// A null path and a missing name both give null. The lock spans OpenI and TakeError because the
// error is state of the shared directory, and another thread's lookup must not come between them.
file_ptr<si_file> Common::ZipResourceArchive::OpenFile(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const std::wstring name = Widen(path);
    // The file layer looks texts up while the lock is held (a missing name
    // builds an error); a lookup never reads the archive, so it cannot come
    // back here.
    std::lock_guard<std::mutex> guard(lock_);
    file_ptr<si_file> file(dir_->OpenI(name.c_str(), false));
    // A missing name leaves its reason in the directory; nobody asks for it.
    dir_->TakeError();
    return file;
}

std::unique_ptr<Common::ResourceEntry> Common::ZipResourceArchive::OpenEntry(const char* path)
{
    file_ptr<si_file> file = OpenFile(path);
    if (file == nullptr)
        return nullptr;
    return std::make_unique<ZipEntry>(std::move(file));
}

std::wstring Common::ResourceArchiveCandidate(const std::wstring& programPath)
{
    const std::size_t nameStart = programPath.find_last_of(L"\\/") == std::wstring::npos
                                      ? 0
                                      : programPath.find_last_of(L"\\/") + 1;
    const std::size_t dot = programPath.rfind(L'.');
    // A dot before the file name belongs to a folder. In "C:\a.b\setup" the name starts at 7 and
    // the last dot is at 4, so the whole path is the stem and ".dat" is appended.
    const std::size_t stemEnd = dot != std::wstring::npos && dot >= nameStart ? dot : programPath.size();
    return programPath.substr(0, stemEnd) + L".dat";
}

std::shared_ptr<Common::ZipResourceArchive> Common::OpenResourceArchive(const wchar_t* programPath)
{
    if (programPath == nullptr)
        return nullptr;
    // The program's own archive comes first: a ".dat" file takes its place
    // only for a program that carries none.
    if (file_ptr<ri_file> program = OpenArchiveFile(programPath)) {
        // No directory here is not yet a failure: a program without an archive leads on to the
        // ".dat".
        file_ptr<si_dir> dir(open_zip_dir(std::move(program)));
        if (dir != nullptr)
            return std::make_shared<ZipResourceArchive>(std::move(dir), true);
    }
    file_ptr<ri_file> file = OpenArchiveFile(ResourceArchiveCandidate(programPath));
    if (file == nullptr)
        return nullptr;
    file_ptr<si_dir> dir(open_zip_dir(std::move(file)));
    if (dir == nullptr)
        return nullptr;
    return std::make_shared<ZipResourceArchive>(std::move(dir), false);
}

void Common::UseProgramResourceArchive()
{
    SetResourceArchive(OpenProgramArchive());
}

Common::SIFileWrapper::SIFileWrapper(file_ptr<si_file> stream) noexcept : stream_(std::move(stream)) {}

// Prefers the stream's own reason; code is the fallback for when that error cannot be flattened or
// comes back empty. A refused rewind of a ZIP member thus reports "not supported" rather than a
// seek error.
void Common::SIFileWrapper::StoreStreamError(uint32_t code, const ErrorLocation& location) noexcept
{
    uint32_t length = 0;
    uint8_t* bytes = TakeStreamError(stream_.get(), length);
    if (bytes != nullptr) {
        SetError(Error::Deserialize(bytes, length));
        delete[] bytes;
        if (has_error())
            return;
    }
    SetError(make_file_error(location, code));
}

void Common::SIFileWrapper::Read(void* buffer, uint32_t size, uint32_t* got)
{
    *got = 0;
    if (has_error())
        return;
    stream_->Read(buffer, size, got);
    // Bytes delivered along with an error are not counted, so a caller never takes a partly failed
    // read for data.
    if (stream_->has_error()) {
        *got = 0;
        StoreStreamError(kFileErrorRead, COMMON_LOCATION);
    }
}

void Common::SIFileWrapper::Rewind()
{
    if (has_error())
        return;
    stream_->Rewind();
    if (stream_->has_error())
        StoreStreamError(kFileErrorSeek, COMMON_LOCATION);
}

uint64_t Common::SIFileWrapper::Size()
{
    if (has_error())
        return 0;
    const uint64_t size = stream_->Size();
    if (stream_->has_error()) {
        StoreStreamError(kFileErrorRead, COMMON_LOCATION);
        return 0;
    }
    return size;
}

// Moves the error out: the stream holds none afterwards. The caller owns the returned array and
// frees it with delete[]; null comes with a length of 0.
uint8_t* Common::TakeStreamError(file_object* stream, uint32_t& length)
{
    length = 0;
    if (stream == nullptr)
        return nullptr;
    const Error error = stream->TakeError();
    // StoreStreamError is noexcept, so an exception escaping from the flattening would end the
    // program. It becomes a null result instead.
    try {
        return Error::Serialize(error, length);
    } catch (...) {
        length = 0;
        return nullptr;
    }
}

si_file* Common::OpenResourceFile(const wchar_t* name)
{
    if (name == nullptr)
        return nullptr;
    std::string narrow;
    for (const wchar_t* at = name; *at != L'\0'; ++at)
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(*at & 0xFF)));
    // This shared pointer keeps the archive alive during the lookup, even if another one is
    // installed meanwhile.
    const auto archive = GetResourceArchive();
    std::unique_ptr<ResourceEntry> entry = OpenResourceEntry(archive.get(), narrow.c_str(), nullptr);
    if (!entry)
        return nullptr;
    file_ptr<si_file> stream;
    // A ZIP member already has a stream, and using it directly keeps its detailed errors. Through
    // EntryFile each read failure would become a plain kFileErrorRead.
    if (auto* zip = dynamic_cast<ZipEntry*>(entry.get()))
        stream = zip->TakeStream();
    else
        stream.reset(new (std::nothrow) EntryFile(std::move(entry)));
    if (stream == nullptr)
        return nullptr;
    return new (std::nothrow) SIFileWrapper(std::move(stream));
}

std::vector<std::string> Common::GetAvailableLanguages()
{
    std::vector<std::string> languages;
    const auto archive = GetResourceArchive();
    std::size_t size = 0;
    // The language is fixed to "en", so the list does not change with the language currently set.
    const auto block = ReadResourceEntry(archive.get(), "locales", "en", size);
    if (!block)
        return languages;
    const std::string text(reinterpret_cast<const char*>(block.get()), size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For "en,de" the first pass takes 2 characters from 0, the second finds no comma and
        // takes the rest from 3. Empty fields are kept: "en," gives "en" and an empty string.
        languages.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return languages;
}
