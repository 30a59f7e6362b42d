// The sink of stage and percentage progress that long work feeds (downloads,
// copies, package installation), shared by the package layer, the logic and
// the front ends.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

// Stage numbers are the report file's stage tags: 0 initialisation,
// 1 download, 2 prerequisites, 3 installation of the MSI packages, 4 rollback.
class ProgressCallback : public Common::NonCopyable {
public:
    // The flag is read by each receiver (the report file writes its stage line
    // only when it is set).
    virtual void SetStage(int32_t stage, const std::wstring& text, bool flag)
    {
        (void)stage;
        (void)text;
        (void)flag;
    }
    // percentage: 0 to 100; text: what goes with it (a file or action name), may be empty.
    virtual void SetProgress(uint32_t percentage, const std::wstring& text) = 0;
};

class NullProgressCallback : public ProgressCallback {
public:
    void SetStage(int32_t, const std::wstring&, bool) override {}
    void SetProgress(uint32_t, const std::wstring&) override {}
};

}  // namespace EnterpriseInstaller
