// State that the directory calls keep in an open folder handle: the scan
// position of NtQueryDirectoryFile and the change queue of
// ReadDirectoryChangesW.
#pragma once

#include <memory>

#include "file_handle.h"

namespace winsim {

struct DirectoryScan;  // nt_directory.cpp
class ChangeQueue;     // change_notify.cpp

class DirectoryExtension final : public OpenFileExtension {
public:
    std::shared_ptr<DirectoryScan> scan;
    std::shared_ptr<ChangeQueue> changes;
};

// The open's directory state, made on first use. Call with open.mutex held.
inline DirectoryExtension& DirectoryExtensionOf(OpenFile& open)
{
    auto* existing = dynamic_cast<DirectoryExtension*>(open.extension.get());
    if (existing != nullptr)
        return *existing;
    auto made = std::make_unique<DirectoryExtension>();
    DirectoryExtension& result = *made;
    open.extension = std::move(made);
    return result;
}

}  // namespace winsim
