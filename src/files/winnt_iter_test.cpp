/*
 * Checks the directory iterators of winnt_dir against facts obtained another way: what the test
 * itself created, what Win32 calls report, and the records the native listing call returns. Folder
 * tests build files under a per-test drive, open a winnt_dir on them and read entries through an
 * i_dir::iterator, either a whole listing or a lookup by name. The iterator reports its end as an
 * error code, so loops run until has_error() and then check which code stopped them. Failed
 * lookups give a null iterator and leave the reason on the directory object, so that is where the
 * tests read it.
 */
#include "files/winnt_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testsupport/file_owner.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#include <sddl.h>
#include <winternl.h>

#ifndef _WIN32
#include "winsim/drives_control.h"
#endif

namespace {

namespace fs = std::filesystem;

// Host() and Drive() give two spellings of the same place: Host() is the path std::filesystem and
// streams use, Drive() the Windows path handed to winnt_dir and Win32 calls. Both take a path
// relative to the drive's root, with forward slashes.
class WinntIterTest : public testsupport::MachineTest {
protected:
    // Write() and Work() need this folder to exist, since neither creates one.
    void SetUp() override { fs::create_directories(Host("work")); }

    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and its
    // size is settled before anything lists it. Parent folders must already exist.
    void Write(const std::string& relative, size_t size)
    {
        std::ofstream(Host(relative), std::ios::binary) << std::string(size, 'x');
    }
    // The Windows path of a file of the test's drive.
    std::wstring Drive(const std::string& relative) const { return machine_.DrivePathW(relative); }
    // The trailing slash is part of the folder path given to winnt_dir. Each call makes a new
    // object, so error state doesn't carry over from one to the next.
    file_ptr<winnt_dir> Work() { return file_ptr<winnt_dir>(new winnt_dir(Drive("work/").c_str())); }
};

// The user of this process's token as SID text.
std::wstring ProcessUser()
{
    HANDLE token = nullptr;
    // An empty string stands for failure here and below; the caller asserts that it got a real
    // SID.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    // The first query passes no buffer and is expected to fail; it is made only to learn the size
    // needed for the second.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::wstring user;
    // The SID pointer refers to memory inside buffer, so it is turned into text while the buffer
    // is still alive.
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        user = testsupport::SidText(reinterpret_cast<PTOKEN_USER>(buffer.data())->User.Sid);
    ::CloseHandle(token);
    return user;
}

struct Entry {
    uint32_t type;
    uint64_t size;
    // Ids can't be known before a file exists, so expected entries hold 0 here and the field is
    // checked only for being nonzero and distinct.
    uint64_t inode;
};

// Walks an iterator to its end; the walk must end with 0x40002.
std::vector<std::pair<std::wstring, Entry>> Walk(i_dir::iterator& it)
{
    std::vector<std::pair<std::wstring, Entry>> entries;
    // Reaching the end and failing midway both stop this loop; the check after it tells them
    // apart. The name is copied into a string before Next() moves the iterator on.
    while (!it.has_error()) {
        entries.push_back({it.GetName(), {it.GetType(), it.GetSize(), it.InodeId()}});
        it.Next();
    }
    // This check is not fatal, so the entries gathered so far are still returned and the caller's
    // comparisons show how far the walk got.
    EXPECT_EQ(it.GetError().GetCode(), kFileErrorEndOfFile);
    return entries;
}

// Gives null when ntdll does not export the name, which RawListing checks before calling anything.
// The step through void (*)() avoids compiler warnings about casting between unrelated function
// types.
template <class Proc>
Proc NtProc(const char* name)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
}

