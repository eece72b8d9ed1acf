// glintraven_play: the command stream of glintraven_stdin played through libglintraven,
// with a low latency, reconnection and groups of devices in step.
#include "console_control.h"
#include "stream_player.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void print_usage(FILE *out) {
    std::fprintf(out,
                 "usage: glintraven_play [-h] [-s SERIAL]... [--latency MS] [--no-reconnect] "
                 "[-c PROFILE]\n"
                 "Plays the command stream read on standard input on a GlintRaven through\n"
                 "libglintraven.\n"
                 "  -s SERIAL       the device with this serial (repeat it for a group that\n"
                 "                  plays the stream in step; default: the first found)\n"
                 "  --latency MS    the target latency, 1..1000 ms (20)\n"
                 "  --no-reconnect  end with an error when the device goes, instead of\n"
                 "                  waiting for it to come back\n"
                 "  -c PROFILE      pass every point through this projector profile (TOML, as\n"
                 "                  glintraven_filter reads it)\n"
                 "  -h              print this text\n");
}

bool stop_requested(unsigned long) {
    player_stop_requested.store(true);
    return true;
}

int usage_error(const std::string &message) {
    std::fprintf(stderr, "glintraven_play: %s\n", message.c_str());
    print_usage(stderr);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    player_settings settings;
    glintraven_options_init(&settings.options);
    std::string profile;
    bool have_profile = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                return nullptr;
            }
            (void)name;
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            print_usage(stdout);
            return 0;
        }
        if (arg == "-s") {
            const char *serial = value("-s");
            if (serial == nullptr || *serial == '\0') {
                return usage_error("-s needs a serial number");
            }
            for (const std::string &known : settings.serials) {
                if (known == serial) {
                    return usage_error(std::string("serial ") + serial + " given twice");
                }
            }
            settings.serials.emplace_back(serial);
        } else if (arg == "--latency") {
            const char *text = value("--latency");
            char *end = nullptr;
            unsigned long ms = text != nullptr ? std::strtoul(text, &end, 10) : 0;
            if (text == nullptr || end == text || *end != '\0' || ms < 1 || ms > 1000) {
                return usage_error("--latency needs a number of milliseconds, 1 to 1000");
            }
            settings.options.latency_ms = static_cast<uint32_t>(ms);
        } else if (arg == "--no-reconnect") {
            settings.options.reconnect = 0;
        } else if (arg == "-c") {
            const char *path = value("-c");
            if (path == nullptr) {
                return usage_error("-c needs a profile");
            }
            profile = path;
            have_profile = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (settings.serials.size() > 16) {
        return usage_error("at most 16 devices");
    }
    if (have_profile) {
        settings.options.profile = profile.c_str();
    }
    add_console_ctrl_handler(stop_requested);
    return play_stream(settings, stdin);
}
