// The page that shows how the installation ended when it cannot go on: a
// fatal error, a cancellation or another final message, with a link that
// opens a copy of the installation log's folder (command 11, handled by the
// wizard). UI thread only.
#pragma once

#include <string>

#include "widgets/labels.h"
#include "widgets/packer.h"
#include "widgets/static_text_widget.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageError : public WizardPage {
public:
    // How the text is read. Descriptions of errors may carry what a server
    // or another outside source said, so they are shown as they stand;
    // only the program's own texts may hold link markup.
    enum class TextKind { Plain, OwnMarkup };

    explicit PageError(WTLWidgets::Object* parent);

    bool ConfirmOnClose() const override { return false; }

    // The text, as high as it wraps at the page's text width, and shown.
    void SetErrorText(const std::wstring& text, TextKind kind = TextKind::Plain);

    WTLWidgets::ObjectCStaticEx* GetErrorTextWidget() const { return text_; }
    WTLWidgets::Button* GetLogLink() const { return logLink_; }

private:
    WTLWidgets::ObjectCStaticEx* text_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* linkPacker_ = nullptr;
    WTLWidgets::Button* logLink_ = nullptr;
};

}  // namespace VexaInstaller
