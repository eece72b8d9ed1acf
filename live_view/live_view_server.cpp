#include "live_view_server.h"

#include "live_view_page.h"
#include "live_view_requests.h"
#include "live_view_wire.h"

// Asio's headers use std::exchange without including <utility>.
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <time.h>

namespace glintraven_live_view {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A page that has not said it received the frame this many frames back gets no more
// until it has: at 60 frames a second, 100 ms.
constexpr uint64_t max_frames_ahead = 6;
// Messages waiting to be written to one page, at most.
constexpr size_t max_queued_messages = 64;
// Points fed and not yet collected, per device: a second at 100,000 points/s and more.
constexpr size_t max_pending_points = 1 << 18;
// Delays kept for the statistics (the latest ones).
constexpr size_t max_delays = 1 << 16;
// Newest play time per frame, for the delay of a frame a page drew.
constexpr size_t frame_times = 1024;
// A page whose write has waited this long (it takes nothing from its socket, though it
// may still talk) is closed, so that pages that never read cannot hold every place.
constexpr auto write_stall_limit = std::chrono::seconds(5);
// After an accept that failed for want of descriptors, the next waits this long: the
// connection stays in the backlog meanwhile, and an accept at once would fail again and
// again at full speed.
constexpr auto accept_backoff = std::chrono::milliseconds(100);

double thread_cpu_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What one device fed since the last frame.
struct device_feed {
    std::mutex mutex;
    std::vector<live_point> points;
    int64_t newest_ns = -1;
    live_figures figures;
    uint64_t dropped = 0;
};

struct message {
    std::string bytes;
    bool binary;
};

class server_impl;

// One accepted connection counted against max_connections while it lives; passed from
// the HTTP session to the page session on an upgrade.
class connection_ticket {
  public:
    explicit connection_ticket(std::atomic<uint32_t> *open) : open_(open) {}
    connection_ticket(const connection_ticket &) = delete;
    connection_ticket &operator=(const connection_ticket &) = delete;
    connection_ticket(connection_ticket &&other) noexcept
        : open_(std::exchange(other.open_, nullptr)) {}
    ~connection_ticket() {
        if (open_ != nullptr) {
            open_->fetch_sub(1, std::memory_order_relaxed);
        }
    }

  private:
    std::atomic<uint32_t> *open_;
};

class page_session : public std::enable_shared_from_this<page_session> {
  public:
    page_session(tcp::socket socket, server_impl &server, connection_ticket ticket)
        : ws_(std::move(socket)), server_(server), ticket_(std::move(ticket)) {}
    void start(http::request<http::string_body> request);
    // Queues a message; frames (droppable) are refused while the page is behind.
    // Returns false when a frame was dropped.
    bool send(std::shared_ptr<const message> sent, bool droppable, uint64_t frame);
    void close();
    // True when a write has waited longer than the limit at `now`.
    bool stalled(std::chrono::steady_clock::time_point now) const {
        return !queue_.empty() && now - write_started_ > write_stall_limit;
    }

  private:
    void read_next();
    void write_next();
    void fail();

    websocket::stream<beast::tcp_stream> ws_;
    server_impl &server_;
    connection_ticket ticket_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const message>> queue_;
    std::chrono::steady_clock::time_point write_started_; // of the write under way
    uint64_t received_frame_ = 0; // the newest frame the page said it received
    uint64_t first_frame_ = 0;    // the first frame offered to it
    bool open_ = false;
    bool closed_ = false;
};

class http_session : public std::enable_shared_from_this<http_session> {
  public:
    http_session(tcp::socket socket, server_impl &server, connection_ticket ticket)
        : stream_(std::move(socket)), server_(server), ticket_(std::move(ticket)) {}
    void start() { read_next(); }

  private:
    void read_next();
    void answer();

    beast::tcp_stream stream_;
    server_impl &server_;
    std::optional<connection_ticket> ticket_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

class server_impl final : public live_server {
  public:
    explicit server_impl(const server_options &options)
        : options_(options), acceptor_(io_), timer_(io_), accept_timer_(io_),
          feeds_(options.serials.size()) {
        for (auto &feed : feeds_) {
            feed = std::make_unique<device_feed>();
        }
        frame_times_.fill(-1);
    }
    ~server_impl() override { stop(); }

    bool listen(std::string *error);
    uint16_t port() const override { return port_; }
    void played(size_t device, int64_t time_ns, const live_point *points, size_t count) override;
    void figures(size_t device, const live_figures &figures) override;
    void on_frame(std::function<void()> hook) override {
        std::lock_guard lock(hook_mutex_);
        hook_ = std::move(hook);
    }
    server_statistics statistics() override;
    void stop() override;

