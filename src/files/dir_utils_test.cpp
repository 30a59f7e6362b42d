/*
 * Runs create_dir_path and remove_dir_tree against a directory tree held in memory, so no disk is
 * touched. A Tree owns the nodes, and the TreeDir objects share it by reference and look their
 * path up when they need the node, so they see one another's changes and can stand for places that
 * do not exist yet. The tests fill a Tree, call one function and check the returned code, mostly
 * along with what is left in the tree.
 */
#include "files/dir_utils.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// An in-memory tree of directories, files and directory links, seen through
// writable directory objects that hold their place as a path ending with '\'
// (the empty path is the root of all drives).
struct Node {
    uint32_t type = kTypeDirectory;
    std::map<std::wstring, std::unique_ptr<Node>> children;
};

struct Tree {
    Node root;
    std::vector<std::wstring> created;  // directories, in creation order
    std::set<std::wstring> undeletable;  // full paths whose removal is denied

    // Only a backslash ends a part: "C:\a\" gives "C:" and "a", while in "C:\a" the "a" is
    // dropped. Paths passed in must therefore end with one, even for a file. The empty path gives
    // no parts.
    static std::vector<std::wstring> Split(const std::wstring& path)
    {
        std::vector<std::wstring> parts;
        std::wstring part;
        for (const wchar_t c : path) {
            if (c == L'\\') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        return parts;
    }
    // A file or link can be found as the last part but not passed through, so "C:\link\x\" gives
    // null when "link" is a link. The empty path gives the root.
    Node* Find(const std::wstring& path)
    {
        Node* node = &root;
        for (const auto& part : Split(path)) {
            if (node->type != kTypeDirectory)
                return nullptr;
            auto it = node->children.find(part);
            if (it == node->children.end())
                return nullptr;
            node = it->second.get();
        }
        return node;
    }
    void Add(const std::wstring& path, uint32_t type)
    {
        const auto parts = Split(path + L"\\");
        Node* node = &root;
        for (size_t i = 0; i < parts.size(); ++i) {
            auto& child = node->children[parts[i]];
            // A node that exists keeps its type and children, so samples can share parents. Only
            // the last part gets `type`; nodes made on the way are directories.
            if (child == nullptr) {
                child = std::make_unique<Node>();
                child->type = i + 1 == parts.size() ? type : kTypeDirectory;
            }
            node = child.get();
        }
    }
};

Common::Error FileError(uint32_t code)
{
    return make_file_error(COMMON_LOCATION, code);
}

class TreeIterator : public i_dir::iterator {
public:
    explicit TreeIterator(std::vector<std::pair<std::wstring, uint32_t>> entries) : entries_(std::move(entries))
    {
        // An empty listing starts out at its end, so a loop that tests has_error() does not read
        // entries_[0].
        if (entries_.empty())
            SetError(FileError(kFileErrorEndOfFile));
    }
    void Next() override
    {
        if (!has_error() && ++index_ >= entries_.size())
            SetError(FileError(kFileErrorEndOfFile));
    }
    file_identifier* GetIdentifier() override { return nullptr; }
    const wchar_t* GetName() override { return has_error() ? nullptr : entries_[index_].first.c_str(); }
    uint64_t GetSize() override { return 0; }
    uint32_t GetType() override { return has_error() ? 0 : entries_[index_].second; }

private:
    std::vector<std::pair<std::wstring, uint32_t>> entries_;
    size_t index_ = 0;
};

class TreeDir : public rio_dir {
public:
    TreeDir(Tree& tree, std::wstring path) : tree_(tree), path_(std::move(path)) {}

