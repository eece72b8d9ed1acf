#include "ilda_test_support.h"

namespace {
void put_u16(std::string *bytes, uint16_t value) {
    bytes->push_back(static_cast<char>(value >> 8));
    bytes->push_back(static_cast<char>(value & 0xFF));
}

void put_i16(std::string *bytes, int16_t value) {
    put_u16(bytes, static_cast<uint16_t>(value));
}
} // namespace

std::string ilda_header(uint8_t format, uint16_t records) {
    std::string bytes = "ILDA";
    bytes.append(3, '\0');
    bytes.push_back(static_cast<char>(format));
    bytes.append("fixture ");
    bytes.append("glintrvn");
    put_u16(&bytes, records);
    put_u16(&bytes, 0); // frame number
    put_u16(&bytes, 1); // total frames
    bytes.push_back('\0');
    bytes.push_back('\0');
    return bytes;
}

std::string ilda_frame(uint8_t format, const std::vector<fixture_point> &points) {
    std::string bytes = ilda_header(format, static_cast<uint16_t>(points.size()));
    bool three_d = format == 0 || format == 4;
    bool indexed = format == 0 || format == 1;
    for (const fixture_point &point : points) {
        put_i16(&bytes, point.x);
        put_i16(&bytes, point.y);
        if (three_d) {
            put_i16(&bytes, point.z);
        }
        bytes.push_back(static_cast<char>(point.status));
        if (indexed) {
            bytes.push_back(static_cast<char>(point.index));
        } else {
            bytes.push_back(static_cast<char>(point.blue));
            bytes.push_back(static_cast<char>(point.green));
            bytes.push_back(static_cast<char>(point.red));
        }
    }
    return bytes;
}

std::string ilda_palette(const std::vector<std::vector<uint8_t>> &colours) {
    std::string bytes = ilda_header(2, static_cast<uint16_t>(colours.size()));
    for (const auto &colour : colours) {
        bytes.append(colour.begin(), colour.end());
    }
    return bytes;
}

std::string ilda_colour_table(const std::vector<std::vector<uint8_t>> &colours) {
    std::string bytes = ilda_palette(colours);
    bytes[7] = 3;
    return bytes;
}

std::string ilda_end() {
    return ilda_header(0, 0);
}

program_run run_ilda(const std::vector<std::string> &arguments, const char *out_path) {
    std::vector<std::string> argv = {GLINTRAVEN_ILDA_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, out_path);
}
