// What the device-registration tests share: an installer logic whose agent
// is being installed and whose registration server is the loopback test
// cloud, a modal dialog played by a script from a thread timer, clicks as
// the user makes them, and the clipboard read back.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialog_test_util.h"
#include "domain/installation_files_resolution.h"
#include "foundation/resource_archive.h"
#include "logic/cloud_installer_logic.h"
#include "logic/edition_makers.h"
#include "logic/options_processor.h"
#include "packages/installation_files.h"
#include "registration/registration_makers.h"
#include "registration/server_api.h"
#include "registration/ulvo_management.h"
#include "registration_test_util.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "widgets/static_text_widget.h"
#include "wizard/base_dialog.h"
#include "xml/xml_resource.h"

#ifndef _WIN32
#include "winsim/thread_control.h"
#endif

namespace device_flow_test {

// The installer database of the registration tests' logic, in device-flow
// mode with no address stored, and the registry place of the registration
// tool that the device flow runs.
inline std::string DeviceFlowResourceXml()
{
    std::string xml = registration_test::kLogicResourceXml;
    auto replace = [&xml](const std::string& from, const std::string& to) {
        const size_t at = xml.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            xml.replace(at, from.size(), to);
    };
    replace(R"(<field name="id" value="registration"/><field name="settings.mode" value=""/>)",
            R"(<field name="id" value="registration"/><field name="settings.mode" value="device-flow"/>)");
    replace(R"(<field name="settings.address" value="https://cloud.varonel.example"/>)",
            R"(<field name="settings.address" value=""/>)");
    replace("</db></installer></resource>",
            "</db></installer>\n"
            "<string name=\"register_agent_tool_registry_key\">SOFTWARE\\Varonel\\RegisterAgentTool</string>\n"
            "<string name=\"register_agent_tool_exe_path\">ExePath</string>\n"
            "</resource>");
    return xml;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// A fresh machine, the test cloud as every cloud endpoint (its port as the
// debug port, its CA as the program's CA bundle) and the logic over it.
class CloudLogicTest : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        port_.Set(std::to_wstring(peer_->HttpsPort()));
        const std::string bundle = ReadWholeFile(peer_->CaFile());
        const std::string xml = DeviceFlowResourceXml();
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>{
            {"resource.xml", xml},
            {"cert_bundle.pem", bundle},
            {EnterpriseInstaller::kFileDigestListEntry, testsupport::Sha256Hex(xml) + "  resource.xml\n" +
                                                            testsupport::Sha256Hex(bundle) + "  cert_bundle.pem\n"}}));
        Common::Detail::ResetXmlResource();
        ::CreateDirectoryW(L"C:\\Program Files", nullptr);
        VexaInstaller::RegisterRegistrationMakers();
        // The agent and its agent core are being installed: the check and
        // the page have something to register.
        registration_test::MakeSettingsOverANewAgent();
    }
    void TearDown() override
    {
        for (const std::string& path : written_)
            std::remove(path.c_str());
        VexaInstaller::SetUlvoManagementMaker(nullptr);
        Common::SetResourceArchive(nullptr);
        Common::Detail::ResetXmlResource();
    }

    // The logic with the data-center address of the cloud's `scenario`.
    std::shared_ptr<VexaInstaller::InstallerLogic> Logic(const std::string& scenario)
    {
        auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
        logic->SetOptionsProcessor(std::make_shared<VexaInstaller::OptionsProcessor>(L""));
        logic->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), nullptr);
        logic->SetUpLocalContext();
        SetDcAddress(*logic, Wide(Cloud(scenario)));
#ifndef _WIN32
        // The stand-in hands libcurl the bundle's Windows path as it stands,
        // which Linux reads as a file name in the working folder: the CA is
        // put there too, under that name, for the test's length.
        const std::string path = logic->GetCertificateBundlePath();
        if (!path.empty() && std::find(written_.begin(), written_.end(), path) == written_.end()) {
            std::ofstream(path, std::ios::binary) << ReadWholeFile(peer_->CaFile());
            written_.push_back(path);
        }