// The names of a directory in the order the system's own records give them,
// read with NtQueryDirectoryFile (information class 37) and followed by the
// next-entry offsets: the name's byte length at 60, the name at 104.
std::vector<std::wstring> RawListing(const wchar_t* ntPath)
{
    using Create = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
    using Query = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                   FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
    using Close = NTSTATUS(NTAPI*)(HANDLE);
    const auto create = NtProc<Create>("NtCreateFile");
    const auto query = NtProc<Query>("NtQueryDirectoryFile");
    const auto close = NtProc<Close>("NtClose");
    std::vector<std::wstring> names;
    // Returning an empty list can't hide a problem: the caller compares it with a listing of
    // thousands of names, so the comparison fails.
    if (create == nullptr || query == nullptr || close == nullptr)
        return names;
    // UNICODE_STRING wants a pointer to writable characters, hence a copy of the path. It must
    // outlive the open call, because text only points into it.
    std::wstring name = ntPath;
    // Both lengths count bytes, not characters, and leave out the terminator: a path of 20
    // characters gives 40.
    UNICODE_STRING text{static_cast<USHORT>(sizeof(WCHAR) * name.size()),
                        static_cast<USHORT>(sizeof(WCHAR) * name.size()), name.data()};
    // By field name: some headers add padding members.
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(OBJECT_ATTRIBUTES);
    attributes.ObjectName = &text;
    attributes.Attributes = 0x40;  // case-insensitive
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    if (create(&handle, 0x100001, &attributes, &io, nullptr, 0, 3, 1, 0x4021, nullptr, 0) != 0)
        return names;
    // The records hold 64-bit fields and the system expects the buffer aligned for them.
    alignas(8) unsigned char buffer[8192];
    // With the final FALSE the scan is not restarted, so each call continues after the last record
    // of the previous one. Any nonzero status ends the loop, including the one that says no
    // entries are left.
    while (query(handle, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                 static_cast<FILE_INFORMATION_CLASS>(37), FALSE, nullptr, FALSE) == 0) {
        // Offsets are relative to the current record, so at starts again at 0 for each filled
        // buffer.
        size_t at = 0;
        for (;;) {
            uint32_t next = 0;
            uint32_t length = 0;
            // memcpy reads the fields out of raw bytes without treating the buffer as an array of
            // another type.
            std::memcpy(&next, buffer + at, 4);
            std::memcpy(&length, buffer + at + 60, 4);
            std::wstring entry;
            // The length is in bytes and each character takes two, low byte first. For a length of
            // 10 the loop runs five times; at i = 1 it joins bytes 106 and 107 of the record.
            for (uint32_t i = 0; i < length / 2; ++i)
                entry += static_cast<wchar_t>(buffer[at + 104 + 2 * i] | buffer[at + 105 + 2 * i] << 8);
            names.push_back(entry);
            // A zero offset marks the last record in the buffer. The test comes after the push, so
            // that record's name is kept too.
            if (next == 0)
                break;
            at += next;
        }
    }
    close(handle);
    return names;
}

TEST_F(WinntIterTest, ListsTenThousandEntriesWithTheirFacts)
{
    // Under Wine each new name costs a scan of the folder, so ten thousand
    // entries take over a minute to make and remove; two thousand still fill
    // some forty batches.
    const int kEntries = testsupport::UnderWine() ? 2000 : 10000;
    // The map is for lookup by name and sorts its keys, so it says nothing about listing order;
    // that is compared with the raw listing at the end.
    std::map<std::wstring, Entry> expected;
    char name[32];
    for (int i = 0; i < kEntries; ++i) {
        // One entry in a hundred is a folder: 7, 107, 207 and so on, which makes 100 of 10000 or
        // 20 of 2000.
        if (i % 100 == 7) {
            std::snprintf(name, sizeof name, "dir%05d", i);
            fs::create_directory(Host(std::string("work/") + name));
            // Widening char by char is enough because the generated names are plain ASCII.
            expected[std::wstring(name, name + std::strlen(name))] = {kTypeDirectory, 0, 0};
        } else {
            // Long and short names alike, so records differ in length.
            std::snprintf(name, sizeof name, i % 2 ? "f%05d.txt" : "file_with_longer_name_%05d.dat", i);
            // Sizes cycle through 0 to 36, so empty files are covered as well: i = 36 gives 36, i
            // = 37 gives 0 and i = 40 gives 3.
            const size_t size = static_cast<size_t>(i % 37);
            Write(std::string("work/") + name, size);
            expected[std::wstring(name, name + std::strlen(name))] = {kTypeFile, size, 0};
        }
    }
    auto dir = Work();
    file_ptr<i_dir::iterator> it(dir->GetIterator());
    ASSERT_NE(it, nullptr) << Common::ErrorToUtf8(dir->GetError());
    const auto listed = Walk(*it);

    // Equal counts alone would not catch one entry listed twice while another is missing. The name
    // lookup and the set of distinct ids below close that gap.
    ASSERT_EQ(listed.size(), expected.size());
    std::set<uint64_t> inodes;
    std::vector<std::wstring> order;
    for (const auto& [entryName, entry] : listed) {
        SCOPED_TRACE(std::string(entryName.begin(), entryName.end()));
        const auto found = expected.find(entryName);
        ASSERT_NE(found, expected.end());
        EXPECT_EQ(entry.type, found->second.type);
        // Sizes are compared for files only; what a folder reports as its size is left open.
        if (entry.type == kTypeFile) {
            EXPECT_EQ(entry.size, found->second.size);
        }
        EXPECT_NE(entry.inode, 0u);
        inodes.insert(entry.inode);
        order.push_back(entryName);
    }
    EXPECT_EQ(inodes.size(), listed.size());  // every entry once, each with its own id

    // The same records in the same order as the system's own listing, "."
    // and ".." aside: nothing skipped or repeated at batch boundaries.
    std::vector<std::wstring> raw = RawListing((L"\\??\\" + Drive("work/")).c_str());
    std::erase_if(raw, [](const std::wstring& n) { return n == L"." || n == L".."; });
    EXPECT_EQ(order, raw);
}

