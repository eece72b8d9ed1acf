/*
 * Parses the text of a font in one pass and looks its glyphs up by character. read_hershey_font
 * moves a single cursor through the text, and next_record_char hides line ends from the record's
 * fields while counting them for messages. Each finished glyph is appended, so its place in the
 * vector is what hershey_glyph_for later indexes by.
 */
#include "hershey_font.h"

namespace glintraven_draw {

namespace {
struct font_cursor {
    std::string_view text;
    size_t position = 0;
    size_t line = 1;
};

// The next character of the record, over line ends; false at the end of the text.
bool next_record_char(font_cursor *cursor, char *c) {
    while (cursor->position < cursor->text.size()) {
        char next = cursor->text[cursor->position++];
        if (next == '\n') {
            ++cursor->line;
            continue;
        }
        if (next == '\r') {
            continue;
        }
        *c = next;
        return true;
    }
    return false;
}

// Reports a fault of the record that began on `record_line`.
bool fail(size_t record_line, size_t *line, std::string *message, const char *text) {
    *line = record_line;
    *message = text;
    return false;
}
} // namespace

bool read_hershey_font(std::string_view text, hershey_font *font, size_t *line,
                       std::string *message) {
    font_cursor cursor{text, 0, 1};
    font->glyphs.clear();
    for (;;) {
        // Blank lines between records are allowed.
        while (cursor.position < text.size() &&
               (text[cursor.position] == '\n' || text[cursor.position] == '\r')) {
            cursor.line += text[cursor.position] == '\n' ? 1u : 0u;
            ++cursor.position;
        }
        if (cursor.position >= text.size()) {
            break;
        }
        // Kept because a record may span lines: a fault is reported at the line where its record
        // starts, not where reading stopped.
        const size_t record_line = cursor.line;
        if (font->glyphs.size() == hershey_glyph_limit) {
            return fail(record_line, line, message, "more than 4096 glyphs");
        }
        char header[8];
        for (char &c : header) {
            if (!next_record_char(&cursor, &c)) {
                return fail(record_line, line, message, "a glyph record ends in its number");
            }
        }
        int count = 0;
        bool digit_seen = false;
        // Digits must be right-aligned: " 12" gives 12, while "1 2" is refused for the space after
        // a digit. Three spaces pass with a count of 0, which the next test refuses.
        for (int i = 5; i < 8; ++i) {
            if (header[i] >= '0' && header[i] <= '9') {
                count = count * 10 + (header[i] - '0');
                digit_seen = true;
            } else if (header[i] != ' ' || digit_seen) {
                return fail(record_line, line, message, "a vertex count that is not a number");
            }
        }
        // The extent pair is included in the count, so 1 is a valid glyph that draws nothing, such
        // as a space.
        if (count < 1) {
            return fail(record_line, line, message, "a glyph without its extent");
        }
        hershey_glyph glyph;
        bool pen_up = true;
        for (int i = 0; i < count; ++i) {
            char pair[2];
            for (char &c : pair) {
                if (!next_record_char(&cursor, &c)) {
                    return fail(record_line, line, message, "a glyph record ends early");
                }
                // A byte above 127 fails whether char is signed (it is negative) or unsigned (it
                // is above '~').
                if (c < ' ' || c > '~') {
                    return fail(record_line, line, message, "a coordinate that is not printable");
                }
            }
            if (i == 0) {
                glyph.left = pair[0] - 'R';
                glyph.right = pair[1] - 'R';
                continue;
            }
            // Lifting only sets a flag; the stroke is created at the next vertex, so repeated or
            // trailing lifts leave no empty strokes.
            if (pair[0] == ' ' && pair[1] == 'R') {
                pen_up = true;
                continue;
            }
            if (pen_up) {
                glyph.strokes.emplace_back();
                pen_up = false;
            }
            // 'R' is 82, so the pair "MW" (77, 87) gives the vertex (-5, 5).
            glyph.strokes.back().push_back({pair[0] - 'R', pair[1] - 'R'});
        }
        // Whatever follows on the record's last line (some files pad it) is not part of it.
        while (cursor.position < text.size() && text[cursor.position] != '\n') {
            ++cursor.position;
        }
        font->glyphs.push_back(std::move(glyph));
    }
    if (font->glyphs.empty()) {
        *line = cursor.line;
        *message = "no glyphs";
        return false;
    }
    return true;
}

const hershey_glyph *hershey_glyph_for(const hershey_font &font, char32_t character) {
    // The lower bound is tested first because the subtraction is unsigned and would wrap. '!' (33)
    // takes glyphs[1].
    if (character < 32 || character > 126 || character - 32 >= font.glyphs.size()) {
        return nullptr;
    }
    return &font.glyphs[character - 32];
}

} // namespace glintraven_draw
