/*
 * Turns the text of an SVG path's data into a flat list of segments in absolute coordinates. One
 * loop takes a command letter, then reads its arguments through small helpers that advance a
 * shared cursor, and repeats the command while more numbers follow. The current point, the
 * subpath's start and the last control point carry over from segment to segment, so relative,
 * smooth and closing commands are resolved here and a consumer needs none of that state. The first
 * error stops the parse and records a message with the cursor's position; segments appended before
 * it stay in the output.
 */
#include "path_data.h"

#include "svg_numbers.h"

#include <cstring>

namespace glintraven_draw {

namespace {
struct path_reader {
    svg_cursor cursor;
    path_parse_error *error;
};

// Returns false so that a caller can record the error and leave in one return statement.
bool fail(path_reader *reader, const char *message) {
    reader->error->position = reader->cursor.position;
    reader->error->message = message;
    return false;
}

// Reads a number, the comma and space after it included.
bool read_number(path_reader *reader, double *value) {
    switch (svg_read_number(&reader->cursor, value)) {
    case svg_number_result::read:
        svg_skip_comma_space(&reader->cursor);
        return true;
    case svg_number_result::absurd:
        return fail(reader, "number out of range");
    case svg_number_result::none:
        break;
    }
    return fail(reader, "expected a number");
}

// An arc flag is the single character 0 or 1, which may touch what follows ("a1 1 0 00 1 1").
bool read_flag(path_reader *reader, bool *flag) {
    svg_cursor &cursor = reader->cursor;
    if (svg_at_end(cursor) ||
        (cursor.text[cursor.position] != '0' && cursor.text[cursor.position] != '1')) {
        return fail(reader, "expected an arc flag, 0 or 1");
    }
    *flag = cursor.text[cursor.position] == '1';
    ++cursor.position;
    svg_skip_comma_space(&cursor);
    return true;
}

bool read_point(path_reader *reader, point2 *point) {
    return read_number(reader, &point->x) && read_number(reader, &point->y);
}

// True when a number starts at the cursor: the command repeats implicitly.
bool number_follows(const svg_cursor &cursor) {
    // Must come before the character is read, since at the end there is none to look at.
    if (svg_at_end(cursor)) {
        return false;
    }
    // No comma is looked for: read_number has already skipped it. A sign or point is enough to go
    // on, so in "L10-5-3-4" the second pair starts at "-3".
    char c = cursor.text[cursor.position];
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
}

// An absolute command's coordinates pass through unchanged; `base` counts only for a relative one.
point2 offset(point2 base, point2 delta, bool relative) {
    return relative ? point2{base.x + delta.x, base.y + delta.y} : delta;
}
} // namespace

bool parse_path_data(std::string_view text, size_t segment_limit,
                     std::vector<path_segment> *segments, path_parse_error *error) {
    path_reader reader{{text, 0}, error};
    // A reference, not a copy: the helpers advance the cursor through `reader`, and the loop here
    // must see the same position.
    svg_cursor &cursor = reader.cursor;
    point2 current;
    point2 subpath_start;
    point2 last_control; // the previous curve's second control point, for S and T
    char previous = 0;   // the previous command, upper case
    bool started = false;
    size_t read = 0;
    svg_skip_space(&cursor);
    while (!svg_at_end(cursor)) {
        char letter = cursor.text[cursor.position];
        // strchr also matches the terminating zero of its string, so a zero byte in the text would
        // pass as a command without the second test.
        if (!std::strchr("MmLlHhVvCcSsQqTtAaZz", letter) || letter == '\0') {
            return fail(&reader, "expected a path command");
        }
        const bool relative = letter >= 'a';
        const char command = relative ? static_cast<char>(letter - 'a' + 'A') : letter;
        if (!started && command != 'M') {
            return fail(&reader, "path data must begin with a moveto");
        }
        ++cursor.position;
        svg_skip_space(&cursor);
        started = true;
        bool first = true;
        // Every command but Z takes its arguments once and then again while numbers follow.
        do {
            // Counts segments, not letters, over the whole path: "L1 1 2 2" costs two. Exactly
            // `segment_limit` segments are still accepted.
            if (++read > segment_limit) {
                return fail(&reader, "too many path segments");
            }
            path_segment segment{};
            switch (command) {
            case 'M': {
                point2 to;
                if (!read_point(&reader, &to)) {
                    return false;
                }
                // Further pairs after a moveto are lines and leave the subpath's start alone: "m1
                // 1 2 2" from (0, 0) moves to (1, 1), then draws to (3, 3), and a later Z returns
                // to (1, 1).
                segment.op = first ? path_op::move : path_op::line;
                segment.end = offset(current, to, relative);
                if (first) {
                    subpath_start = segment.end;
                }
                break;
            }
            case 'L': {
                point2 to;
                if (!read_point(&reader, &to)) {
                    return false;
                }
                segment.op = path_op::line;
                segment.end = offset(current, to, relative);
                break;
            }
            case 'H': {
                double x;
                if (!read_number(&reader, &x)) {
                    return false;
                }
                segment.op = path_op::line;
                segment.end = {relative ? current.x + x : x, current.y};
                break;
            }
            case 'V': {
                double y;
                if (!read_number(&reader, &y)) {
                    return false;
                }
                segment.op = path_op::line;
                segment.end = {current.x, relative ? current.y + y : y};
                break;
            }
            case 'C':
            case 'S': {
                point2 c1;
                point2 c2;
                point2 to;
                if (command == 'C' && !read_point(&reader, &c1)) {
                    return false;
                }
                if (!read_point(&reader, &c2) || !read_point(&reader, &to)) {
                    return false;
                }
                segment.op = path_op::cubic;
                if (command == 'C') {
                    // All points of a relative curve are offsets from the point where the segment
                    // starts, which is why `current` changes only after the segment is stored.
                    segment.control1 = offset(current, c1, relative);
                } else {
                    // Only a cubic just before gives a control point to mirror; after anything
                    // else the first control point falls on the current point.
                    bool reflect = previous == 'C' || previous == 'S';
                    segment.control1 = reflect ? point2{2 * current.x - last_control.x,
                                                        2 * current.y - last_control.y}
                                               : current;
                }
                segment.control2 = offset(current, c2, relative);
                segment.end = offset(current, to, relative);
                last_control = segment.control2;
                break;
            }
            case 'Q':
            case 'T': {
                point2 c1;
                point2 to;
                if (command == 'Q' && !read_point(&reader, &c1)) {
                    return false;
                }
                if (!read_point(&reader, &to)) {
                    return false;
                }
                segment.op = path_op::quadratic;
                if (command == 'Q') {
                    segment.control1 = offset(current, c1, relative);
                } else {
                    bool reflect = previous == 'Q' || previous == 'T';
                    segment.control1 = reflect ? point2{2 * current.x - last_control.x,
                                                        2 * current.y - last_control.y}
                                               : current;
                }
                segment.end = offset(current, to, relative);
                // The mirrored point is kept too, so a run of T commands goes on alternating:
                // after "M0 0Q5 5 10 0", "T20 0" gets the control point (15, -5) and a following
                // "30 0" gets (25, 5).
                last_control = segment.control1;
                break;
            }
            case 'A': {
                point2 to;
                // The order matters, as each read moves the cursor. Flags need their own reader
                // because read_number could take "00" or "01" as one number. Only the end point is
                // affected by a relative command.
                if (!read_number(&reader, &segment.rx) || !read_number(&reader, &segment.ry) ||
                    !read_number(&reader, &segment.rotation) ||
                    !read_flag(&reader, &segment.large_arc) ||
                    !read_flag(&reader, &segment.sweep) || !read_point(&reader, &to)) {
                    return false;
                }
                segment.op = path_op::arc;
                segment.end = offset(current, to, relative);
                break;
            }
            case 'Z':
                segment.op = path_op::close;
                // Closing moves the current point back to the subpath's start, so a relative
                // command straight after Z is measured from there.
                segment.end = subpath_start;
                break;
            }
            segments->push_back(segment);
            current = segment.end;
            // Updated for each repeat, not once per letter, so the second set of numbers after an
            // S mirrors the control point of the first.
            previous = command == 'M' ? 'L' : command;
            first = false;
        } while (command != 'Z' && number_follows(cursor));
        // Z never repeats, so a number here belongs to no command; it is caught now to give a more
        // precise message than the next turn of the loop would.
        if (command == 'Z' && number_follows(cursor)) {
            return fail(&reader, "closepath takes no numbers");
        }
    }
    return true;
}

} // namespace glintraven_draw
