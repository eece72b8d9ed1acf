// Fuzz target: what the live view's server makes of what a browser sends it.
//
// Input: byte 0 says whether the server listens on loopback (bit 0) and which port it
// has (bits 1-2 pick one of four); the rest is the bytes of an HTTP request, read by
// Beast's request parser as the server reads them. A request the parser takes whole is
// answered by answer_request, and an independent reading of the rules decides what the
// answer must be: the feed only for a GET upgrade of /feed from a page of the same host,
// a file of the page only for a GET or HEAD of its own name, nothing for another name
// on loopback. The same bytes, as a page's message, go to parse_page_message, checked
// against std::from_chars.
#include "fuzz_check.h"
#include "live_view_requests.h"

// Asio's headers use std::exchange without including <utility>.
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <charconv>
#include <cstdint>
#include <string>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace glintraven_live_view;

constexpr uint16_t ports[] = {8080, 0, 1, 65535};

std::string_view view(beast::string_view text) {
    return {text.data(), text.size()};
}

void check_request(const http::request<http::string_body> &request, bool loopback, uint16_t port) {
    request_facts facts;
    facts.method = view(request.method_string());
    facts.target = view(request.target());
    facts.host = view(request[http::field::host]);
    facts.origin = view(request[http::field::origin]);
    facts.upgrade = beast::websocket::is_upgrade(request);
    const request_answer answer = answer_request(facts, loopback, port);

    const std::string p = ":" + std::to_string(port);
    const bool own_name =
        facts.host == "127.0.0.1" + p || facts.host == "localhost" + p || facts.host == "[::1]" + p;
    const bool readable = facts.method == "GET" || facts.method == "HEAD";
    if (answer.kind == answer_kind::feed) {
        FUZZ_CHECK(facts.upgrade && facts.method == "GET" && facts.target == "/feed");
        FUZZ_CHECK(!loopback || own_name);
        FUZZ_CHECK(facts.origin.empty() || "http://" + std::string(facts.host) == facts.origin);
    }
    if (answer.kind == answer_kind::page_file) {
        FUZZ_CHECK(answer.file != nullptr && readable && !facts.upgrade);
        FUZZ_CHECK(!loopback || own_name);
        const std::string expected =
            facts.target == "/" ? std::string("/index.html") : std::string(facts.target);
        FUZZ_CHECK(expected == "/" + std::string(answer.file->name));
    } else {
        FUZZ_CHECK(answer.file == nullptr);
    }
    FUZZ_CHECK((answer.kind == answer_kind::method_not_allowed) == !readable);
    if (loopback && !own_name && readable) {
        FUZZ_CHECK(answer.kind == answer_kind::refused);
    }
}

void check_page_message(std::string_view text) {
    const auto said = parse_page_message(text);
    uint64_t frame = 0;
    bool valid = text.size() >= 3 && (text[0] == 'r' || text[0] == 'd') && text[1] == ' ' &&
                 text[2] >= '0' && text[2] <= '9';
    if (valid) {
        auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), frame);
        valid = error == std::errc() && end == text.data() + text.size() &&
                frame <= (UINT64_MAX - 9) / 10 * 10 + 9 && text.size() <= 22;
    }
    FUZZ_CHECK(said.has_value() == valid);
    if (said) {
        FUZZ_CHECK(said->kind == text[0] && said->frame == frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool loopback = (data[0] & 1) != 0;
    const uint16_t port = ports[(data[0] >> 1) & 3];
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    check_page_message(bytes);

    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(1024);
    beast::error_code error;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error == http::error::need_more && !parser.is_done()) {
        parser.put_eof(error);
    }
    if (!error && parser.is_done()) {
        check_request(parser.get(), loopback, port);
    }
    return 0;
}
