// Check boxes and radio buttons drawn from images, and their labelled forms
// with a title and a description. Their look is two sets of state images
// (normal, hover, pressed, disabled): one shown while checked, one while not.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "widgets/labels.h"
#include "widgets/object.h"
#include "widgets/packer.h"

namespace WTLWidgets {

// A tab stop of the given size, sending its id on release; every image
// question is answered from the set of its checked state.
class CheckableWidget : public Object {
public:
    // Sizes are used as given (callers pass scaled values). Shown.
    CheckableWidget(Object* parent, int id, int width, int height);
    ~CheckableWidget() override;

    Gdiplus::Image* GetImage(int role) const override;

    bool IsChecked() const { return checked_; }
    // Repaints when the state changes; sends no command.
    void SetChecked(bool checked);
    // The state images (roles normal to disabled) of the image cache's PNGs
    // of those ids; a missing one leaves its role empty.
    void SetCheckedImages(UINT normalId, UINT hoverId, UINT pressedId, UINT disabledId);
    void SetUncheckedImages(UINT normalId, UINT hoverId, UINT pressedId, UINT disabledId);

private:
    bool checked_ = false;
    std::map<int, Gdiplus::Image*> checkedImages_;
    std::map<int, Gdiplus::Image*> uncheckedImages_;
};

// A press toggles it and sends its id (not 0) with the new state already
// set, and the release sends the id once more; Enter or Space toggles it and
// sends the id once.
class CheckBox : public CheckableWidget {
public:
    CheckBox(Object* parent, int id, int width, int height);

    int OnLButtonDown(int x, int y, int flag) override;
    void OnActivateKey() override;
};

class RadioButton;

// The radio buttons of which at most one is checked after each Select,
// shared by its buttons and their creator. A button that is destroyed
// leaves it.
class RadioButtonGroup {
public:
    void Add(RadioButton* button);
    void Remove(RadioButton* button);
    // Checks `button` and unchecks every other member; sends no command.
    void Select(RadioButton* button);
    size_t Size() const { return buttons_.size(); }

private:
    std::set<RadioButton*> buttons_;
};

// A checkable widget in a group: a press or Enter/Space on an unchecked one
// selects it and sends its id (and the release sends it again); a checked one
// ignores the keys and sends its id only on release.
class RadioButton : public CheckableWidget {
public:
    RadioButton(Object* parent, int id, int width, int height, std::shared_ptr<RadioButtonGroup> group);
    ~RadioButton() override;

    int OnLButtonDown(int x, int y, int flag) override;
    void OnActivateKey() override;

    RadioButtonGroup* GetGroup() const { return group_.get(); }

private:
    void SelectAndNotify();

    std::shared_ptr<RadioButtonGroup> group_;
};

// A checkable widget in a column of its own, a gap, and a column with a
// title and a description below it. Its height follows the title and the
// checkable widget only; a click on the title's text activates it.
class LabelledCheckableWidget : public ObjectHorizontalPacker {
public:
    LabelledCheckableWidget(Object* parent, const std::wstring& title, const std::wstring& description,
                            int titleId, int checkableSize, int gap);

    void SetEnabled(bool enabled) override;
    int GetHeightForWidth(int width) override;
    void SetWidth(int width) override;
    int OnLButtonDown(int x, int y, int flag) override;
    // The checkable widget's id.
    int GetId() const override;

    // What a click on the title does.
    virtual void Activate() = 0;
    // The current width when set; else what the checkable widget, the gap
    // and the title need.
    virtual int GetPreferredWidth();
    virtual Label* GetTitleLabel();
    virtual Label* GetDescriptionLabel();

    bool IsChecked() const;
    void SetChecked(bool checked);
    void SetCheckedImages(UINT normalId, UINT hoverId, UINT pressedId, UINT disabledId);
    void SetUncheckedImages(UINT normalId, UINT hoverId, UINT pressedId, UINT disabledId);

    CheckableWidget* GetCheckable() const { return checkable_; }

protected:
    // Sizes the title again for a width given before the checkable widget
    // existed (a host that lays out at once does so while the base shows
    // itself).
    void FitTitle();

    ObjectVerticalPacker* checkColumn_ = nullptr;
    // Set by the subclass, in the check column.
    CheckableWidget* checkable_ = nullptr;

private:
    Label* title_ = nullptr;
    Label* description_ = nullptr;
    int gap_;
};

class LabelledCheckBox : public LabelledCheckableWidget {
public:
    LabelledCheckBox(Object* parent, const std::wstring& title, const std::wstring& description, int id,
                     int checkableSize, int gap);

    // Focuses the check box and toggles it (no command of its own).
    void Activate() override;
};

class LabelledRadioButton : public LabelledCheckableWidget {
public:
    LabelledRadioButton(Object* parent, const std::wstring& title, const std::wstring& description, int id,
                        int checkableSize, std::shared_ptr<RadioButtonGroup> group, int gap);

    // Selects its radio button in the group.
    void Activate() override;
    // Selects its radio button when it is not checked.
    void Select();

private:
    std::shared_ptr<RadioButtonGroup> group_;
    RadioButton* radio_ = nullptr;
};

}  // namespace WTLWidgets
