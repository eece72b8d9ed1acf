// The live view's server with a plain HTTP and WebSocket client (Boost.Beast's), on
// loopback in a network namespace of its own: what it serves, whom it refuses, that a
// page that reads nothing never holds up the feed nor holds its place for ever, and that
// it stays within its connections and descriptors. How long the feed calls take is a
// benchmark's figure (bench/live_view_server_bench.cpp), not this test's.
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
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace glintraven_live_view;

std::unique_ptr<live_server> start_server(std::vector<std::string> serials = {"VGR000001"},
                                          server_options options = {}) {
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
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://" + host, true},
        {"http://evil.example", false},
        {"https://" + host + ".evil.example", false},
    };
    for (const auto &[case_origin, accepted] : cases) {
        const std::string &origin = case_origin; // a variable the decorator below can capture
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
    for (int ms = 0; ms < 2000; ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
        server->played(0, now_ns, batch.data(), batch.size());
        live_figures figures;
        figures.samples_played = static_cast<uint64_t>(ms) * batch.size();
        server->figures(0, figures);
    }
    server_statistics statistics = server->statistics();
    EXPECT_GT(frames_read, 80); // 60 frames a second for two seconds, most of them
    EXPECT_GT(statistics.frames_dropped, 50u);
    EXPECT_EQ(statistics.points_dropped, 0u);
    server->stop(); // closes both pages: the reader's read ends
    reading.join();
}

// A WebSocket handshake on the feed; true when the server took the page.
bool page_accepted(uint16_t port, net::io_context &io,
                   std::unique_ptr<websocket::stream<beast::tcp_stream>> *out = nullptr,
                   int receive_buffer = 0) {
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
    auto &socket = beast::get_lowest_layer(*ws).socket();
    beast::error_code error;
    socket.open(tcp::v4(), error);
    if (receive_buffer > 0) {
        socket.set_option(net::socket_base::receive_buffer_size(receive_buffer), error);
    }
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
    if (!error) {
        ws->handshake("127.0.0.1:" + std::to_string(port), "/feed", error);
    }
    if (!error && out != nullptr) {
        *out = std::move(ws);
    }
    return !error;
}

// Pages that take nothing from their sockets but keep saying that they received the
// newest frame (so the server keeps sending, and their connections never look idle):
// every place is taken at first, and each is closed once a write has waited 5 s, so that
// another page gets in.
TEST(live_view_server, pages_that_never_read_are_closed_and_free_their_places) {
    server_options options;
    options.max_pages = 3;
    auto server = start_server({"VGR000001"}, options);
    ASSERT_NE(server, nullptr);
    std::atomic<uint64_t> frames{0}; // built so far: the newest frame's number
    server->on_frame([&] { ++frames; });
    net::io_context io;
    std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> stuck(3);
    for (auto &page : stuck) {
        ASSERT_TRUE(page_accepted(server->port(), io, &page, 4096));
        page->text(true);
    }
    EXPECT_FALSE(page_accepted(server->port(), io)); // every place taken
    std::atomic<bool> feeding{true};
    std::thread feed([&] {
        // 200,000 points/s: every frame is some 20 KB.
        std::vector<live_point> batch(200, live_point{0.25f, 0.75f, 1.0f});
        auto start = std::chrono::steady_clock::now();
        for (int ms = 0; feeding; ++ms) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            server->played(0, int64_t{ms} * 1000000, batch.data(), batch.size());
            std::string said = "r " + std::to_string(frames.load());
            for (auto &page : stuck) {
                beast::error_code ignored;
                if (ms % 5 == 0 && page->is_open()) {
                    page->write(net::buffer(said), ignored);
                }
            }
        }
    });
    bool in = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!in && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        in = page_accepted(server->port(), io);
    }
    feeding = false;
    feed.join();
    EXPECT_TRUE(in) << "no page got in while three that never read held every place";
    EXPECT_GE(server->statistics().pages_closed_stalled, 1u);
    server->stop();
}

// No more than max_connections at once: the next is closed without an answer, and a
// place that frees is taken again.
TEST(live_view_server, takes_at_most_its_connections_and_frees_their_places) {
    server_options options;
    options.max_connections = 4;
    auto server = start_server({"VGR000001"}, options);
    ASSERT_NE(server, nullptr);
    net::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<tcp::socket>(io));
        held.back()->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    }
    // A fifth: closed at once, before it asked anything.
    tcp::socket fifth(io);
    fifth.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    char byte;
    beast::error_code error;
    fifth.read_some(net::buffer(&byte, 1), error);
    EXPECT_TRUE(error == net::error::eof || error == net::error::connection_reset)
        << error.message();
    // One of the four leaves: a new connection is answered.
    held.front()->close();
    bool answered = false;
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        try {
            answered = get(server->port(), "/").result() == http::status::ok;
        } catch (const boost::system::system_error &) {
            // refused while the server had not yet seen the close
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_GE(server->statistics().connections_refused, 1u);
}

// The highest descriptor open in this process.
int highest_open_descriptor() {
    int highest = 2;
    DIR *folder = opendir("/proc/self/fd");
    while (dirent *entry = readdir(folder)) {
        highest = std::max(highest, std::atoi(entry->d_name));
    }
    closedir(folder);
    return highest;
}

// Out of descriptors with connections waiting: the server tries again after a pause
// instead of at full speed, and serves them once descriptors are free again.
TEST(live_view_server, out_of_descriptors_it_pauses_and_then_serves) {
    auto server = start_server();
    ASSERT_NE(server, nullptr);
    net::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<tcp::socket>(io));
        clients.back()->open(tcp::v4());
    }
    // Every descriptor number below the new limit taken but one.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    int highest = highest_open_descriptor();
    std::vector<int> fillers;
    for (int fd = dup(0); fd >= 0 && fd <= highest; fd = dup(0)) {
        fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());
    int free_one = fillers.back(); // the one left free
    close(free_one);
    fillers.pop_back();
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(free_one + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (auto &client : clients) {
        client->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t failed_before = server->statistics().accepts_failed;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    uint64_t failed = server->statistics().accepts_failed - failed_before;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    for (int fd : fillers) {
        close(fd);
    }
    EXPECT_GE(failed, 1u) << "the limit was never reached";
    EXPECT_LE(failed, 30u) << "accepting again at once, not after a pause";
    // The connections that waited are served.
    for (auto &client : clients) {
        http::request<http::empty_body> request(http::verb::get, "/", 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(server->port()));
        beast::error_code error;
        http::write(*client, request, error);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(*client, buffer, response, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(response.result(), http::status::ok);
    }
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
