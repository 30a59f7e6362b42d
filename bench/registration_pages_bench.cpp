// The registration pages where the user waits for them, at the machine's
// DPI: each page (device registration, registration settings, enhanced
// security) painted into a picture of the page's size and laid out again;
// the registration settings page switching modes (its filler computed
// again); a keystroke to the verdict the page shows: the registration
// settings page's Done, and the enhanced-security page's rating by the
// machine's agent core, up (the agent-core test peer) and down (no agent
// core on the machine), and with it down a keystroke to the key handled
// while a rating waits. Next to them: the registration settings page drawn
// straight with Cairo and Pango, and a bare libcurl POST of the rating's
// body to the same agent core.
// Before anything that brings windows.h: they bring winsock2.h.
#include "net/curl_ssl_options.h"

#include <windows.h>

#include <gdiplus.h>

#include <cairo.h>
#include <curl/curl.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agentcore/zolk_connection.h"
#include "brand_test_util.h"
#include "device_flow_test_util.h"
#include "gdiplus_bench.h"
#include "pango_straight.h"
#include "local_agent_core_test.h"
#include "pages/page_device_flow_registration.h"
#include "pages/page_enhanced_security_mode.h"
#include "pages/page_registration_settings.h"
#include "registration/enhanced_security.h"
#include "registration_pages_test_util.h"
#include "testsupport/widget_host.h"
#include "testsupport/window_test_util.h"
#include "widgets/dpi_scaler.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using RegistrationPage = VexaInstaller::PageRegistrationSettings;
using WTLUtils::DpiScaler;

// The cloud logic of the device registration tests: the loopback test
// cloud, the resource archive, an agent to register, on a fresh machine.
class CloudLogic : public device_flow_test::CloudLogicTest {
public:
    CloudLogic()
    {
        SetUpTestSuite();
        SetUp();
    }
    ~CloudLogic() override
    {
        TearDown();
        TearDownTestSuite();
    }
    void TestBody() override {}
    using device_flow_test::CloudLogicTest::Logic;
};

CloudLogic* g_cloud = nullptr;

// The settings of a credentials registration with its address stored.
std::shared_ptr<VexaInstaller::InstallerLogic> CredentialsLogic()
{
    auto logic = g_cloud->Logic("missing");
    auto unit = logic->GetSpecification()->Get(L"registration");
    unit->SetProperty("settings.mode", L"by-credentials");
    unit->SetProperty("settings.address", L"https://dc.example.test");
    unit->SetProperty("settings.dcAddress", L"https://dc.example.test");
    unit->SetProperty("settings.login", L"");
    unit->SetProperty("settings.password", L"secret");
    return logic;
}

// A logic with the suite's brand, whose help article the enhanced-security
// page links.
std::shared_ptr<VexaInstaller::InstallerLogic> BrandedLogic()
{
    auto logic = g_cloud->Logic("flow-i30-bench");
    logic->SetBranding(brand_test::MakeBranding(0));
    return logic;
}

// A page of the host's size shown as the wizard shows it.
struct Shown {
    explicit Shown(const std::function<VexaInstaller::WizardPage*(WTLWidgets::Object*)>& make)
        : host(Style::PageWidth, Style::WizardHeight, 20, 20)
    {
        page = make(&host);
        if (auto* handler = dynamic_cast<VexaInstaller::ControlEventsHandler*>(page); handler != nullptr) {
            registration_pages_test::RouteEditNotices(host, handler);
            handler->OnPageShowing();
        }
        // The device page's own Show would ask the cloud for a code: the
        // page as drawn while it waits.
        if (dynamic_cast<VexaInstaller::PageDeviceFlowRegistration*>(page) != nullptr)
            page->WizardPage::Show();
        else
            page->Show();
        host.Pump();
    }
    testsupport::WidgetHost host;
    VexaInstaller::WizardPage* page = nullptr;
};

void Paint(WTLWidgets::Object& root, Gdiplus::Bitmap& canvas)
{
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0xFFFFFFFF));
    root.Paint(graphics);
}

