/*
 * Checks the directory defaults, the identifiers, the path rules and the type and time conversions
 * without touching a file system. TestDir and TestIterator override what the interfaces demand and
 * record or count what reaches them, so the inherited code is what runs. Rules with many inputs
 * are table-driven: a case struct, a parameterized fixture and a suite named from the table.
 * Opened directories and cloned identifiers belong to the test that asked for them and are held in
 * owning pointers.
 */
#include "files/dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---- test doubles ----

// An iterator over a fixed list of names; only what every iterator must
// supply, the rest keeps the interface defaults.
class TestIterator : public i_dir::iterator {
public:
    // An empty list starts in the end-of-file state, the same state that Next reaches after the
    // last name, so the getters need only one check.
    explicit TestIterator(std::vector<std::wstring> names) : names_(std::move(names))
    {
        if (names_.empty())
            SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
    }
    void Next() override
    {
        // Once an error is stored the index stays put. Every getter that reads names_ tests
        // has_error first, which keeps index_ from being used when it equals names_.size().
        if (has_error())
            return;
        if (++index_ >= names_.size())
            SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
    }
    file_identifier* GetIdentifier() override
    {
        return has_error() ? nullptr : new the_identifier(names_[index_].c_str(), nullptr, 0);
    }
    const wchar_t* GetName() override { return has_error() ? nullptr : names_[index_].c_str(); }
    // Each entry gets a size of its own, 1000 for the first and 1001 for the second, so a test can
    // tell which entry a derived getter has read.
    uint64_t GetSize() override { return has_error() ? 0 : 1000 + index_; }
    uint32_t GetType() override { return kTypeFile; }

private:
    std::vector<std::wstring> names_;
    size_t index_ = 0;
};

// A writable directory that holds only its path. It opens subdirectories by
// joining names (and records every name asked for); files and iterators are
// outside what these tests need.
class TestDir : public rio_dir {
public:
    // The counter is optional and must outlive the directory. OpenDir hands it on, so directories
    // opened from this one are counted when they are destroyed too.
    explicit TestDir(std::wstring path, int* destroyed = nullptr) : path_(std::move(path)), destroyed_(destroyed) {}
    ~TestDir() override
    {
        if (destroyed_ != nullptr)
            ++*destroyed_;
    }

    si_file* OpenI(const file_identifier*, bool) override { return nullptr; }
    si_file* OpenI(iterator*, bool) override { return nullptr; }
    si_file* OpenI(const wchar_t*, bool) override { return nullptr; }
    i_dir* OpenDir(const file_identifier*) override { return nullptr; }
    i_dir* OpenDir(iterator*) override { return nullptr; }
    rio_dir* OpenDir(const wchar_t* name) override
    {
        // Recorded before the failure switch is looked at, so a refused open is listed as well.
        opened.push_back(name);
        if (failOpen) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
            return nullptr;
        }
        // A successful open clears an earlier error. ResolveSymLinks asks has_error right after
        // opening and would otherwise take the old error for a failure of this call.
        SetError(Common::NoError());
        // The name is appended without adding a separator, so paths in these tests end in one:
        // "C:\data\" and "." give "C:\data\.".
        return new TestDir(path_ + name, destroyed_);
    }
    rio_dir* OpenParentDir(const wchar_t** path) override { return open_parent_by_path(*this, path); }
    iterator* GetIterator(const file_identifier*) override { return nullptr; }
    iterator* GetIterator(const wchar_t*) override { return nullptr; }
    iterator* GetIterator() override { return nullptr; }
    iterator* GetSelfIterator() override { return nullptr; }
    const wchar_t* GetPath() override { return path_.c_str(); }
    int32_t CompareLocation(i_dir* other) override
    {
        // The callback supplies the case-insensitive comparison of count characters; the rule
        // itself decides how many to compare and what the outcome means.
        return compare_dir_location(*this, other, [](const wchar_t* a, const wchar_t* b, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i)
                if (std::towupper(a[i]) != std::towupper(b[i]))
                    return false;
            return true;
        });
    }
    int32_t CompareEntries(const file_identifier*, const file_identifier*) override { return 1; }

    ro_file* OpenO(const wchar_t*, bool) override { return nullptr; }
    ro_file* OpenO(const file_identifier*, bool) override { return nullptr; }
    ro_file* OpenO(i_dir::iterator*, bool) override { return nullptr; }
    rio_file* OpenIO(const file_identifier*, bool) override { return nullptr; }
    rio_file* OpenIO(i_dir::iterator*, bool) override { return nullptr; }
    rio_file* OpenIO(const wchar_t*, bool) override { return nullptr; }
    rio_file* CreateIO(const wchar_t* name, bool share_all, security_provider* security) override
    {
        // Only notes the arguments, so a test can see that CreateO passes all three on unchanged.
        created = name;
        createdShareAll = share_all;
        createdSecurity = security;
        return nullptr;
    }
    void Remove(const wchar_t*) override {}
    void Rename(const wchar_t*, const wchar_t*) override {}
    void CreateDir(const wchar_t*, security_provider*) override {}
    void RemoveDir(const wchar_t*) override {}

    std::vector<std::wstring> opened;
    bool failOpen = false;
    std::wstring created;
    bool createdShareAll = false;
    security_provider* createdSecurity = nullptr;