    // --- for the sessions, on the server thread ---
    const server_options &options() const { return options_; }
    std::string hello_text() const {
        return hello_message(options_.afterglow_ms, options_.frames_per_second, options_.serials);
    }
    void page_opened(const std::shared_ptr<page_session> &page);
    void page_closed(const std::shared_ptr<page_session> &page);
    bool accepts_pages() const { return pages_.size() < options_.max_pages; }
    // Listening on loopback, only requests for this machine's own names are answered: a
    // page of another site whose name was made to point here (DNS rebinding) is not.
    bool on_loopback() const { return loopback_; }
    void page_drew(uint64_t frame);
    uint64_t current_frame() const { return frame_; }

  private:
    void accept_next();
    void schedule_frame();
    void build_frame();
    void close_stalled_pages();

    server_options options_;
    net::io_context io_;
    tcp::acceptor acceptor_;
    net::steady_timer timer_;
    net::steady_timer accept_timer_;
    std::atomic<uint32_t> connections_open_{0};
    std::thread thread_;
    uint16_t port_ = 0;
    bool loopback_ = true;
    std::atomic<bool> stopped_{false};
    std::mutex stop_mutex_;

    std::vector<std::unique_ptr<device_feed>> feeds_;
    std::mutex hook_mutex_;
    std::function<void()> hook_;

    // Server thread only.
    std::set<std::shared_ptr<page_session>> pages_;
    uint64_t frame_ = 0;
    std::array<int64_t, frame_times> frame_times_;
    std::chrono::steady_clock::time_point next_frame_;

    // Statistics, under their mutex.
    std::mutex statistics_mutex_;
    server_statistics statistics_;
    std::vector<double> delays_ms_;
    size_t next_delay_ = 0;
    double hook_cpu_seconds_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    clockid_t thread_clock_{};
    bool have_thread_clock_ = false;
    double final_cpu_seconds_ = -1;

    friend class page_session;
};

// --- page sessions ---

void page_session::start(http::request<http::string_body> request) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = std::chrono::seconds(15); // pinged meanwhile: a vanished page ends
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(256);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error || self->closed_) {
            return;
        }
        self->open_ = true;
        self->first_frame_ = self->server_.current_frame();
        self->received_frame_ = self->first_frame_;
        self->server_.page_opened(self);
        auto hello = std::make_shared<message>(message{self->server_.hello_text(), false});
        self->send(hello, false, 0);
        self->read_next();
    });
}

void page_session::read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t) {
        if (error) {
            self->fail();
            return;
        }
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        auto said = parse_page_message(text);
        if (said && said->frame <= self->server_.current_frame()) {
            if (said->kind == 'r') {
                self->received_frame_ = std::max<uint64_t>(self->received_frame_, said->frame);
            } else {
                self->server_.page_drew(said->frame);
            }
        }
        self->read_next();
    });
}

bool page_session::send(std::shared_ptr<const message> sent, bool droppable, uint64_t frame) {
    if (!open_ || closed_) {
        return false;
    }
    if (droppable &&
        (frame > received_frame_ + max_frames_ahead || queue_.size() >= max_queued_messages)) {
        return false;
    }
    queue_.push_back(std::move(sent));
    if (queue_.size() == 1) {
        write_next();
    }
    return true;
}

void page_session::write_next() {
    write_started_ = std::chrono::steady_clock::now();
    ws_.binary(queue_.front()->binary);
    ws_.async_write(net::buffer(queue_.front()->bytes),
                    [self = shared_from_this()](beast::error_code error, size_t) {
                        if (error) {
                            self->fail();
                            return;
                        }
                        self->queue_.pop_front();
                        if (!self->queue_.empty() && !self->closed_) {
                            self->write_next();
                        }
                    });
}

void page_session::fail() {
    if (closed_) {
        return;
    }
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    server_.page_closed(shared_from_this());
}

void page_session::close() {
    fail();
}

// --- plain HTTP: the page's files, and the upgrade to the feed ---

void http_session::read_next() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(1024);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) {
                         if (error) {
                             beast::error_code ignored;
                             self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                             return;
                         }
                         self->answer();
                     });
}

