#pragma once
// The command stream played through libglintraven: the lines of glintraven_stdin's language
// (read by the stream module's reader, with the front end's rules: the first line an
// accepted rate line, the first line that fails ends the stream) turned into frames of a
// session or a group.
//
// Samples are gathered into short frames (half the target latency's worth) played once
// each, one waiting behind the playing one at most: the reader is held back by the device,
// and when the input falls behind the beam holds blanked at its last point rather than
// repeating anything. While the output is disabled (before e=1, after e=0) samples pass at
// the point rate without light. A rate, enable or flush line first lets everything before
// it play.
#include "glintraven/glintraven.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct player_settings {
    std::vector<std::string> serials; // none: the first GlintRaven; several: a group
    glintraven_options options;
};

// Set by the console control handler: the stream ends after the current line.
extern std::atomic<bool> player_stop_requested;

// Opens the device(s), plays standard input to its end (or the stop request) and closes. Messages
// go to standard error, p= lines to standard output. Returns the exit status: 0 when the stream
// ended at its end or by the stop request and the close worked, 1 otherwise.
int play_stream(const player_settings &settings);
