// Fuzz target: arbitrary bytes as a glintraven_filter profile (TOML). A profile that is read
// must be written back as TOML that reads again to the same profile text; one that is not
// read must say where (file:line:column or file:) and what, and leave the profile as it was.
// The same bytes are also set as the value of a key named by their first line, which must
// either set the key or leave the profile as it was.
#include "filter_profile.h"
#include "fuzz_check.h"
#include "geometry.h"
#include "profile_keys.h"
#include "profile_toml.h"

#include <cstdint>
#include <string>

using namespace glintraven_filter;

namespace {
// A profile that was set: within its ranges, and written as TOML that reads back the same.
void check_written(const filter_profile &profile) {
    FUZZ_CHECK(profile.colour_delay <= max_colour_delay);
    FUZZ_CHECK(profile.min_a <= 4095 && profile.min_b <= profile.dac_max);
    FUZZ_CHECK(corners_are_convex(profile.corners));
    const std::string written = profile_as_toml(profile);
    filter_profile again;
    std::string message;
    FUZZ_CHECK(read_profile_text(written, "written.toml", &again, &message));
    FUZZ_CHECK(profile_as_toml(again) == written);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    filter_profile profile;
    std::string message;
    if (!read_profile_text(text, "fuzz.toml", &profile, &message)) {
        FUZZ_CHECK(message.rfind("fuzz.toml:", 0) == 0);
        FUZZ_CHECK(message.size() > 10);
        FUZZ_CHECK(profile_as_toml(profile) == profile_as_toml(filter_profile{}));
    } else {
        check_written(profile);
    }
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) {
        filter_profile keyed;
        std::string why;
        const std::string name = text.substr(0, newline);
        if (!set_profile_key(&keyed, name, std::string_view(text).substr(newline + 1), &why,
                             key_change::replace)) {
            FUZZ_CHECK(!why.empty());
            FUZZ_CHECK(profile_as_toml(keyed) == profile_as_toml(filter_profile{}));
        } else {
            check_written(keyed);
        }
    }
    return 0;
}