void http_session::answer() {
    http::request<http::string_body> request = parser_->release();
    auto view = [](beast::string_view text) { return std::string_view(text.data(), text.size()); };
    request_facts facts;
    facts.method = view(request.method_string());
    facts.target = view(request.target());
    facts.host = view(request[http::field::host]);
    facts.origin = view(request[http::field::origin]);
    facts.upgrade = websocket::is_upgrade(request);
    request_answer decided = answer_request(facts, server_.on_loopback(), server_.port());
    if (decided.kind == answer_kind::feed && server_.accepts_pages()) {
        stream_.expires_never();
        auto page =
            std::make_shared<page_session>(stream_.release_socket(), server_, std::move(*ticket_));
        ticket_.reset();
        page->start(std::move(request));
        return;
    }
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::server, "glintraven_virtual");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self'; img-src 'self' data:");
    response.set(http::field::content_type, "text/plain");
    switch (decided.kind) {
    case answer_kind::method_not_allowed:
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET, HEAD");
        break;
    case answer_kind::feed: // with every page taken
    case answer_kind::refused:
        response.result(http::status::forbidden);
        response.body() = "refused\n";
        break;
    case answer_kind::not_found:
        response.result(http::status::not_found);
        response.body() = "not found\n";
        break;
    case answer_kind::page_file:
        response.result(http::status::ok);
        response.set(http::field::content_type, decided.file->type);
        if (request.method() == http::verb::get) {
            response.body().assign(reinterpret_cast<const char *>(decided.file->data),
                                   decided.file->size);
        }
        break;
    }
    response.prepare_payload();
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code error, size_t) {
                          if (error || !shared->keep_alive()) {
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                              return;
                          }
                          self->read_next();
                      });
}

// --- the server ---

bool server_impl::listen(std::string *error) {
    beast::error_code code;
    auto address = net::ip::make_address(options_.address, code);
    if (code) {
        *error = "not an address: " + options_.address;
        return false;
    }
    tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), code);
    if (!code) {
        acceptor_.set_option(net::socket_base::reuse_address(true), code);
    }
    if (!code) {
        acceptor_.bind(endpoint, code);
    }
    if (!code) {
        acceptor_.listen(net::socket_base::max_listen_connections, code);
    }
    if (code) {
        *error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
                 ": " + code.message();
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
    loopback_ = address.is_loopback();
    accept_next();
    next_frame_ = std::chrono::steady_clock::now();
    schedule_frame();
    thread_ = std::thread([this] { io_.run(); });
    have_thread_clock_ = pthread_getcpuclockid(thread_.native_handle(), &thread_clock_) == 0;
    return true;
}

void server_impl::accept_next() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted) {
            return;
        }
        if (error) {
            {
                std::lock_guard lock(statistics_mutex_);
                ++statistics_.accepts_failed;
            }
            if (error == net::error::no_descriptors ||
                error == boost::system::errc::too_many_files_open_in_system ||
                error == net::error::no_buffer_space || error == net::error::no_memory) {
                // Out of descriptors or memory: try again later, not at once.
                accept_timer_.expires_after(accept_backoff);
                accept_timer_.async_wait([this](beast::error_code waited) {
                    if (!waited) {
                        accept_next();
                    }
                });
                return;
            }
            accept_next();
            return;
        }
        if (connections_open_.load(std::memory_order_relaxed) >= options_.max_connections) {
            beast::error_code ignored;
            socket.close(ignored); // every place taken: refused at once
            std::lock_guard lock(statistics_mutex_);
            ++statistics_.connections_refused;
        } else {
            connections_open_.fetch_add(1, std::memory_order_relaxed);
            socket.set_option(tcp::no_delay(true));
            std::make_shared<http_session>(std::move(socket), *this,
                                           connection_ticket(&connections_open_))
                ->start();
        }
        accept_next();
    });
}

void server_impl::schedule_frame() {
    auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1 / options_.frames_per_second));
    next_frame_ += period;
    auto now = std::chrono::steady_clock::now();
    if (next_frame_ < now) {
        next_frame_ = now; // behind: no burst of frames to catch up
    }
    timer_.expires_at(next_frame_);
    timer_.async_wait([this](beast::error_code error) {
        if (error) {
            return;
        }
        build_frame();
        schedule_frame();
    });
}

void server_impl::played(size_t device, int64_t time_ns, const live_point *points, size_t count) {
    if (device >= feeds_.size() || stopped_.load(std::memory_order_relaxed)) {
        return;
    }
    device_feed &feed = *feeds_[device];
    std::lock_guard lock(feed.mutex);
    size_t room = max_pending_points - std::min(max_pending_points, feed.points.size());
    size_t taken = std::min(room, count);
    feed.points.insert(feed.points.end(), points, points + taken);
    feed.dropped += count - taken;
    feed.newest_ns = std::max(feed.newest_ns, time_ns);
}

void server_impl::figures(size_t device, const live_figures &figures) {
    if (device >= feeds_.size()) {
        return;
    }
    std::lock_guard lock(feeds_[device]->mutex);
    feeds_[device]->figures = figures;
}

void server_impl::page_opened(const std::shared_ptr<page_session> &page) {
    pages_.insert(page);
    std::lock_guard lock(statistics_mutex_);
    ++statistics_.pages_served;
}

void server_impl::page_closed(const std::shared_ptr<page_session> &page) {
    pages_.erase(page);
}

