#pragma once
// The live view: a small web server that shows in a browser what virtual devices play,
// as they play it. It serves its own page (HTML, CSS and JavaScript built into the
// program) and streams each device's played samples and figures over a WebSocket.
//
// The devices feed it from their own threads through `played` and `figures`; neither
// ever waits for a browser. The server collects what was fed once per frame on a thread
// of its own and sends each page at most a few frames ahead: a page that cannot keep up
// loses whole frames, never makes a device wait. Several pages may watch at once.
//
// Security: it listens on loopback unless told otherwise, serves only its own fixed
// files, refuses WebSocket upgrades from another site's page (an Origin that is not
// the page's own host), on loopback answers only requests for this machine's own names
// (127.0.0.1, localhost, [::1]: no DNS rebinding), and takes at most `max_pages` pages
// and `max_connections` connections in all (more are closed at once). A page whose write
// has waited 5 s (it reads nothing) is closed; when the system is out of descriptors,
// accepting pauses for 100 ms instead of failing again at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace glintraven_live_view {

// One played sample as the page draws it: position in field units (0..1, y up) and
// brightness 0..1, 0 for a blanked sample.
struct live_point {
    float x, y;
    float brightness;
};

// The figures of a device's report, as they stand.
struct live_figures {
    uint32_t rate = 0;          // point rate set
    uint32_t ring_fill = 0;     // samples waiting in the ring buffer
    uint32_t ring_capacity = 0; // its size
    uint64_t underruns = 0;
    uint64_t samples_played = 0;
};

struct server_options {
    std::string address = "127.0.0.1";
    uint16_t port = 0; // 0: any free port (see `port()`)
    double afterglow_ms = 60;
    double frames_per_second = 60;
    uint32_t max_pages = 16;
    uint32_t max_connections = 64;    // pages and plain HTTP connections together
    std::vector<std::string> serials; // one panel each, in this order
    // Times given to `played` are nanoseconds since this instant on the steady clock.
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
};

// What the server saw, for the report and the benchmarks.
struct server_statistics {
    uint64_t pages_served = 0;         // WebSocket sessions opened
    uint64_t frames_sent = 0;          // per page and device
    uint64_t frames_dropped = 0;       // not sent to a page that was behind
    uint64_t points_dropped = 0;       // fed while the server was too far behind to take them
    uint64_t pages_closed_stalled = 0; // closed with a write waiting 5 s
    uint64_t connections_refused = 0;  // closed at once: max_connections open
    uint64_t accepts_failed = 0;       // out of descriptors, for one
    uint64_t delays_measured = 0;      // frames the pages said they drew
    double delay_median_ms = 0;        // from a sample's play time to its page drawing it
    double delay_p99_ms = 0;
    double cpu_seconds = 0;  // the server thread's own time, `on_frame` left out
    double wall_seconds = 0; // since the start
};

class live_server {
  public:
    // Listens on `options.address`:`options.port` and serves on a thread of its own.
    // Returns nullptr with `*error` set when it cannot listen.
    static std::unique_ptr<live_server> start(const server_options &options, std::string *error);
    virtual ~live_server() = default;

    // The port it listens on.
    virtual uint16_t port() const = 0;

    // Device `device` (the index into `serials`) played these samples, the last at
    // `time_ns` (see `epoch`). Any thread; never waits for a page.
    virtual void played(size_t device, int64_t time_ns, const live_point *points, size_t count) = 0;
    void played(size_t device, int64_t time_ns, const live_point &point) {
        played(device, time_ns, &point, 1);
    }
    // The device's figures now. Any thread.
    virtual void figures(size_t device, const live_figures &figures) = 0;

    // Called on the server's thread before each frame is built, to bring the feed up to
    // date (set it before the first page can connect, or right after start).
    virtual void on_frame(std::function<void()> hook) = 0;

    virtual server_statistics statistics() = 0;

    // Closes every page and stops serving; the feed calls become no-ops. Idempotent.
    virtual void stop() = 0;
};

// "ADDRESS:PORT" or "PORT": the address (127.0.0.1 when not given) and port; false for
// anything else.
bool parse_serve_address(const std::string &text, std::string *address, uint16_t *port);

} // namespace glintraven_live_view
