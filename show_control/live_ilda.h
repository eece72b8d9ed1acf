#pragma once
// glintraven_ilda under show control (Linux): OSC cues, or the frames that Art-Net timecode
// names, with the show held in memory and written in real time.
#include "long_options.h"
#include "receiver_socket.h"
#include "show_player.h"
#include "timecode_frames.h"

#include <string>
#include <vector>

struct ilda_cue_settings {
    bool osc = false;
    glintraven_receiver::socket_address osc_address;
    std::vector<glintraven_receiver::allow_network> allow;
    bool timecode = false;
    timecode_value timecode_start;
    bool timecode_start_given = false;
    const char *timecode_bind = nullptr; // in the command line's words; null: 127.0.0.1
};

// The show-control rows of the player's option table, under their own heading; they fill
// *settings, which must outlive the table.
std::vector<glintraven_options::long_option> ilda_cue_options(ilda_cue_settings *settings);

// After all options: false, with *message, when they do not go together.
bool finish_ilda_cue_settings(const ilda_cue_settings &settings, std::string *message);

bool ilda_cues_active(const ilda_cue_settings &settings);

// Plays the show under cues until SIGINT or SIGTERM (then a blanked sample and "f", status
// 0), or until the output cannot be written (1). 1 when a file cannot be read; 2 for a
// socket that cannot be opened or -f 0 with timecode.
int run_cued_show(const char *const files[], int file_count, const show_settings &settings,
                  const ilda_cue_settings &cues, FILE *out);
