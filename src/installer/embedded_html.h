// Reads an embedded page the way the check needs it: parsed as HTML with scripting off, and
// the elements its selectors pick ("#root", "title", "base", "[src], [href]") gathered in
// document order. Content of "template" elements is not part of the document, as in a
// browser, and is never looked at.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::installer {

enum class ElementKind { Script, Link, Other };

// An element that carries a "src" or "href" attribute.
struct PageReference {
    ElementKind kind = ElementKind::Other; // "script" and "link" of the HTML namespace
    std::string reference;                 // "src" when present, else "href"
    std::optional<std::string> type;       // the "type" attribute
    std::optional<std::string> rel;        // the "rel" attribute
};

struct PageOutline {
    std::size_t root_elements = 0;   // elements whose id is exactly "root"
    std::vector<std::string> titles; // text content of each "title" element
    std::size_t base_elements = 0;
    std::vector<PageReference> references;
};

// Parses the whole page (a leading byte-order mark dropped) and gathers its outline. The
// parser keeps "noscript" content as markup, so references inside it count like any other.
PageOutline parse_embedded_html(std::string_view text);

} // namespace orvane::installer
