#include "filter_pipeline.h"

#include "stream_writer.h"

#include <cmath>
#include <cstring>

using namespace glintraven_stream;

namespace glintraven_filter {

namespace {
// A sample between stages. `dark`: its position may not be lit, whatever values it carries
// (geometry put it off the field); the safety stage, or the writer, blanks it.
struct staged_sample {
    stream_sample sample;
    bool dark = false;
};

bool lit(const staged_sample &staged) {
    return !staged.dark && sample_is_lit(staged.sample);
}

void blank(stream_sample *sample) {
    sample->a = sample->b = sample->c = sample->d = 0;
}

uint32_t steps_needed(const stream_sample &from, const stream_sample &to, uint32_t max_step) {
    const uint32_t dx = from.x > to.x ? from.x - to.x : to.x - from.x;
    const uint32_t dy = from.y > to.y ? from.y - to.y : to.y - from.y;
    const uint32_t longest = dx > dy ? dx : dy;
    return longest <= max_step ? 1 : (longest + max_step - 1) / max_step;
}

// The point `step` of `steps` on the way from `from` to `to`, rounded to whole units.
void step_point(const stream_sample &from, const stream_sample &to, uint32_t step, uint32_t steps,
                stream_sample *point) {
    const double f = static_cast<double>(step) / steps;
    point->x = static_cast<uint32_t>(std::floor(from.x + (double(to.x) - from.x) * f + 0.5));
    point->y = static_cast<uint32_t>(std::floor(from.y + (double(to.y) - from.y) * f + 0.5));
}

// ---- the last checks before the writer ----

// The beam guard has the last word on the light.
void beam_write(filter_pipeline *p, stream_sample sample, sample_sink *out) {
    if (beam_guard_blanks(&p->beam, p->zones, sample.x, sample.y, sample_is_lit(sample))) {
        blank(&sample);
    }
    out->sample(sample);
    p->out_last = sample;
    p->out_have = true;
}

void guard_write(filter_pipeline *p, stream_sample sample, sample_sink *out) {
    const bool sample_lit = sample_is_lit(sample);
    if (sample_lit && !point_may_light(p->zones, sample.x, sample.y)) {
        blank(&sample);
    }
    if (!p->out_have) {
        // Where the beam stands before the first sample is not known: it arrives dark.
        if (sample_is_lit(sample)) {
            stream_sample arrival = sample;
            blank(&arrival);
            beam_write(p, arrival, out);
        }
    } else if ((sample_is_lit(sample) || sample_is_lit(p->out_last)) &&
               !move_plainly_clear(p->zones, p->out_last.x, p->out_last.y, sample.x, sample.y) &&
               !move_may_light(p->zones, p->out_last.x, p->out_last.y, sample.x, sample.y)) {
        if (sample_is_lit(p->out_last)) {
            stream_sample stop = p->out_last; // dark before the move
            blank(&stop);
            beam_write(p, stop, out);
        }
        blank(&sample);
    }
    beam_write(p, sample, out);
}

// The safety stage's last steps: the dwell limit, the step limit kept on moves that the
// window made longer, and the check of every lit sample and move.
void safety_write(filter_pipeline *p, stream_sample sample, sample_sink *out) {
    if (p->profile.dwell_limit > 0 &&
        dwell_blanks(&p->dwell, sample.x, sample.y, sample_is_lit(sample), p->dwell_radius,
                     p->profile.dwell_limit, p->rate)) {
        blank(&sample);
    }
    const uint32_t max_step = p->profile.max_step;
    if (max_step != 0 && p->out_have) {
        const uint32_t steps = steps_needed(p->out_last, sample, max_step);
        const bool both_lit = sample_is_lit(p->out_last) && sample_is_lit(sample);
        const stream_sample from = p->out_last;
        for (uint32_t step = 1; step < steps; ++step) {
            stream_sample between = sample;
            if (!both_lit) {
                blank(&between);
            }
            step_point(from, sample, step, steps, &between);
            guard_write(p, between, out);
        }
    }
    guard_write(p, sample, out);
}

// The point at fraction t of the move from (px, py) to (qx, qy), in whole units.
void point_on_move(uint32_t px, uint32_t py, uint32_t qx, uint32_t qy, double t,
                   stream_sample *point) {
    point->x = static_cast<uint32_t>(std::floor(px + (double(qx) - px) * t + 0.5));
    point->y = static_cast<uint32_t>(std::floor(py + (double(qy) - py) * t + 0.5));
}

// A point of the move from the origin to `sample` that may be lit, near the fraction
// `edge` and on the side of it towards `inward` (the other end of the allowed stretch): one
// unit off the edge, or a few units further where rounding to whole units would put one unit
// back over it. Returns false when the stretch has no such point.
bool lit_point_near(const filter_pipeline *p, const stream_sample &sample, double edge,
                    double inward, stream_sample *point) {
    const double dx = double(sample.x) - p->origin_x, dy = double(sample.y) - p->origin_y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) {
        return false;
    }
    const double direction = inward > edge ? 1 : -1;
    for (double units = 1; units <= 16; units *= 2) {
        const double t = edge + direction * units / length;
        if ((t - inward) * direction > 0) {
            return false; // past the other end of the stretch
        }
        point_on_move(p->origin_x, p->origin_y, sample.x, sample.y, t, point);
        if (point_may_light(p->zones, point->x, point->y)) {
            return true;
        }
    }
    return false;
}

// A lit move from the origin to `sample` that crosses forbidden parts (in p->parts):
// lit up to one unit before each part and from one unit after it, dark across it. Each
// edge is a pair of samples at one point, one lit and one dark, so that the move across the
// part is dark whether the device shows a move with the values of its start or of its end.
void cut_lit_move(filter_pipeline *p, const stream_sample &sample, sample_sink *out) {
    double allowed_from = 0; // where the allowed stretch before the next part begins
    bool light_on = p->cut_lit;
    uint32_t at_x = p->cut_x, at_y = p->cut_y; // where the last sample written stands
    for (const move_part &part : p->parts) {
        stream_sample edge = sample;
        if (part.from > allowed_from && lit_point_near(p, sample, part.from, allowed_from, &edge)) {
            safety_write(p, edge, out); // lit up to here
            light_on = true;
        } else {
            edge.x = at_x;
            edge.y = at_y;
        }
        at_x = edge.x;
        at_y = edge.y;
        if (light_on) {
            blank(&edge);
            safety_write(p, edge, out); // and dark from here
            light_on = false;
        }
        if (part.to >= 1) {
            return; // the end of the move is forbidden too: the guard keeps it dark
        }
        stream_sample back = sample;
        if (lit_point_near(p, sample, part.to, 1, &back)) {
            blank(&back);
            safety_write(p, back, out); // dark up to here
            put_values(&back, values_of(sample));
            safety_write(p, back, out); // and lit again from here
            light_on = true;
            at_x = back.x;
            at_y = back.y;
        }
        allowed_from = part.to;
    }
}

// Safety: the window and the mute zones on the sample and on the move to it; a lit move that
// crosses a forbidden part is cut at its edges, dark across it.
void safety_sample(filter_pipeline *p, staged_sample staged, sample_sink *out) {
    stream_sample sample = staged.sample;
    if (staged.dark) {
        blank(&sample);
    }
    // A sample outside the window goes dark onto its edge, and one in a mute zone is dark
    // where it is; a lit move to either stays lit up to the edge it crosses.
    const stream_sample unclamped = sample;
    const bool clamped = clamp_into_window(p->zones, p->profile.dac_max, &sample.x, &sample.y);
    if (clamped) {
        blank(&sample);
    }
    const stream_sample wanted = clamped ? unclamped : sample;
    const bool wanted_lit = sample_is_lit(wanted);
    if (wanted_lit && !point_may_light(p->zones, sample.x, sample.y)) {
        blank(&sample);
    }
    const bool sample_lit = sample_is_lit(sample);
    if (p->cut_have && (wanted_lit || p->cut_lit) &&
        !move_plainly_clear(p->zones, p->origin_x, p->origin_y, wanted.x, wanted.y)) {
        forbidden_parts(p->zones, p->origin_x, p->origin_y, wanted.x, wanted.y, &p->parts);
        if (!p->parts.empty()) {
            if (!wanted_lit) {
                // Light only at the start of the move: stop it before moving.
                stream_sample stop = sample;
                stop.x = p->cut_x;
                stop.y = p->cut_y;
                safety_write(p, stop, out);
            } else {
                cut_lit_move(p, wanted, out);
            }
        }
    }
    safety_write(p, sample, out);
    p->cut_have = true;
    p->cut_x = sample.x;
    p->cut_y = sample.y;
    p->cut_lit = sample_lit;
    p->origin_x = unclamped.x;
    p->origin_y = unclamped.y;
}

void after_steps(filter_pipeline *p, const staged_sample &staged, sample_sink *out) {
    if (p->safety_on) {
        safety_sample(p, staged, out);
        return;
    }
    stream_sample sample = staged.sample;
    if (staged.dark) {
        blank(&sample);
    }
    out->sample(sample);
}

// Scan protection: a move longer than the step limit on either axis goes in equal steps.
void scan_protection(filter_pipeline *p, const staged_sample &staged, sample_sink *out) {
    const uint32_t max_step = p->profile.max_step;
    if (max_step != 0 && p->step_have) {
        const uint32_t steps = steps_needed(p->step_before, staged.sample, max_step);
        const bool both_lit = sample_is_lit(p->step_before) && lit(staged);
        for (uint32_t step = 1; step < steps; ++step) {
            staged_sample between;
            between.sample = staged.sample;
            if (!both_lit) {
                blank(&between.sample);
            }
            step_point(p->step_before, staged.sample, step, steps, &between.sample);
            after_steps(p, between, out);
        }
    }
    p->step_before = staged.sample;
    if (staged.dark) {
        blank(&p->step_before); // its end of the move counts as dark
    }
    p->step_have = true;
    after_steps(p, staged, out);
}

// How long the colour delay may stand its light on a point where the content did not: 1 ms.
uint32_t stand_limit(const filter_pipeline *p) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(p->rate / 1000));
}

