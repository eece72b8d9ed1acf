#pragma once
// Reads an ILDA Image Data Transfer Format file (.ild) one section at a time, so that
// memory stays bounded by one section whatever the size of the file.
//
// A file is a sequence of sections, each a 32-byte header and then its records.
// Header, multi-byte values big-endian:
//   bytes  0-3   "ILDA"
//   bytes  4-6   reserved
//   byte   7     format code
//   bytes  8-15  frame or palette name (ASCII)
//   bytes 16-23  company name (ASCII)
//   bytes 24-25  number of records; 0 marks the end of the file
//   bytes 26-27  frame or palette number
//   bytes 28-29  total frames
//   byte  30     projector number
//   byte  31     reserved
// Records by format code (coordinates int16, big-endian):
//   0  3D indexed colour  x, y, z, status, colour index      8 bytes
//   1  2D indexed colour  x, y, status, colour index         6 bytes
//   2  palette            red, green, blue                   3 bytes
//   3  colour table       red, green, blue                   3 bytes
//   4  3D true colour     x, y, z, status, blue, green, red  10 bytes
//   5  2D true colour     x, y, status, blue, green, red     8 bytes
// Status: bit 7 marks the last point of a section, bit 6 a blanked point. The record
// count decides where a section ends, so the last-point bit is not needed here.
// A file ends with a header of 0 records or simply after its last section.
//
// Colours of indexed points: a colour table (format 3, written by some software) gives
// the points of the next frame their colours one by one, entry i for point i; a point
// past its entries, and every point of a frame without one, takes the colour of its
// index in the palette. The palette is the last palette section's, else the standard
// default of 64 colours. A point whose index is past the palette in force is blanked; the
// first such index in a file is a warning, not an error: only a structure that cannot be
// read (a section cut short, an unknown format code) ends a file.
#include "ilda_palette.h"

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr uint32_t ilda_header_size = 32;

// One point of a frame, its colour already looked up for indexed formats.
struct ilda_point {
    int16_t x; // -32768 left .. 32767 right
    int16_t y; // -32768 bottom .. 32767 top
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool blanked; // no light, whatever the colour says
};

// What read_ilda_section found.
enum class ilda_section {
    frame,   // a frame of points (formats 0, 1, 4, 5)
    palette, // a palette (format 2), now the reader's palette, or a colour table (format 3)
             // for the next frame
    end,     // the end of the file: a header of 0 records or no further byte
    failed,  // bad input or a read error; the message has been printed
};

// The state of one file being read. The stream belongs to the caller.
struct ilda_reader {
    FILE *stream;
    const char *name; // the file's name, for messages
    FILE *messages;   // where they go: standard error unless the caller sets another
    uint64_t offset;  // bytes consumed so far
    ilda_colour palette[ilda_max_palette_size];
    uint32_t palette_size;                  // valid entries of `palette`
    bool own_palette;                       // `palette` came from the file, not the default
    bool index_warned;                      // an index past the palette was reported for this file
    std::vector<ilda_colour> point_colours; // the colour table for the next frame
    std::vector<uint8_t> records;           // the raw records of the section being read
};

// Prepares `reader` to read `stream` from its start, with the default palette.
void start_ilda_reader(ilda_reader *reader, FILE *stream, const char *name);

// Reads the next section. A frame's points replace the contents of `frame`; a palette
// becomes the reader's palette for the sections that follow, a colour table colours the
// next frame. A section is read whole before anything is returned, so a frame that is cut
// short yields `failed` and no points. After `end` or `failed` the reader must not
// be called again. Messages, one line each naming the file and the byte offset, go to
// reader->messages; a warning's line holds ": warning: ".
ilda_section read_ilda_section(ilda_reader *reader, std::vector<ilda_point> *frame);
