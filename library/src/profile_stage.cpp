#include "profile_stage.h"

#include "filter_pipeline.h"
#include "profile_toml.h"

#include <string>

namespace glintraven_library {

using namespace glintraven_stream;

namespace {

using namespace glintraven_filter;

// The pipeline's samples as the C interface's points, appended to a vector.
class point_vector_sink final : public sample_sink {
  public:
    std::vector<glintraven_point> *points = nullptr;

    void sample(const stream_sample &s) override {
        points->push_back(glintraven_point{static_cast<uint16_t>(s.x), static_cast<uint16_t>(s.y),
                                           static_cast<uint16_t>(s.a), static_cast<uint16_t>(s.b),
                                           static_cast<uint8_t>(s.c), static_cast<uint8_t>(s.d)});
    }
};

// What the stages held before a rate change: made for points already played, so not played.
class discarding_sink final : public sample_sink {
  public:
    void sample(const stream_sample &) override {}
};

class filter_profile_stage final : public profile_stage {
  public:
    explicit filter_profile_stage(filter_profile profile) : profile_(std::move(profile)) {}

    int start(uint32_t dac_max, uint32_t rate) override {
        profile_.dac_max = dac_max;
        filter_start(&pipeline_, profile_);
        filter_set_rate(&pipeline_, rate);
        return GLINTRAVEN_OK;
    }

    void set_rate(uint32_t rate) override {
        discarding_sink discarded;
        filter_drain(&pipeline_, &discarded);
        filter_set_rate(&pipeline_, rate);
    }

    uint32_t max_step() const override { return profile_.max_step; }

    void process(const glintraven_point *points, size_t count,
                 std::vector<glintraven_point> *out) override {
        point_vector_sink sink;
        sink.points = out;
        for (size_t i = 0; i < count; ++i) {
            stream_sample sample;
            sample.x = points[i].x;
            sample.y = points[i].y;
            sample.a = points[i].a;
            sample.b = points[i].b;
            sample.c = points[i].c;
            sample.d = points[i].d;
            if (!filter_sample(&pipeline_, sample, &sink)) {
                // A point the pipeline cannot make safe plays blanked where it is.
                out->push_back(glintraven_point{points[i].x, points[i].y, 0, 0, 0, 0});
            }
        }
    }

  private:
    filter_profile profile_;
    filter_pipeline pipeline_;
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