TEST_F(WinntIterTest, EntryFactsMatchTheSystem)
{
    Write("work/data.bin", 1234);
    fs::create_directory(Host("work/sub"));
    auto dir = Work();
    // The attributes are set before the iterator is made, because the lookup below is expected to
    // report them, the hidden flag included.
    dir->SetDOSAttributes(L"data.bin", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_FALSE(dir->has_error());

    file_ptr<i_dir::iterator> it(dir->GetIterator(L"data.bin"));
    ASSERT_NE(it, nullptr) << Common::ErrorToUtf8(dir->GetError());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The Win32 call is the independent source for the attributes and the three times. The file is
    // not touched between the lookup and this call, so both should see the same values.
    ASSERT_TRUE(::GetFileAttributesExW(Drive("work/data.bin").c_str(), GetFileExInfoStandard, &data));
    // FILETIME holds a 64-bit count in two 32-bit halves. The high half is widened before the
    // shift, or its bits would be lost: high 1 and low 5 give 0x100000005.
    auto ms = [](FILETIME t) {
        return filetime_to_ms(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    };
    EXPECT_STREQ(it->GetName(), L"data.bin");
    EXPECT_STREQ(it->GetShortName(), L"");
    EXPECT_EQ(it->GetSize(), 1234u);
    // Only checked to be nonzero, since the space a file takes depends on the volume's allocation
    // unit.
    EXPECT_EQ(it->GetAllocatedSize() == 0, false);
    EXPECT_EQ(it->GetType(), kTypeFile);
    EXPECT_EQ(it->GetDOSAttributes(), data.dwFileAttributes);
    EXPECT_TRUE(it->IsHidden());
    EXPECT_EQ(it->GetModificationTime(), ms(data.ftLastWriteTime));
    EXPECT_EQ(it->GetCreationTime(), ms(data.ftCreationTime));
    EXPECT_EQ(it->GetAccessTime(), ms(data.ftLastAccessTime));
    EXPECT_GT(it->GetModificationTime(), 1500000000000);  // after 2017: read from the right place
    EXPECT_EQ(it->GetLocation(), 1);
    EXPECT_EQ(it->GetHardlinkCount(), 1u);
    EXPECT_EQ(it->GetSymLinkTarget(), nullptr);
    // The caller owns the returned identifier. The dynamic_cast proves its type first, so the
    // static_cast after it is valid.
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    ASSERT_NE(dynamic_cast<the_identifier*>(id.get()), nullptr);
    EXPECT_STREQ(static_cast<the_identifier*>(id.get())->GetName(), L"data.bin");
    // A lookup by name has one entry.
    it->Next();
    EXPECT_EQ(it->GetError().GetCode(), kFileErrorEndOfFile);
    // Past the end the getters still answer, with fixed values: a null name, size 0 and all bits
    // set for the attributes.
    EXPECT_EQ(it->GetName(), nullptr);
    EXPECT_EQ(it->GetSize(), 0u);
    EXPECT_EQ(it->GetDOSAttributes(), 0xFFFFFFFFu);

    ::CreateHardLinkW(Drive("work/second.bin").c_str(), Drive("work/data.bin").c_str(), nullptr);
    // Both names refer to one file, so the link count seen through the new name is 2. If the link
    // could not be made, the lookup finds nothing and the test stops at the assertion.
    file_ptr<i_dir::iterator> linked(dir->GetIterator(L"second.bin"));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->GetHardlinkCount(), 2u);

    file_ptr<i_dir::iterator> sub(dir->GetIterator(L"sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetType(), kTypeDirectory);
}

TEST_F(WinntIterTest, EmptyDirectoryGivesAnIteratorAtItsEnd)
{
    fs::create_directory(Host("work/empty"));
    winnt_dir dir(Drive("work/empty/").c_str());
    // An error is planted beforehand to show that a successful GetIterator() clears what an
    // earlier call left on the directory.
    dir.SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    file_ptr<i_dir::iterator> it(dir.GetIterator());
    // Having no entries is not a failure: the iterator exists, and the end of the listing is
    // reported on it rather than on the directory.
    ASSERT_NE(it, nullptr);
    EXPECT_FALSE(dir.has_error());
    EXPECT_EQ(it->GetError().GetCode(), kFileErrorEndOfFile);
    EXPECT_EQ(it->GetName(), nullptr);
}

TEST_F(WinntIterTest, LookupAndListingFailures)
{
    Write("work/plain.txt", 1);
    auto dir = Work();
    struct Case {
        const char* name;
        const wchar_t* entry;
        uint32_t code;
    };
    // Only a well-formed name that is absent counts as not found. Names that can't denote a single
    // entry of this folder are refused with the open error instead.
    const Case byName[] = {
        {"Missing", L"missing.txt", kFileErrorNotFound},
        {"Dot", L".", kFileErrorOpen},
        {"DotDot", L"..", kFileErrorOpen},
        {"Wildcard", L"*.txt", kFileErrorOpen},
        {"Separator", L"a\\b", kFileErrorOpen},
        {"Colon", L"a:b", kFileErrorOpen},
        {"Empty", L"", kFileErrorOpen},
    };
    for (const Case& c : byName) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dir->GetIterator(c.entry), nullptr);
        EXPECT_EQ(dir->GetError().GetCode(), c.code);
    }
    // The cast selects the overload taking an identifier; a bare nullptr would fit the wide-string
    // overload as well.
    EXPECT_EQ(dir->GetIterator(static_cast<const file_identifier*>(nullptr)), nullptr);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorOpen);

    // Listing a folder that is not there: the native open fails as not
    // found, and the error names it with the folder's native path.
    struct Absent {
        const char* name;
        std::string folder;
        uint32_t code;
        uint32_t cause;
    };
    // The two cases differ in what is absent: the last folder only, or its parent too. The cause
    // is the Win32 code in HRESULT form, so codes 2 and 3 become 0x80070002 and 0x80070003.
    const Absent absent[] = {
        {"Folder", "work/nothere/", kFileErrorNotFound, 0x80070000u | ERROR_FILE_NOT_FOUND},
        {"Parent", "work/no/there/", kFileErrorPathNotFound, 0x80070000u | ERROR_PATH_NOT_FOUND},
    };
    for (const Absent& c : absent) {
        SCOPED_TRACE(c.name);
        winnt_dir missing(Drive(c.folder).c_str());
        EXPECT_EQ(missing.GetIterator(), nullptr);
        // The reference points into missing, which lives until the end of this pass of the loop.
        const Common::Error& error = missing.GetError();
        EXPECT_EQ(error.GetCode(), c.code);
        ASSERT_NE(error.GetNarrowField("function"), nullptr);
        EXPECT_STREQ(error.GetNarrowField("function"), "NtOpenFile");
        ASSERT_NE(error.GetWideField("path"), nullptr);
        EXPECT_EQ(std::wstring(error.GetWideField("path")), L"\\\\?\\" + Drive(c.folder));
        EXPECT_EQ(static_cast<uint32_t>(error.GetCause().GetNumberField("code")), c.cause);
    }

    // A file is no folder to list.
    winnt_dir file(Drive("work/plain.txt/").c_str());
    EXPECT_EQ(file.GetIterator(), nullptr);
    // The exact code is left open here; what matters is that the listing is refused and that the
    // failing call is the native open.
    EXPECT_NE(file.GetError().GetCode(), 0u);
    EXPECT_STREQ(file.GetError().GetNarrowField("function"), "NtOpenFile");
}

