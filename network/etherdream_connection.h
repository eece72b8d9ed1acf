#pragma once
// One client's connection to the DAC, without sockets, threads or clocks: the bytes the
// client sent and the time come in; the answers to send, the commands carried out on the
// protocol state and the reasons to close go out. The caller reads and writes the socket
// and holds whatever lock guards the state.
//
// Framing: a command may arrive in pieces over several reads, or several in one; every
// whole command is carried out in order and answered with its byte and the status after
// it, and an unfinished one waits for the rest. A client that does not read its answers
// is not read either (connection_wants_input), so its own sending stalls in TCP.
//
// Closing rules: a byte that begins no command is answered 'I' and the connection closes
// once that answer is out (a byte stream cannot find its footing again); a client that
// completes no command for connection_idle_limit_ns, counted from the connection or its
// last whole command, is closed, whatever it sent meanwhile (nothing, single bytes, the
// start of a data command, or answers it never read).
#include "etherdream_protocol.h"
#include "etherdream_state.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace glintraven_etherdream {

constexpr int64_t connection_idle_limit_ns = 5000000000; // 5 s without a whole command

// What the connection counts, added to for the receiver's totals.
struct connection_counts {
    uint64_t commands = 0; // whole commands, unknown ones included
    uint64_t points_received = 0;
    uint64_t answered_invalid = 0;
    uint64_t answered_full = 0;
    uint64_t answered_stop_condition = 0;
    uint64_t unknown_commands = 0;
    uint64_t emergency_stops = 0;
};

enum class connection_end {
    open,            // keep it
    unknown_command, // answered 'I' for a byte that begins no command, and the answer is out
    idle,            // no whole command for the idle limit
};

struct connection {
    std::vector<uint8_t> in;  // received, not yet a whole command
    std::vector<uint8_t> out; // answers not yet sent
    bool unknown = false;     // a byte that begins no command was answered
    int64_t last_command_ns = 0;
};

// A client connects at `now_ns`: the state starts afresh with `settings` (light engine
// ready, playback idle, buffer empty) and the answer a ping would get is queued, which a
// DAC sends on every new connection.
void connection_open(connection *c, etherdream_state *state, const etherdream_settings &settings,
                     int64_t now_ns);

// True while the connection takes more bytes: its answers are all sent and no unknown
// command ended it.
bool connection_wants_input(const connection &c);

// Bytes from the client at `now_ns`: carries out every whole command on `state` and
// queues its answer. Returns true when the output must turn dark now (a stop, an
// emergency stop, playback that ran dry, an unknown command).
bool connection_receive(connection *c, etherdream_state *state, std::span<const uint8_t> bytes,
                        int64_t now_ns, connection_counts *counts);

// The answers waiting to be sent, oldest first; connection_sent drops the first `count`
// once they went out.
std::span<const uint8_t> connection_output(const connection &c);
void connection_sent(connection *c, size_t count);

// Whether the connection must close at `now_ns`, and why.
connection_end connection_should_end(const connection &c, int64_t now_ns);

// When the idle limit falls, unless a whole command comes first.
int64_t connection_deadline_ns(const connection &c);

} // namespace glintraven_etherdream
