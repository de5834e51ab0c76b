#pragma once

// What assistive technology says of the window's controls beside their names.

#include "text/Text.h"

namespace qubrelo {

// A bitrate's radio button, from the mark its label shows: "真" or "假" after a lookup, the
// form's "无" before any.
Text ChoiceDescription(const Text& availabilityMark);

}  // namespace qubrelo
