#pragma once

// The main window's form: its table of controls, as data for the window builder of the system
// built (platform/window/Form.h).

#include "platform/window/Form.h"

namespace qubrelo::form {

const Window& MainForm();
// The link box's initial text: a prompt, but real text, which the link check never saw (UTF-8).
std::string_view LinkPrompt();

}  // namespace qubrelo::form