// Colour: gains and thresholds, then the delay.
void colour_stage(filter_pipeline *p, staged_sample staged, sample_sink *out) {
    stream_sample &sample = staged.sample;
    sample.a = p->tables.a[sample.a];
    sample.b = p->tables.b[sample.b];
    if (!p->delay.line.empty()) {
        const bool content_lit = !staged.dark && sample_is_lit(sample);
        put_values(&sample, colour_delay_exchange(&p->delay, values_of(sample)));
        if (delay_stand_blanks(&p->stand, sample.x, sample.y, content_lit,
                               !staged.dark && !p->dark && sample_is_lit(sample), stand_limit(p))) {
            blank(&sample);
        }
    }
    p->have_position = true;
    p->position_x = sample.x;
    p->position_y = sample.y;
    p->position_dark = staged.dark;
    staged.dark = staged.dark || p->dark;
    scan_protection(p, staged, out);
}

// The values still in the delay, on N samples at the last position.
void drain_delay(filter_pipeline *p, sample_sink *out) {
    if (p->delay.line.empty() || !colour_delay_holds_values(p->delay) || !p->have_position) {
        return;
    }
    const size_t count = p->delay.line.size();
    for (size_t i = 0; i < count; ++i) {
        staged_sample staged;
        staged.sample.x = p->position_x;
        staged.sample.y = p->position_y;
        put_values(&staged.sample, colour_delay_drain_one(&p->delay));
        staged.dark = p->position_dark || p->dark;
        if (delay_stand_blanks(&p->stand, p->position_x, p->position_y, false,
                               !staged.dark && sample_is_lit(staged.sample), stand_limit(p))) {
            blank(&staged.sample);
        }
        scan_protection(p, staged, out);
    }
}