#endif
        return logic;
    }
    static void SetDcAddress(VexaInstaller::InstallerLogic& logic, const std::wstring& address)
    {
        logic.GetSpecification()->Get(L"registration")->SetProperty("settings.dcAddress", address);
    }
    static std::string Cloud(const std::string& scenario) { return "https://localhost/cloud/" + scenario; }

    std::vector<std::string> written_;
    registration_test::ScopedDebugValue port_{L"CloudServicePort"};
    testsupport::ScopedEnvironment programFiles_{"ProgramW6432", "C:\\Program Files"};
    registration_test::LogCapture log_{machine_};
};

// The device data of the code "WDJB-0042" of the test cloud's flow, valid
// `expiresIn` seconds, as a registration server hands it out.
inline RegistrationRestApi::DeviceAuthorizationData CodeData(int32_t expiresIn)
{
    RegistrationRestApi::DeviceAuthorizationData data;
    data.device_code = "dc-1";
    data.user_code = "WDJB-0042";
    data.verification_uri = "https://localhost/cloud/flow/bc/device";
    data.verification_uri_complete = data.verification_uri + "?user_code=WDJB-0042";
    data.expires_in = expiresIn;
    return data;
}

// A step of a script: it acts once, then waits (10 s at most) until its
// condition holds.
struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> done = nullptr;
    // How long the condition may take, in real time (the tick count may be
    // a test's manual clock).
    int seconds = 10;
};

inline constexpr INT_PTR kScriptFinished = 100;
inline constexpr INT_PTR kScriptTimedOut = -2;

// Runs `dialog` modally (its template `templateId`, centred on `owner`)
// while `steps` play from a thread timer; the dialog's result. When the
// steps end with the dialog still open it ends with kScriptFinished; a step
// that waits in vain ends it with kScriptTimedOut and is named in `failure`.
inline INT_PTR RunScript(VexaInstaller::BaseDialogRoot& dialog, WORD templateId, std::vector<Step> steps,
                         std::string& failure, RECT owner = RECT{300, 200, 1068, 712})
{
    struct State {
        VexaInstaller::BaseDialogRoot* dialog;
        std::vector<Step> steps;
        std::string* failure;
        size_t next = 0;
        bool acted = false;
        std::chrono::steady_clock::time_point started;
    };
    static State* running = nullptr;
    State state{&dialog, std::move(steps), &failure, 0, false, {}};
    State* outer = std::exchange(running, &state);
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
        State* s = running;
        if (s == nullptr || s->dialog->GetHandle() == nullptr)
            return;
        if (s->next > s->steps.size()) {
            // Ended, but a dialog of the page still runs over the window:
            // it ends first (a window cannot end under a nested dialog).
            ::EnumWindows(
                [](HWND window, LPARAM host) -> BOOL {
                    if (window != reinterpret_cast<HWND>(host) && ::IsWindowVisible(window) &&
                        ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId() &&
                        ::GetWindowLongPtrW(window, DWLP_USER) != 0)
                        ::EndDialog(window, -1);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(s->dialog->GetHandle()));
            return;
        }
        if (!::IsWindowVisible(s->dialog->GetHandle()))
            return;
        if (s->next == s->steps.size()) {
            s->next = s->steps.size() + 1;
            ::EndDialog(s->dialog->GetHandle(), kScriptFinished);
            return;
        }
        Step& step = s->steps[s->next];
        if (!s->acted) {
            s->acted = true;
            s->started = std::chrono::steady_clock::now();
            if (step.act)
                step.act();
            return;
        }
        if (!step.done || step.done()) {
            ++s->next;
            s->acted = false;
            return;
        }
        if (std::chrono::steady_clock::now() - s->started > std::chrono::seconds(step.seconds)) {
            *s->failure = step.what;
            s->next = s->steps.size() + 1;
            ::EndDialog(s->dialog->GetHandle(), kScriptTimedOut);
        }
    });
    dialog.ownerRect = owner;
    const INT_PTR result = dialog.RunModal(templateId, nullptr);
    ::KillTimer(nullptr, timer);
    running = outer;
    return result;
}

