#include <optional>

#include "app/core/SoundLink.h"
#include "app/window/Controls.h"
#include "app/window/Handlers.h"
#include "app/window/LookupWorker.h"
#include "text/CodePage.h"
#include "text/Search.h"

namespace qubrelo {

void OnLinkChanged(AppContext& context) {
    if (context.saving) {
        // Its wait would handle every event inside the save's transfer; it runs once that ends.
        context.linkCheckWaiting = true;
        return;
    }
    WindowServices& window = context.window;
    const auto status = [&](const char* utf8) {
        window.SetControlProperty(controls::kStatusLabel, ControlProperty::Text, Utf8ToText(utf8));
    };
    const auto link = [&] {
        return window.GetControlProperty(controls::kLinkEdit, ControlProperty::Text);
    };

    status("网址输入中等待解析QAQ");
    // Further changes during the wait run this handler nested; this run then goes on with the
    // text the box holds when its own second is up.
    context.window.DelayWithEvents(1000);
    status("解析完毕QWQ");

    if (CountOccurrences(link(), context.config.siteDomain) == 0) {
        status("输入错误！~呜呜呜");
    } else {
        status("输入正确~~~嘿嘿嘿");
    }

    const std::optional<Text> id = SoundIdOfLink(link());
    if (!id) {
        return;
    }
    context.state.soundId = *id;
    StartLookup(context);
}

}  // namespace qubrelo