// False when the picture holds one colour only: nothing was painted.
bool LooksPainted(Gdiplus::Bitmap& canvas)
{
    Gdiplus::Color corner;
    canvas.GetPixel(2, 2, &corner);
    for (int y = 0; y < static_cast<int>(canvas.GetHeight()); y += 3) {
        for (int x = 0; x < static_cast<int>(canvas.GetWidth()); x += 3) {
            Gdiplus::Color pixel;
            canvas.GetPixel(x, y, &pixel);
            if (pixel.GetValue() != corner.GetValue())
                return true;
        }
    }
    return false;
}

enum class PageKind { DeviceFlow, RegistrationSettings, EnhancedSecurity };

VexaInstaller::WizardPage* MakePage(PageKind kind, WTLWidgets::Object* parent)
{
    switch (kind) {
    case PageKind::DeviceFlow:
        return new VexaInstaller::PageDeviceFlowRegistration(parent, g_cloud->Logic("flow-i30-bench"), nullptr);
    case PageKind::RegistrationSettings:
        return new RegistrationPage(parent, CredentialsLogic());
    case PageKind::EnhancedSecurity:
        break;
    }
    return new VexaInstaller::PageEnhancedSecurityMode(parent, BrandedLogic());
}

void BM_PagePainted(benchmark::State& state)
{
    const auto kind = static_cast<PageKind>(state.range(0));
    Shown shown([kind](WTLWidgets::Object* parent) { return MakePage(kind, parent); });
    Gdiplus::Bitmap canvas(Style::PageWidth, Style::WizardHeight);
    for (auto _ : state)
        Paint(shown.host, canvas);
    if (!LooksPainted(canvas))
        state.SkipWithError("the page was not painted");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_PagePainted)
    ->Arg(static_cast<int>(PageKind::DeviceFlow))
    ->Arg(static_cast<int>(PageKind::RegistrationSettings))
    ->Arg(static_cast<int>(PageKind::EnhancedSecurity))
    ->ArgName("page")
    ->Unit(benchmark::kMillisecond);

void BM_PageLaidOutAgain(benchmark::State& state)
{
    const auto kind = static_cast<PageKind>(state.range(0));
    Shown shown([kind](WTLWidgets::Object* parent) { return MakePage(kind, parent); });
    for (auto _ : state) {
        shown.page->InvalidateLayout();
        shown.host.InvalidateLayout();
        shown.host.Arrange();
    }
    if (shown.page->GetActualHeight() <= 0)
        state.SkipWithError("the page was not laid out");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_PageLaidOutAgain)
    ->Arg(static_cast<int>(PageKind::DeviceFlow))
    ->Arg(static_cast<int>(PageKind::RegistrationSettings))
    ->Arg(static_cast<int>(PageKind::EnhancedSecurity))
    ->ArgName("page")
    ->Unit(benchmark::kMillisecond);

// A press on another mode to the page laid out for it and repainted.
void BM_RegistrationModeSwitched(benchmark::State& state)
{
    RegistrationPage* page = nullptr;
    Shown shown([&](WTLWidgets::Object* parent) { return page = new RegistrationPage(parent, CredentialsLogic()); });
    Gdiplus::Bitmap canvas(Style::PageWidth, Style::WizardHeight);
    int switches = 0;
    for (auto _ : state) {
        const int mode = switches++ % 2 == 0 ? RegistrationPage::kTokenCommand : RegistrationPage::kCredentialsCommand;
        page->HandleCommand(mode, 0);
        shown.host.Arrange();
        Paint(shown.host, canvas);
    }
    if (!page->GetSection(VexaInstaller::RegistrationMode::ByToken)->IsVisibleFlag() &&
        !page->GetSection(VexaInstaller::RegistrationMode::ByCredentials)->IsVisibleFlag())
        state.SkipWithError("no mode's section was shown");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_RegistrationModeSwitched)->Unit(benchmark::kMillisecond);

