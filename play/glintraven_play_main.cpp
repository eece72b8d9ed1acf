// glintraven_play: the command stream of glintraven_stdin played through libglintraven,
// with a low latency, reconnection and groups of devices in step.
#include "console_control.h"
#include "play_options.h"
#include "stream_player.h"

#include <cstdio>
#include <string>

namespace {

bool stop_requested(unsigned long) {
    player_stop_requested.store(true);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    play_command_line chosen;
    if (int status = parse_play_options(argc, argv, &chosen); status >= 0) {
        return status;
    }
    player_settings settings;
    settings.serials = chosen.serials;
    glintraven_options_init(&settings.options);
    settings.options.latency_ms = chosen.latency_ms;
    settings.options.reconnect = chosen.reconnect ? 1 : 0;
    if (!chosen.profile.empty()) {
        settings.options.profile = chosen.profile.c_str();
    }
    add_console_ctrl_handler(stop_requested);
    return play_stream(settings);
}
