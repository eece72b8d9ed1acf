#include "etherdream_connection.h"

namespace glintraven_etherdream {
namespace {
void queue_answer(connection *c, uint8_t response, uint8_t command,
                  const etherdream_status &status) {
    auto bytes = pack_response({response, command, status});
    c->out.insert(c->out.end(), bytes.begin(), bytes.end());
}
} // namespace

void connection_open(connection *c, etherdream_state *state, const etherdream_settings &settings,
                     int64_t now_ns) {
    *c = connection{};
    c->last_command_ns = now_ns;
    etherdream_reset(state, settings);
    queue_answer(c, etherdream_ack, '?', etherdream_current_status(*state));
}

bool connection_wants_input(const connection &c) {
    return c.out.empty() && !c.unknown;
}

bool connection_receive(connection *c, etherdream_state *state, std::span<const uint8_t> bytes,
                        int64_t now_ns, connection_counts *counts) {
    if (c->unknown) {
        return false; // nothing after an unknown byte is read
    }
    c->in.insert(c->in.end(), bytes.begin(), bytes.end());
    bool dark = false;
    size_t at = 0;
    for (;;) {
        etherdream_command command;
        etherdream_parse_result parsed =
            parse_command(c->in.data() + at, c->in.size() - at, &command);
        if (parsed.status == etherdream_parse_status::incomplete) {
            break;
        }
        ++counts->commands;
        c->last_command_ns = now_ns;
        if (parsed.status == etherdream_parse_status::unknown) {
            ++counts->unknown_commands;
            etherdream_disconnect(state);
            queue_answer(c, etherdream_nak_invalid, c->in[at], etherdream_current_status(*state));
            c->unknown = true;
            c->in.clear();
            return true;
        }
        at += parsed.consumed;
        etherdream_outcome outcome = etherdream_apply(state, command, now_ns);
        switch (outcome.response) {
        case etherdream_nak_invalid:
            ++counts->answered_invalid;
            break;
        case etherdream_nak_full:
            ++counts->answered_full;
            break;
        case etherdream_nak_stop_condition:
            ++counts->answered_stop_condition;
            break;
        default:
            break;
        }
        counts->points_received += outcome.points_taken;
        counts->emergency_stops += command.kind == etherdream_command_kind::emergency_stop;
        dark = dark || outcome.go_dark;
        queue_answer(c, outcome.response, command.byte, etherdream_current_status(*state));
    }
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(at));
    return dark;
}

std::span<const uint8_t> connection_output(const connection &c) {
    return c.out;
}

void connection_sent(connection *c, size_t count) {
    c->out.erase(c->out.begin(), c->out.begin() + static_cast<std::ptrdiff_t>(count));
}

connection_end connection_should_end(const connection &c, int64_t now_ns) {
    if (c.unknown && c.out.empty()) {
        return connection_end::unknown_command;
    }
    if (now_ns - c.last_command_ns >= connection_idle_limit_ns) {
        return connection_end::idle;
    }
    return connection_end::open;
}

int64_t connection_deadline_ns(const connection &c) {
    return c.last_command_ns + connection_idle_limit_ns;
}

} // namespace glintraven_etherdream