// The thread's messages handled until `condition` holds (checked after
// each message, so that the time to it is not rounded to a sleep); false
// after `limitMs`.
bool PumpUntil(const std::function<bool()>& condition, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        MSG message;
        bool handled = false;
        while (!condition() && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            handled = true;
        }
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!handled)
            std::this_thread::yield();
    }
    return true;
}

// Focuses the edit control of `box` with a click, as the user does.
bool Focus(testsupport::WidgetHost& host, WTLWidgets::Object* box, HWND control)
{
    registration_pages_test::Click(host, box);
    return PumpUntil([&] { return ::GetFocus() == control; }, 5000);
}

// A key into the user name box (a letter, then Backspace) to the state of
// Done that the page gives it: enabled with a name, disabled without.
void BM_RegistrationKeystrokeToDone(benchmark::State& state)
{
    RegistrationPage* page = nullptr;
    Shown shown([&](WTLWidgets::Object* parent) { return page = new RegistrationPage(parent, CredentialsLogic()); });
    auto* box = page->GetBox(RegistrationPage::kUserNameBox);
    if (!Focus(shown.host, box, box->GetControlWindow())) {
        state.SkipWithError("the user name box did not take the focus");
        return;
    }
    bool typed = false;
    for (auto _ : state) {
        if (!typed)
            registration_pages_test::TypeKeys(L"a");
        else
            registration_pages_test::PressKey(VK_BACK);
        typed = !typed;
        if (!PumpUntil(
                [&] { return registration_pages_test::ButtonEnabled(*page, Commands::kDone) == typed; }, 10000)) {
            state.SkipWithError("Done did not follow the key");
            break;
        }
    }
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_RegistrationKeystrokeToDone)->Unit(benchmark::kMillisecond);

// A key into the password field to the rating shown: the meter, the rules
// and Done. With the agent core up, the field's text alternates between a
// strong password and one a letter shorter (still valid): each key asks the
// agent core. With it down, each key's rating fails and the default
// verdict stays.
void KeystrokeToVerdict(benchmark::State& state, bool up)
{
    std::unique_ptr<agentcore_test::LocalAgentCore> core;
    if (up) {
        ZirnelClient::SetUnitName("");
        core = std::make_unique<agentcore_test::LocalAgentCore>();
        if (!core->Failure().empty()) {
            state.SkipWithError(("the agent core did not start: " + core->Failure()).c_str());
            return;
        }
    }
    VexaInstaller::PageEnhancedSecurityMode* page = nullptr;
    Shown shown([&](WTLWidgets::Object* parent) {
        return page = new VexaInstaller::PageEnhancedSecurityMode(parent, BrandedLogic());
    });
    auto* box = page->GetPasswordField()->GetEditBox();
    if (!Focus(shown.host, box, box->GetControlWindow())) {
        state.SkipWithError("the password field did not take the focus");
        return;
    }
    // Up: a strong password and that password a letter shorter (both
    // valid); down: any text, each rating failing.
    const std::wstring longer = up ? L"Str0ng!Passw0rd" : L"ab";
    const std::wstring shorter = longer.substr(0, longer.size() - 1);
    registration_pages_test::TypeKeys(longer);
    const int limitMs = up ? 30000 : 120000;
    PumpUntil([&] { return registration_pages_test::ControlText(box->GetControlWindow()) == longer && !page->IsRating(); },
              limitMs);
    bool full = true;
    int keys = 0;
    for (auto _ : state) {
        if (full)
            registration_pages_test::PressKey(VK_BACK);
        else
            registration_pages_test::TypeKeys(longer.substr(longer.size() - 1));
        full = !full;
        const std::wstring& expected = full ? longer : shorter;
        if (!PumpUntil(
                [&] {
                    return registration_pages_test::ControlText(box->GetControlWindow()) == expected &&
                           !page->IsRating();
                },
                limitMs)) {
            state.SkipWithError("the rating did not come");
            break;
        }
        ++keys;
    }
    const bool done = registration_pages_test::ButtonEnabled(*page, Commands::kEnhancedSecurityConfirm);
    if (keys > 0 && done != up)
        state.SkipWithError(up ? "the agent core's verdict was not shown" : "a verdict came without an agent core");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}

