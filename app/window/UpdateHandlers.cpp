#include <algorithm>
#include <string>
#include <vector>

#include "app/core/RunTransfers.h"
#include "app/window/Handlers.h"
#include "app/window/TransferGuard.h"
#include "app/window/UpdateNotice.h"
#include "text/CodePage.h"
#include "text/Primitives.h"
#include "web/FetchWithRequestObject.h"

namespace qubrelo {

namespace {

// Where each character of text starts, and its end.
std::vector<std::size_t> CharacterStarts(const Text& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const bool twoBytes = static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size();
        i += twoBytes ? 2 : 1;
    }
    starts.push_back(text.size());
    return starts;
}

}  // namespace

Text CutNotice(const ByteBuffer& notice, const std::function<bool(const Text&)>& fits) {
    const Text text = BytesToText(notice);
    const std::vector<std::size_t> starts = CharacterStarts(text);
    const std::size_t characters = starts.size() - 1;
    const auto cutAt = [&](std::size_t count) {
        return count >= characters ? text : text.substr(0, starts[count]) + Utf8ToText("…");
    };
    std::size_t count = std::min(characters, kNoticeMaxCharacters);
    if (fits(cutAt(count))) {
        return cutAt(count);
    }
    // The longest cut that fits: fewer characters never make a box larger.
    std::size_t low = 0;
    std::size_t high = count;
    while (low + 1 < high) {
        const std::size_t middle = low + (high - low) / 2;
        (fits(cutAt(middle)) ? low : high) = middle;
    }
    return cutAt(low);
}

Text NoticeForBox(const ByteBuffer& notice, const WindowServices& window) {
    return CutNotice(notice, [&window](const Text& text) { return window.MessageBoxFits(text); });
}

void OnCheckUpdateClicked(AppContext& context) {
    if (context.saving) {
        return;  // the fetch would be a transfer inside the running save's
    }
    int status = 0;
    FetchWithRequestObjectArgs args;
    args.status = &status;
    UseRunProxy(args, context.config);
    ByteBuffer body;
    bool cancelled = false;
    {
        // Blocking as ever, but bounded: the window stays painted and can be closed, Escape
        // gives up, and a host that trickles or sends too much cannot hold it.
        WindowTransferGuard guard(context.window);
        args.limits.deadline = context.config.bounds.updateDeadline;
        args.limits.maxBodyBytes = context.config.bounds.updateMaxBytes;
        args.limits.truncateBody = true;
        args.limits.whileWaiting = [&guard] { guard.HandleEvents(); };
        args.limits.stop = guard.StopFlag();
        body = FetchWithRequestObject("http://" + context.config.updateHost + "/Kq.txt", args);
        cancelled = guard.Cancelled();
    }
    if (cancelled) {
        return;  // the user gave up on the notice, or closes the window
    }
    Text message;
    if (status == 0) {
        // No response at all: the host could not be reached or did not answer in time.
        message = Utf8ToText("检查更新失败\r\n更新服务器没有回应");
    } else if (status < 200 || status >= 300) {
        // An error page is not the notice.
        message = Utf8ToText("检查更新失败\r\nHTTP ") + std::to_string(status);
    } else {
        message = NoticeForBox(body, context.window);
    }
    context.window.ShowMessageBox(message, kMessageBoxOk, Utf8ToText("目前更新状态"));
}

void OnAboutClicked(AppContext& context) {
    const Text message = Utf8ToText("如果有什么问题来找我吧") + "\r\n" + Utf8ToText("UP的QQ：") +
                         context.config.contactNumber + "\r\n" + "\r\n" +
                         Utf8ToText("B站ID：Zanfey");
    context.window.ShowMessageBox(message, kMessageBoxOk, Utf8ToText("欢迎关注UP主"));
}

}  // namespace qubrelo
