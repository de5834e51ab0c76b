/*
 * Checks the main window's form description. FormFaults turns each rule a window builder relies on
 * into one sentence per broken rule, so a sound form yields an empty list. The rules cover unique
 * names and ids, the id range, rectangles inside the client area, font weights, the names against
 * kFormNames, overlaps against kWantedOverlaps, and the radios with their marks. MainFormTest runs
 * it on form::MainForm() and pins each control's id and position; BrokenFormTest copies the form,
 * breaks one thing per case and expects the matching sentence, which shows that each rule can
 * fire.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window/Controls.h"
#include "app/window/Form.h"

namespace qubrelo {
namespace {

using form::Control;
using form::Kind;

// Copies a view into a string so fault sentences can be built with +.
std::string S(std::string_view text) { return std::string(text); }

// Two controls whose rectangles meet by intent of the layout.
using Overlap = std::pair<std::string_view, std::string_view>;

// The 128B radio's box, wider than the others for its longer text, reaches two pixels under its
// mark, as the form has it; the mark is made after the radio and so drawn above it.
constexpr Overlap kWantedOverlaps[] = {{controls::kRadio128, controls::kLabel128}};

// Every name the form must hold, no more and no fewer; FormFaults checks both directions.
constexpr std::string_view kFormNames[] = {
    controls::kLinkEdit,         controls::kRadio32,
    controls::kRadio64,          controls::kRadio128,
    controls::kLabel32,          controls::kLabel64,
    controls::kLabel128,         controls::kSaveSelectedButton,
    controls::kSaveSourceButton, controls::kStatusLabel,
    controls::kVersionLabel,     controls::kCheckUpdateButton,
    controls::kAboutButton};

// Matches a pair in either order, because the pair loop below sees controls in form order, not in
// the order the pair is listed.
bool Wanted(std::span<const Overlap> wanted, std::string_view a, std::string_view b) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const Overlap& overlap) {
        return (overlap.first == a && overlap.second == b) ||
               (overlap.first == b && overlap.second == a);
    });
}

// What a window builder relies on in a form, each broken rule as a sentence; none for a sound
// form.
std::vector<std::string> FormFaults(const form::Window& window, std::span<const Overlap> wanted) {
    // Checks append here and never stop early, so one broken form can report several sentences.
    std::vector<std::string> faults;
    const auto fault = [&faults](std::string text) { faults.push_back(std::move(text)); };
    const std::span<const Control> controls = window.controls;

    // emplace keeps the first control of a duplicated name, so the later checks look that name up
    // to the first one.
    std::map<std::string_view, const Control*> byName;
    std::set<int> ids;
    for (const Control& control : controls) {
        if (!byName.emplace(control.name, &control).second) {
            fault("name " + S(control.name) + " twice");
        }
        if (!ids.insert(control.id).second) {
            fault("id " + std::to_string(control.id) + " twice");
        }
        // Clear of the dialog manager's IDOK to IDCONTINUE, and within the 16 bits of WM_COMMAND.
        if (control.id <= 11 || control.id > 0xFFFF) {
            fault(S(control.name) + ": id " + std::to_string(control.id) +
                  " is no free child-window id");
        }
        const form::Rect& rect = control.rect;
        if (rect.width <= 0 || rect.height <= 0) {
            fault(S(control.name) + " has an empty rectangle");
        }
        if (rect.x < 0 || rect.y < 0 || rect.Right() > window.clientWidth ||
            rect.Bottom() > window.clientHeight) {
            fault(S(control.name) + " leaves the client area");
        }
        // Weight 0 is let through; any other weight must be between 100 and 900.
        if (control.font.weight != 0 && (control.font.weight < 100 || control.font.weight > 900)) {
            fault(S(control.name) + ": weight " + std::to_string(control.font.weight));
        }
        if (control.checked && control.kind != Kind::RadioButton) {
            fault(S(control.name) + " is checked but is no radio");
        }
    }
    // Both directions are needed: a missing control and a renamed one give different sentences, as
    // the broken cases expect.
    for (std::string_view name : kFormNames) {
        if (!byName.contains(name)) {
            fault(S(name) + " is missing");
        }
    }
    for (const auto& [name, control] : byName) {
        if (std::find(std::begin(kFormNames), std::end(kFormNames), name) == std::end(kFormNames)) {
            fault(S(name) + " is no form name");
        }
    }

    // Each unordered pair is tested once (j starts past i). An overlap that is not listed is a
    // fault, and so is a listed one that no longer happens, so the list cannot go stale.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const Control& a = controls[i];
            const Control& b = controls[j];
            const bool overlaps = a.rect.Overlaps(b.rect);
            const bool meant = Wanted(wanted, a.name, b.name);
            if (overlaps && !meant) {
                fault(S(a.name) + " overlaps " + S(b.name));
            } else if (!overlaps && meant) {
                fault(S(a.name) + " no longer overlaps " + S(b.name));
            }
        }
    }

    // The radios in one column, each with the one mark that names it, on its row; the marks in
    // one column too.
    const Control* firstRadio = nullptr;
    // Having none checked passes; only two or more checked is a fault.
    int checkedRadios = 0;
    int marksLeft = 0;
    // The marks' shared column starts as the whole client width and narrows with each mark.
    int marksRight = window.clientWidth;
    for (const Control& radio : controls) {
        if (radio.kind != Kind::RadioButton) {
            continue;
        }
        checkedRadios += radio.checked ? 1 : 0;
        if (firstRadio == nullptr) {
            firstRadio = &radio;
        } else if (radio.rect.x != firstRadio->rect.x) {
            fault(S(radio.name) + " leaves the radios' column");
        }
        // Marks are found by labelFor naming the radio; zero or two marks both fail.
        const auto marks = std::count_if(controls.begin(), controls.end(), [&](const Control& c) {
            return c.labelFor == radio.name;
        });
        if (marks != 1) {
            fault(S(radio.name) + " has " + std::to_string(marks) + " marks");
        }
    }
    if (checkedRadios > 1) {
        fault("more than one radio checked");
    }
    for (const Control& mark : controls) {
        // A control with no labelFor is no mark and takes no part in the column check.
        if (mark.labelFor.empty()) {
            continue;
        }
        const auto named = byName.find(mark.labelFor);
        if (named == byName.end()) {
            fault(S(mark.name) + " names no control " + S(mark.labelFor));
            // A mark naming no control is skipped here, so it does not narrow the column below.
            continue;
        }
        if (mark.kind != Kind::Label && mark.kind != Kind::TransparentLabel) {
            fault(S(mark.name) + " names a control but is no label");
        }
        const form::Rect& radio = named->second->rect;
        // Level means the mark's vertical middle falls inside the radio's rows: a mark at y 40,
        // height 20, has its middle at 50, which is level with a radio from y 44 whose Bottom() is
        // 60.
        const int middle = mark.rect.y + mark.rect.height / 2;
        if (mark.rect.x <= radio.x || middle < radio.y || middle >= radio.Bottom()) {
            fault(S(mark.name) + " is not level with " + S(mark.labelFor));
        }
        // Largest left edge and smallest right edge of all marks: marks at 90 to 150 and 100 to
        // 160 leave 100 to 150 in common. One at 200 to 260 makes the left 200, which is not below
        // 150, so the marks leave their column.
        marksLeft = std::max(marksLeft, mark.rect.x);
        marksRight = std::min(marksRight, mark.rect.Right());
    }
    if (marksLeft >= marksRight) {
        fault("the marks leave their column");
    }
    return faults;
}

// The sound form must give no fault at all.
TEST(MainFormTest, KeepsWhatABuilderReliesOn) {
    EXPECT_THAT(FormFaults(form::MainForm(), kWantedOverlaps), ::testing::IsEmpty());
}

TEST(MainFormTest, ControlsKeepTheirIds) {
    // Ids are the Win32 builder's handles for the controls: changing one breaks its messages.
    const std::pair<std::string_view, int> expected[] = {
        {controls::kLinkEdit, 1001},         {controls::kRadio32, 1002},
        {controls::kLabel32, 1003},          {controls::kRadio64, 1004},
        {controls::kLabel64, 1005},          {controls::kRadio128, 1006},
        {controls::kLabel128, 1007},         {controls::kSaveSelectedButton, 1008},
        {controls::kSaveSourceButton, 1009}, {controls::kStatusLabel, 1010},
        {controls::kVersionLabel, 1011},     {controls::kCheckUpdateButton, 1012},
        {controls::kAboutButton, 1013}};
    // Compared by position, so reordering the controls fails just as changing an id does.
    const std::span<const Control> controls = form::MainForm().controls;
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        EXPECT_EQ(controls[i].name, expected[i].first);
        EXPECT_EQ(controls[i].id, expected[i].second) << controls[i].name;
    }
}

// A copy of the form with one thing broken, and the fault that must be found in it.
struct BrokenForm {
    // Also the case's test name, after the generator below rewrites it.
    const char* name;
    // Edits the copied controls in place.
    std::function<void(std::vector<Control>&)> breakIt;
    // A sentence exactly as FormFaults writes it, control names included.
    std::string fault;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const BrokenForm& broken) { return out << broken.name; }

// Returns the control with that name; each case asks for names the sound form has.
Control& Find(std::vector<Control>& controls, std::string_view name) {
    return *std::find_if(controls.begin(), controls.end(),
                         [name](const Control& control) { return control.name == name; });
}

class BrokenFormTest : public ::testing::TestWithParam<BrokenForm> {};

// Copies the form's controls so each case starts from the sound form and the shared form stays
// unchanged.
TEST_P(BrokenFormTest, IsFound) {
    const form::Window& main = form::MainForm();
    std::vector<Control> controls(main.controls.begin(), main.controls.end());
    GetParam().breakIt(controls);
    form::Window broken = main;
    broken.controls = controls;
    // Contains, not an exact list: breaking one thing may cause further faults too, as moving a
    // control can both overlap and leave the area.
    EXPECT_THAT(FormFaults(broken, kWantedOverlaps), ::testing::Contains(GetParam().fault));
}

// Each case breaks one rule of FormFaults, so every sentence it can write is seen at least once.
const BrokenForm kBrokenForms[] = {
    {"a name twice",
     [](auto& c) { Find(c, controls::kAboutButton).name = controls::kCheckUpdateButton; },
     "name 按钮3 twice"},
    {"an id twice", [](auto& c) { Find(c, controls::kAboutButton).id = 1012; }, "id 1012 twice"},
    {"an id of the dialog manager", [](auto& c) { Find(c, controls::kLinkEdit).id = 1; },
     "编辑框1: id 1 is no free child-window id"},
    {"an id past 16 bits", [](auto& c) { Find(c, controls::kLinkEdit).id = 0x10000; },
     "编辑框1: id 65536 is no free child-window id"},
    {"past the client area", [](auto& c) { Find(c, controls::kStatusLabel).rect.width = 261; },
     "透明标签1 leaves the client area"},
    {"an empty rectangle", [](auto& c) { Find(c, controls::kVersionLabel).rect.height = 0; },
     "标签1 has an empty rectangle"},
    {"a weight no font has", [](auto& c) { Find(c, controls::kStatusLabel).font.weight = 1000; },
     "透明标签1: weight 1000"},
    {"a control missing",
     [](auto& c) {
         // Removing the control also removes its overlaps and its place in the radios' checks, so
         // only the missing name is asserted.
         std::erase_if(
             c, [](const Control& control) { return control.name == controls::kStatusLabel; });
     },
     "透明标签1 is missing"},
    {"a name of no control", [](auto& c) { Find(c, controls::kAboutButton).name = "按钮9"; },
     "按钮9 is no form name"},
    {"controls on top of each other",
     [](auto& c) { Find(c, controls::kCheckUpdateButton).rect.x = 90; }, "标签1 overlaps 按钮3"},
    {"the wanted overlap gone", [](auto& c) { Find(c, controls::kRadio128).rect.width = 50; },
     "单选框3 no longer overlaps 透明标签5"},
    {"a radio out of the column", [](auto& c) { Find(c, controls::kRadio64).rect.x = 8; },
     "单选框2 leaves the radios' column"},
    {"a radio without its mark", [](auto& c) { Find(c, controls::kLabel32).labelFor = {}; },
     "单选框1 has 0 marks"},
    {"a mark on another row", [](auto& c) { Find(c, controls::kLabel64).rect.y = 96; },
     "透明标签4 is not level with 单选框2"},
    {"a mark left of its radio", [](auto& c) { Find(c, controls::kLabel64).rect.x = 7; },
     "透明标签4 is not level with 单选框2"},
    {"a mark out of the marks' column", [](auto& c) { Find(c, controls::kLabel128).rect.x = 92; },
     "the marks leave their column"},
    {"a mark naming no control", [](auto& c) { Find(c, controls::kLabel32).labelFor = "单选框9"; },
     "透明标签3 names no control 单选框9"},
    {"two radios checked",
     [](auto& c) {
         // Either flag alone is allowed; two together break the one-checked rule.
         Find(c, controls::kRadio32).checked = true;
         Find(c, controls::kRadio64).checked = true;
     },
     "more than one radio checked"},
    {"a checked button", [](auto& c) { Find(c, controls::kAboutButton).checked = true; },
     "按钮4 is checked but is no radio"},
};

// gtest test names allow only letters, digits and underscores, so every other byte becomes '_': "a
// name twice" becomes a_name_twice.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenFormTest, ::testing::ValuesIn(kBrokenForms), [](const auto& info) {
        std::string name = info.param.name;
        // Bytes are cast to unsigned char before std::isalnum, which must not get negative values.
        std::replace_if(
            name.begin(), name.end(),
            [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

}  // namespace
}  // namespace qubrelo
