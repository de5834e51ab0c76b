#pragma once

// The main window's form: its table of controls, as data for the window builder of the system
// built (platform/window/Form.h).

#include "platform/window/Form.h"

namespace qubrelo::form {

const Window& MainForm();

}  // namespace qubrelo::form
