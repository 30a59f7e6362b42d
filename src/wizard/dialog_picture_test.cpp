// A message dialog of the common template as the screen shows it: a white
// title row, a text and two buttons in the wizard's metrics and the brand's
// colours, compared with the reference picture of the screen's DPI (the
// program runs once per DPI: the metrics are fixed per process).
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "testsupport/test_display.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "wizard/branding.h"
#include "wizard/dialog_request.h"
#include "wizard/interaction_dialog.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using dialog_test::ScriptedDialog;
using WTLWidgets::Object;
using WTLWidgets::StateColors;
namespace Style = VexaInstaller::Style;

// Before the style metrics are built.
struct RunDpi {
    // Runs in the constructor of a global object, so the requested DPI is taken during static
    // initialization, before main and before gtest runs a test.
    RunDpi() { testsupport::TakeRequestedDpi(); }
};
#ifdef _WIN32
RunDpi g_runDpi;
#else
// A lower priority number is constructed earlier, across all linked source files, and objects
// without a priority come after those that have one. A plain global would be ordered against the
// other globals of its own file alone.
__attribute__((init_priority(200))) RunDpi g_runDpi;
#endif
// The variable exists to make the registration run during static initialization, ahead of
// RUN_ALL_TESTS. gtest owns the environment, sets environments up in the order they were
// registered and tears them down in reverse.
[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);
[[maybe_unused]] auto* const kRichEdit = ::testing::AddGlobalTestEnvironment(new dialog_test::RichEditEnvironment);

#ifdef _WIN32
// Each platform branch compares with its own set of references, so a deliberate change of the look
// needs new pictures in both.
const std::string kPictures = std::string(WIZARD_TEST_PICTURES) + "-wine";
#else
const std::string kPictures = WIZARD_TEST_PICTURES;
#endif

using brand_test::Brand;

// The title row, a delimiter, a wrapped text and a row of two buttons at
// the smallest dialog width, the window sized to what the tree needs.
void BuildMessage(ScriptedDialog& dialog, const VexaInstaller::Branding& brand)
{
    // OnInitDialog has already added this probe, shown and expanding in height, before it calls
    // the build function. It is no part of the message.
    dialog.surface->Hide();
    // First: a child keeps the width the packer first gives it.
    dialog.SetWidth(Style::DialogMinWidth);
    auto* title = new Object(&dialog);
    title->SetFixedHeight(Style::DialogTitleHeight);
    title->SetHeight(Style::DialogTitleHeight);
    title->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    title->SetBackgroundColor(Style::White);
    title->SetTextColor(Style::TextColor);
    title->SetFontFamily(Style::HeadingFontFamily);
    title->SetFontSize(14.0f);
    title->SetTextAlign(Gdiplus::StringAlignmentNear);
    title->SetLineAlign(Gdiplus::StringAlignmentCenter);
    title->SetText(L"Cancel the installation?");
    title->Show();

    // An object without text: the fixed height and the background colour alone make the line.
    auto* delimiter = new Object(&dialog);
    delimiter->SetFixedHeight(Style::DelimiterThickness);
    delimiter->SetBackgroundColor(Brand(brand, "DelimiterColor"));
    delimiter->Show();

    auto* text = new WTLWidgets::Label(&dialog, L"The agent is not installed yet. If you cancel now, nothing "
                                                L"is changed on this computer.");
    text->SetPadding(Style::DialogPadding, Style::DialogPadding, Style::DialogPadding, Style::MediumGap);
    text->SetFontFamily(Style::TextFontFamily);
    text->SetFontSize(10.0f);
    text->SetTextColor(Style::TextColor);
    text->SetBackgroundColor(Style::LightBackgroundColor);

    auto* row = new WTLWidgets::ObjectHorizontalPacker(&dialog);
    row->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, Style::DialogPadding);
    row->SetBackgroundColor(Style::LightBackgroundColor);
    // The expanding spacer takes the width the buttons leave over and so pushes them to the right
    // end of the row.
    row->AddSpacer(0, 0, WTLWidgets::kExpandWidth);
    const StateColors declineFill =
        StateColors::FromNormalAndHover(Style::White, Brand(brand, "FooterDeclineButtonHoverColor"));
    new WTLWidgets::ColorButton(row, L"Continue", 12, Style::ActionButtonMinWidth / 2, Style::DialogMinWidth,
                                Style::DialogButtonHeight, Style::ButtonTextPadding, 10.0f, Style::TextFontFamily,
                                declineFill, StateColors::FromOne(Brand(brand, "FooterDeclineButtonBorderColor")),
                                StateColors::FromOne(Brand(brand, "FooterDeclineButtonBorderColor")), 1, false, 0);
    row->AddSpacer(Style::DialogButtonGap, 0, 0);
    // The confirm button in the brand's colour and the text colour chosen
    // for it.
    const StateColors confirmFill = StateColors::FromOne(Brand(brand, "MainBrandColor"));
    // Fill and border get the same colours here, so no edge stands out. Continue has a white fill
    // instead, with its border and text sharing one colour.
    new WTLWidgets::ColorButton(row, L"Cancel", 13, Style::ActionButtonMinWidth / 2, Style::DialogMinWidth,
                                Style::DialogButtonHeight, Style::ButtonTextPadding, 10.0f, Style::TextFontFamily,
                                confirmFill, confirmFill, StateColors::FromOne(Brand(brand, "BrandFontColor")), 1,
                                true, 0);
    row->Show();

    dialog.InvalidateLayout();
    // The text wraps, so the height depends on the width. It is asked for at the width set at the
    // start, after the old layout is dropped, because the widgets were added since.
    const int height = dialog.GetHeightForWidth(Style::DialogMinWidth);
    dialog.SetHeight(height);
    ::SetWindowPos(dialog.GetHandle(), nullptr, 0, 0, Style::DialogMinWidth, height, SWP_NOMOVE | SWP_NOZORDER);
    // Comes last: the widgets are placed once both the dialog and its window have their final
    // size.
    dialog.Arrange();
}

