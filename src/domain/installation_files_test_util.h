// A folder of installation files on the test machine's C: drive, read as the
// program reads a folder source, and the domain test packages copied into it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "domain/component_expert.h"
#include "files/file_object.h"
#include "foundation/error.h"
#include "packages/installation_files.h"
#include "packages/installation_files_error_codes.h"
#include "testsupport/machine_fixture.h"

namespace domain_test {

// Bytes handed out as a readable file.
class TestBytesFile : public si_file {
public:
    explicit TestBytesFile(std::string bytes) : bytes_(std::move(bytes)) {}
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        const size_t count = std::min<size_t>(size, bytes_.size() - position_);
        if (count > 0)
            std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
        *got = static_cast<uint32_t>(count);
    }
    void Rewind() override { position_ = 0; }
    uint64_t Size() override { return bytes_.size(); }

private:
    std::string bytes_;
    size_t position_ = 0;
};

// Names are relative ("de/resource.xml"); the files are read through the
// Windows file API from `folder` (a Windows path). Every name opened or
// extracted is recorded.
class FolderFiles : public EnterpriseInstaller::InstallationFiles {
public:
    FolderFiles(std::wstring folder, bool trusted, int32_t sourceType = EnterpriseInstaller::SourceDirectory)
        : folder_(std::move(folder)), trusted_(trusted), sourceType_(sourceType)
    {
    }

    file_ptr<si_file> Open(const std::wstring& name) override
    {
        opened.push_back(name);
        std::string bytes;
        if (!ReadAll(PathOf(name), bytes))
            throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::InstallationFilesErrorCode::FileInFolderOpenFailed,
                                L"Failed to open the file in the folder.");
        return file_ptr<si_file>(new TestBytesFile(std::move(bytes)));
    }
    std::wstring Extract(const std::wstring& name, rio_dir*) override
    {
        extracted.push_back(name);
        const std::wstring path = PathOf(name);
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::InstallationFilesErrorCode::ExtractFailed,
                                L"Failed to extract the file.");
        return path;
    }
    void CopyTo(EnterpriseInstaller::ProgressCallback&, const std::wstring&, rio_dir&, std::uint64_t, std::uint64_t&,
                Common::Event&) override
    {
        ADD_FAILURE() << "no test copies";
    }
    bool IsTrusted(const std::wstring&) override { return trusted_; }
    std::int32_t GetSourceType(const std::wstring&) override { return sourceType_; }
    std::wstring GetPath(const std::wstring& name) override { return name.empty() ? folder_ : PathOf(name); }

    std::vector<std::wstring> opened;
    std::vector<std::wstring> extracted;

private:
    std::wstring PathOf(const std::wstring& name) const
    {
        std::wstring path = folder_ + L"\\" + name;
        for (wchar_t& c : path)
            if (c == L'/')
                c = L'\\';
        return path;
    }
    static bool ReadAll(const std::wstring& path, std::string& bytes)
    {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            bytes.append(buffer, got);
        ::CloseHandle(file);
        return true;
    }

    std::wstring folder_;
    bool trusted_;
    int32_t sourceType_;
};

// The modes the machine would give, fixed per package; the packages asked
// are recorded in order.
class FixedModes : public EnterpriseInstaller::InstallationModeService {
public:
    explicit FixedModes(std::map<std::wstring, int32_t> modes) : modes_(std::move(modes)) {}
    int32_t GetInstallationMode(const std::wstring& package) override
    {
        asked.push_back(package);
        return modes_.at(package);
    }
    std::vector<std::wstring> asked;

private:
    std::map<std::wstring, int32_t> modes_;
};

inline std::string HostFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the named test packages (and their cabinets and table copies, as
// named) into "C:\Files" of the machine; returns that folder's Windows path.
inline std::wstring CopyTestPackages(const testsupport::ScopedMachine& machine, const std::set<std::string>& names)
{
    const std::filesystem::path folder = machine.Path("drive_c/Files");
    std::filesystem::create_directories(folder);
    for (const auto& name : names)
        std::filesystem::copy_file(std::string(DOMAIN_TEST_PACKAGES) + "/" + name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
    return machine.DrivePathW("Files");
}

// Writes a file into "C:\Files" (relative name with '/').
inline void WriteMachineFile(const testsupport::ScopedMachine& machine, const std::string& name,
                             const std::string& bytes)
{
    const std::filesystem::path path = machine.Path("drive_c/Files/" + name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace domain_test
