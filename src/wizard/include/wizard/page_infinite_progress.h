// A page with an endless animation and one caption, shown while something
// of unpredictable length runs. The wizard cannot be closed from it (its
// close button is disabled) but can still be minimised; Back skips it.
// UI thread only.
#pragma once

#include <string>

#include "wizard/building_blocks.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageInfiniteProgress : public WizardPage {
public:
    static constexpr UINT kFirstFrame = 1831;
    static constexpr int kFrameCount = 72;
    static constexpr UINT_PTR kTimerId = 1000;
    static constexpr UINT kIntervalMs = 25;

    PageInfiniteProgress(WTLWidgets::Object* parent, const std::wstring& caption);

    bool IsTransient() const override { return true; }

    WindowButtons* GetWindowButtons() const { return windowButtons_; }
    InfiniteProgress* GetProgress() const { return progress_; }
    WTLWidgets::Object* GetCaption() const { return caption_; }

private:
    WindowButtons* windowButtons_ = nullptr;
    InfiniteProgress* progress_ = nullptr;
    WTLWidgets::Object* caption_ = nullptr;
};

}  // namespace VexaInstaller