struct Look {
    // Becomes part of the gtest name and of the reference's file name, so it must be unique in its
    // list and hold nothing but letters, digits and underscores.
    const char* name;
    uint32_t brandColor;  // 0: the neutral brand
};

class DialogPictures : public ::testing::TestWithParam<Look> {};

TEST_P(DialogPictures, AMessageDialogWithTitleTextAndTwoButtons)
{
    const int dpi = testsupport::ScreenDpiX();
    // The DPI is part of the reference's name. A process running at another DPI than requested
    // stops here instead of comparing with the wrong picture.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    std::unique_ptr<VexaInstaller::Branding> brand = brand_test::MakeBranding(GetParam().brandColor);

    ScriptedDialog dialog;
    dialog.place = POINT{40, 40};
    // The build function runs inside DoModal, from OnInitDialog, so the brand captured by
    // reference is still alive.
    dialog.build = [&brand](ScriptedDialog& d) { BuildMessage(d, *brand); };
    testsupport::Picture picture;
    RECT client{};
    // Has nothing to do, just a condition to wait for. The script's first tick marks the step as
    // acted, and visibility is checked from the second tick on, for 10 s at most.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    // Without a condition the step counts as done at the next tick, and the tick after that ends
    // the dialog. The picture must be read here, while the window exists.
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                            }});
    ASSERT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    // SetWindowPos set the outer width, so an equal client width shows that no frame takes pixels
    // at the sides.
    EXPECT_EQ(client.right, Style::DialogMinWidth);
    // The title row is white where no text is: the base fills with white and
    // the row paints white over it.
    EXPECT_EQ(picture.At(client.right - 2, 2), 0xFFFFFFFFu);
    // The dark brand at 96 DPI, for example, is compared with "message_dark_96".
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("message_") + GetParam().name + "_" + std::to_string(dpi)));
}

// Black is written with its alpha byte, 0xFF000000, because a plain 0 stands for the neutral
// brand.
INSTANTIATE_TEST_SUITE_P(Brands, DialogPictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF000000}, Look{"white", 0xFFFFFFFF}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

// The installer's message box as a worker's request shows it over the
// wizard, made by its makers in the brand's published colours.
struct BoxLook {
    const char* name;
    // The makers used below share this signature, so a row of the table can choose the kind of box
    // by a function pointer.
    VexaInstaller::InteractionDialogPtr (*make)(HWND, const std::wstring&, const std::wstring&);
    const wchar_t* title;
    bool longText;
};