private:
    std::wstring path_;
    int* destroyed_;
};

// An identifier whose clone fails, as when memory runs out.
class UncloneableIdentifier : public file_identifier {
public:
    file_identifier* Clone() const override { return nullptr; }
};

// ---- defaults of i_dir and o_dir ----

struct DirDefaultCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // receives a fresh TestDir.
    void (*call)(TestDir& dir);
};

// Each row calls one default with arguments that do not matter to it. The two qualified IOCTL rows
// switch off virtual dispatch to reach the i_dir and o_dir versions, which a normal call on a
// rio_dir would not run.
const DirDefaultCase kNotSupportedDirDefaults[] = {
    {"OpenSpecialDir", [](TestDir& d) { EXPECT_EQ(d.OpenSpecialDir(149), nullptr); }},
    {"GetDriveSize", [](TestDir& d) {
         // Non-zero start values, different from each other, show that each output was really
         // written.
         uint64_t total = 7, totalFree = 8, freeToCaller = 9;
         d.GetDriveSize(&total, &totalFree, &freeToCaller);
         EXPECT_EQ(total, 0u);
         EXPECT_EQ(totalFree, 0u);
         EXPECT_EQ(freeToCaller, 0u);
     }},
    {"GetVolumeLabel", [](TestDir& d) {
         wchar_t label[8] = L"OLDNAME";
         d.GetVolumeLabel(label, 8);
         EXPECT_EQ(label[0], L'\0');
     }},
    {"EnableNotification", [](TestDir& d) { d.EnableNotification(nullptr); }},
    {"IOCTL", [](TestDir& d) { d.IOCTL(nullptr); }},
    {"IOCTLOfReadView", [](TestDir& d) { static_cast<i_dir&>(d).i_dir::IOCTL(nullptr); }},
    {"IOCTLOfWriteView", [](TestDir& d) { static_cast<o_dir&>(d).o_dir::IOCTL(nullptr); }},
    {"CreateHardLink", [](TestDir& d) { d.CreateHardLink(L"link", L"file"); }},
    {"CreateSymLink", [](TestDir& d) { d.CreateSymLink(L"link", L"target", 0, 0); }},
    {"SetAccessRights", [](TestDir& d) { d.SetAccessRights(L"name", nullptr); }},
    {"SetDOSAttributes", [](TestDir& d) { d.SetDOSAttributes(L"name", 0x20); }},
    {"SetUnixPermissions", [](TestDir& d) { d.SetUnixPermissions(L"name", 0644); }},
    {"SetUnixOwner", [](TestDir& d) { d.SetUnixOwner(L"name", 1000, 1000); }},
    {"CreateDeviceNode", [](TestDir& d) { d.CreateDeviceNode(L"name", 1, 2, 3, 4); }},
};

class NotSupportedDirDefault : public ::testing::TestWithParam<DirDefaultCase> {};

// The description is compared as well as the code, so a change to the message text for
// kFileErrorNotSupported fails here for every row.
TEST_P(NotSupportedDirDefault, StoresNotSupported)
{
    TestDir dir(L"C:\\data\\");
    GetParam().call(dir);
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorNotSupported);
    EXPECT_EQ(dir.GetError().GetDescription(), L"The operation is not supported.");
}

// Directory defaults describe the operation just made, so they replace an
// earlier error instead of keeping it.
TEST_P(NotSupportedDirDefault, ReplacesAPendingError)
{
    TestDir dir(L"C:\\data\\");
    dir.SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
    GetParam().call(dir);
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorNotSupported);
}