TEST_F(WinntIterTest, OwnerSidsAreReadOncePerEntry)
{
    Write("work/mine.txt", 1);
    Write("work/theirs.txt", 1);
    const std::wstring self = ProcessUser();
    ASSERT_FALSE(self.empty());
    // A new file's owner is the token's default owner: the administrators
    // on the simulated machine.
    const std::wstring defaultOwner = testsupport::FileOwnerSid(Drive("work/theirs.txt"));
#ifndef _WIN32
    EXPECT_EQ(defaultOwner, L"S-1-5-32-544");
#endif
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // In SDDL the prefix O: names the owner, so the string describes a descriptor with an owner
    // and nothing else. The call allocates the descriptor, which has to be released with
    // LocalFree.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW((L"O:" + self).c_str(), SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    // The flag limits the change to the owner; the file's group and access list stay as they were.
    ASSERT_TRUE(::SetFileSecurityW(Drive("work/mine.txt").c_str(), OWNER_SECURITY_INFORMATION, descriptor));
    ::LocalFree(descriptor);

    auto dir = Work();
    struct Case {
        const char* name;
        const wchar_t* entry;
        std::wstring owner;
    };
    const Case cases[] = {
        {"SetOwner", L"mine.txt", self},
        {"DefaultOwner", L"theirs.txt", defaultOwner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_ptr<i_dir::iterator> it(dir->GetIterator(c.entry));
        ASSERT_NE(it, nullptr) << Common::ErrorToUtf8(dir->GetError());
        const wchar_t* owner = it->GetOwnerSid();
        ASSERT_NE(owner, nullptr) << Common::ErrorToUtf8(it->GetError());
        EXPECT_EQ(std::wstring(owner), c.owner);
    }

    // Asked once: an entry that went away still answers what was read, and
    // one read after it went away fails naming the call.
    file_ptr<i_dir::iterator> all(dir->GetIterator());
    ASSERT_NE(all, nullptr);
    // The name is tested for null first, since at the end of the listing there is none and a
    // string can't be built from a null pointer.
    while (all->GetName() != nullptr && std::wstring(all->GetName()) != L"mine.txt")
        all->Next();
    ASSERT_NE(all->GetName(), nullptr);
    // This call must come before the files are removed: it makes the iterator read the owner and
    // keep it for the later question.
    ASSERT_NE(all->GetOwnerSid(), nullptr);
    fs::remove(Host("work/mine.txt"));
    fs::remove(Host("work/theirs.txt"));
    EXPECT_EQ(std::wstring(all->GetOwnerSid()), self);
    // The listing still gives theirs.txt although the file is gone, because its record was read
    // earlier. Its owner was not, so asking for it now has to go to the file and fails. This
    // relies on mine.txt being listed before theirs.txt.
    all->Next();
    ASSERT_NE(all->GetName(), nullptr);
    EXPECT_EQ(std::wstring(all->GetName()), L"theirs.txt");
    EXPECT_EQ(all->GetOwnerSid(), nullptr);
    ASSERT_NE(all->GetError().GetNarrowField("function"), nullptr);
    EXPECT_STREQ(all->GetError().GetNarrowField("function"), "GetFileSecurityW");
}

TEST_F(WinntIterTest, LinksAndTheirTargets)
{
    SKIP_UNDER_WINE("FSCTL_SET_REPARSE_POINT is not supported, so there are no junctions");
    // The target folder lies beside work, not in it, so a relative link from work has to climb one
    // level with "..".
    fs::create_directories(Host("target/inner"));
    Write("target/file.txt", 3);
    auto dir = Work();
    const std::wstring target = Drive("target");
    dir->CreateSymLink(L"junction", target.c_str(), 0, 0);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    dir->CreateSymLink(L"rootjunction", L"C:\\", 0, 0);
    ASSERT_FALSE(dir->has_error());
    if (!::CreateSymbolicLinkW(Drive("work/relfile").c_str(), L"..\\target\\file.txt", 0)) {
        // The error code is read at once, before another call can replace it. Lacking the
        // privilege skips the rest of the test on real Windows only; elsewhere any failure counts
        // as one.
        const DWORD error = ::GetLastError();
        if (testsupport::kRealWindows && error == ERROR_PRIVILEGE_NOT_HELD)
            GTEST_SKIP() << "this account may not make symbolic links";
        FAIL() << "CreateSymbolicLinkW: " << error;
    }
    // Windows records at creation whether a link stands for a folder, so the flag is needed for
    // the entry to be reported as a folder link.
    ASSERT_TRUE(::CreateSymbolicLinkW(Drive("work/absdir").c_str(), (target + L"\\inner").c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY));

    struct Case {
        const char* name;
        const wchar_t* entry;
        uint32_t type;
        std::wstring target;
    };
    // Targets are expected as they were given when the link was made: the relative one stays
    // relative, and the drive root keeps its backslash.
    const Case cases[] = {
        {"Junction", L"junction", kTypeDirMountPoint, target},
        {"JunctionToDriveRoot", L"rootjunction", kTypeDirMountPoint, L"C:\\"},
        {"RelativeFileLink", L"relfile", kTypeFileLink, L"..\\target\\file.txt"},
        {"AbsoluteFolderLink", L"absdir", kTypeDirLink, target + L"\\inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_ptr<i_dir::iterator> it(dir->GetIterator(c.entry));
        ASSERT_NE(it, nullptr) << Common::ErrorToUtf8(dir->GetError());
        EXPECT_EQ(it->GetType(), c.type);
        const wchar_t* linkTarget = it->GetSymLinkTarget();
        ASSERT_NE(linkTarget, nullptr) << Common::ErrorToUtf8(it->GetError());
        EXPECT_EQ(std::wstring(linkTarget), c.target);
    }

    // ResolveSymLinks follows the junction to the real parent and leaf.
    the_identifier junction(L"junction", nullptr, 0);
    auto [resolved, leaf] = dir->ResolveSymLinks(&junction, 0);
    // ResolveSymLinks returns two raw pointers that the caller owns. Both are wrapped before the
    // first assertion, which leaves the function on failure and would otherwise leak them.
    file_ptr<i_dir> resolvedDir(resolved);
    std::unique_ptr<file_identifier> leafId(leaf);
    ASSERT_NE(resolvedDir, nullptr) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_EQ(std::wstring(resolvedDir->GetPath()), Drive(""));
    ASSERT_NE(dynamic_cast<the_identifier*>(leafId.get()), nullptr);
    EXPECT_STREQ(static_cast<the_identifier*>(leafId.get())->GetName(), L"target");

    // The final path of an entry: a relative link and a link to a link end
    // at the real entry, not at the next name in the chain.
    ASSERT_TRUE(::CreateSymbolicLinkW(Drive("work/chain").c_str(), Drive("work/absdir").c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY));
    struct Final {
        const char* name;
        const wchar_t* entry;
        std::wstring parent;
        const wchar_t* leaf;
    };
    const Final finals[] = {
        {"RelativeFileLink", L"relfile", target + L"\\", L"file.txt"},
        {"LinkToALink", L"chain", target + L"\\", L"inner"},
    };
    for (const Final& c : finals) {
        SCOPED_TRACE(c.name);
        the_identifier id(c.entry, nullptr, 0);
        auto [parent, entry] = dir->ResolveSymLinks(&id, 0);
        file_ptr<i_dir> parentDir(parent);
        std::unique_ptr<file_identifier> entryId(entry);
        ASSERT_NE(parentDir, nullptr) << Common::ErrorToUtf8(dir->GetError());
        EXPECT_EQ(std::wstring(parentDir->GetPath()), c.parent);
        ASSERT_NE(dynamic_cast<the_identifier*>(entryId.get()), nullptr);
        EXPECT_STREQ(static_cast<the_identifier*>(entryId.get())->GetName(), c.leaf);
    }
}

TEST_F(WinntIterTest, SelfIterators)
{
    struct Case {
        const char* name;
        std::wstring path;
        const wchar_t* entry;
        uint32_t type;
    };
    fs::create_directories(Host("work/inner"));
    // The name comes from the path's last part without its separator: "inner" for the folder and
    // "C:" for the drive root. The empty path stands for the root of all drives and has an empty
    // name.
    const Case cases[] = {
        {"Folder", Drive("work/inner/"), L"inner", kTypeDirectory},
        {"DriveRoot", L"C:\\", L"C:", kTypeDriveFixed},
        {"RootOfAllDrives", L"", L"", kTypeAllDrives},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winnt_dir dir(c.path.c_str());
        file_ptr<i_dir::iterator> it(dir.GetSelfIterator());
        ASSERT_NE(it, nullptr) << Common::ErrorToUtf8(dir.GetError());
        EXPECT_FALSE(it->has_error());
        EXPECT_STREQ(it->GetName(), c.entry);
        EXPECT_EQ(it->GetType(), c.type);
    }
}

TEST_F(WinntIterTest, RootOfAllDrivesListsTheDrives)
{
    SKIP_ON_REAL_WINDOWS("the machine's drives are set by the test");
#ifndef _WIN32
    // This part uses the simulator's drive controls, which are included only off Windows, so it is
    // compiled out there along with them.
    winsim::DriveSetup removable;
    removable.kind = winsim::DriveKind::Removable;
    ASSERT_TRUE(winsim::SetDrive(L'E', removable));
    winnt_dir root(L"");
    file_ptr<i_dir::iterator> it(root.GetIterator());
    ASSERT_NE(it, nullptr);
    std::vector<std::wstring> names;
    std::vector<uint32_t> types;
    while (!it->has_error()) {
        names.push_back(it->GetName());
        types.push_back(it->GetType());
        it->Next();
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"C:", L"E:"}));
    EXPECT_EQ(types, (std::vector<uint32_t>{kTypeDriveFixed, kTypeDriveRemovable}));

    // The lookup ignores case, and the entry answers with the name as listed, "E:", not as asked.
    file_ptr<i_dir::iterator> e(root.GetIterator(L"e:"));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetName(), L"E:");
    // No drive Q was set up, so the lookup gives no iterator and the reason is left on root.
    EXPECT_EQ(root.GetIterator(L"Q:"), nullptr);
    EXPECT_NE(root.GetError().GetCode(), 0u);
