/*
 * Sets up the main window's first state and maps each clickable control's name to its handler.
 * OnWindowCreated writes the caption, the status label's text and colour, greys out the three
 * bitrate radios and both save buttons, and clears the chosen bitrate. ClickRoutes is the table
 * both views search by control name when a click arrives.
 */
#include "app/window/Controls.h"
#include "app/window/Handlers.h"
#include "text/CodePage.h"

namespace qubrelo {

void OnWindowCreated(AppContext& context) {
    WindowServices& window = context.window;
    window.SetControlProperty(controls::kWindow, ControlProperty::Caption,
                              Text("Qubrelo-UPZanfey"));
    window.SetControlProperty(controls::kStatusLabel, ControlProperty::Text, Text("UPZanfey"));
    window.SetControlProperty(controls::kStatusLabel, ControlProperty::TextColour,
                              std::int32_t{33023});
    for (std::string_view control : {controls::kRadio32, controls::kRadio64, controls::kRadio128,
                                     controls::kSaveSelectedButton, controls::kSaveSourceButton}) {
        window.SetControlProperty(control, ControlProperty::Disabled, true);
    }
    // Zero until a radio is clicked; kRadio32, kRadio64 and kRadio128 store 1, 2 and 3.
    context.state.selectedBitrate = 0;
}

void OnBitrateClicked(AppContext& context, int bitrate) { context.state.selectedBitrate = bitrate; }

std::span<const HandlerRoute> ClickRoutes() {
    // Static, so the span returned below still points at live storage after the call returns.
    static constexpr HandlerRoute kRoutes[] = {
        {controls::kRadio32, [](AppContext& context) { OnBitrateClicked(context, 1); }},
        {controls::kRadio64, [](AppContext& context) { OnBitrateClicked(context, 2); }},
        {controls::kRadio128, [](AppContext& context) { OnBitrateClicked(context, 3); }},
        {controls::kSaveSelectedButton, &OnSaveSelectedClicked},
        {controls::kSaveSourceButton, &OnSaveSourceClicked},
        {controls::kCheckUpdateButton, &OnCheckUpdateClicked},
        {controls::kAboutButton, &OnAboutClicked},
        {controls::kStatusLabel, &OnStatusLabelClicked},
    };
    return kRoutes;
}

}  // namespace qubrelo
