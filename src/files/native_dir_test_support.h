// What the tests of the native-path directory, its commands and its backup
// share: a machine whose drive C: holds the test's files, the description of
// a stored error, a file's DACL as text, and backup chunks kept in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sddl.h>

#include "files/memory_file.h"
#include "files/nt_backup.h"
#include "files/winnt_dir.h"
#include "testsupport/machine_fixture.h"

namespace files_testing {

// A Windows error as the cause record of a stored error.
inline constexpr uint32_t kWindowsCause = 0x80070000u;

// A fresh machine; the test's files live on its drive C:.
class NativeDirTest : public testsupport::MachineTest {
protected:
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    void Write(const std::string& relative, const std::string& content)
    {
        std::ofstream(Host(relative), std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(Host(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The Windows path of a file of the test's drive, and its native form.
    std::wstring Drive(const std::string& relative) const { return machine_.DrivePathW(relative); }
    std::wstring Native(const std::string& relative) const { return L"\\\\?\\" + Drive(relative); }
    // The directory "work" of drive C:.
    file_ptr<winnt_dir> Work() { return file_ptr<winnt_dir>(new winnt_dir(Drive("work/"))); }
};

// The stored error's code, function and path fields, and Windows cause.
struct Stored {
    uint32_t code;
    std::string function;
    std::wstring path;
    uint32_t cause;
};

inline Stored Describe(const file_object& object)
{
    const Common::Error& error = object.GetError();
    Stored stored{error.GetCode(), "", L"", static_cast<uint32_t>(error.GetCause().GetNumberField("code"))};
    if (const char* function = error.GetNarrowField("function"))
        stored.function = function;
    if (const wchar_t* path = error.GetWideField("path"))
        stored.path = path;
    return stored;
}

// The DACL of a file as SDDL, empty when it cannot be read.
inline std::wstring DaclOf(const std::wstring& path)
{
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<BYTE> descriptor(needed);
    if (needed == 0 || !::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
        return L"";
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                               DACL_SECURITY_INFORMATION, &text, nullptr))
        return L"";
    std::wstring sddl = text;
    ::LocalFree(text);
    return sddl;
}

// ---- backup chunks held in memory ----

using Bytes = std::vector<uint8_t>;

struct Chunk {
    uint8_t kind = 0;
    Bytes bytes;
};

// Keeps every chunk it is asked for, in order; can be told to fail the n-th
// buffer written to any of its sinks (that buffer is then not kept).
class MemoryTarget : public file_backup_target {
public:
    class Sink : public file_backup_stream {
    public:
        Sink(MemoryTarget& owner, size_t index) : owner_(owner), index_(index) {}
        void Write(raw_data* buffer) override
        {
            std::unique_ptr<raw_data> owned(buffer);
            if (buffer == nullptr)
                return;
            ++owner_.writes;
            if (owner_.failWrite != 0 && owner_.writes == owner_.failWrite) {
                SetError(make_file_error(COMMON_LOCATION, kFileErrorDiskFull));
                return;
            }
            owner_.buffers.push_back(buffer->length);
            Bytes& bytes = owner_.chunks[index_].bytes;
            bytes.insert(bytes.end(), buffer->data + buffer->offset, buffer->data + buffer->offset + buffer->length);
        }

    private:
        MemoryTarget& owner_;
        size_t index_;
    };

    file_backup_stream* Create(uint8_t kind) override
    {
        chunks.push_back({kind, {}});
        return new Sink(*this, chunks.size() - 1);
    }

    std::vector<uint8_t> Kinds() const
    {
        std::vector<uint8_t> kinds;
        for (const auto& chunk : chunks)
            kinds.push_back(chunk.kind);
        return kinds;
    }
    const Bytes* Find(uint8_t kind) const
    {
        for (const auto& chunk : chunks)
            if (chunk.kind == kind)
                return &chunk.bytes;
        return nullptr;
    }

    std::vector<Chunk> chunks;
    std::vector<uint32_t> buffers;
    uint32_t writes = 0;
    uint32_t failWrite = 0;
};

// Hands chunks back to a restore, in order, each as a file in memory.
class MemorySource : public file_restore_source {
public:
    explicit MemorySource(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}
    i_file* Next(uint8_t* kind) override
    {
        if (next_ == chunks_.size()) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
            return nullptr;
        }
        const Chunk& chunk = chunks_[next_++];
        *kind = chunk.kind;
        Common::MemoryFile* file = make_memory_file();
        if (!chunk.bytes.empty())
            file->o_file::Write(chunk.bytes.data(), static_cast<uint32_t>(chunk.bytes.size()));
        file->Rewind();
        return file;
    }

private:
    std::vector<Chunk> chunks_;
    size_t next_ = 0;
};

}  // namespace files_testing