    si_file* OpenI(const file_identifier*, bool) override { return nullptr; }
    si_file* OpenI(iterator*, bool) override { return nullptr; }
    si_file* OpenI(const wchar_t*, bool) override { return nullptr; }
    i_dir* OpenDir(const file_identifier*) override { return nullptr; }
    i_dir* OpenDir(iterator* it) override { return OpenDir(it->GetName()); }
    // Succeeds for a name that is not in the tree, since create_dir_path needs objects for
    // directories still to be made. Only ".." from the root of all drives fails.
    rio_dir* OpenDir(const wchar_t* name) override
    {
        SetError(Common::NoError());
        const std::wstring text = name;
        if (text == L".")
            return new TreeDir(tree_, path_);
        if (text == L"..") {
            if (path_.empty()) {
                SetError(FileError(kFileErrorNotFound));
                return nullptr;
            }
            // Searching from size() - 2 skips the closing backslash: "C:\a\b\" has 7 characters,
            // so the search starts at index 5, stops at 4 and gives "C:\a\". For "C:\" nothing is
            // found, which gives the empty path.
            const size_t cut = path_.find_last_of(L'\\', path_.size() - 2);
            return new TreeDir(tree_, cut == std::wstring::npos ? L"" : path_.substr(0, cut + 1));
        }
        return new TreeDir(tree_, path_ + text + L"\\");
    }
    rio_dir* OpenParentDir(const wchar_t** path) override { return open_parent_by_path(*this, path); }
    iterator* GetIterator(const file_identifier*) override { return nullptr; }
    iterator* GetIterator(const wchar_t*) override { return nullptr; }
    iterator* GetIterator() override
    {
        Node* node = tree_.Find(path_);
        // Links are refused like files, so code that enters one gets an error and not an empty
        // listing.
        if (node == nullptr || node->type != kTypeDirectory) {
            SetError(FileError(kFileErrorPathNotFound));
            return nullptr;
        }
        std::vector<std::pair<std::wstring, uint32_t>> entries;
        for (const auto& [name, child] : node->children)
            entries.emplace_back(name, child->type);
        SetError(Common::NoError());
        return new TreeIterator(std::move(entries));
    }
    iterator* GetSelfIterator() override
    {
        Node* node = tree_.Find(path_);
        // Links count as present here, and the single entry carries the node's type, from which
        // remove_dir_tree tells a link from a directory.
        if (node == nullptr || node->type < kTypeDirectory) {
            SetError(FileError(kFileErrorNotFound));
            return nullptr;
        }
        SetError(Common::NoError());
        return new TreeIterator({{L".", node->type}});
    }
    const wchar_t* GetPath() override { return path_.c_str(); }
    int32_t CompareLocation(i_dir* other) override
    {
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
    rio_file* CreateIO(const wchar_t*, bool, security_provider*) override { return nullptr; }
    void Rename(const wchar_t*, const wchar_t*) override {}

    void Remove(const wchar_t* name) override
    {
        Node* node = tree_.Find(path_);
        const std::wstring full = path_ + name;
        if (node == nullptr || tree_.undeletable.count(full) != 0 || node->children.count(name) == 0) {
            SetError(FileError(kFileErrorAccessDenied));
            return;
        }
        node->children.erase(name);
        SetError(Common::NoError());
    }
    void CreateDir(const wchar_t* name, security_provider*) override
    {
        EXPECT_STREQ(name, L".");
        // Like CreateDirectory: anything already there is "already exists".
        if (tree_.Find(path_) != nullptr) {
            SetError(FileError(kFileErrorAlreadyExists));
            return;
        }
        // Drives are not made by creating directories.
        Node* parent = ParentPath().empty() ? nullptr : tree_.Find(ParentPath());
        // The parent can be found and still be a file, so its type is tested too.
        if (parent == nullptr || parent->type != kTypeDirectory) {
            SetError(FileError(kFileErrorPathNotFound));
            return;
        }
        parent->children[Leaf()] = std::make_unique<Node>();
        tree_.created.push_back(path_);
        SetError(Common::NoError());
    }
    void RemoveDir(const wchar_t* name) override
    {
        EXPECT_STREQ(name, L".");
        Node* node = tree_.Find(path_);
        Node* parent = tree_.Find(ParentPath());
        const bool link = node != nullptr && node->type != kTypeDirectory;
        // A plain directory must be empty to go, while a link goes regardless. The closing
        // backslash is cut off because `undeletable` holds paths without one.
        if (node == nullptr || parent == nullptr || (!link && !node->children.empty()) ||
            tree_.undeletable.count(path_.substr(0, path_.size() - 1)) != 0) {
            SetError(FileError(kFileErrorAccessDenied));
            return;
        }
        parent->children.erase(Leaf());
        SetError(Common::NoError());
    }

private:
    std::wstring ParentPath() const
    {
        const size_t cut = path_.find_last_of(L'\\', path_.size() - 2);
        return cut == std::wstring::npos ? L"" : path_.substr(0, cut + 1);
    }
    // Needs a path that is not empty. For "C:\a\b\" the parent takes 5 of the 7 characters and the
    // closing backslash one more, which leaves "b".
    std::wstring Leaf() const
    {
        const std::wstring parent = ParentPath();
        return path_.substr(parent.size(), path_.size() - parent.size() - 1);
    }

    Tree& tree_;
    std::wstring path_;
};

// ---- create_dir_path ----

TEST(CreateDirPath, CreatesMissingParentsTopDown)
{
    Tree tree;
    tree.Add(L"C:\\a", kTypeDirectory);
    TreeDir dir(tree, L"C:\\a\\b\\c\\");
    EXPECT_EQ(create_dir_path(&dir, nullptr).GetCode(), 0u);
    EXPECT_EQ(tree.created, (std::vector<std::wstring>{L"C:\\a\\b\\", L"C:\\a\\b\\c\\"}));
    EXPECT_FALSE(dir.has_error());
}

TEST(CreateDirPath, ExistingDirectoryIsLeftAlone)
{
    Tree tree;
    tree.Add(L"C:\\a\\b\\c", kTypeDirectory);
    TreeDir dir(tree, L"C:\\a\\b\\c\\");
    EXPECT_EQ(create_dir_path(&dir, nullptr).GetCode(), 0u);
    EXPECT_TRUE(tree.created.empty());
}

// Making c fails because its parent b is a file. Making b reports "already exists", which counts
// as present, so c is tried again and its second failure is returned.
TEST(CreateDirPath, FileInTheWayGivesTheFailureOfTheChild)
{
    Tree tree;
    tree.Add(L"C:\\a\\b", kTypeFile);
    TreeDir dir(tree, L"C:\\a\\b\\c\\");
    EXPECT_EQ(create_dir_path(&dir, nullptr).GetCode(), kFileErrorPathNotFound);
    EXPECT_TRUE(tree.created.empty());
}

TEST(CreateDirPath, MissingDriveEndsAtTheRootOfAllDrives)
{
    Tree tree;
    TreeDir dir(tree, L"Q:\\x\\");
    EXPECT_EQ(create_dir_path(&dir, nullptr).GetCode(), kFileErrorPathNotFound);
}

// ---- remove_dir_tree ----

void BuildSample(Tree& tree)
{
    tree.Add(L"C:\\top\\f1.txt", kTypeFile);
    tree.Add(L"C:\\top\\sub\\f2.txt", kTypeFile);
    tree.Add(L"C:\\top\\sub\\deeper\\f3.txt", kTypeFile);
    tree.Add(L"C:\\top\\sub\\filelink", kTypeFileLink);
    // Nothing ties the junction to C:\target in this tree; entering it would show as an error from
    // GetIterator.
    tree.Add(L"C:\\top\\junction", kTypeDirMountPoint);
    tree.Add(L"C:\\target\\keep.txt", kTypeFile);
}

TEST(RemoveDirTree, RemovesEverythingAndLinksAsLinks)
{
    Tree tree;
    BuildSample(tree);
    TreeDir dir(tree, L"C:\\top\\");
    EXPECT_EQ(remove_dir_tree(&dir, false).GetCode(), 0u);
    EXPECT_EQ(tree.Find(L"C:\\top\\"), nullptr);
    EXPECT_NE(tree.Find(L"C:\\target\\keep.txt\\"), nullptr);
}

TEST(RemoveDirTree, ContentsOnlyLeavesTheTopEmpty)
{
    Tree tree;
    BuildSample(tree);
    TreeDir dir(tree, L"C:\\top\\");
    EXPECT_EQ(remove_dir_tree(&dir, true).GetCode(), 0u);
    Node* top = tree.Find(L"C:\\top\\");
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->children.empty());
}

// Listing the link would fail in GetIterator and give a non-zero code, so a zero code shows that
// it was not entered.
TEST(RemoveDirTree, TopThatIsALinkIsRemovedWithoutEnteringIt)
{
    Tree tree;
    tree.Add(L"C:\\link", kTypeDirLink);
    TreeDir dir(tree, L"C:\\link\\");
    EXPECT_EQ(remove_dir_tree(&dir, false).GetCode(), 0u);
    EXPECT_EQ(tree.Find(L"C:\\link\\"), nullptr);
}

// The denied f2.txt gives the first error. Then sub cannot go because it still holds that file,
// nor top because it still holds sub, while the other entries below top are removed.
TEST(RemoveDirTree, GoesOnAfterAFailureAndReportsTheFirst)
{
    Tree tree;
    BuildSample(tree);
    tree.undeletable.insert(L"C:\\top\\sub\\f2.txt");
    TreeDir dir(tree, L"C:\\top\\");
    EXPECT_EQ(remove_dir_tree(&dir, false).GetCode(), kFileErrorAccessDenied);
    // Everything else went; what held the file stays.
    EXPECT_NE(tree.Find(L"C:\\top\\sub\\f2.txt\\"), nullptr);
    EXPECT_EQ(tree.Find(L"C:\\top\\sub\\deeper\\"), nullptr);
    EXPECT_EQ(tree.Find(L"C:\\top\\f1.txt\\"), nullptr);
    EXPECT_EQ(tree.Find(L"C:\\top\\junction\\"), nullptr);
    // The later failure (the top is not empty) stays in the caller's object.
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorAccessDenied);
}

// The failed GetIterator is recorded, and contents_only then ends the loop before RemoveDir is
// tried.
TEST(RemoveDirTree, MissingDirectoryIsReported)
{
    Tree tree;
    TreeDir dir(tree, L"C:\\none\\");
    EXPECT_EQ(remove_dir_tree(&dir, true).GetCode(), kFileErrorPathNotFound);
}

}  // namespace
