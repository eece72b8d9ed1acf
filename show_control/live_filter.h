#pragma once
// glintraven_filter under show control (Linux): the filter reading its input and its OSC and
// DMX sockets together, each change applied from the next sample, and the options that
// turn it on.
#include "dmx_receiver.h"
#include "filter_profile.h"
#include "long_options.h"
#include "receiver_socket.h"

#include <string>
#include <vector>

namespace glintraven_filter {

struct show_control_settings {
    bool osc = false;
    std::string osc_text; // [ADDRESS:]PORT as given
    glintraven_receiver::socket_address osc_address;
    std::vector<glintraven_receiver::allow_network> allow;
    bool remote_safety = false;
    bool dmx = false;
    dmx_protocol protocol = dmx_protocol::sacn;
    long universe = -1; // -1: the protocol's first (Art-Net 0, sACN 1)
    uint32_t dmx_address = 1;
    const char *dmx_bind = nullptr; // in the command line's words; null: 127.0.0.1
    bool dmx_options_given = false;
};

// The show-control rows of the filter's option table, under their own heading; they fill
// *settings, which must outlive the table.
std::vector<glintraven_options::long_option> show_control_options(show_control_settings *settings);

// The lines of the filter's -h after its options: what show control does besides.
extern const char *const show_control_notes;

// After all options: checks how they go together and gives the universe its default; false
// with *message when they do not go together.
bool finish_show_control_settings(show_control_settings *settings, std::string *message);

bool show_control_active(const show_control_settings &settings);

// Runs the filter with its sockets to the end of input. The exit status: 0 at the end of
// input; 1 as run_filter; 2 when a socket cannot be opened (a port taken, an address not
// here).
int run_live_filter(const filter_profile &profile, const show_control_settings &settings);

} // namespace glintraven_filter
