#include "ilda_section_reader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace {
constexpr uint8_t format_3d_indexed = 0;
constexpr uint8_t format_2d_indexed = 1;
constexpr uint8_t format_palette = 2;
constexpr uint8_t format_colour_table = 3;
constexpr uint8_t format_3d_true_colour = 4;
constexpr uint8_t format_2d_true_colour = 5;

constexpr uint32_t format_code_at = 7;
constexpr uint32_t record_count_at = 24;
constexpr uint8_t status_blanked = 0x40;

// Bytes of one record of `format`, or 0 for a format code this reader does not know.
uint32_t record_size(uint8_t format) {
    switch (format) {
    case format_3d_indexed:
        return 8;
    case format_2d_indexed:
        return 6;
    case format_palette:
    case format_colour_table:
        return 3;
    case format_3d_true_colour:
        return 10;
    case format_2d_true_colour:
        return 8;
    default:
        return 0;
    }
}

uint16_t big_endian_u16(const uint8_t *bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

int16_t big_endian_i16(const uint8_t *bytes) {
    return static_cast<int16_t>(big_endian_u16(bytes));
}

// Reads up to `size` bytes; returns how many arrived. Prints the message for a read
// error and sets *failed.
size_t read_bytes(ilda_reader *reader, uint8_t *buffer, size_t size, bool *failed) {
    size_t got = std::fread(buffer, 1, size, reader->stream);
    *failed = false;
    if (got < size && std::ferror(reader->stream)) {
        int error = errno;
        std::fprintf(reader->messages, "glintraven_ilda: %s: byte %" PRIu64 ": read error: %s\n",
                     reader->name, reader->offset + got, std::strerror(error));
        *failed = true;
    }
    return got;
}

void take_palette(ilda_reader *reader, uint32_t count) {
    reader->palette_size = std::min(count, ilda_max_palette_size);
    reader->own_palette = true;
    for (uint32_t i = 0; i < reader->palette_size; ++i) {
        const uint8_t *record = &reader->records[i * 3];
        reader->palette[i] = {record[0], record[1], record[2]};
    }
}

void take_colour_table(ilda_reader *reader, uint32_t count) {
    reader->point_colours.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *record = &reader->records[static_cast<size_t>(i) * 3];
        reader->point_colours[i] = {record[0], record[1], record[2]};
    }
}

// Marks `point` dark when its colour index has no colour in the palette in force, and
// reports the first such index of a file (read at byte `at`). No published palette goes
// past the default's 64 colours, and the software that writes such indices draws them
// black: lit, they would draw the moves between strokes.
void colour_from_palette(ilda_reader *reader, uint32_t index, uint64_t at, ilda_point *point) {
    if (index < reader->palette_size) {
        const ilda_colour &colour = reader->palette[index];
        point->red = colour.red;
        point->green = colour.green;
        point->blue = colour.blue;
        return;
    }
    point->red = point->green = point->blue = 0;
    point->blanked = true;
    if (!reader->index_warned) {
        reader->index_warned = true;
        std::fprintf(reader->messages,
                     "glintraven_ilda: %s: byte %" PRIu64
                     ": warning: colour index %u past the %u colours of the %s palette: "
                     "blanked (further ones alike)\n",
                     reader->name, at, index, reader->palette_size,
                     reader->own_palette ? "file's" : "default");
    }
}

