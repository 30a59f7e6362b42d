// The wizard page "What to install": the build's installable components as
// rows with check boxes, in the order of the specification's components
// tree, and under them the components that cannot be installed with their
// reasons behind a "Show details" link.
//
// Every change of a check box goes straight into the selection of the
// current specification, which follows dependencies and extensions; the
// rows are read back after each change. The list is rebuilt and the
// selection remembered each time the page is shown, and Back puts that
// selection back. Done (Commands::kComponentsAccepted) is enabled only while
// a listed component is selected. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/specification.h"
#include "widgets/checkable.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class InstallerLogicBase;

// One listed component: a tab stop of its own whose Enter or Space acts as
// a press on its check box, so the keyboard reaches every row.
class ComponentRowObject : public WTLWidgets::ObjectHorizontalPacker {
public:
    explicit ComponentRowObject(WTLWidgets::Object* list);

    // Toggles the check box while it is enabled (its command follows).
    void OnActivateKey() override;

    void SetCheckBox(WTLWidgets::CheckBox* box) { checkBox_ = box; }

private:
    WTLWidgets::CheckBox* checkBox_ = nullptr;
};

class PageSelectComponents : public NavigationWizardPage {
public:
    // The command of the first row; the next rows count up from it.
    static constexpr int32_t kFirstRowCommand = 23;

    struct ComponentRow {
        WTLWidgets::CheckBox* checkBox = nullptr;
        WTLWidgets::Label* name = nullptr;
        WTLWidgets::Label* note = nullptr;
        std::wstring unitId;
        bool enabled = true;
        ComponentRowObject* row = nullptr;
    };

    // Header, the empty list and the footer (Back, Done); the list is built
    // when the page is shown.
    PageSelectComponents(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    ~PageSelectComponents() override;

    // Rebuilds the list from the current specification, remembers its
    // selection, reads the rows back, scrolls to the top and shows the page.
    // A tree node that names no unit throws the specification's error.
    void Show() override;
    // Back restores the remembered selection and goes on up; the details
    // link and the rows are handled here (a disabled row's command changes
    // nothing); every other id goes on up.
    bool HandleCommand(int id, int parameter) override;

    const std::map<int32_t, ComponentRow>& GetRows() const { return rows_; }
    // The reason labels of the components that cannot be installed, in
    // list order; empty when every component can be.
    const std::vector<WTLWidgets::Object*>& GetReasonLines() const { return reasonLines_; }
    // The names of those components, in the same order.
    const std::vector<WTLWidgets::Object*>& GetUnavailableNames() const { return unavailableNames_; }
    // Null while no component is unavailable.
    WTLWidgets::Object* GetDetailsLink() const { return detailsLink_; }
    SolidBarScrollArea* GetList() const { return list_; }

private:
    void ClearList();
    void BuildList();
    void SaveSelection();
    void RefreshRows();
    void RestoreSelection();
    void ToggleDetails();
    void AddComponentRow(const EnterpriseInstaller::SpecificationUnitPtr& unit, int32_t command);
    void AddUnavailableHeader();
    void AddUnavailableComponent(const std::wstring& name, const std::wstring& reason);
    void AddDetailsLink();

    std::shared_ptr<InstallerLogicBase> logic_;
    std::map<int32_t, ComponentRow> rows_;
    std::map<EnterpriseInstaller::SpecificationUnitPtr, bool> savedSelection_;
    std::vector<WTLWidgets::Object*> reasonLines_;
    std::vector<WTLWidgets::Object*> unavailableNames_;
    WTLWidgets::Object* detailsLink_ = nullptr;
    SolidBarScrollArea* list_ = nullptr;
};

}  // namespace VexaInstaller
