#include <string>

#include "app/Handlers.h"
#include "app/TransferGuard.h"
#include "app/UpdateNotice.h"
#include "platform/http/TransferLimits.h"
#include "text/CodePage.h"
#include "text/Primitives.h"
#include "web/FetchWithRequestObject.h"

namespace qubrelo {

Text NoticeForBox(const ByteBuffer& notice) {
    const Text text = BytesToText(notice);
    std::size_t characters = 0;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        if (characters == kNoticeMaxCharacters || lines > kNoticeMaxLines) {
            // Cut before the character that would pass a limit, never inside one.
            return text.substr(0, i) + Utf8ToText("…");
        }
        if (text[i] == '\n') ++lines;
        const bool twoBytes = static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size();
        i += twoBytes ? 2 : 1;
    }
    return text;
}

void OnCheckUpdateClicked(AppContext& context) {
    if (context.saving) {
        return;  // the fetch would be a transfer inside the running save's
    }
    int status = 0;
    FetchWithRequestObjectArgs args;
    args.status = &status;
    args.proxy = context.config.proxy;
    args.proxyFromEnvironment = context.config.proxy.empty();
    ByteBuffer body;
    bool cancelled = false;
    {
        // Blocking as ever, but bounded: the window stays painted and can be closed, Escape
        // gives up, and a host that trickles or sends too much cannot hold it.
        WindowTransferGuard guard(context.window.Window());
        http::TransferLimits limits;
        limits.deadline = context.config.bounds.updateDeadline;
        limits.maxBodyBytes = context.config.bounds.updateMaxBytes;
        limits.truncateBody = true;
        limits.whileWaiting = [&guard] { guard.HandleEvents(); };
        const http::ScopedTransferLimits scope(std::move(limits));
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
        message = NoticeForBox(body);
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
