// Fuzz target: arbitrary bytes as a glintraven_filter profile (TOML). A profile that is read
// must be written back as TOML that reads again to the same profile text; one that is not
// read must say where (file:line:column or file:) and what.
#include "filter_profile.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    filter_profile profile;
    std::string message;
    if (!read_profile_text(text, "fuzz.toml", &profile, &message)) {
        FUZZ_CHECK(message.rfind("fuzz.toml:", 0) == 0);
        FUZZ_CHECK(message.size() > 10);
        return 0;
    }
    FUZZ_CHECK(message.empty());
    FUZZ_CHECK(profile.colour_delay <= max_colour_delay);
    FUZZ_CHECK(profile.min_a <= 4095 && profile.min_b <= profile.converter_max);
    FUZZ_CHECK(corners_are_convex(profile.corners));
    const std::string written = profile_as_toml(profile);
    filter_profile again;
    FUZZ_CHECK(read_profile_text(written, "written.toml", &again, &message));
    FUZZ_CHECK(profile_as_toml(again) == written);
    return 0;
}
