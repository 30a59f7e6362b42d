// The program's resource archive read through the file layer: the archive
// opened from the program's path, its entries as input files, and the list of
// languages it offers.
//
// The archive is a ZIP file appended to the program's own file; only a
// program without one reads "<program>.dat" beside it (a development build),
// so that nothing put beside a signed program replaces what it carries.
// Entry lookup by language is in "foundation/resource_archive.h".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/dir.h"
#include "files/file_object.h"
#include "foundation/resource_archive.h"

namespace Common {

// An archive over a ZIP directory. Entries may be opened from any thread;
// each opened entry is read by one thread at a time, and entries of one
// archive may be read on several threads at once.
class ZipResourceArchive : public ResourceArchive {
public:
    // Takes over the directory (not null). `programOwn`: read from the
    // program's own file.
    explicit ZipResourceArchive(file_ptr<si_dir> dir, bool programOwn = false) noexcept;

    bool IsProgramOwn() const override { return programOwn_; }

    // Names are narrow ASCII, '/' between folder and file ("de/x.msg");
    // letters match without case.
    std::unique_ptr<ResourceEntry> OpenEntry(const char* path) override;

    // The entry as a file of the file layer, null when the archive has no such
    // entry. An entry that exists but cannot be read (unsupported method,
    // damaged header) is returned with its error stored.
    file_ptr<si_file> OpenFile(const char* path);

private:
    std::mutex lock_;  // the directory object serves one caller at a time
    file_ptr<si_dir> dir_;
    bool programOwn_;
};

// The archive of the program at `programPath` (a Windows path): the archive
// appended to the program's file when it has one (IsProgramOwn), else the
// file with the program's name and the extension ".dat", each read as a ZIP
// archive from its end. Null for a null path, or when the program carries no
// readable archive and no readable ".dat" file is beside it.
std::shared_ptr<ZipResourceArchive> OpenResourceArchive(const wchar_t* programPath);

// "<stem>.dat" for a program path: the extension of the file name (the text
// from its last '.') is replaced; a file name without one gets ".dat"
// appended.
std::wstring ResourceArchiveCandidate(const std::wstring& programPath);

// Opens the archive of this program (by its path, Common::GetModuleFileName)
// and installs it with SetResourceArchive, which reads the message catalogue
// from it; no archive (none installed) when it cannot be opened. The one step
// at start-up that puts the program's resources in place: call it once,
// before other threads start.
void UseProgramResourceArchive();

// An entry of the archive as a sized input file of the file layer. It owns
// the entry's stream. The stream's own errors are passed on: a failure stores
// the stream's error (as the ZIP layer found it) in the wrapper. While the
// wrapper holds an error, Read delivers 0 bytes, Rewind does nothing and Size
// answers 0. Archive members are read once, forward only: Rewind is refused
// by the stream.
class SIFileWrapper : public si_file {
public:
    // Takes over the stream (not null).
    explicit SIFileWrapper(file_ptr<si_file> stream) noexcept;

    using i_file::Read;
    void Read(void* buffer, uint32_t size, uint32_t* got) override;
    void Rewind() override;
    uint64_t Size() override;

private:
    // Stores the stream's error in the wrapper, or `code` when it cannot be
    // transferred.
    void StoreStreamError(uint32_t code, const ErrorLocation& location) noexcept;

    file_ptr<si_file> stream_;
};

// A new SIFileWrapper (owned by the caller) over the entry of that name found
// for the current languages in the process-wide archive, or null when there
// is no archive or no such entry. The wide name is narrowed byte-wise.
si_file* OpenResourceFile(const wchar_t* name);

// Moves the stream's pending error out of it and returns it in the flat byte
// form of Common::Error::Serialize (the caller frees it with delete[]), with
// its length; null (length 0) for a null stream or when no memory is left.
uint8_t* TakeStreamError(file_object* stream, uint32_t& length);

// The language folders that the archive offers: the root entry "locales" split
// at ','. Empty when there is no archive or the entry is missing or empty.
std::vector<std::string> GetAvailableLanguages();

}  // namespace Common
