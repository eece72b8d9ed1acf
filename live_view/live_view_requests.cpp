#include "live_view_requests.h"

#include <string>

namespace glintraven_live_view {

request_answer answer_request(const request_facts &request, bool loopback, uint16_t port) {
    bool host_ok = !loopback;
    const std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        host_ok = host_ok || request.host == std::string(name) + suffix;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return {answer_kind::method_not_allowed};
    }
    if (!host_ok) {
        return {answer_kind::refused};
    }
    if (request.upgrade) {
        // A browser sends the Origin of the page that opens a WebSocket: only the page
        // this server served may read the feed.
        const std::string_view scheme = "http://";
        bool same_origin =
            request.origin.empty() || (request.origin.substr(0, scheme.size()) == scheme &&
                                       request.origin.substr(scheme.size()) == request.host);
        return {request.target == "/feed" && same_origin && request.method == "GET"
                    ? answer_kind::feed
                    : answer_kind::refused};
    }
    std::string_view name = request.target == "/" ? "index.html" : request.target;
    if (request.target != "/") {
        if (name.empty() || name.front() != '/') {
            return {answer_kind::not_found};
        }
        name.remove_prefix(1);
    }
    for (size_t i = 0; i < live_view_file_count; ++i) {
        if (name == live_view_files[i].name) {
            return {answer_kind::page_file, &live_view_files[i]};
        }
    }
    return {answer_kind::not_found};
}

std::optional<page_message> parse_page_message(std::string_view text) {
    if (text.size() < 3 || text.size() > 22 || (text[0] != 'r' && text[0] != 'd') ||
        text[1] != ' ') {
        return std::nullopt;
    }
    uint64_t frame = 0;
    for (char c : text.substr(2)) {
        if (c < '0' || c > '9' || frame > (UINT64_MAX - 9) / 10) {
            return std::nullopt;
        }
        frame = frame * 10 + static_cast<uint64_t>(c - '0');
    }
    return page_message{text[0], frame};
}

} // namespace glintraven_live_view