#endif
}

// Whatever else a machine has, its system drive is listed as a fixed drive
// and found by its name in either case.
TEST_F(WinntIterTest, RootOfAllDrivesHoldsTheSystemDrive)
{
    winnt_dir root(L"");
    file_ptr<i_dir::iterator> it(root.GetIterator());
    ASSERT_NE(it, nullptr) << Common::ErrorToUtf8(root.GetError());
    // Other drives and their order depend on the machine, so they are collected by name and only
    // C: is checked.
    std::map<std::wstring, uint32_t> drives;
    while (!it->has_error()) {
        drives[it->GetName()] = it->GetType();
        it->Next();
    }
    EXPECT_EQ(it->GetError().GetCode(), kFileErrorEndOfFile);
    // The count is asserted before indexing, because operator[] would add a missing drive with
    // type 0 and hide that it was never listed.
    ASSERT_EQ(drives.count(L"C:"), 1u);
    EXPECT_EQ(drives[L"C:"], kTypeDriveFixed);
    file_ptr<i_dir::iterator> c(root.GetIterator(L"c:"));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->GetName(), L"C:");
}

// These iterators are built directly from a path or a name and a type, so the test uses no fixture
// and no drive.
TEST(WinntShareAndVolume, FixedAnswers)
{
    // The name is the last component of the UNC path, here "public"; the server part is not
    // included.
    winnt_dir::share_iterator share(L"\\\\?\\UNC\\server\\public");
    EXPECT_STREQ(share.GetName(), L"public");
    EXPECT_EQ(share.GetType(), kTypeNetworkShare);
    EXPECT_EQ(share.GetLocation(), 2);
    EXPECT_EQ(share.GetShortName(), nullptr);
    // The two single-entry iterators differ in how they end: stepping a share reports that it is
    // not supported, while stepping a volume reaches the ordinary end of a listing.
    share.Next();
    EXPECT_EQ(share.GetError().GetCode(), kFileErrorNotSupported);

    winnt_dir::volume_self_iterator volume(L"HarddiskVolumeShadowCopy1", kTypeDriveFixed);
    EXPECT_STREQ(volume.GetName(), L"HarddiskVolumeShadowCopy1");
    EXPECT_EQ(volume.GetType(), kTypeDriveFixed);
    EXPECT_EQ(volume.GetDOSAttributes(), 0xFFFFFFFFu);
    volume.Next();
    EXPECT_EQ(volume.GetError().GetCode(), kFileErrorEndOfFile);
}

}  // namespace
