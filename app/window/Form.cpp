/*
 * Builds the main window's form as compile-time data: a table of controls, each with its kind, id,
 * position, starting text and accessibility text, and the window that holds them. MainForm hands
 * out that one constant window. LinkPrompt reads the link box's starting text back out of the same
 * table, so the prompt is written only once. The version label's text is made at compile time by
 * joining a literal with the built-in version.
 */
#include "app/window/Form.h"

#include <array>
#include <cstddef>

#include "app/BuiltInValues.h"
#include "app/window/Controls.h"

namespace qubrelo::form {
namespace {

// Two string literals as one, at compile time.
template <std::size_t HeadSize, std::size_t TailSize>
constexpr std::array<char, HeadSize + TailSize - 1> Joined(const char (&head)[HeadSize],
                                                           const char (&tail)[TailSize]) {
    std::array<char, HeadSize + TailSize - 1> joined{};
    // HeadSize counts the head's terminating NUL, which this loop skips so that the tail follows
    // directly. The tail is copied with its own NUL, which ends the result. Joined("ab", "c") has
    // sizes 3 and 2 and gives 4 chars: 'a', 'b', 'c', '\0'.
    for (std::size_t i = 0; i + 1 < HeadSize; ++i) {
        joined[i] = head[i];
    }
    for (std::size_t i = 0; i < TailSize; ++i) {
        joined[HeadSize - 1 + i] = tail[i];
    }
    return joined;
}

// The version label views this array with size() - 1, which leaves out the closing NUL.
constexpr auto kVersionText = Joined("当前版本", built_in::kVersion);

// The rows name only what differs from a control's defaults; GCC 12 warns of the other fields
// even so.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

constexpr std::int32_t kRed = 0x0000FF;
constexpr std::int32_t kOrange = 0x0080FF;
constexpr Font kStatusFont{.pixelSize = 32, .weight = 700};
// The form placed the three radios at 8, 7 and 6: one left edge puts their circles in one column.
constexpr int kChoiceLeft = 7;

// Ids run from 1001 to 1013 in table order. The three radios and both save buttons start disabled,
// and each mark label starts at "无" and names its radio in labelFor. A finished lookup rewrites
// the marks, enables the radios whose file is available and enables both save buttons.
constexpr std::array kControls{
    Control{.name = controls::kLinkEdit,
            .kind = Kind::Edit,
            .id = 1001,
            // A prompt, but real text, which the link check never saw.
            .text = "输入欲提取的M站地址",
            .rect = {4, 7, 252, 31},
            // Its prompt is its value, so it needs a name of its own.
            .accessibleName = "声音页面链接",
            .description = "粘贴声音页面的链接，程序会查询有哪些码率可以保存。"},
    Control{.name = controls::kRadio32,
            .kind = Kind::RadioButton,
            .id = 1002,
            .text = "32B",
            .rect = {kChoiceLeft, 50, 50, 22},
            .enabled = false},
    Control{.name = controls::kLabel32,
            .kind = Kind::TransparentLabel,
            .id = 1003,
            .text = "无",
            .rect = {65, 52, 25, 19},
            .textColour = kRed,
            .labelFor = controls::kRadio32},
    Control{.name = controls::kRadio64,
            .kind = Kind::RadioButton,
            .id = 1004,
            .text = "64B",
            .rect = {kChoiceLeft, 73, 51, 22},
            .enabled = false},
    Control{.name = controls::kLabel64,
            .kind = Kind::TransparentLabel,
            .id = 1005,
            .text = "无",
            .rect = {64, 76, 25, 19},
            .textColour = kRed,
            .labelFor = controls::kRadio64},
    Control{.name = controls::kRadio128,
            .kind = Kind::RadioButton,
            .id = 1006,
            .text = "128B",
            .rect = {kChoiceLeft, 97, 60, 22},
            .enabled = false},
    Control{.name = controls::kLabel128,
            .kind = Kind::TransparentLabel,
            .id = 1007,
            .text = "无",
            .rect = {65, 96, 25, 19},
            .textColour = kRed,
            .labelFor = controls::kRadio128},
    Control{.name = controls::kSaveSelectedButton,
            .kind = Kind::PushButton,
            .id = 1008,
            .text = "保存选中码率到根目录",
            .rect = {93, 46, 160, 41},
            .enabled = false,
            .description = "保存上面选中的码率的音频文件。"},
    Control{.name = controls::kSaveSourceButton,
            .kind = Kind::PushButton,
            .id = 1009,
            .text = "下载初始码率到根",
            .rect = {120, 93, 131, 32},
            .enabled = false,
            .description = "确认后保存上传时的初始码率的音频文件。"},
    Control{.name = controls::kStatusLabel,
            .kind = Kind::TransparentLabel,
            .id = 1010,
            .text = "UPZanfey",
            .rect = {6, 127, 245, 93},
            .font = kStatusFont,
            .textColour = kOrange,
            .align = Align::TopLeft,
            .wordWrap = true},
    Control{.name = controls::kVersionLabel,
            .kind = Kind::Label,
            .id = 1011,
            .text = std::string_view(kVersionText.data(), kVersionText.size() - 1),
            .rect = {8, 240, 88, 24}},
    Control{.name = controls::kCheckUpdateButton,
            .kind = Kind::PushButton,
            .id = 1012,
            .text = "检查更新",
            .rect = {99, 242, 77, 18},
            .description = "查看程序的更新公告。"},
    Control{.name = controls::kAboutButton,
            .kind = Kind::PushButton,
            .id = 1013,
            .text = "关于作者",
            .rect = {176, 242, 77, 18},
            .description = "显示作者的联系方式。"},
};

constexpr Window kMainForm{.caption = "Qubrelo-UPZanfey",
                           .left = 50,
                           .top = 50,
                           .clientWidth = 266,
                           .clientHeight = 303,
                           .controls = kControls};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

// Every caller gets a reference to the same constant form, which lives for the whole program.
const Window& MainForm() { return kMainForm; }

std::string_view LinkPrompt() {
    // The link box is found by its form name rather than by its position, so reordering the rows
    // does not change the result.
    for (const Control& control : kMainForm.controls) {
        if (control.name == controls::kLinkEdit) return control.text;
    }
    // This is reached only if no row is named kLinkEdit. The table above has one, so the prompt is
    // "输入欲提取的M站地址".
    return {};
}

}  // namespace qubrelo::form