// Decodes the raw records of a frame section into `frame`, and uses up the colour table.
void take_frame(ilda_reader *reader, uint8_t format, uint32_t count, uint64_t records_at,
                std::vector<ilda_point> *frame) {
    bool three_d = format == format_3d_indexed || format == format_3d_true_colour;
    bool indexed = format == format_3d_indexed || format == format_2d_indexed;
    uint32_t size = record_size(format);
    uint32_t status_at = three_d ? 6 : 4;
    frame->clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *record = &reader->records[static_cast<size_t>(i) * size];
        ilda_point point;
        point.x = big_endian_i16(record);
        point.y = big_endian_i16(record + 2);
        point.blanked = (record[status_at] & status_blanked) != 0;
        if (indexed) {
            if (i < reader->point_colours.size()) {
                const ilda_colour &colour = reader->point_colours[i];
                point.red = colour.red;
                point.green = colour.green;
                point.blue = colour.blue;
            } else {
                colour_from_palette(reader, record[status_at + 1],
                                    records_at + static_cast<uint64_t>(i) * size + status_at + 1,
                                    &point);
            }
        } else {
            point.blue = record[status_at + 1];
            point.green = record[status_at + 2];
            point.red = record[status_at + 3];
        }
        frame->push_back(point);
    }
    reader->point_colours.clear();
}
} // namespace

void start_ilda_reader(ilda_reader *reader, FILE *stream, const char *name) {
    reader->stream = stream;
    reader->name = name;
    reader->messages = stderr;
    reader->offset = 0;
    std::copy(ilda_default_palette, ilda_default_palette + ilda_default_palette_size,
              reader->palette);
    reader->palette_size = ilda_default_palette_size;
    reader->own_palette = false;
    reader->index_warned = false;
    reader->point_colours.clear();
}

ilda_section read_ilda_section(ilda_reader *reader, std::vector<ilda_point> *frame) {
    const uint64_t section_at = reader->offset;
    uint8_t header[ilda_header_size];
    bool failed;
    size_t got = read_bytes(reader, header, sizeof header, &failed);
    if (failed) {
        return ilda_section::failed;
    }
    if (got == 0 && section_at > 0) {
        return ilda_section::end; // the last section simply ended the file
    }
    if (got < 4 || std::memcmp(header, "ILDA", 4) != 0) {
        if (section_at == 0) {
            std::fprintf(reader->messages, "glintraven_ilda: %s: byte 0: not an ILDA file\n",
                         reader->name);
        } else {
            std::fprintf(reader->messages,
                         "glintraven_ilda: %s: byte %" PRIu64
                         ": no ILDA section header where the previous section ends\n",
                         reader->name, section_at);
        }
        return ilda_section::failed;
    }
    if (got < ilda_header_size) {
        std::fprintf(reader->messages,
                     "glintraven_ilda: %s: byte %" PRIu64
                     ": section cut short: the file ends after %zu of the header's %u bytes\n",
                     reader->name, section_at, got, ilda_header_size);
        return ilda_section::failed;
    }
    reader->offset += ilda_header_size;

    uint32_t count = big_endian_u16(header + record_count_at);
    if (count == 0) {
        return ilda_section::end;
    }
    uint8_t format = header[format_code_at];
    uint32_t size = record_size(format);
    if (size == 0) {
        std::fprintf(reader->messages,
                     "glintraven_ilda: %s: byte %" PRIu64 ": unknown format code %u\n",
                     reader->name, section_at + format_code_at, format);
        return ilda_section::failed;
    }

    size_t wanted = static_cast<size_t>(count) * size;
    reader->records.resize(wanted);
    got = read_bytes(reader, reader->records.data(), wanted, &failed);
    if (failed) {
        return ilda_section::failed;
    }
    const uint64_t records_at = reader->offset;
    reader->offset += got;
    if (got < wanted) {
        std::fprintf(reader->messages,
                     "glintraven_ilda: %s: byte %" PRIu64
                     ": section cut short: its header announces %u records of %u bytes, the "
                     "file ends at byte %" PRIu64 "\n",
                     reader->name, section_at, count, size, reader->offset);
        return ilda_section::failed;
    }

    if (format == format_palette) {
        take_palette(reader, count);
        return ilda_section::palette;
    }
    if (format == format_colour_table) {
        take_colour_table(reader, count);
        return ilda_section::palette;
    }
    take_frame(reader, format, count, records_at, frame);
    return ilda_section::frame;
}
