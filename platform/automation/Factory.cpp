/*
 * Maps three ProgIDs to factory functions in a fixed table. CreateComponent scans the table in
 * order, compares ignoring ASCII case and calls the matching factory, so each successful call
 * builds a new component.
 */
#include "platform/automation/Factory.h"

#include <algorithm>
#include <array>

#include "platform/automation/HttpRequestComponent.h"
#include "platform/automation/RegExpComponent.h"
#include "platform/automation/StreamComponent.h"
#include "text/Ascii.h"

namespace qubrelo::automation {

namespace {

struct Registration {
    std::string_view progId;
    std::shared_ptr<Component> (*make)();
};

constexpr std::array kRegistrations = {
    Registration{"VBScript.RegExp", &MakeRegExpComponent},
    Registration{"Adodb.Stream", &MakeStreamComponent},
    Registration{"WinHttp.WinHttpRequest.5.1", &MakeHttpRequestComponent},
};

}  // namespace

std::shared_ptr<Component> CreateComponent(std::string_view progId) {
    for (const Registration& registration : kRegistrations) {
        if (EqualIgnoringAsciiCase(registration.progId, progId)) {
            return registration.make();
        }
    }
    // Any ProgID not in the table, an empty one included, gives null.
    return nullptr;
}

}  // namespace qubrelo::automation
