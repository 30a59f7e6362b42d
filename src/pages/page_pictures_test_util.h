// What the pages' picture tests share: where the reference pictures are,
// the two brands they are drawn in, a page drawn in a dialog of the wizard
// page's size, as the screen shows it, and a look for one colour in a band
// of its rows.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "dialog_test_util.h"
#include "testsupport/picture_compare.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_style.h"

namespace page_pictures_test {

// Wine draws text a little differently: it keeps references of its own.
#ifdef _WIN32
inline const std::string kPictures = std::string(PAGES_TEST_PICTURES) + "-wine";
#else
inline const std::string kPictures = PAGES_TEST_PICTURES;
#endif

using dialog_test::Look;

// The page that `make` builds in a dialog of the page's size, as shown;
// `look` runs while the page is still there.
inline testsupport::Picture Shoot(const std::function<VexaInstaller::NavigationWizardPage*(WTLWidgets::Object*)>& make,
                           const std::function<void()>& look = nullptr)
{
    namespace Style = VexaInstaller::Style;
    dialog_test::ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](dialog_test::ScriptedDialog& d) {
        d.surface->Hide();
        d.SetWidth(Style::PageWidth);
        make(&d)->Show();
        d.SetHeight(Style::WizardHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, Style::PageWidth, Style::WizardHeight, SWP_NOMOVE | SWP_NOZORDER);
        d.InvalidateLayout();
        d.Arrange();
    };
    testsupport::Picture picture;
    RECT client{};
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                                if (look)
                                    look();
                            }});
    EXPECT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    EXPECT_EQ(client.right, Style::PageWidth);
    EXPECT_EQ(client.bottom, Style::WizardHeight);
    return picture;
}

// Whether some pixel of the rows [top, bottom) is exactly `color`.
inline bool Shows(const testsupport::Picture& picture, int top, int bottom, uint32_t color)
{
    for (int y = std::max(top, 0); y < std::min(bottom, picture.height); ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.At(x, y) == color)
                return true;
    return false;
}

}  // namespace page_pictures_test