void server_impl::page_drew(uint64_t frame) {
    int64_t newest = frame_times_[frame % frame_times];
    if (newest < 0 || frame + frame_times <= frame_) {
        return;
    }
    double delay_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - options_.epoch)
            .count() -
        static_cast<double>(newest) / 1e6;
    std::lock_guard lock(statistics_mutex_);
    if (delays_ms_.size() < max_delays) {
        delays_ms_.push_back(delay_ms);
    } else {
        delays_ms_[next_delay_] = delay_ms;
        next_delay_ = (next_delay_ + 1) % max_delays;
    }
    ++statistics_.delays_measured;
}

void server_impl::build_frame() {
    {
        double before = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        std::lock_guard lock(hook_mutex_);
        if (hook_) {
            hook_();
        }
        double spent = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
        std::lock_guard statistics_lock(statistics_mutex_);
        hook_cpu_seconds_ += spent;
    }
    ++frame_;
    close_stalled_pages();
    int64_t newest = -1;
    uint64_t sent = 0, dropped = 0, points_dropped = 0;
    std::vector<live_point> points;
    for (size_t device = 0; device < feeds_.size(); ++device) {
        live_figures figures;
        int64_t device_newest;
        {
            device_feed &feed = *feeds_[device];
            std::lock_guard lock(feed.mutex);
            points.swap(feed.points);
            feed.points.clear();
            figures = feed.figures;
            device_newest = feed.newest_ns;
            points_dropped += feed.dropped;
            feed.dropped = 0;
        }
        if (!points.empty()) {
            newest = std::max(newest, device_newest);
        }
        if (pages_.empty()) {
            points.clear();
            continue;
        }
        auto frame = std::make_shared<message>(
            message{frame_message(device, frame_, figures, points.data(), points.size()), true});
        points.clear();
        for (auto it = pages_.begin(); it != pages_.end();) {
            auto page = *it++; // a failed write may close it and take it from the set
            if (page->send(frame, true, frame_)) {
                ++sent;
            } else {
                ++dropped;
            }
        }
    }
    frame_times_[frame_ % frame_times] = newest;
    std::lock_guard lock(statistics_mutex_);
    statistics_.frames_sent += sent;
    statistics_.frames_dropped += dropped;
    statistics_.points_dropped += points_dropped;
}

void server_impl::close_stalled_pages() {
    auto now = std::chrono::steady_clock::now();
    uint64_t closed = 0;
    for (auto it = pages_.begin(); it != pages_.end();) {
        auto page = *it++; // closing takes it from the set
        if (page->stalled(now)) {
            page->close();
            ++closed;
        }
    }
    if (closed > 0) {
        std::lock_guard lock(statistics_mutex_);
        statistics_.pages_closed_stalled += closed;
    }
}

server_statistics server_impl::statistics() {
    std::lock_guard lock(statistics_mutex_);
    server_statistics result = statistics_;
    std::vector<double> delays = delays_ms_;
    if (!delays.empty()) {
        auto at = [&](double share) {
            size_t index = std::min(
                delays.size() - 1, static_cast<size_t>(share * static_cast<double>(delays.size())));
            std::nth_element(delays.begin(), delays.begin() + static_cast<long>(index),
                             delays.end());
            return delays[index];
        };
        result.delay_median_ms = at(0.5);
        result.delay_p99_ms = at(0.99);
    }
    double cpu = final_cpu_seconds_;
    if (cpu < 0 && have_thread_clock_) {
        cpu = thread_cpu_seconds(thread_clock_);
    }
    result.cpu_seconds = std::max(0.0, cpu - hook_cpu_seconds_);
    result.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return result;
}

void server_impl::stop() {
    std::lock_guard lock(stop_mutex_);
    if (stopped_.exchange(true) || !thread_.joinable()) {
        return;
    }
    net::post(io_, [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
        timer_.cancel();
        accept_timer_.cancel();
        auto pages = pages_;
        for (const auto &page : pages) {
            page->close();
        }
        {
            std::lock_guard statistics_lock(statistics_mutex_);
            final_cpu_seconds_ = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        }
        io_.stop();
    });
    thread_.join();
}

} // namespace

std::unique_ptr<live_server> live_server::start(const server_options &options, std::string *error) {
    auto server = std::make_unique<server_impl>(options);
    if (!server->listen(error)) {
        return nullptr;
    }
    return server;
}

bool parse_serve_address(const std::string &text, std::string *address, uint16_t *port) {
    std::string host = "127.0.0.1";
    std::string digits = text;
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        digits = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        beast::error_code code;
        net::ip::make_address(host, code);
        if (host.empty() || code) {
            return false;
        }
    }
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    unsigned long value = std::stoul(digits);
    if (value > 65535) {
        return false;
    }
    *address = host;
    *port = static_cast<uint16_t>(value);
    return true;
}

} // namespace glintraven_live_view