// A click at (dx, dy) inside `widget` of `dialog` (its centre when
// negative), through the input queue.
inline void Click(VexaInstaller::BaseDialogRoot& dialog, WTLWidgets::Object* widget, int dx = -1, int dy = -1)
{
    POINT point{widget->GetX() + (dx < 0 ? widget->GetCurrentWidth() / 2 : dx),
                widget->GetY() + (dy < 0 ? widget->GetActualHeight() / 2 : dy)};
    ::ClientToScreen(dialog.GetHandle(), &point);
    dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
    dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, point.x, point.y);
}

// Types `text` into the edit control `id` as the user would: focused, then
// its text replaced.
inline void Type(HWND dialog, WORD id, const std::wstring& text)
{
    HWND control = ::GetDlgItem(dialog, id);
    ::SetFocus(control);
    ::SetWindowTextW(control, text.c_str());
}

inline RECT WindowRect(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
}

// The clipboard's 8-bit text; empty when it holds none.
inline std::string ClipboardText()
{
    std::string text;
    if (!::OpenClipboard(nullptr))
        return text;
    if (HANDLE data = ::GetClipboardData(CF_TEXT); data != nullptr) {
        if (const auto* bytes = static_cast<const char*>(::GlobalLock(data)); bytes != nullptr) {
            text = bytes;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

inline void EmptyClipboard()
{
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
}

}  // namespace device_flow_test

namespace device_flow_test {

// The dialog of class T this thread shows now, found as the user sees it:
// the visible dialog window whose widget tree is a T; null when none.
template <class T>
T* RunningDialog()
{
    T* found = nullptr;
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            if (!::IsWindowVisible(window) || ::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId())
                return TRUE;
            auto* root = reinterpret_cast<VexaInstaller::BaseDialogRoot*>(::GetWindowLongPtrW(window, DWLP_USER));
            if (auto* dialog = dynamic_cast<T*>(root); dialog != nullptr && dialog->GetHandle() == window) {
                *reinterpret_cast<T**>(context) = dialog;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace device_flow_test

namespace device_flow_test {

// The wizard's stand-in for a page: a dialog of the page's size that holds
// the page its `build` makes, runs the page's dialogs over its window and
// keeps the commands that climb to it (the 0 of free presses left out).
class HostDialog : public VexaInstaller::BaseDialog<HostDialog> {
public:
    HostDialog(int width, int height) : width_(width), height_(height) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT answer = VexaInstaller::BaseDialogRoot::OnInitDialog(wParam, lParam);
        ::SetWindowPos(GetHandle(), nullptr, ownerRect.left, ownerRect.top, width_, height_, SWP_NOZORDER);
        SetWidth(width_);
        SetHeight(height_);
        if (build)
            build(*this);
        CreateNativeWindows();
        Arrange();
        Invalidate();
        return answer;
    }
    bool HandleCommand(int id, int) override
    {
        if (id != 0)
            commands.push_back(id);
        return true;
    }

    std::function<void(HostDialog&)> build;
    std::vector<int> commands;

private:
    int width_;
    int height_;
};

// A tick count that moves only by hand (so that the stand-in's sleeps take
// no time), walked on by 10 ms every 5 ms of real time so that timers still
// fire. The machine's clock again at the end. Under Windows nothing changes.
class FastClock {
public:
    FastClock()
    {
#ifndef _WIN32
        winsim::UseManualTicks(::GetTickCount64());
        ticker_ = std::thread([this] {
            while (!stop_) {
                winsim::AdvanceTicks(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
#endif
    }
    ~FastClock()
    {
#ifndef _WIN32
        stop_ = true;
        ticker_.join();
        winsim::UseRealTicks();
#endif
    }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread ticker_;
};

}  // namespace device_flow_test

namespace device_flow_test {

// What the first text-with-links widget of `root`'s tree shows (its text
// without mark-up, as laid out); empty when there is none.
inline std::wstring ShownStaticText(WTLWidgets::Object& root)
{
    for (WTLWidgets::Object* child : root.GetChildren()) {
        if (auto* text = dynamic_cast<WTLWidgets::ObjectCStaticEx*>(child); text != nullptr) {
            const WTLWidgets::CStaticEx* control = text->GetStaticControl();
            return control != nullptr ? control->GetPlainText() : std::wstring();
        }
        if (std::wstring shown = ShownStaticText(*child); !shown.empty())
            return shown;
    }
    return {};
}

}  // namespace device_flow_test
