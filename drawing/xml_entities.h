#pragma once
// The internal entities of an XML document's DOCTYPE, expanded before the document is
// parsed (the XML parser expands none of its own), as drawing editors declare them for
// their namespace names:
//   <!DOCTYPE svg [ <!ENTITY ns_svg "http://www.w3.org/2000/svg"> ]>
//   <svg xmlns="&ns_svg;" ...>
// Only plain text is expanded: an entity whose value holds markup or references, a
// parameter entity, an external entity, or an expansion of more than
// entity_expansion_limit bytes in all refuses the document. The text keeps its lines:
// the declarations become white space, and line ends in values spaces.
#include <cstddef>
#include <string>
#include <string_view>

namespace glintraven_draw {

constexpr size_t entity_expansion_limit = 1024 * 1024;

struct entity_problem {
    size_t offset = 0; // byte offset into the text
    std::string message;
};

// Writes the document with its internal entities expanded into *expanded. Returns false
// with *problem set for a declaration or an expansion it refuses; a document without a
// DOCTYPE or entities comes back as it was.
bool expand_internal_entities(std::string_view text, std::string *expanded,
                              entity_problem *problem);

} // namespace glintraven_draw
