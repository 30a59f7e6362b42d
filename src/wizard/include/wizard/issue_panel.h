// The notice strip of the wizard's pages: an information or warning picture
// at the left and a wrapped text beside it, as high as the text needs.
// UI thread only.
#pragma once

#include <string>

#include "widgets/packer.h"
#include "widgets/static_text_widget.h"

namespace VexaInstaller {

class IssuePanel : public WTLWidgets::ObjectHorizontalPacker {
public:
    static constexpr UINT kWarningPicture = 1948;
    static constexpr UINT kInformationPicture = 1992;

    // A panel `width` wide (for good) under `parent`, with the warning
    // picture when `warning`, else the information one. The text is always
    // 10 points; `fontSize` is kept for callers that pass one. Not shown:
    // its creator shows it.
    IssuePanel(WTLWidgets::Object* parent, const std::wstring& text, bool warning, float fontSize, int width);

    // Replaces the text and measures it again, so that a longer text makes
    // the panel taller instead of being cut off.
    void SetText(const std::wstring& text) override;

    WTLWidgets::ObjectCStaticEx* GetTextWidget() const { return text_; }
    WTLWidgets::Object* GetPicture() const { return picture_; }

private:
    int TextHeight(const std::wstring& text) const;

    WTLWidgets::ObjectCStaticEx* text_ = nullptr;
    WTLWidgets::Object* picture_ = nullptr;
    int textWidth_ = 0;
};

}  // namespace VexaInstaller
