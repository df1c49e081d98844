/*
 * Parses a page with Gumbo and walks the resulting tree depth first with an explicit stack. Each
 * element and template node goes to gather, which counts #root, title and base elements and
 * records every src or href reference. text_content, used only for titles, walks a subtree the
 * same way. Attributes are matched by name only among those without a namespace, and the Gumbo
 * output is freed through OutputDeleter when parsing returns.
 */
#include "installer/embedded_html.h"

#include <gumbo.h>
#include <memory>

namespace orvane::installer {
namespace {

// Dropped before parsing so that it never becomes text ahead of the document.
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

struct OutputDeleter {
    void operator()(GumboOutput* output) const {
        // Frees the tree with the same default options it was parsed with.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

// Attribute selectors without a namespace prefix match attributes without a namespace only,
// so an SVG "xlink:href" is not a "[href]".
const char* attribute(const GumboElement& element, std::string_view name) {
    // Returns the value of the first attribute that matches, or nullptr when none does.
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        if (attr->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && name == attr->name) {
            return attr->value;
        }
    }
    return nullptr;
}

std::optional<std::string> optional_attribute(const GumboElement& element, std::string_view name) {
    const char* value = attribute(element, name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Concatenates the text, white-space and CDATA nodes under node in document order; comments and
// template content add nothing. Children are pushed last first, so the first child is popped
// first.
std::string text_content(const GumboNode& node) {
    std::string text;
    std::vector<const GumboNode*> pending{&node};
    while (!pending.empty()) {
        const GumboNode* current = pending.back();
        pending.pop_back();
        switch (current->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text.append(current->v.text.text);
            break;
        case GUMBO_NODE_ELEMENT: {
            const GumboVector& children = current->v.element.children;
            for (unsigned i = children.length; i > 0; --i) {
                pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
            }
            break;
        }
        default:
            break;
        }
    }
    return text;
}

ElementKind kind_of(const GumboElement& element) {
    // A script or link in another namespace, such as inside SVG, is Other, so it never counts as
    // the page's module script or stylesheet.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) {
        return ElementKind::Other;
    }
    if (element.tag == GUMBO_TAG_SCRIPT) {
        return ElementKind::Script;
    }
    if (element.tag == GUMBO_TAG_LINK) {
        return ElementKind::Link;
    }
    return ElementKind::Other;
}

void gather(const GumboNode& node, PageOutline& outline) {
    const GumboElement& element = node.v.element;
    // Checked on every element whatever its tag, so two elements with id "root" give a count of 2.
    if (const char* id = attribute(element, "id");
        id != nullptr && std::string_view(id) == "root") {
        ++outline.root_elements;
    }
    if (element.tag == GUMBO_TAG_TITLE) {
        outline.titles.push_back(text_content(node));
    }
    if (element.tag == GUMBO_TAG_BASE) {
        ++outline.base_elements;
    }
    // src wins: an element carrying both records only its src, and its href is never checked.
    const char* src = attribute(element, "src");
    const char* reference = src ? src : attribute(element, "href");
    if (reference != nullptr) {
        outline.references.push_back({kind_of(element), reference,
                                      optional_attribute(element, "type"),
                                      optional_attribute(element, "rel")});
    }
}

} // namespace

PageOutline parse_embedded_html(std::string_view text) {
    if (text.starts_with(k_byte_order_mark)) {
        text.remove_prefix(k_byte_order_mark.size());
    }
    const std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size()));
    PageOutline outline;
    // Depth first in document order, without recursion: a page can nest as deep as it likes.
    std::vector<const GumboNode*> pending{output->root};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        // Text, comments and other non-element nodes carry no attributes and are skipped.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
            continue;
        }
        // A template element itself is still gathered, its own attributes included, before its
        // content is skipped.
        gather(*node, outline);
        if (node->type == GUMBO_NODE_TEMPLATE) {
            continue; // its content is a separate fragment, not part of the document
        }
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i > 0; --i) {
            pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
    }
    return outline;
}

} // namespace orvane::installer
