// The ILDA file reader on arbitrary bytes, and the conversion of what it reads into
// sample lines. Input: byte 0 picks the converter maximum, the rest is the file.
// Checks: reading ends (every section takes at least its header's bytes), never
// consumes more than the file holds, a frame holds at most 65535 points, and every
// sample line the conversion writes is one the stream reader accepts, dark for a
// blanked point.
#include "frame_conversion.h"
#include "fuzz_check.h"
#include "ilda_section_reader.h"
#include "stream_reader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace glintraven_stream;

namespace {
constexpr uint32_t converter_maxima[] = {4095, 1, 255, 65535, 100000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint32_t max = converter_maxima[data[0] % std::size(converter_maxima)];
    std::vector<uint8_t> file(data + 1, data + size);
    FILE *stream = fmemopen(file.empty() ? nullptr : file.data(), file.size(), "rb");
    if (stream == nullptr) {
        FILE *empty = std::tmpfile();
        FUZZ_CHECK(empty != nullptr);
        stream = empty;
    }
    ilda_reader reader;
    start_ilda_reader(&reader, stream, "fuzz.ild");
    std::vector<ilda_point> frame;
    std::string lines;
    const stream_limits limits{max, 100000};
    size_t sections = 0;
    for (;;) {
        ilda_section section = read_ilda_section(&reader, &frame);
        FUZZ_CHECK(reader.offset <= file.size());
        if (section == ilda_section::end || section == ilda_section::failed) {
            break;
        }
        ++sections;
        FUZZ_CHECK(sections <= file.size() / ilda_header_size);
        if (section != ilda_section::frame) {
            continue;
        }
        FUZZ_CHECK(frame.size() <= 65535);
        format_frame_lines(frame, max, &lines);
        std::string_view rest(lines);
        size_t index = 0;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            FUZZ_CHECK(end != std::string_view::npos);
            stream_command command = read_stream_line(rest.substr(0, end + 1), limits);
            FUZZ_CHECK(command.kind == stream_command_kind::sample);
            FUZZ_CHECK(index < frame.size());
            FUZZ_CHECK(!frame[index].blanked || !sample_is_lit(command.sample));
            rest.remove_prefix(end + 1);
            ++index;
        }
        FUZZ_CHECK(index == frame.size());
    }
    std::fclose(stream);
    return 0;
}