// Gives one heading line and 40 entries, numbered 1 to 40 with process numbers 4001 to 4040, each
// on its own line.
std::wstring LongText()
{
    std::wstring text = L"The following applications are using files that the installer needs to remove:\n";
    for (int i = 1; i <= 40; ++i)
        text += L"Harbour Backup Tray Monitor " + std::to_wstring(i) + L" (process " + std::to_wstring(4000 + i) + L")\n";
    return text;
}

class BoxPictures : public ::testing::TestWithParam<std::tuple<BoxLook, Look>> {};

TEST_P(BoxPictures, AMessageBoxOverTheWizard)
{
    const BoxLook& box = std::get<0>(GetParam());
    const Look& look = std::get<1>(GetParam());
    const int dpi = testsupport::ScreenDpiX();
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    std::unique_ptr<VexaInstaller::Branding> brand = brand_test::MakeBranding(look.brandColor);
    // The makers are given no brand, just window, title and text, so the colours must be published
    // before the worker asks for a box.
    VexaInstaller::PublishBrandColors(brand->GetColors());

    dialog_test::TestWizard wizard;
    wizard.place = POINT{40, 40};
    // Filled by the maker and kept out here so that the steps can reach the box's window and the
    // box outlives the request.
    VexaInstaller::InteractionDialogPtr dialog;
    // Written by the worker and polled by the wizard's script, hence atomic. The plain answer is
    // stored before it and read after the join.
    std::atomic<bool> answered{false};
    INT_PTR answer = -1;
    std::thread worker;
    testsupport::Picture picture;
    const std::wstring text = box.longText ? LongText() : L"The agent is not installed yet. If you cancel now, "
                                                          L"nothing is changed on this computer.";
    wizard.steps = {
        {"ask",
         [&] {
             HWND window = wizard.GetHandle();
             ::SetWindowPos(window, nullptr, 40, 40, Style::WizardWidth, Style::WizardHeight,
                            SWP_NOZORDER | SWP_NOACTIVATE);
             // The window handle is copied into the thread, while the other variables are captured
             // by reference and live until after the join.
             worker = std::thread([&, window] {
                 answer = VexaInstaller::RequestDialog(window, VexaInstaller::kInteractionDialogRequest, [&] {
                     dialog = box.make(window, box.title, text);
                     return dialog;
                 });
                 answered = true;
             });
         },
         [&] { return dialog && ::IsWindowVisible(dialog->GetHandle()); }},
        {"look",
         [&] {
             // Plays from the wizard's timer inside the box's own modal loop, as the wizard is
             // still busy answering the request. The picture is taken before EndDialog takes the
             // box away.
             RECT client{};
             ::GetClientRect(dialog->GetHandle(), &client);
             picture = dialog_test::Shown(dialog->GetHandle(), client.right, client.bottom);
             ::EndDialog(dialog->GetHandle(), 13);
         },
         [&] { return answered.load(); }}};
    ASSERT_EQ(wizard.DoModal(), dialog_test::kFinished) << wizard.failure;
    if (worker.joinable())
        worker.join();
    // The published colours outlast this test, so a default set replaces them before the next one.
    VexaInstaller::PublishBrandColors({});
    EXPECT_EQ(answer, 13);
    // The yes/no box in the dark brand at 96 DPI, for example, is "box_yes_no_dark_96".
    EXPECT_TRUE(testsupport::MatchesReference(
        picture, kPictures, std::string("box_") + box.name + "_" + look.name + "_" + std::to_string(dpi)));
}

// Combine pairs each of the four boxes with both brands, which makes eight tests.
INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxPictures,
    ::testing::Combine(
        ::testing::Values(BoxLook{"ok", &VexaInstaller::CreateOkDialog, L"Cannot schedule agent registration", false},
                          BoxLook{"yes_no", &VexaInstaller::CreateYesNoDialog, L"Confirmation required", false},
                          BoxLook{"three", &VexaInstaller::CreateRetryContinueCancelDialog, L"Files in Use", false},
                          BoxLook{"long", &VexaInstaller::CreateRetryContinueCancelDialog, L"Files in Use", true}),
        ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF000000})),
    [](const ::testing::TestParamInfo<std::tuple<BoxLook, Look>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
