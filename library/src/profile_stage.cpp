#include "profile_stage.h"

#include "filter_pipeline.h"
#include "profile_toml.h"
#include "stream_reader.h"
#include "stream_writer.h"

#include <cstring>
#include <string>

namespace glintraven_library {

using namespace glintraven_stream;

namespace {

using namespace glintraven_filter;

class filter_profile_stage final : public profile_stage {
  public:
    explicit filter_profile_stage(filter_profile profile) : profile_(std::move(profile)) {}

    int start(uint32_t converter_max, uint32_t rate) override {
        profile_.converter_max = converter_max;
        limits_.converter_max = converter_max;
        filter_start(&pipeline_, profile_);
        set_rate(rate);
        return GLINTRAVEN_OK;
    }

    void set_rate(uint32_t rate) override {
        char line[32];
        char *end = format_rate_line(line, rate);
        output_.size = 0;
        // The rate line tells the dwell limit how long a sample lasts; what it writes back
        // is the same line, which the device gets from the session instead.
        filter_line(&pipeline_, line, static_cast<uint32_t>(end - line), &output_);
        output_.size = 0;
    }

    void process(const glintraven_point *points, size_t count,
                 std::vector<glintraven_point> *out) override {
        char line[96];
        for (size_t i = 0; i < count; ++i) {
            stream_sample sample;
            sample.x = points[i].x;
            sample.y = points[i].y;
            sample.a = points[i].a;
            sample.b = points[i].b;
            sample.c = points[i].c;
            sample.d = points[i].d;
            char *end = format_sample_line(line, sample);
            if (!filter_line(&pipeline_, line, static_cast<uint32_t>(end - line), &output_)) {
                // A point the pipeline cannot make safe plays blanked where it is.
                glintraven_point dark{points[i].x, points[i].y, 0, 0, 0, 0};
                out->push_back(dark);
            }
        }
        collect(out);
    }

  private:
    void collect(std::vector<glintraven_point> *out) {
        const char *p = output_.bytes.data();
        const char *end = p + output_.size;
        while (p < end) {
            const char *newline =
                static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *line_end = newline != nullptr ? newline + 1 : end;
            stream_command command =
                read_stream_line(p, static_cast<uint32_t>(line_end - p), limits_);
            if (command.kind == stream_command_kind::sample) {
                const stream_sample &s = command.sample;
                out->push_back(
                    glintraven_point{static_cast<uint16_t>(s.x), static_cast<uint16_t>(s.y),
                                     static_cast<uint16_t>(s.a), static_cast<uint16_t>(s.b),
                                     static_cast<uint8_t>(s.c), static_cast<uint8_t>(s.d)});
            }
            p = line_end;
        }
        output_.size = 0;
    }

    filter_profile profile_;
    filter_pipeline pipeline_;
    filter_output output_;
    stream_limits limits_;
};

} // namespace

int profile_stage::load(const char *path, std::unique_ptr<profile_stage> *out) {
    filter_profile profile;
    std::string message;
    if (!read_profile_file(path, &profile, &message)) {
        return GLINTRAVEN_ERROR_PROFILE;
    }
    *out = std::make_unique<filter_profile_stage>(std::move(profile));
    return GLINTRAVEN_OK;
}

} // namespace glintraven_library