// The row name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, NotSupportedDirDefault, ::testing::ValuesIn(kNotSupportedDirDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirDefaults, VolumeLabelWithoutRoomLeavesTheBufferAlone)
{
    TestDir dir(L"C:\\");
    wchar_t label[2] = {L'X', L'\0'};
    // With capacity 0 not even the terminator fits. The buffer must stay as it was, while the
    // error is stored all the same.
    dir.GetVolumeLabel(label, 0);
    EXPECT_EQ(label[0], L'X');
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorNotSupported);
}

TEST(DirDefaults, AnswersOfDirectoriesWithoutDrivesOrShell)
{
    TestDir dir(L"C:\\data\\");
    i_dir& plain = dir;
    EXPECT_EQ(plain.GetDriveType(), kTypeDriveUnknown);
    // Pins the number behind the constant too, so renumbering kTypeDriveUnknown does not go
    // unnoticed.
    EXPECT_EQ(plain.GetDriveType(), 137u);
    EXPECT_EQ(plain.GetPathSeparator(), L'\\');
    EXPECT_FALSE(plain.IsWindowsNamespace());
    EXPECT_EQ(plain.GetItemIdList(nullptr, true), nullptr);
    EXPECT_EQ(plain.OpenItemIdList(nullptr), (std::pair<i_dir*, file_identifier*>(nullptr, nullptr)));
    EXPECT_EQ(plain.GetShellFolder(), nullptr);
    plain.RearmNotification();
    // Unlike the defaults in the table above, these answer with a value or null and store no
    // error, so a caller has to test the result itself.
    EXPECT_FALSE(plain.has_error());
}

TEST(DirDefaults, PathSeparators)
{
    TestDir dir(L"");
    // The colon is not a separator here, although parent_path_length ends a parent at it. The
    // terminator must not count either, or a scan for separators could run past the end of a
    // string.
    const struct {
        wchar_t ch;
        bool separator;
    } cases[] = {{L'\\', true}, {L'/', true}, {L':', false}, {L'a', false}, {L'\0', false}, {L'|', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ch));
        EXPECT_EQ(dir.IsPathSeparator(c.ch), c.separator);
    }
}

// A directory that is only readable and keeps every default it can.
class PlainReadDir : public si_dir {
public:
    si_file* OpenI(const file_identifier*, bool) override { return nullptr; }
    si_file* OpenI(iterator*, bool) override { return nullptr; }
    si_file* OpenI(const wchar_t*, bool) override { return nullptr; }
    i_dir* OpenDir(const file_identifier*) override { return nullptr; }
    i_dir* OpenDir(iterator*) override { return nullptr; }
    i_dir* OpenDir(const wchar_t*) override { return nullptr; }
    i_dir* OpenParentDir(const wchar_t**) override { return nullptr; }
    iterator* GetIterator(const file_identifier*) override { return nullptr; }
    iterator* GetIterator(const wchar_t*) override { return nullptr; }
    iterator* GetIterator() override { return nullptr; }
    iterator* GetSelfIterator() override { return nullptr; }
    // Knows only identity: 0 for the same object and 2 for any other.
    int32_t CompareLocation(i_dir* other) override { return other == this ? 0 : 2; }
    int32_t CompareEntries(const file_identifier*, const file_identifier*) override { return 1; }
};

TEST(DirDefaults, ReadOnlyDirectoryHasNoSelfAndNoPath)
{
    PlainReadDir dir;
    // The i_dir version returns null without an error, whereas rio_dir replaces it with a call to
    // OpenDir.
    EXPECT_EQ(dir.OpenSelf(), nullptr);
    EXPECT_EQ(dir.GetPath(), nullptr);
    EXPECT_FALSE(dir.has_error());
}

TEST(RioDir, OpenSelfOpensDot)
{
    TestDir dir(L"C:\\data\\");
    file_ptr<rio_dir> self(dir.OpenSelf());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dir.opened, std::vector<std::wstring>{L"."});
    EXPECT_STREQ(self->GetPath(), L"C:\\data\\.");
}

