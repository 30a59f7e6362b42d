/*
 * Makes a directory together with its missing parents, and deletes a directory tree without
 * following the links inside it. Both work through the directory object they are given, which acts
 * on itself under the name "." and opens its parent and children with OpenDir. Errors stay in
 * those objects until TakeError moves them out, so the moment of taking them decides what is
 * returned. Objects opened here are deleted here, while the caller's own directory object is left
 * alive.
 */
#include "files/dir_utils.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

// True when the error is none, or says that the directory is there already.
bool ExistsNow(const Common::Error& error)
{
    return error.GetCode() == 0 || error.FindByCode(kFileErrorAlreadyExists).GetCode() != 0;
}

bool IsRootOfAllDrives(i_dir& dir)
{
    const wchar_t* path = dir.GetPath();
    return path == nullptr || *path == L'\0';
}

}  // namespace

// Tries the directory itself first and climbs only when that fails. With C:\a present and C:\a\b\c
// asked for, making c fails, making b works, and c is then made on a second try.
Common::Error create_dir_path(rio_dir* dir, security_provider* security)
{
    if (dir == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorCreate);
    {
        file_ptr<i_dir::iterator> self(dir->GetSelfIterator());
        if (self != nullptr)
            return Common::NoError();
    }
    std::vector<file_ptr<rio_dir>> opened;  // everything opened here, deleted on return
    rio_dir* parent = dir->OpenDir(L"..");
    if (parent != nullptr)
        opened.emplace_back(parent);
    dir->CreateDir(L".", security);
    Common::Error error = dir->TakeError();
    if (ExistsNow(error))
        return Common::NoError();

    // Walk up until a parent exists (or can be made), then make the missing
    // directories back down to `dir`.
    std::vector<rio_dir*> missing{dir};
    while (parent != nullptr) {
        // An empty path has nothing left to create, so the climb ends there, and `error` still
        // holds the last failed creation.
        if (parent->CompareLocation(missing.back()) != 1 || IsRootOfAllDrives(*parent))
            break;
        parent->CreateDir(L".", security);
        error = parent->TakeError();
        if (ExistsNow(error)) {
            // Reverse order makes the directory nearest to the existing parent first; the first
            // failure stops the descent and is what the caller gets.
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                (*it)->CreateDir(L".", security);
                error = (*it)->TakeError();
                if (!ExistsNow(error))
                    break;
            }
            break;
        }
        missing.push_back(parent);
        parent = parent->OpenDir(L"..");
        if (parent != nullptr)
            opened.emplace_back(parent);
    }
    return ExistsNow(error) ? Common::NoError() : error;
}

Common::Error remove_dir_tree(rio_dir* dir, bool contents_only)
{
    if (dir == nullptr)
        return make_file_error(COMMON_LOCATION, kFileErrorDelete);
    bool dirIsLink = false;
    if (!contents_only) {
        file_ptr<i_dir::iterator> self(dir->GetSelfIterator());
        if (self != nullptr && !self->has_error()) {
            const uint32_t type = self->GetType();
            dirIsLink = type == kTypeDirMountPoint || type == kTypeDirLink;
        }
    }

    Common::Error result;
    // Keeps the first error only; later ones are not taken and stay in the object that failed.
    const auto note = [&result](file_object& failed) {
        if (result.GetCode() == 0)
            result = failed.TakeError();
    };

    struct Pending {
        rio_dir* dir;
        bool done;  // listed already, or a link that is never entered
    };
    // Used as a stack. A plain directory is met twice, first to be listed and then, once its
    // children are gone from the front, to be removed. The given directory stays at the back until
    // last.
    std::deque<Pending> work{{dir, dirIsLink}};
    while (!work.empty()) {
        Pending& front = work.front();
        rio_dir* current = front.dir;
        if (!front.done) {
            front.done = true;
            file_ptr<i_dir::iterator> it(current->GetIterator());
            if (it == nullptr) {
                note(*current);
                continue;
            }
            std::vector<std::wstring> files;
            for (; !it->has_error(); it->Next()) {
                const uint32_t type = it->GetType();
                if (type == kTypeDirectory || type == kTypeDirMountPoint || type == kTypeDirLink) {
                    file_ptr<i_dir> opened(current->OpenDir(it.get()));
                    auto* sub = dynamic_cast<rio_dir*>(opened.get());
                    if (opened == nullptr) {
                        note(*current);
                        continue;
                    }
                    if (sub == nullptr) {
                        // Only a writable directory can have its entries removed.
                        opened->SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
                        note(*opened);
                        continue;
                    }
                    opened.release();
                    // A link goes in as done, so the link itself is removed and its target is not
                    // listed. The stack now owns `sub`.
                    work.push_front({sub, type != kTypeDirectory});
                } else if (type < kTypeDirectory) {
                    const wchar_t* name = it->GetName();
                    if (name != nullptr)
                        files.emplace_back(name);
                }
            }
            it.reset();
            for (const auto& name : files) {
                current->Remove(name.c_str());
                if (current->has_error())
                    note(*current);
            }
            continue;
        }
        work.pop_front();
        if (work.empty() && contents_only)
            break;
        current->RemoveDir(L".");
        if (current->has_error())
            note(*current);
        if (current != dir)
            file_object_delete(current);
    }
    return result;
}
