#pragma once
// Pictures and tables of what a virtual GlintRaven played.
#include "device_model.h"

#include <string>

namespace glintraven_virtual {

// Draws the beam path of the played samples as a PNG of `size` x `size` pixels: the
// 0..`dac_max` plane (y up) on black, each move from one played sample to the next lit
// where the sample's 12-bit value a is above 0 and the output was enabled (brightness
// a / 4095), blanked moves faint. Antialiased. Returns false when the file could not be
// written.
bool write_playback_png(const device_record &record, uint32_t dac_max, int size,
                        const std::string &path);

// Writes the played samples as CSV, one line each in the order played, with a header
// line: index,x,y,a,b,c,d,bits_12_13,taken_ns,played_ns,output_enabled. Returns false
// when the file could not be written.
bool write_played_samples_csv(const device_record &record, const std::string &path);

} // namespace glintraven_virtual
