#include "xml_entities.h"

#include <cstring>
#include <map>

namespace glintraven_draw {

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

bool starts_with(std::string_view text, size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

struct scanner {
    std::string_view text;
    size_t at = 0;
    entity_problem *problem;

    bool fail(size_t offset, std::string message) const {
        problem->offset = offset;
        problem->message = std::move(message);
        return false;
    }
    void skip_space() {
        while (at < text.size() && is_space(text[at])) {
            ++at;
        }
    }
    std::string_view name() {
        size_t start = at;
        while (at < text.size() && is_name_char(text[at])) {
            ++at;
        }
        return text.substr(start, at - start);
    }
    // Moves past `end`; false when the text ends first.
    bool skip_past(std::string_view end) {
        size_t found = text.find(end, at);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + end.size();
        return true;
    }
    // A quoted literal; false when none starts here or it is not closed.
    bool literal(std::string_view *value) {
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
            return false;
        }
        char quote = text[at];
        size_t end = text.find(quote, at + 1);
        if (end == std::string_view::npos) {
            return false;
        }
        *value = text.substr(at + 1, end - at - 1);
        at = end + 1;
        return true;
    }
};

// Where the DOCTYPE's internal subset lies, if the prolog holds one: [open, close) the
// text between its brackets. Anything unexpected leaves the document to the parser.
bool find_internal_subset(std::string_view text, size_t *open, size_t *close) {
    scanner s{text, 0, nullptr};
    while (true) {
        s.skip_space();
        if (starts_with(text, s.at, "<?")) {
            if (!s.skip_past("?>")) {
                return false;
            }
        } else if (starts_with(text, s.at, "<!--")) {
            if (!s.skip_past("-->")) {
                return false;
            }
        } else if (starts_with(text, s.at, "\xEF\xBB\xBF")) {
            s.at += 3;
        } else {
            break;
        }
    }
    if (!starts_with(text, s.at, "<!DOCTYPE")) {
        return false;
    }
    // The DOCTYPE up to its subset: its name and any external identifier's literals.
    s.at += 9;
    while (s.at < text.size() && text[s.at] != '[' && text[s.at] != '>') {
        std::string_view ignored;
        if (!s.literal(&ignored)) {
            ++s.at;
        }
    }
    if (s.at >= text.size() || text[s.at] != '[') {
        return false;
    }
    *open = s.at + 1;
    // The subset ends at the first ']' outside literals, comments and declarations.
    s.at = *open;
    while (s.at < text.size()) {
        char c = text[s.at];
        if (c == ']') {
            *close = s.at;
            return true;
        }
        if (starts_with(text, s.at, "<!--")) {
            if (!s.skip_past("-->")) {
                return false;
            }
        } else if (c == '"' || c == '\'') {
            std::string_view ignored;
            if (!s.literal(&ignored)) {
                return false;
            }
        } else {
            ++s.at;
        }
    }
    return false;
}

// Reads the declarations of the subset [open, close) into *entities.
bool read_subset(std::string_view text, size_t open, size_t close,
                 std::map<std::string, std::string, std::less<>> *entities,
                 entity_problem *problem) {
    scanner s{text.substr(0, close), open, problem};
    while (true) {
        s.skip_space();
        if (s.at >= close) {
            return true;
        }
        const size_t start = s.at;
        if (text[s.at] == '%') {
            return s.fail(start, "parameter entities are not expanded");
        }
        if (starts_with(text, s.at, "<!--")) {
            if (!s.skip_past("-->")) {
                return s.fail(start, "a comment in the DOCTYPE is not closed");
            }
            continue;
        }
        if (starts_with(text, s.at, "<?")) {
            if (!s.skip_past("?>")) {
                return s.fail(start, "a processing instruction in the DOCTYPE is not closed");
            }
            continue;
        }
        if (!starts_with(text, s.at, "<!")) {
            return s.fail(start, "not a declaration in the DOCTYPE");
        }
        if (!starts_with(text, s.at, "<!ENTITY")) {
            // Element and attribute list declarations: passed over, literals and all.
            s.at += 2;
            while (s.at < close && text[s.at] != '>') {
                std::string_view ignored;
                if (!s.literal(&ignored)) {
                    ++s.at;
                }
            }
            if (s.at >= close) {
                return s.fail(start, "a declaration in the DOCTYPE is not closed");
            }
            ++s.at;
            continue;
        }
        s.at += 8;
        s.skip_space();
        if (s.at < close && text[s.at] == '%') {
            return s.fail(start, "parameter entities are not expanded");
        }
        std::string_view name = s.name();
        s.skip_space();
        std::string_view value;
        if (name.empty() || !s.literal(&value)) {
            if (starts_with(text, s.at, "SYSTEM") || starts_with(text, s.at, "PUBLIC")) {
                return s.fail(start, "external entities are not read");
            }
            return s.fail(start, "a malformed entity declaration");
        }
        s.skip_space();
        if (s.at >= close || text[s.at] != '>') {
            return s.fail(start, "a malformed entity declaration (NDATA or text after its value)");
        }
        ++s.at;
        if (value.find_first_of("<&%") != std::string_view::npos) {
            return s.fail(start, "the entity " + std::string(name) +
                                     " is not plain text (markup or references in its value)");
        }
        // The first declaration of a name is the one that holds.
        entities->emplace(std::string(name), std::string(value));
    }
}
} // namespace

bool expand_internal_entities(std::string_view text, std::string *expanded,
                              entity_problem *problem) {
    size_t open = 0, close = 0;
    if (!find_internal_subset(text, &open, &close)) {
        expanded->assign(text);
        return true;
    }
    std::map<std::string, std::string, std::less<>> entities;
    if (!read_subset(text, open, close, &entities, problem)) {
        return false;
    }
    // The subset becomes white space, its line ends kept.
    expanded->assign(text.substr(0, open));
    for (size_t i = open; i < close; ++i) {
        expanded->push_back(text[i] == '\n' ? '\n' : ' ');
    }
    size_t added = 0;
    size_t at = close;
    while (at < text.size()) {
        size_t amp = text.find('&', at);
        if (amp == std::string_view::npos) {
            expanded->append(text.substr(at));
            break;
        }
        expanded->append(text.substr(at, amp - at));
        size_t semicolon = amp + 1;
        while (semicolon < text.size() && is_name_char(text[semicolon])) {
            ++semicolon;
        }
        auto found = semicolon < text.size() && text[semicolon] == ';'
                         ? entities.find(text.substr(amp + 1, semicolon - amp - 1))
                         : entities.end();
        if (found == entities.end()) {
            expanded->push_back('&'); // predefined, a character reference, or unknown
            at = amp + 1;
            continue;
        }
        added += found->second.size();
        if (added > entity_expansion_limit) {
            return scanner{text, 0, problem}.fail(amp, "the entities expand to more than 1 MiB");
        }
        // Quotes written as references, so that a value is whole inside any attribute.
        for (char c : found->second) {
            if (c == '"') {
                expanded->append("&quot;");
            } else if (c == '\'') {
                expanded->append("&apos;");
            } else {
                expanded->push_back(c == '\n' || c == '\r' ? ' ' : c);
            }
        }
        at = semicolon + 1;
    }
    return true;
}

} // namespace glintraven_draw
