#pragma once

#include <span>
#include <string_view>

#include "app/window/AppContext.h"

// The main window's event handlers. Each runs on the window's thread; handlers that wait with
// events may run nested inside one another.
namespace qubrelo {

// Puts the controls in their initial state.
void OnWindowCreated(AppContext& context);
// 单选框1, 单选框2, 单选框3: bitrate 1, 2, 3.
void OnBitrateClicked(AppContext& context, int bitrate);
// 编辑框1's text changed: the link check, which may start a sound lookup.
void OnLinkChanged(AppContext& context);

// 按钮1 and 按钮2 (SaveHandlers.cpp).
void OnSaveSelectedClicked(AppContext& context);
void OnSaveSourceClicked(AppContext& context);
// 透明标签1 clicked: shows the file the last save wrote in its folder (SaveHandlers.cpp).
void OnStatusLabelClicked(AppContext& context);
// The window's menu (SaveFolderHandlers.cpp): "打开保存目录" opens the folder saves go to now;
// "选择保存目录…" asks for a folder, writes it to the settings file and saves there from now on.
void OnOpenSaveFolderChosen(AppContext& context);
void OnChooseSaveFolderChosen(AppContext& context);
// 按钮3 and 按钮4 (UpdateHandlers.cpp).
void OnCheckUpdateClicked(AppContext& context);
void OnAboutClicked(AppContext& context);

// What each system's window wires to these handlers, written once for both.
struct HandlerRoute {
    std::string_view name;  // a control's form name, or a menu item's text (UTF-8)
    void (*handler)(AppContext&);
};
// The controls a click acts on (radios, buttons, the status label) and the handler each runs.
std::span<const HandlerRoute> ClickRoutes();
// The save folder's menu, in its order. It is offered on a right click or the menu key anywhere
// in the window but the link box, which has its own; never during a save.
std::span<const HandlerRoute> SaveFolderMenu();
bool SaveFolderMenuOffered(const AppContext& context);

}  // namespace qubrelo