TEST(RioDir, CreateOGoesThroughCreateIO)
{
    TestDir dir(L"C:\\data\\");
    auto* security = reinterpret_cast<security_provider*>(&dir);  // only passed on, never used
    // Calling through the o_dir view shows that the override in rio_dir is reached by virtual
    // dispatch.
    o_dir& output = dir;
    EXPECT_EQ(output.CreateO(L"new.txt", true, security), nullptr);
    EXPECT_EQ(dir.created, L"new.txt");
    EXPECT_TRUE(dir.createdShareAll);
    EXPECT_EQ(dir.createdSecurity, security);
}

TEST(RioDir, OneOpenDirServesBothViews)
{
    // The override returns rio_dir*, a covariant type for both bases, so callers of the combined
    // class need no cast.
    static_assert(std::is_same_v<decltype(std::declval<rio_dir&>().OpenDir(L"x")), rio_dir*>);
    TestDir dir(L"C:\\");
    file_ptr<ro_dir> viaWrite(static_cast<o_dir&>(dir).OpenDir(L"w\\"));
    file_ptr<i_dir> viaRead(static_cast<i_dir&>(dir).OpenDir(L"r\\"));
    ASSERT_NE(viaWrite, nullptr);
    ASSERT_NE(viaRead, nullptr);
    // Both calls landed in the same object, in order, which proves that a single override answers
    // the read view and the write view.
    EXPECT_EQ(dir.opened, (std::vector<std::wstring>{L"w\\", L"r\\"}));
    EXPECT_STREQ(viaRead->GetPath(), L"C:\\r\\");
}

// ---- iterator defaults ----

TEST(IteratorDefaults, DerivedGettersFollowTheEntry)
{
    TestIterator it({L"first.txt", L"second.txt"});
    EXPECT_STREQ(it.GetLongName(), L"first.txt");
    EXPECT_EQ(it.GetAllocatedSize(), 1000u);
    it.Next();
    EXPECT_STREQ(it.GetLongName(), L"second.txt");
    EXPECT_EQ(it.GetAllocatedSize(), 1001u);
    // The second Next moves the index to 2, the number of names, and stores end of file. From then
    // on the derived getters report null and 0, as GetName and GetSize do.
    it.Next();
    EXPECT_EQ(it.GetError().GetCode(), kFileErrorEndOfFile);
    EXPECT_EQ(it.GetLongName(), nullptr);
    EXPECT_EQ(it.GetAllocatedSize(), 0u);
}