void update_rate(filter_pipeline *p, uint32_t rate) {
    dwell_rate_changes(&p->dwell, p->rate);
    p->rate = rate;
    beam_guard_rate(&p->beam, rate);
    optimiser_set_rate(&p->optimiser, rate);
}

// Whether samples must go through the stages: a stage is on, the optimiser still holds a
// sample, or the output is dark (a blackout from outside the profile).
bool stages_needed(const filter_pipeline &p) {
    return any_stage_is_on(p.profile) || optimiser_holds(p.optimiser) || p.dark;
}

// What the stages take from the profile in force: which run, the geometry's map, the colour
// tables, the zones.
void derive_from_profile(filter_pipeline *p) {
    const filter_profile &profile = p->profile;
    p->stages_on = stages_needed(*p);
    p->geometry_on = geometry_is_on(profile);
    p->safety_on = safety_is_on(profile);
    p->map = geometry_map(profile);
    p->collapsed = p->geometry_on && geometry_collapses(p->map, profile.dac_max);
    p->units = make_unit_map(p->map, profile.dac_max);
    p->tables = make_colour_tables(profile);
    p->zones = make_safety_zones(profile);
    p->dwell_radius = effective_dwell_radius(profile);
}

// The optimiser's samples on into the colour stage.
class into_colour final : public optimise_sink {
  public:
    into_colour(filter_pipeline *pipeline, sample_sink *out) : pipeline_(pipeline), out_(out) {}
    void point(const stream_sample &sample, bool dark) override {
        colour_stage(pipeline_, staged_sample{sample, dark}, out_);
    }

