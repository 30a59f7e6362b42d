// What the tests and the bench of the components and disk-space pages share:
// the build's installer database read as the program reads it, the
// program's logic over a specification for this machine and one for the
// transform context with the build's preset, a specification with a tree of
// many components, the selection of a specification, and clicks as the user
// makes them.
#pragma once

#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialog_test_util.h"
#include "domain/installer_database.h"
#include "domain/machine.h"
#include "domain/selection.h"
#include "domain/specification.h"
#include "files/memory_file.h"
#include "logic/cloud_installer_logic.h"
#include "logic/installation_settings.h"
#include "logic/preset.h"
#include "testsupport/host_path.h"
#include "testsupport/widget_host.h"
#include "widgets/object.h"

namespace components_pages_test {

// The build's installer database for 64-bit Windows.
inline EnterpriseInstaller::SpecificationPtr ShippedDatabase()
{
#ifdef _WIN32
    std::ifstream in(testsupport::HostPathA(BUILD_RESOURCE_XML), std::ios::binary);
#else
    std::ifstream in(BUILD_RESOURCE_XML, std::ios::binary);
#endif
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    file_ptr<Common::MemoryFile> file(make_memory_file());
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Rewind();
    return EnterpriseInstaller::CreateSpecification(file.get(), "x64");
}

// The program's logic with the build's preset: `local` for this machine
// (measured by the machine model), `mst` for the transform context; its
// inspectors come from the table the program fills at start.
class PagesLogic : public VexaInstaller::InstallerLogic {
public:
    PagesLogic(EnterpriseInstaller::SpecificationPtr local, EnterpriseInstaller::SpecificationPtr mst)
    {
        LocalContext().specification = std::move(local);
        LocalContext().machine = EnterpriseInstaller::System::CreateMachine();
        MainMstContext().specification = std::move(mst);
        MainMstContext().diskUsageManagement = std::make_shared<VexaInstaller::DiskUsageManagementMst>();
        SetPreset(VexaInstaller::CreatePreset());
    }
    VexaInstaller::ServiceContext& Local() { return LocalContext(); }
};

// A component unit: selectable, not selected.
inline std::shared_ptr<EnterpriseInstaller::SpecificationUnitImpl> Component(const std::wstring& id,
                                                                             const std::wstring& name,
                                                                             const std::wstring& depends = L"")
{
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", id);
    unit->SetProperty("displayName", name);
    unit->SetProperty("selection.state", L"0");
    if (!depends.empty())
        unit->SetProperty("selection.depends", depends);
    return unit;
}

// `count` components "c0".."c<count-1>" ("Component 0", ...) in a tree of
// groups of ten: each tenth one is a parent of the nine after it, so the
// walk goes down and up again. Each odd one depends on the one before.
inline EnterpriseInstaller::SpecificationPtr WideTree(int count)
{
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    std::wstring roots;
    std::wstring groups;
    for (int i = 0; i < count; ++i) {
        const std::wstring id = L"c" + std::to_wstring(i);
        specification->Add(
            Component(id, L"Component " + std::to_wstring(i), i % 2 == 1 ? L"c" + std::to_wstring(i - 1) : L""));
        if (i % 10 == 0) {
            roots += (roots.empty() ? L"" : L", ") + id;
            if (i + 1 < count)
                groups += id + L" : ";
        } else {
            groups += id + (i % 10 == 9 || i + 1 == count ? L"; " : L", ");
        }
    }
    auto tree = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    tree->SetProperty("id", L"guiTree");
    tree->SetProperty("adjacencyList", L"root : " + roots + L";\n" + groups);
    tree->SetProperty("groups", L"");
    specification->Add(tree);
    return specification;
}

// Every selectable unit of the specification with its state.
inline std::map<std::wstring, bool> SelectionOf(const EnterpriseInstaller::SpecificationPtr& specification)
{
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    std::map<std::wstring, bool> states;
    for (const auto& unit : specification->Filter(nullptr)) {
        if (selection->IsSelectable(unit))
            states[unit->GetProperty("id")] = selection->IsSelected(unit);
    }
    return states;
}

// Serves the host's messages until `done` holds (10 s at most); answers
// `done()`.
inline bool PumpUntil(testsupport::WidgetHost& host, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        host.Pump();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// The middle of a widget in screen coordinates, for a host whose client area
// starts at (left, top); the scroll offset of an area above it is taken off.
inline POINT CentreOf(WTLWidgets::Object* widget, int left, int top, int scrolled = 0)
{
    return POINT{left + widget->GetX() + widget->GetCurrentWidth() / 2,
                 top + widget->GetY() - scrolled + widget->GetActualHeight() / 2};
}

// A press and a release at that point of the screen.
inline void Click(POINT at)
{
    dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
    dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, at.x, at.y);
}

}  // namespace components_pages_test
