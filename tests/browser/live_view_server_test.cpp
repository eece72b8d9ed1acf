// The live view's server with a plain HTTP and WebSocket client (Boost.Beast's), on
// loopback in a network namespace of its own: what it serves, whom it refuses, and that
// a page that reads nothing never holds up the feed.
#include "live_view_server.h"

// Asio's headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace glintraven_live_view;

std::unique_ptr<live_server> start_server(std::vector<std::string> serials = {"VGR000001"}) {
    server_options options;
    options.serials = std::move(serials);
    std::string error;
    auto server = live_server::start(options, &error);
    EXPECT_NE(server, nullptr) << error;
    return server;
}

http::response<http::string_body> get(uint16_t port, const std::string &target,
                                      http::verb method = http::verb::get) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
}

// The page and its files, all from the server itself: nothing in them points elsewhere.
TEST(live_view_server, serves_its_own_page_and_nothing_else) {
    auto server = start_server();
    ASSERT_NE(server, nullptr);
    struct served {
        const char *target;
        http::status status;
        const char *type;
    };
    for (served s : {served{"/", http::status::ok, "text/html; charset=utf-8"},
                     served{"/live_view.js", http::status::ok, "text/javascript; charset=utf-8"},
                     served{"/live_view.css", http::status::ok, "text/css; charset=utf-8"},
                     served{"/../etc/passwd", http::status::not_found, "text/plain"},
                     served{"/index.html/", http::status::not_found, "text/plain"}}) {
        auto response = get(server->port(), s.target);
        EXPECT_EQ(response.result(), s.status) << s.target;
        EXPECT_EQ(response[http::field::content_type], s.type) << s.target;
        if (s.status == http::status::ok) {
            EXPECT_EQ(response.body().find("http://"), std::string::npos) << s.target;
            EXPECT_EQ(response.body().find("https://"), std::string::npos) << s.target;
            EXPECT_NE(response["Content-Security-Policy"].find("default-src 'self'"),
                      std::string::npos);
        }
    }
    EXPECT_NE(get(server->port(), "/").body().find("live_view.js"), std::string::npos);
    EXPECT_EQ(get(server->port(), "/", http::verb::post).result(),
              http::status::method_not_allowed);
}

// On loopback, a request for another name (a site's name made to point here) is refused.
TEST(live_view_server, answers_only_this_machines_names_on_loopback) {
    auto server = start_server();
    ASSERT_NE(server, nullptr);
    const std::string port = std::to_string(server->port());
    for (auto [host, status] : {std::pair{"127.0.0.1:" + port, http::status::ok},
                                std::pair{"localhost:" + port, http::status::ok},
                                std::pair{"evil.example:" + port, http::status::forbidden},
                                std::pair{"127.0.0.1:1" + port, http::status::forbidden},
                                std::pair{std::string(), http::status::forbidden}}) {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
        http::request<http::empty_body> request(http::verb::get, "/", 11);
        request.set(http::field::host, host);
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        EXPECT_EQ(response.result(), status) << host;
    }
}

// A page of another site may not open the feed; the server's own page may.
TEST(live_view_server, refuses_the_feed_to_another_origin) {
    auto server = start_server();
    ASSERT_NE(server, nullptr);
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    for (auto [origin, accepted] :
         {std::pair{"http://" + host, true}, std::pair{std::string("http://evil.example"), false},
          std::pair{"https://" + host + ".evil.example", false}}) {
        net::io_context io;
        websocket::stream<beast::tcp_stream> ws(io);
        beast::get_lowest_layer(ws).connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
        ws.set_option(websocket::stream_base::decorator(
            [&](websocket::request_type &request) { request.set(http::field::origin, origin); }));
        beast::error_code error;
        ws.handshake(host, "/feed", error);
        EXPECT_EQ(!error, accepted) << origin << ": " << error.message();
        if (!error) {
            beast::flat_buffer buffer;
            ws.read(buffer);
            EXPECT_NE(beast::buffers_to_string(buffer.data()).find("\"VGR000001\""),
                      std::string::npos);
        }
    }
}

// A page that connects and then reads nothing: feeding the server stays as quick as with
// no page, the server drops that page's frames instead of queueing them, and a page that
// reads gets frames all the while.
TEST(live_view_server, a_page_that_reads_nothing_never_holds_up_the_feed) {
    auto server = start_server();
    ASSERT_NE(server, nullptr);
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    net::io_context io;
    auto open_page = [&] {
        auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
        beast::get_lowest_layer(*ws).connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
        ws->handshake(host, "/feed");
        return ws;
    };
    auto stuck = open_page();
    auto reader = open_page();
    // The reading page answers each frame it gets, as the page does.
    std::atomic<int> frames_read{0};
    std::thread reading([&] {
        beast::flat_buffer buffer;
        beast::error_code error;
        while (reader->read(buffer, error), !error) {
            if (reader->got_binary()) {
                double frame = 0;
                std::memcpy(&frame, static_cast<const char *>(buffer.data().data()) + 8, 8);
                reader->text(true);
                reader->write(net::buffer("r " + std::to_string(static_cast<uint64_t>(frame))),
                              error);
                ++frames_read;
            }
            buffer.clear();
        }
    });

    // Two seconds at 200,000 points/s, fed in 1 ms batches as a device plays them.
    std::vector<live_point> batch(200, live_point{0.5f, 0.5f, 1.0f});
    auto start = std::chrono::steady_clock::now();
    double longest_call_ms = 0;
    for (int ms = 0; ms < 2000; ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        auto before = std::chrono::steady_clock::now();
        int64_t now_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(before - start).count();
        server->played(0, now_ns, batch.data(), batch.size());
        live_figures figures;
        figures.samples_played = static_cast<uint64_t>(ms) * batch.size();
        server->figures(0, figures);
        longest_call_ms = std::max(longest_call_ms, std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - before)
                                                        .count());
    }
    server_statistics statistics = server->statistics();
    EXPECT_LT(longest_call_ms, 5.0);
    EXPECT_GT(frames_read, 80); // 60 frames a second for two seconds, most of them
    EXPECT_GT(statistics.frames_dropped, 50u);
    EXPECT_EQ(statistics.points_dropped, 0u);
    server->stop(); // closes both pages: the reader's read ends
    reading.join();
}

TEST(live_view_server, parses_serve_addresses) {
    struct parse_case {
        const char *text;
        bool ok;
        const char *address;
        uint16_t port;
    };
    for (parse_case c :
         {parse_case{"8080", true, "127.0.0.1", 8080}, parse_case{"0", true, "127.0.0.1", 0},
          parse_case{"0.0.0.0:80", true, "0.0.0.0", 80},
          parse_case{"[::1]:8080", true, "::1", 8080},
          parse_case{"127.0.0.1:65535", true, "127.0.0.1", 65535},
          parse_case{"65536", false, "", 0}, parse_case{"", false, "", 0},
          parse_case{"localhost:80", false, "", 0}, parse_case{"127.0.0.1:", false, "", 0},
          parse_case{"80a", false, "", 0}, parse_case{"-1", false, "", 0},
          parse_case{":80", false, "", 0}}) {
        std::string address;
        uint16_t port = 1;
        EXPECT_EQ(parse_serve_address(c.text, &address, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// An address already taken is reported, not served half.
TEST(live_view_server, reports_a_port_in_use) {
    auto first = start_server();
    ASSERT_NE(first, nullptr);
    server_options options;
    options.port = first->port();
    std::string error;
    EXPECT_EQ(live_server::start(options, &error), nullptr);
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first->port())),
              std::string::npos)
        << error;
}

} // namespace
