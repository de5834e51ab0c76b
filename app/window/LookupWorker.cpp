#include "app/window/LookupWorker.h"

#include <cstdint>

#include "app/core/SoundReply.h"
#include "app/window/Controls.h"
#include "app/window/Descriptions.h"
#include "platform/http/Cancellation.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

void ShowLookupResult(WindowServices& window, const BitrateSlots& availability) {
    struct Choice {
        Slot slot;
        std::string_view label;
        std::string_view radio;
    };
    static constexpr Choice kChoices[] = {
        {Slot::Kbps32, controls::kLabel32, controls::kRadio32},
        {Slot::Kbps64, controls::kLabel64, controls::kRadio64},
        {Slot::Kbps128, controls::kLabel128, controls::kRadio128}};
    for (const Choice& choice : kChoices) {
        window.SetControlProperty(choice.label, ControlProperty::Text, availability[choice.slot]);
        window.SetControlProperty(choice.radio, ControlProperty::Description,
                                  ChoiceDescription(availability[choice.slot]));
    }
    const Text available = AvailableMark();
    for (const Choice& choice : kChoices) {
        if (availability[choice.slot] == available) {
            window.SetControlProperty(choice.label, ControlProperty::Text,
                                      availability[choice.slot]);
            window.SetControlProperty(choice.radio, ControlProperty::Disabled, false);
        } else {
            // Already disabled by this lookup's start, unless an overlapping lookup enabled it
            // since: the lookup that finishes last decides every radio button.
            window.SetControlProperty(choice.radio, ControlProperty::Disabled, true);
        }
    }
    window.SetControlProperty(controls::kSaveSelectedButton, ControlProperty::Disabled, false);
    window.SetControlProperty(controls::kSaveSourceButton, ControlProperty::Disabled, false);
}

}  // namespace

void LookupSound(AppContext& context, const Text& id, std::uint64_t lookup,
                 const std::atomic<bool>& stop) {
    WindowServices& window = context.window;
    for (std::string_view control : {controls::kRadio32, controls::kRadio64, controls::kRadio128,
                                     controls::kSaveSelectedButton, controls::kSaveSourceButton}) {
        window.SetControlProperty(control, ControlProperty::Disabled, true);
    }

    // A lookup redirected off the site's hosts fails as any other: an empty reply.
    Text reply = QuerySoundInfo(context.config, id, &stop).reply;
    if (StopRequested(&stop)) {
        // A newer lookup replaced this one, or the window is closing: its result is of no use.
        return;
    }
    SoundRecord record = ReadSoundReply(reply, context.config);
    const BitrateSlots availability = record.availability;
    // The controls are written under the same lock as the record, so the lookup that stores
    // last is also the one whose writes the window carries out last; a lookup that a newer one
    // replaced meanwhile stores and shows nothing.
    context.state.StoreLookupResultOf(lookup, std::move(reply), std::move(record),
                                      [&] { ShowLookupResult(window, availability); });
}

void LookupWorkerEntry(AppContext& context, const Text& id, std::uint64_t lookup,
                       const std::atomic<bool>& stop) {
    LookupSound(context, id, lookup, stop);
}

bool StartLookup(AppContext& context) {
    // Only the newest lookup matters: the one it replaces stops, so that threads and memory do
    // not pile up while the user edits the link.
    context.workers.StopRunningWorkers();
    const std::uint64_t lookup = context.state.BeginLookup();
    return context.workers.StartWorker(
        [&context, id = context.state.soundId, lookup](const std::atomic<bool>& stop) {
            LookupWorkerEntry(context, id, lookup, stop);
        });
}

}  // namespace qubrelo