// Two kinds of empty value are kept apart: times and the inode use 0, while attributes,
// permissions and owners use 0xFFFFFFFF, since 0 could be a real value there. The hard link count
// is 1, as an entry has at least one name.
TEST(IteratorDefaults, UnknownFactsKeepTheirEmptyValues)
{
    TestIterator it({L"entry"});
    EXPECT_EQ(it.GetShortName(), nullptr);
    EXPECT_EQ(it.GetOtherName(), nullptr);
    EXPECT_EQ(it.GetModificationTime(), 0);
    EXPECT_EQ(it.GetChangeTime(), 0);
    EXPECT_EQ(it.GetCreationTime(), 0);
    EXPECT_EQ(it.GetAccessTime(), 0);
    EXPECT_EQ(it.GetDOSAttributes(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetUnixPermissions(), 0xFFFFFFFFu);
    EXPECT_FALSE(it.IsHidden());
    EXPECT_EQ(it.GetUnixOwner(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetUnixGroup(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetOwnerSid(), nullptr);
    EXPECT_EQ(it.GetHardlinkCount(), 1u);
    EXPECT_EQ(it.GetExtraData1(), nullptr);
    EXPECT_EQ(it.GetExtraData2(), nullptr);
    EXPECT_EQ(it.GetLocation(), 1);
    EXPECT_EQ(it.InodeId(), 0u);
    EXPECT_EQ(it.GetSymLinkTarget(), nullptr);
    EXPECT_FALSE(it.has_error());
}

TEST(IteratorDefaults, IoctlIsNotSupportedUnlessAnErrorIsPending)
{
    TestIterator it({L"entry"});
    it.IOCTL(nullptr);
    EXPECT_EQ(it.TakeError().GetCode(), kFileErrorNotSupported);

    // An iterator keeps the error it already has, here end of file from the empty list. The
    // directory defaults behave the other way round and replace it.
    TestIterator empty({});
    empty.IOCTL(nullptr);
    EXPECT_EQ(empty.GetError().GetCode(), kFileErrorEndOfFile);
}

// ---- the OpenParentDir rule ----

struct ParentCase {
    const char* name;
    const wchar_t* path;
    const wchar_t* opened;
    const wchar_t* leaf;
};

// The parent runs up to and including the last backslash, slash or colon. In "a/b\c" that is the
// character at index 3, so four characters are opened and "c" remains. Without any separator the
// parent is ".", and a path that ends in a separator leaves an empty leaf.
const ParentCase kParentCases[] = {
    {"LeafOnly", L"bar", L".", L"bar"},
    {"DriveRelative", L"C:bar", L"C:", L"bar"},
    {"MixedSeparators", L"a/b\\c", L"a/b\\", L"c"},
    {"EndsWithSeparator", L"dir\\", L"dir\\", L""},
    {"FullPath", L"C:\\foo\\bar.txt", L"C:\\foo\\", L"bar.txt"},
    {"UncShare", L"\\\\server\\share\\file", L"\\\\server\\share\\", L"file"},
    {"Empty", L"", L".", L""},
};

class OpenParentRule : public ::testing::TestWithParam<ParentCase> {};

TEST_P(OpenParentRule, OpensTheParentAndAdvancesToTheLeaf)
{
    const ParentCase& c = GetParam();
    TestDir dir(L"X:\\");
    const wchar_t* path = c.path;
    file_ptr<rio_dir> parent(dir.OpenParentDir(&path));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(dir.opened, std::vector<std::wstring>{c.opened});
    EXPECT_STREQ(path, c.leaf);
    // Compares addresses, not text: the pointer must have moved within the caller's own string.
    // For "C:bar" it advances by 5 - 3 = 2 characters.
    EXPECT_EQ(path, c.path + (std::wcslen(c.path) - std::wcslen(c.leaf)));
}

INSTANTIATE_TEST_SUITE_P(All, OpenParentRule, ::testing::ValuesIn(kParentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenParentRuleFailure, LeavesThePathAndTheOpenError)
{
    TestDir dir(L"X:\\");
    dir.failOpen = true;
    const wchar_t* const original = L"C:\\missing\\file.txt";
    const wchar_t* path = original;
    EXPECT_EQ(dir.OpenParentDir(&path), nullptr);
    // The pointer moves only after a successful open, so a caller can still name the full path in
    // its error report.
    EXPECT_EQ(path, original);
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorOpen);
}

TEST(OpenParentRuleFailure, NullPathIsAnOpenError)
{
    TestDir dir(L"X:\\");
    const wchar_t* path = nullptr;
    EXPECT_EQ(dir.OpenParentDir(&path), nullptr);
    // Covers both forms of null, a pointer to a null path and no pointer at all. Neither reaches
    // OpenDir, so the error comes from the rule itself.
    EXPECT_EQ(dir.OpenParentDir(nullptr), nullptr);
    EXPECT_TRUE(dir.opened.empty());
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorOpen);
}

// ---- the CompareLocation rule ----

struct LocationCase {
    const char* name;
    const wchar_t* own;
    const wchar_t* other;
    // 0 means the same location, 1 means other lies below own, and 2 means neither of these.
    int32_t expected;
};

// The own path must be a prefix of the other, ignoring case. Its closing separator keeps "C:\a\"
// from matching "C:\ab\", where index 4 holds a "b" instead of a backslash. The relation has a
// direction: a parent as other gives 2. An empty own path is a prefix of everything, and of
// another empty path it is the equal.
const LocationCase kLocationCases[] = {
    {"BelowIgnoringCase", L"C:\\a\\", L"C:\\A\\B\\", 1},
    {"Sibling", L"C:\\a\\", L"C:\\b\\", 2},
    {"SamePathOtherObject", L"C:\\a\\", L"C:\\A\\", 0},
    {"Above", L"C:\\a\\b\\", L"C:\\a\\", 2},
    {"PrefixOfAName", L"C:\\a\\", L"C:\\ab\\", 2},
    {"RootOfAllDrivesHoldsEverything", L"", L"D:\\x\\", 1},
    {"RootOfAllDrivesWithItself", L"", L"", 0},
};

class CompareLocationRule : public ::testing::TestWithParam<LocationCase> {};

TEST_P(CompareLocationRule, ComparesByPathPrefix)
{
    const LocationCase& c = GetParam();
    TestDir own(c.own);
    TestDir other(c.other);
    EXPECT_EQ(own.CompareLocation(&other), c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, CompareLocationRule, ::testing::ValuesIn(kLocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompareLocationRuleSpecial, NullSelfAndPathless)
{
    TestDir own(L"C:\\a\\");
    EXPECT_EQ(own.CompareLocation(nullptr), 2);
    EXPECT_EQ(own.CompareLocation(&own), 0);

    PlainReadDir pathless;
    EXPECT_EQ(own.CompareLocation(&pathless), 2);
    TestDir root(L"");
    // A directory whose GetPath is null compares like one with an empty path: equal to the root of
    // all drives, but unrelated to "C:\a\".
    EXPECT_EQ(root.CompareLocation(&pathless), 0);
}

// ---- ResolveSymLinks default ----

TEST(ResolveSymLinksDefault, NullIdentifierGivesTheDirectoryAlone)
{
    TestDir dir(L"C:\\a\\");
    auto [resolved, entry] = dir.ResolveSymLinks(nullptr, 0);
    // Takes ownership before the first assertion, so that a failing ASSERT, which returns from the
    // test, does not leak the directory.
    file_ptr<i_dir> owner(resolved);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(dir.opened, std::vector<std::wstring>{L"."});
    EXPECT_FALSE(dir.has_error());
}

TEST(ResolveSymLinksDefault, EntryIsACloneOfTheIdentifier)
{
    TestDir dir(L"C:\\a\\");
    the_identifier id(L"file.txt", nullptr, 0);
    auto [resolved, entry] = dir.ResolveSymLinks(&id, 0);
    file_ptr<i_dir> owner(resolved);
    std::unique_ptr<file_identifier> entryOwner(entry);
    ASSERT_NE(resolved, nullptr);
    auto* clone = dynamic_cast<the_identifier*>(entry);
    ASSERT_NE(clone, nullptr);
    // The entry has to be an object of its own, because the caller deletes it while id lives on
    // the stack.
    EXPECT_NE(clone, &id);
    EXPECT_STREQ(clone->GetName(), L"file.txt");
}

TEST(ResolveSymLinksDefault, FailedOpenIsReturnedWithItsError)
{
    TestDir dir(L"C:\\a\\");
    dir.failOpen = true;
    the_identifier id(L"file.txt", nullptr, 0);
    const auto result = dir.ResolveSymLinks(&id, 0);
    EXPECT_EQ(result.first, nullptr);
    EXPECT_EQ(result.second, nullptr);
    // The error from OpenDir must survive; the default adds none of its own when no directory was
    // opened.
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorOpen);
}

TEST(ResolveSymLinksDefault, FailedCloneDeletesTheDirectoryAndReportsMemory)
{
    // Declared before dir because the destructor of dir still writes to it at the end of the test.
    int destroyed = 0;
    TestDir dir(L"C:\\a\\", &destroyed);
    UncloneableIdentifier id;
    const auto result = dir.ResolveSymLinks(&id, 0);
    EXPECT_EQ(result.first, nullptr);
    EXPECT_EQ(result.second, nullptr);
    // dir itself is still alive here, so the one destruction counted is that of the directory
    // opened inside ResolveSymLinks.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorNoMemory);
    EXPECT_EQ(dir.GetError().GetDescription(), L"Not enough memory to complete the operation.");
}

// ---- identifiers ----

TEST(TheIdentifier, KeepsNameAndIdBytes)
{
    // Contains a zero byte on purpose: the id is copied by its length, not as a string, so all
    // three bytes must arrive.
    const uint8_t drive[] = {'C', ':', 0};
    the_identifier id(L"C:", drive, 3);
    EXPECT_STREQ(id.GetName(), L"C:");
    ASSERT_EQ(id.GetIdLength(), 3u);
    ASSERT_NE(id.GetIdBytes(), nullptr);
    // The address differs from the source array, so the identifier does not depend on the caller's
    // bytes staying valid.
    EXPECT_NE(id.GetIdBytes(), drive);
    EXPECT_EQ(std::memcmp(id.GetIdBytes(), drive, 3), 0);
}

TEST(TheIdentifier, ClonesShareTheBufferAndOutliveTheOriginal)
{
    auto* original = new the_identifier(L"report.log", "\x01\x02", 2);
    const wchar_t* name = original->GetName();
    std::unique_ptr<file_identifier> clone(original->Clone());
    // The count goes from 1 to 2 with the clone and back to 1 here, so the block stays. Equal name
    // addresses below show that the clone shares the text instead of copying it.
    delete original;
    auto* copy = dynamic_cast<the_identifier*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetName(), name);
    EXPECT_STREQ(copy->GetName(), L"report.log");
    EXPECT_EQ(copy->GetIdLength(), 2u);
    EXPECT_EQ(copy->GetIdBytes()[1], 2);
}

TEST(TheIdentifier, EmptyIdentifiersShareOneBufferThatStays)
{
    const wchar_t* shared = nullptr;
    {
        the_identifier a(L"", nullptr, 0);
        the_identifier b(nullptr, nullptr, 0);
        std::unique_ptr<file_identifier> clone(a.Clone());
        shared = a.GetName();
        EXPECT_EQ(b.GetName(), shared);
        EXPECT_EQ(static_cast<the_identifier*>(clone.get())->GetName(), shared);
    }
    // Created after all earlier users are gone. Getting the same address again, with readable
    // text, shows that releasing them did not free the shared buffer.
    the_identifier later(L"", nullptr, 0);
    EXPECT_EQ(later.GetName(), shared);
    EXPECT_STREQ(later.GetName(), L"");
    EXPECT_EQ(later.GetIdBytes(), nullptr);
}

TEST(TheIdentifier, IdBytesWithoutANameAreKept)
{
    const uint8_t bytes[] = {9, 8, 7, 6};
    the_identifier id(nullptr, bytes, 4);
    // A null name is stored as an empty string, so GetName can be used without a null check even
    // when only id bytes were given.
    EXPECT_STREQ(id.GetName(), L"");
    ASSERT_EQ(id.GetIdLength(), 4u);
    EXPECT_EQ(id.GetIdBytes()[3], 6);
}

TEST(TheIdentifier, LengthWithoutBytesMeansNoBytes)
{
    // The length claims 16 bytes that do not exist; it must be reset to 0 so that no reader trusts
    // it.
    the_identifier id(L"name", nullptr, 16);
    EXPECT_EQ(id.GetIdBytes(), nullptr);
    EXPECT_EQ(id.GetIdLength(), 0u);
}

// ---- type codes ----

TEST(DriveTypeCode, MapsWindowsDriveTypes)
{
    const struct {
        uint32_t windows;
        uint32_t code;
    } cases[] = {{0, 137}, {1, 137}, {2, 130}, {3, 131}, {4, 132}, {5, 133}, {6, 136}, {7, 137}, {0xFFFFFFFF, 137}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(drive_type_code(c.windows), c.code);
    }
}

struct EntryTypeCase {
    const char* name;
    uint32_t attributes;
    uint32_t tag;
    uint32_t expected;
};

// Defined again because the constants in dir.cpp have internal linkage; a wrong value there then
// shows up as a failure here.
constexpr uint32_t kDir = 0x10;
constexpr uint32_t kReparse = 0x400;
constexpr uint32_t kOffline = 0x1000;

// Several rows guard the order of the checks. The directory symlink must be matched by its exact
// tag before the surrogate bit, and offline wins over the symlink tag. The junction and cloud tags
// count only on directories, so the same tags on a file give kTypeFile. 0x80000017 has neither the
// surrogate bit nor the cloud pattern and stays a plain directory.
const EntryTypeCase kEntryTypes[] = {
    {"PlainFile", 0x20, 0, kTypeFile},
    {"PlainDirectory", kDir, 0, kTypeDirectory},
    {"TagIgnoredWithoutReparseAttribute", kDir, 0xA0000003, kTypeDirectory},
    {"FileSymlink", kReparse, 0xA000000C, kTypeFileLink},
    {"DirectorySymlinkDespiteSurrogateBit", kReparse | kDir, 0xA000000C, kTypeDirLink},
    {"FileDfs", kReparse, 0x8000000A, kTypeFileLink},
    {"DirectoryDfsr", kReparse | kDir, 0x80000012, kTypeDirLink},
    {"AppExecLink", kReparse, 0x8000001B, kTypeFileLink},
    {"OfflineSymlinkIsPlain", kReparse | kOffline, 0xA000000C, kTypeFile},
    {"Junction", kReparse | kDir, 0xA0000003, kTypeDirMountPoint},
    {"JunctionTagOnAFile", kReparse, 0xA0000003, kTypeFile},
    {"ClusterSharedVolume", kReparse | kDir, 0x80000009, kTypeClusterSharedVolume},
    {"CloudPlaceholder", kReparse | kDir, 0x9000001A, kTypeCloudPlaceholder},
    {"CloudPlaceholderVariant", kReparse | kDir, 0x9000F01A, kTypeCloudPlaceholder},
    {"CloudTagOnAFile", kReparse, 0x9000101A, kTypeFile},
    {"OtherReparseDirectory", kReparse | kDir, 0x80000017, kTypeDirectory},
};

class EntryTypeCode : public ::testing::TestWithParam<EntryTypeCase> {};

TEST_P(EntryTypeCode, FollowsAttributesAndReparseTag)
{
    EXPECT_EQ(entry_type_code(GetParam().attributes, GetParam().tag), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, EntryTypeCode, ::testing::ValuesIn(kEntryTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- times ----

// 2001-09-09 01:46:40 UTC.
constexpr int64_t kBillionSecondsMs = 1000000000000;
// The same moment as a file time: (1000000000000 + 11644473600000) * 10000.
constexpr uint64_t kBillionSecondsFileTime = 126444736000000000;

TEST(FileTimes, ConvertBothWays)
{
    EXPECT_EQ(filetime_to_ms(0), 0);
    EXPECT_EQ(ms_to_filetime(0), 0u);
    EXPECT_EQ(filetime_to_ms(kBillionSecondsFileTime), kBillionSecondsMs);
    EXPECT_EQ(ms_to_filetime(kBillionSecondsMs), kBillionSecondsFileTime);
    EXPECT_EQ(filetime_to_ms(kBillionSecondsFileTime + 9999), kBillionSecondsMs);  // below a millisecond
    EXPECT_EQ(filetime_to_ms(10000), -11644473600000 + 1);  // 1601, before 1970
    EXPECT_EQ(ms_to_filetime(-11644473600000 + 1), 10000u);
}

TEST(FileTimes, OutOfRangeMillisecondsDoNotWrap)
{
    EXPECT_EQ(ms_to_filetime(-11644473600000), 0u);
    EXPECT_EQ(ms_to_filetime(INT64_MIN), 0u);
    EXPECT_EQ(ms_to_filetime(INT64_MAX), static_cast<uint64_t>(INT64_MAX));
    // The last millisecond value that still converts exactly, 910692730085477. One more would
    // exceed the signed range when multiplied, so the result is held at INT64_MAX.
    const int64_t largest = INT64_MAX / 10000 - 11644473600000;
    EXPECT_EQ(ms_to_filetime(largest), static_cast<uint64_t>((largest + 11644473600000) * 10000));
    EXPECT_EQ(ms_to_filetime(largest + 1), static_cast<uint64_t>(INT64_MAX));
}

TEST(FileTimes, ShellDosNullDateIsNoTime)
{
    // 1980-01-01 00:00 UTC, in milliseconds since 1970.
    constexpr int64_t k1980Ms = 315532800000;
    constexpr uint64_t k1980FileTime = 119600064000000000;
    const struct {
        const char* name;
        int64_t biasMs;
    } zones[] = {{"Utc", 0}, {"CentralEurope", -60 * 60000}, {"NewYork", 300 * 60000}};
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.name);
        // A negative bias becomes a huge unsigned number, but unsigned addition wraps back to the
        // right sum. For a bias of -60 minutes that is 119600064000000000 - 36000000000 =
        // 119600028000000000.
        const uint64_t localNull = k1980FileTime + static_cast<uint64_t>(zone.biasMs * 10000);
        EXPECT_EQ(shell_filetime_to_ms(localNull, zone.biasMs), 0);
        // One millisecond later is a real time, and the null date of another
        // zone is one too.
        EXPECT_EQ(shell_filetime_to_ms(localNull + 10000, zone.biasMs), k1980Ms + zone.biasMs + 1);
        // The bias is one minute off, so the computed null date no longer equals the input and the
        // value converts like any other time.
        EXPECT_EQ(shell_filetime_to_ms(localNull, zone.biasMs + 60000), k1980Ms + zone.biasMs);
    }
    // A zero file time is not the null date for this bias; it gets its 0 from filetime_to_ms.
    EXPECT_EQ(shell_filetime_to_ms(0, 0), 0);
    EXPECT_EQ(shell_filetime_to_ms(kBillionSecondsFileTime, 0), kBillionSecondsMs);
}

}  // namespace
