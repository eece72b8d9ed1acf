#pragma once
// What glintraven_virtual shows of one device's beam beyond the ideal drawing: with a
// scanner model, the simulated beam (its figures for the report, its exposure picture,
// its position and speed for the samples table), and the live view's feed. It follows
// the device as a play observer.
#include "beam_exposure.h"
#include "beam_trace.h"
#include "device_model.h"
#include "live_view_server.h"
#include "samples_table.h"
#include "shape_figures.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glintraven_virtual {

struct beam_view_options {
    // The scanner model, when the beam is simulated.
    std::optional<glintraven_scanner::scanner_parameters> scanner;
    int picture_size = 0; // a picture of the simulated beam of this size; 0: none
    glintraven_live_view::live_server *live = nullptr; // the live view's feed, if any
    size_t live_device = 0;                            // this device's panel there
    uint32_t dac_max = 4095;                           // the converter's maximum
    // The device's playback: in real time the scanners' clock is the device's (sped up
    // as it is); instant playback has no clock, and the samples follow each other.
    playback_mode playback = playback_mode::real_time;
    double speed = 1;
    // The content as meant, a command stream whose frames (ended by f) are matched to the
    // frames played; empty: the shape is judged against what the device played.
    std::string reference_path;
};

// The brightness a played sample lights the beam with: 0 when blanked (nothing of a, b,
// c, d set) or with the output disabled, else the largest of a / min(dac_max, 4095),
// b / min(dac_max, 65535), c and d.
float sample_brightness(const sample_event &sample, uint32_t dac_max);

class beam_view final : public play_observer, public table_columns {
  public:
    explicit beam_view(const beam_view_options &options);

    ~beam_view();
    beam_view(const beam_view &) = delete;
    beam_view &operator=(const beam_view &) = delete;

    // Under the device's lock, as it plays.
    void sample_played(const sample_event &sample) override;
    void frame_ended() override;
    // The run has ended: the shape figures judge the rest.
    void finish();
    // Why the reference cannot be read (empty when it can, or there is none).
    const std::string &reference_error() const { return reference_error_; }
    const std::string &reference_path() const { return options_.reference_path; }

    bool simulated() const { return trace_ != nullptr; }
    // The simulated beam when the last sample started to play: position in sample
    // units (0..dac_max) and speed in field widths per ms. Only when simulated().
    double beam_x() const { return trace_->x_at_play() * options_.dac_max; }
    double beam_y() const { return trace_->y_at_play() * options_.dac_max; }
    double beam_speed() const { return trace_->speed_at_play(); }
    const glintraven_scanner::beam_figures &figures() const { return trace_->figures(); }
    const glintraven_scanner::shape_figures &shape() const { return shape_->figures(); }
    // The point rate of the last sample played, 0 before any. Any thread.
    uint32_t rate() const { return rate_.load(std::memory_order_relaxed); }

    // The samples table's beam columns: beam_x, beam_y (sample units), beam_speed (field
    // widths per ms), as the sample started to play; then off_path, path_drawn,
    // corner_off_path, corners_drawn: the shape figures of the run so far (percent, empty
    // while there is nothing to share out).
    const char *column_names() const override;
    void write_columns(FILE *file) const override;

    // Writes the exposure picture as PNG to `file`; false when it cannot be written (or there is
    // no picture).
    bool write_png(FILE *file) const;

    // The report's paragraph on the simulated beam (empty when not simulated).
    std::string report() const;

  private:
    // The reference's next frame, timed by the frame that played over [start_s, end_s).
    void reference_frame(double start_s, double end_s);

    beam_view_options options_;
    std::unique_ptr<glintraven_scanner::beam_trace> trace_;
    std::unique_ptr<glintraven_scanner::shape_meter> shape_;
    FILE *reference_ = nullptr;
    std::string reference_error_;
    char *line_ = nullptr; // the reference's line buffer
    size_t line_size_ = 0;
    uint64_t reference_line_ = 0;
    uint64_t reference_frames_ = 0; // frames of the reference judged
    uint64_t played_frames_ = 0;    // frames played
    uint64_t frame_samples_ = 0;    // samples of the frame playing
    double frame_start_s_ = 0;
    double played_until_s_ = 0; // the end of the last sample's period
    std::vector<glintraven_scanner::timed_place> frame_played_; // with a reference: the frame
                                                                // playing
    std::unique_ptr<glintraven_scanner::beam_exposure> exposure_;
    std::atomic<uint32_t> rate_{0};
    int64_t scanner_time_ns_ = 0; // instant playback: the samples' own clock
};

} // namespace glintraven_virtual
