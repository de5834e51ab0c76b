// Sessions and connections: which proxy, if any, a request goes through.

#include "platform/http/HttpTransport.h"
#include "platform/http/detail/CurlShared.h"
#include "text/CodePage.h"

namespace qubrelo::http {

using detail::InjectedFault;

// An injected OpenSession fault is returned before any field is set. Only NamedProxy keeps the
// list, converted to UTF-8, and refuses one that is blank after trimming; for other access types
// the list is ignored.
Result<HttpSession> HttpSession::Open(AccessType access, std::u16string_view proxyList,
                                      const TestHooks* testHooks) {
    if (Fails(testHooks, TransportOperation::OpenSession)) return InjectedFault();
    HttpSession session;
    session.testHooks_ = testHooks;
    session.access_ = access;
    if (access == AccessType::NamedProxy) {
        session.proxyList_ = Utf16ToUtf8(proxyList);
        if (TrimBlanks(session.proxyList_).empty()) {
            return Error{ErrorCode::InvalidArgument, "a named proxy needs a proxy name"};
        }
    }
    return session;
}

// Entries are split on ';', space or tab, and empty ones are skipped. A "scheme=proxy" entry whose
// scheme matches in any letter case returns at once; otherwise the first entry without '=' is the
// answer. E.g. "http=a:80;b:81" gives "a:80" for Http and "b:81" for Https; an empty result means
// no proxy.
std::string HttpSession::ProxyFor(Scheme scheme) const {
    if (access_ != AccessType::NamedProxy) return {};
    const std::string_view wanted = scheme == Scheme::Https ? "https" : "http";
    std::string generic;
    std::string_view list = proxyList_;
    while (!list.empty()) {
        const auto end = list.find_first_of("; \t");
        const std::string_view entry = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (entry.empty()) continue;
        if (const auto eq = entry.find('='); eq != std::string_view::npos) {
            if (EqualIgnoringAsciiCase(entry.substr(0, eq), wanted))
                return std::string(entry.substr(eq + 1));
        } else if (generic.empty()) {
            generic = std::string(entry);
        }
    }
    return generic;
}

Result<HttpConnection> HttpConnection::Connect(const HttpSession& session, std::u16string_view host,
                                               std::uint16_t port) {
    // The fault hook comes from the session and is checked before the host; the port is stored
    // without a check.
    if (Fails(session.Hooks(), TransportOperation::Connect)) return InjectedFault();
    if (host.empty()) return Error{ErrorCode::InvalidArgument, "no host"};
    HttpConnection connection;
    connection.session_ = session;
    connection.host_ = Utf16ToUtf8(host);
    connection.port_ = port;
    return connection;
}

}  // namespace qubrelo::http
