// What feeding the live view costs a device's thread while pages watch: one page that
// reads and answers every frame, one that has stopped reading. Each iteration is one
// device batch (200 points, then the figures) handed to the server, paced at one a
// millisecond as a device at 200,000 points/s plays them; the figures are the slowest and
// the 99th percentile of the calls, which a device must never wait long in. Run on
// loopback in a network namespace of its own (tests/browser/in_loopback_namespace.sh).
#include "live_view_server.h"

// Asio's headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace glintraven_live_view;
using steady = std::chrono::steady_clock;

void live_view_feed_call(benchmark::State &state) {
    server_options options;
    options.serials = {"VGR000001"};
    std::string error;
    auto server = live_server::start(options, &error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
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
    std::thread reading([&] {
        beast::flat_buffer buffer;
        beast::error_code failed;
        while (reader->read(buffer, failed), !failed) {
            if (reader->got_binary()) {
                double frame = 0;
                std::memcpy(&frame, static_cast<const char *>(buffer.data().data()) + 8, 8);
                reader->text(true);
                reader->write(net::buffer("r " + std::to_string(static_cast<uint64_t>(frame))),
                              failed);
            }
            buffer.clear();
        }
    });
    std::vector<live_point> batch(200, live_point{0.5f, 0.5f, 1.0f});
    std::vector<double> calls_us;
    auto start = steady::now();
    int64_t ms = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        auto before = steady::now();
        server->played(0, ms * 1000000, batch.data(), batch.size());
        live_figures figures;
        figures.samples_played = static_cast<uint64_t>(ms) * batch.size();
        server->figures(0, figures);
        double seconds = std::chrono::duration<double>(steady::now() - before).count();
        state.SetIterationTime(seconds);
        calls_us.push_back(seconds * 1e6);
        ++ms;
    }
    server_statistics statistics = server->statistics();
    server->stop();
    reading.join();
    std::sort(calls_us.begin(), calls_us.end());
    state.counters["slowest_ms"] = calls_us.back() / 1000;
    state.counters["p99_us"] = calls_us[calls_us.size() * 99 / 100];
    state.counters["median_us"] = calls_us[calls_us.size() / 2];
    state.counters["frames_dropped"] = static_cast<double>(statistics.frames_dropped);
    state.counters["calls"] = static_cast<double>(calls_us.size());
}

} // namespace

// Two seconds of a device's batches, with the pages watching.
BENCHMARK(live_view_feed_call)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