  private:
    filter_pipeline *pipeline_;
    sample_sink *out_;
};
} // namespace

void filter_start(filter_pipeline *p, const filter_profile &profile) {
    *p = filter_pipeline{};
    p->profile = profile;
    p->limits.dac_max = profile.dac_max;
    p->bounds = sample_bounds_for(profile.dac_max);
    colour_delay_start(&p->delay, profile.colour_delay);
    derive_from_profile(p);
    beam_guard_start(&p->beam, profile);
    optimiser_start(&p->optimiser, profile.optimise, profile.dac_max, profile.dwell_limit);
    optimiser_set_rate(&p->optimiser, p->rate);
}

bool filter_change_profile(filter_pipeline *p, const filter_profile &profile) {
    if (profile.dac_max != p->profile.dac_max) {
        return false;
    }
    if (profile.colour_delay != p->profile.colour_delay) {
        colour_delay_resize(&p->delay, profile.colour_delay);
    }
    const filter_profile before = p->profile;
    p->profile = profile;
    // A sample the optimiser holds still goes out, through the stages, before the next.
    optimiser_change(&p->optimiser, profile.optimise, profile.dwell_limit);
    derive_from_profile(p);
    beam_guard_change(&p->beam, before, profile);
    return true;
}

bool filter_set_rate(filter_pipeline *p, uint32_t rate) {
    if (rate == 0) {
        return false;
    }
    update_rate(p, rate);
    return true;
}

bool filter_sample(filter_pipeline *p, const stream_sample &sample, sample_sink *out) {
    if (!p->stages_on) {
        out->sample(sample);
        return true;
    }
    if (!sample_within(sample, p->bounds)) {
        return false;
    }
    staged_sample staged;
    staged.sample = sample;
    if (p->geometry_on) {
        const mapped_position mapped = map_units(p->units, sample.x, sample.y);
        staged.sample.x = mapped.x;
        staged.sample.y = mapped.y;
        staged.dark = mapped.outside || p->collapsed;
    }
    if (p->profile.optimise != 0 || optimiser_holds(p->optimiser)) {
        into_colour sink(p, out);
        optimiser_sample(&p->optimiser, staged.sample, staged.dark, &sink);
        p->stages_on = stages_needed(*p);
    } else {
        colour_stage(p, staged, out);
    }
    return true;
}

