#pragma once
// A client of the network laser DAC protocol for the tests, written from the protocol's
// description on its own (it shares no code with the receiver): it packs the commands,
// reads the 22-byte responses and the 36-byte beacon field by field, and can vanish
// abruptly (a reset instead of an orderly close).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ed_test {
using namespace std::chrono_literals;

struct response {
    char answer = 0; // 'a', 'F', 'I', '!'
    uint8_t command = 0;
    uint8_t protocol = 0;
    uint8_t light_engine_state = 0;
    uint8_t playback_state = 0;
    uint8_t source = 0;
    uint16_t light_engine_flags = 0;
    uint16_t playback_flags = 0;
    uint16_t source_flags = 0;
    uint16_t buffer_fullness = 0;
    uint32_t point_rate = 0;
    uint32_t point_count = 0;
};

struct point {
    uint16_t control = 0;
    int16_t x = 0;
    int16_t y = 0;
    uint16_t r = 0, g = 0, b = 0, i = 0, u1 = 0, u2 = 0;
};

// The 22 bytes of a response, field by field.
response parse_response(const uint8_t *in);

// Command bytes.
std::vector<uint8_t> prepare();
std::vector<uint8_t> begin(uint32_t rate, uint16_t low_water_mark = 0);
std::vector<uint8_t> update(uint32_t rate, uint16_t low_water_mark = 0);
std::vector<uint8_t> queue_rate(uint32_t rate);
std::vector<uint8_t> write_data(const std::vector<point> &points);
std::vector<uint8_t> one_byte(uint8_t command); // 's', 0xFF, 0x00, 'c', '?', or any other

// Points 0..count-1 from `first`: x = -16000 + 10 * n, y = 16000 - 10 * n, red at full
// brightness on even n, blanked on odd n.
std::vector<point> test_points(size_t count, size_t first = 0);

class client {
  public:
    client() = default;
    ~client();
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    // Connects to 127.0.0.1:port. False when refused.
    bool connect(uint16_t port = 7765);
    // Connects to `ipv4`:port. False when refused or unreachable.
    bool connect_to(const std::string &ipv4, uint16_t port = 7765);
    // The socket, for a test that must act on it directly.
    int descriptor() const { return fd_; }
    // Sends bytes; false on an error.
    bool send(const std::vector<uint8_t> &bytes);
    // The next response, or nothing when the connection ended or none came in time.
    std::optional<response> read(std::chrono::milliseconds timeout = 2000ms);
    // Sends a command and reads its response.
    std::optional<response> command(const std::vector<uint8_t> &bytes,
                                    std::chrono::milliseconds timeout = 2000ms);
    // True when the receiver closed the connection within the timeout (no more bytes).
    bool closed_by_peer(std::chrono::milliseconds timeout = 2000ms);
    // Closes in order (FIN), or vanishes with a reset (RST), as a crashed host would.
    void close();
    void vanish();
    bool connected() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
};

struct beacon {
    uint8_t mac[6]{};
    uint16_t hardware_revision = 0;
    uint16_t software_revision = 0;
    uint16_t buffer_capacity = 0;
    uint32_t max_point_rate = 0;
    response status;  // answer and command unused
    std::string from; // "a.b.c.d" of the sender
};

// Listens on `address`:7654 for a beacon.
std::optional<beacon> receive_beacon(const std::string &address, std::chrono::milliseconds timeout);

// The sample line the receiver must write for a point at converter maximum 4095,
// computed from the mapping's description: x and y from -32768..32767 onto 0..4095
// rounding down, the brightest colour level onto a (4095) and b (4095) rounded to
// nearest, flags 1 while lit.
std::string expected_sample_line(const point &p, uint32_t dac_max = 4095);
} // namespace ed_test
