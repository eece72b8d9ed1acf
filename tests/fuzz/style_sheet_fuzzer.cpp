// Fuzz target: the style sheet reader on any bytes. Reading ends with rules whose blocks
// exist, at most the rule limit of them, each selector's specificity the count of its
// parts, and each selector matching an element made of exactly those parts; the style
// attribute's declarations have names without white space at their ends.
#include "fuzz_check.h"
#include "svg_style.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace glintraven_draw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    style_sheet sheet;
    read_style_sheet(text, &sheet);
    FUZZ_CHECK(sheet.rules.size() <= css_rule_limit);
    FUZZ_CHECK(sheet.skipped.size() <= 20);
    for (const css_rule &rule : sheet.rules) {
        FUZZ_CHECK(rule.declarations < sheet.blocks.size());
        const css_selector &s = rule.selector;
        FUZZ_CHECK(s.class_count == s.classes.size());
        FUZZ_CHECK((s.ids == 0) == s.id.empty());
        FUZZ_CHECK(s.types == (s.type.empty() ? 0u : 1u));
        std::string classes;
        for (const std::string &name : s.classes) {
            FUZZ_CHECK(!name.empty());
            classes += " " + name;
        }
        FUZZ_CHECK(selector_matches(s, {s.type.empty() ? "any" : s.type, classes, s.id}));
        for (const css_declaration &d : sheet.blocks[rule.declarations]) {
            FUZZ_CHECK(!d.name.empty());
            FUZZ_CHECK(trim_space(d.name) == d.name);
        }
    }
    for (const style_declaration &d : parse_declarations(text)) {
        FUZZ_CHECK(!d.name.empty() && trim_space(d.name) == d.name);
        FUZZ_CHECK(trim_space(d.value) == d.value);
    }
    return 0;
}