void BM_EnhancedSecurityKeystrokeToVerdictAgentCoreUp(benchmark::State& state)
{
    KeystrokeToVerdict(state, true);
}
BENCHMARK(BM_EnhancedSecurityKeystrokeToVerdictAgentCoreUp)->Unit(benchmark::kMillisecond);

void BM_EnhancedSecurityKeystrokeToVerdictAgentCoreDown(benchmark::State& state)
{
    KeystrokeToVerdict(state, false);
}
// Each failed rating takes the client's whole time budget: a few turns.
BENCHMARK(BM_EnhancedSecurityKeystrokeToVerdictAgentCoreDown)->Iterations(4)->Unit(benchmark::kMillisecond);

// A key into the password field with no agent core on the machine, to the
// key handled: the field shows it and the page's handler of its change
// notice returned. A rating stays outstanding all along (each one waits the
// client's whole retry budget): this is what typing feels like meanwhile.
void BM_EnhancedSecurityKeystrokeToHandledAgentCoreDown(benchmark::State& state)
{
    VexaInstaller::PageEnhancedSecurityMode* page = nullptr;
    Shown shown([&](WTLWidgets::Object* parent) {
        return page = new VexaInstaller::PageEnhancedSecurityMode(parent, BrandedLogic());
    });
    // Counted once the page has handled each change.
    int handled = 0;
    shown.host.controlCommands = [&handled, route = shown.host.controlCommands](int code, int id, HWND control) {
        route(code, id, control);
        if (code == EN_CHANGE)
            ++handled;
    };
    auto* box = page->GetPasswordField()->GetEditBox();
    const HWND control = box->GetControlWindow();
    if (!Focus(shown.host, box, control)) {
        state.SkipWithError("the password field did not take the focus");
        return;
    }
    const std::wstring longer = L"ab";
    const std::wstring shorter = L"a";
    registration_pages_test::TypeKeys(longer);
    if (!PumpUntil([&] { return registration_pages_test::ControlText(control) == longer; }, 10000) ||
        !page->IsRating()) {
        state.SkipWithError("no rating was under way");
        return;
    }
    bool full = true;
    for (auto _ : state) {
        if (full)
            registration_pages_test::PressKey(VK_BACK);
        else
            registration_pages_test::TypeKeys(L"b");
        full = !full;
        const std::wstring& expected = full ? longer : shorter;
        const int before = handled;
        if (!PumpUntil(
                [&] { return handled > before && registration_pages_test::ControlText(control) == expected; },
                10000)) {
            state.SkipWithError("the key was not handled");
            break;
        }
    }
    // Every key was handled while a rating waited on the missing agent core.
    if (!page->IsRating())
        state.SkipWithError("the rating ended while the keys were timed");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
// One run: the page's end waits for the rating under way.
BENCHMARK(BM_EnhancedSecurityKeystrokeToHandledAgentCoreDown)->Iterations(200)->Unit(benchmark::kMillisecond);

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The rating's request alone: the same body posted with libcurl on one
// handle to the agent-core peer, no sign-on, no page.
void BM_BareLibcurlRatingPost(benchmark::State& state)
{
    agentcore_test::LocalAgentCore core;
    if (!core.Failure().empty()) {
        state.SkipWithError(("the agent core did not start: " + core.Failure()).c_str());
        return;
    }
    CURL* handle = curl_easy_init();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(core.Peer().HttpPort()) + "/api/mms/local_encryption/validate_password";
    const std::string body = EnhancedSecurity::MakePasswordBody(L"Str0ng!Passw0r");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    long code = 0;
    for (auto _ : state) {
        if (curl_easy_perform(handle) != CURLE_OK || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
            code != 200) {
            state.SkipWithError("a bare request failed");
            break;
        }
    }
    curl_easy_cleanup(handle);
}
BENCHMARK(BM_BareLibcurlRatingPost)->Unit(benchmark::kMillisecond);

// The registration settings page's picture drawn straight with Cairo and
// Pango: its areas, the five mode rows' circles and every text laid out
// again, the pictures left out.
void BM_RegistrationSettingsCairoAndPangoStraight(benchmark::State& state)
{
    const DpiScaler& s = DpiScaler::Instance();
    const int dpi = s.ScaleX(96);
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Style::PageWidth, Style::WizardHeight);
    const double ink = 0x2D / 255.0;
    BenchSupport::PlacedTexts texts(
        dpi, {
                 {"Registration settings", 16, s.ScaleX(16), s.ScaleY(16), s.ScaleX(440), ink, ink, ink},
                 {"Choose how to register the workload on the management server:", 9, s.ScaleX(24), s.ScaleY(76),
                  s.ScaleX(464), ink, ink, ink},
                 {"Use Quillora console", 9, s.ScaleX(48), s.ScaleY(106), s.ScaleX(400), ink, ink, ink},
                 {"Use credentials", 9, s.ScaleX(48), s.ScaleY(136), s.ScaleX(400), ink, ink, ink},
                 {"Use registration token", 9, s.ScaleX(48), s.ScaleY(166), s.ScaleX(400), ink, ink, ink},
                 {"pelwyth", 13, s.ScaleX(28), s.ScaleY(232), s.ScaleX(200), ink, ink, ink},
                 {"See the network requirements", 9, s.ScaleX(48), s.ScaleY(446), s.ScaleX(400), ink, ink, ink},
                 {"Back", 9, s.ScaleX(380), s.ScaleY(471), s.ScaleX(40), ink, ink, ink},
                 {"Done", 9, s.ScaleX(450), s.ScaleY(471), s.ScaleX(40), 1.0, 1.0, 1.0},
             });
    auto box = [&](cairo_t* cr, int x, int y, int width, int height) {
        cairo_rectangle(cr, s.ScaleX(x), s.ScaleY(y), s.ScaleX(width), s.ScaleY(height));
    };
    for (auto _ : state) {
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0xF4 / 255.0, 0xF7 / 255.0, 0xFC / 255.0);
        box(cr, 0, 64, 512, 384);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0xE3 / 255.0, 0xE5 / 255.0, 0xE7 / 255.0);
        box(cr, 24, 202, 464, 2);
        box(cr, 0, 64, 512, 2);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        box(cr, 24, 228, 208, 30);
        box(cr, 24, 266, 208, 30);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0x44 / 255.0, 0x51 / 255.0, 0x5E / 255.0);
        for (int row = 0; row < 3; ++row) {
            cairo_arc(cr, s.ScaleX(32), s.ScaleY(115 + 30 * row), s.ScaleX(6), 0, 6.2832);
            cairo_stroke(cr);
        }
        box(cr, 440, 465, 56, 30);
        cairo_fill(cr);
        box(cr, 368, 465, 54, 30);
        cairo_stroke(cr);
        texts.Show(cr);
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
    }
    state.counters["dpi"] = dpi;
    cairo_surface_destroy(canvas);
}
BENCHMARK(BM_RegistrationSettingsCairoAndPangoStraight)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"registration_pages.settings_painted", "Cairo+Pango straight", "ms", true,
                                             BenchSupport::Figure::Goal::None, 0},
                                            "BM_PagePainted/page:1", "BM_RegistrationSettingsCairoAndPangoStraight");
const bool kFigure1 = BenchSupport::PairFigure({"registration_pages.rating_keystroke", "bare libcurl POST", "ms", true,
                                             BenchSupport::Figure::Goal::None, 0},
                                            "BM_EnhancedSecurityKeystrokeToVerdictAgentCoreUp", "BM_BareLibcurlRatingPost");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    int status = 1;
    {
        CloudLogic cloud;
        g_cloud = &cloud;
        status = BenchSupport::RunPaintingBenchmarks(argc, argv);
        g_cloud = nullptr;
    }
    return status;
}
