#pragma once
// What the live view's server makes of what browsers send it, decided from the text
// alone: the answer to an HTTP request, and the messages a page sends on its feed.
#include "live_view_page.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace glintraven_live_view {

enum class answer_kind {
    page_file,          // one of the page's files (`file`)
    feed,               // the WebSocket feed: upgrade the connection
    refused,            // 403: a name or Origin not its own, or an upgrade elsewhere
    not_found,          // 404
    method_not_allowed, // 405: only GET and HEAD
};

struct request_answer {
    answer_kind kind;
    const embedded_file *file = nullptr; // for page_file
};

struct request_facts {
    std::string_view method; // "GET", ...
    std::string_view target; // "/", "/live_view.js", "/feed", ...
    std::string_view host;   // the Host field, empty when missing
    std::string_view origin; // the Origin field, empty when missing
    bool upgrade = false;    // a WebSocket upgrade
};

// `loopback`: the server listens on a loopback address at `port`, so only requests for
// this machine's own names (127.0.0.1, localhost, [::1], with the port) are answered.
// The feed is refused to an Origin other than the page's own host.
request_answer answer_request(const request_facts &request, bool loopback, uint16_t port);

// "r FRAME" (the page received a frame) or "d FRAME" (it drew it).
struct page_message {
    char kind; // 'r' or 'd'
    uint64_t frame;
};
std::optional<page_message> parse_page_message(std::string_view text);

} // namespace glintraven_live_view