void filter_drain(filter_pipeline *p, sample_sink *out) {
    if (!p->stages_on) {
        return;
    }
    // Each stage that holds samples empties them into the stages after it, in their order.
    into_colour sink(p, out);
    optimiser_drain(&p->optimiser, &sink);
    drain_delay(p, out);
    p->stages_on = stages_needed(*p);
}

void filter_frame_end(filter_pipeline *p, sample_sink *out) {
    filter_drain(p, out);
    out->frame_end();
}

namespace {
// The samples as lines, and a frame's end as the line that ended it, byte for byte.
class text_sink final : public sample_sink {
  public:
    text_sink(filter_pipeline *pipeline, filter_output *out) : pipeline_(pipeline), out_(out) {}

    void sample(const stream_sample &sample) override {
        if (pipeline_->line_open) {
            // The last line had none (the input's end): the samples need lines of their own.
            output_append(out_, "\n", 1);
            pipeline_->line_open = false;
        }
        char *line = output_room(out_, stream_line_max);
        out_->size += static_cast<size_t>(format_sample_line(line, sample) - line);
    }

    void frame_end() override { output_append(out_, line_, length_); }

    // The line a frame_end() writes.
    void ending(const char *line, uint32_t length) {
        line_ = line;
        length_ = length;
    }

  private:
    filter_pipeline *pipeline_;
    filter_output *out_;
    const char *line_ = nullptr;
    uint32_t length_ = 0;
};
} // namespace

bool filter_line(filter_pipeline *p, const char *line, uint32_t length, filter_output *out) {
    ++p->line_number;
    if (length > stream_line_length_limit) {
        p->line_too_long = true;
        return false;
    }
    if (!p->stages_on) {
        output_append(out, line, length);
        if (length > 0 && line[0] == 'r') {
            // Kept for stages that come on later.
            const stream_command command = read_stream_line(line, length, p->limits);
            if (command.kind == stream_command_kind::rate) {
                filter_set_rate(p, command.value);
            }
        }
        return true;
    }
    text_sink sink(p, out);
    if (length >= 2 && line[0] == 's' && line[1] == '=') {
        // The sample line's own parser first: samples are nearly all of a stream.
        stream_sample sample;
        return parse_sample_line(line, length, p->bounds, &sample) &&
               filter_sample(p, sample, &sink);
    }
    stream_command command = read_stream_line(line, length, p->limits);
    if (command.kind == stream_command_kind::flush) {
        sink.ending(line, length);
        filter_frame_end(p, &sink);
    } else {
        // Comments and prints do not interrupt the stages; everything else ends the content.
        if (command.kind != stream_command_kind::comment &&
            command.kind != stream_command_kind::print) {
            filter_drain(p, &sink);
        }
        if (command.kind == stream_command_kind::rate) {
            filter_set_rate(p, command.value);
        }
        output_append(out, line, length);
    }
    p->line_open = length > 0 && line[length - 1] != '\n';
    return true;
}

void filter_finish(filter_pipeline *p, filter_output *out) {
    text_sink sink(p, out);
    filter_drain(p, &sink);
}

bool filter_text(const filter_profile &profile, std::string_view input, std::string *out,
                 uint64_t *failed_line) {
    filter_pipeline pipeline;
    filter_start(&pipeline, profile);
    filter_output output;
    bool complete = true;
    size_t at = 0;
    while (at < input.size()) {
        const void *newline = std::memchr(input.data() + at, '\n', input.size() - at);
        const size_t end =
            newline ? static_cast<size_t>(static_cast<const char *>(newline) - input.data()) + 1
                    : input.size();
        if (!filter_line(&pipeline, input.data() + at, static_cast<uint32_t>(end - at), &output)) {
            if (failed_line != nullptr) {
                *failed_line = pipeline.line_number;
            }
            complete = false;
            break;
        }
        at = end;
    }
    if (complete) {
        filter_finish(&pipeline, &output);
    }
    out->append(output.bytes.data(), output.size);
    return complete;
}

} // namespace glintraven_filter
