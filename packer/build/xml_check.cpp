/*
 * Checks the tag structure of an XML text in one forward walk, without building a tree. walk_xml
 * keeps a stack of open element names, reports each start tag to a callback and returns the first
 * problem it meets. xml_problem passes an empty callback and wants the problem; has_element
 * listens to the names and ignores the problem, so it can answer true for a text that breaks
 * further on.
 */
#include "packer/build/xml_check.h"

#include <functional>
#include <vector>

namespace packer {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kSpace = " \t\r\n";

bool is_blank(std::string_view text) {
    // An empty text counts as blank too, as nothing is found in it.
    return text.find_first_not_of(kSpace) == std::string_view::npos;
}

// Walks the markup of `text`, calling `on_element` with the name of each
// start tag; the problem that stops the walk, or nothing.
std::optional<std::string> walk_xml(std::string_view text,
                                    const std::function<void(std::string_view)>& on_element) {
    // Dropped because it is not white space and would be reported as text outside the root.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    std::vector<std::string> open;
    bool root_seen = false;
    size_t at = 0;
    // Skips to the end of a construct that closes with `end`.
    auto skip_to = [&](std::string_view end, const char* what) -> std::optional<std::string> {
        const size_t found = text.find(end, at);
        if (found == std::string_view::npos) return std::string(what) + " is not closed";
        at = found + end.size();
        return std::nullopt;
    };
    while (at < text.size()) {
        const size_t tag = text.find('<', at);
        const std::string_view between = text.substr(at, tag == std::string_view::npos ? tag : tag - at);
        // Text may stand only inside an element; before and after the root, nothing but white
        // space passes.
        if (open.empty() && !is_blank(between)) return std::string("it has text outside its root element");
        if (tag == std::string_view::npos) break;
        at = tag;
        const std::string_view rest = text.substr(at);
        std::optional<std::string> problem;
        if (rest.substr(0, 2) == "<?") {
            problem = skip_to("?>", "a processing instruction");
        } else if (rest.substr(0, 4) == "<!--") {
            // Comments and CDATA are tested before the plain "<!" below, which is a prefix of both
            // and would end them at their first '>'.
            problem = skip_to("-->", "a comment");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            if (open.empty()) return std::string("it has a CDATA section outside its root element");
            problem = skip_to("]]>", "a CDATA section");
        } else if (rest.substr(0, 2) == "<!") {
            // root_seen is never reset, so a declaration is accepted only before the first start
            // tag.
            if (root_seen) return std::string("it has a declaration inside its elements");
            problem = skip_to(">", "a declaration");
        } else if (rest.substr(0, 2) == "</") {
            const size_t end = text.find('>', at);
            if (end == std::string_view::npos) return std::string("an end tag is not closed");
            std::string_view name = text.substr(at + 2, end - at - 2);
            // Blanks before the '>' are allowed, so </a > closes <a>. For a name of blanks alone,
            // npos + 1 wraps to 0 and leaves an empty name, which matches no open element because
            // start tags need a name.
            name = name.substr(0, name.find_last_not_of(kSpace) + 1);
            if (open.empty() || open.back() != name) {
                return "its end tag </" + std::string(name) + "> does not close " +
                       (open.empty() ? std::string("an open element") : "<" + open.back() + ">");
            }
            open.pop_back();
            at = end + 1;
        } else {
            // The slash ends a name as well: in <a/> the name is "a" and the scan below starts on
            // the slash.
            const size_t name_end = text.find_first_of(" \t\r\n/>", at + 1);
            if (name_end == std::string_view::npos) return std::string("a tag is not closed");
            const std::string_view name = text.substr(at + 1, name_end - at - 1);
            if (name.empty()) return std::string("it has a '<' that starts no tag");
            if (open.empty() && root_seen) return std::string("it has more than one root element");
            size_t p = name_end;
            bool closed = false;
            bool empty_element = false;
            while (p < text.size() && !closed) {
                const char c = text[p];
                // A quoted value is jumped over whole, so the '>' in <a b="x>y"> does not end the
                // tag.
                if (c == '"' || c == '\'') {
                    const size_t quote = text.find(c, p + 1);
                    if (quote == std::string_view::npos) return "an attribute value of <" + std::string(name) + "> is not closed";
                    p = quote + 1;
                } else if (c == '>') {
                    closed = true;
                    // The slash has to stand directly before the '>'. There is at least one name
                    // character after the '<', so p - 1 stays inside the tag.
                    empty_element = text[p - 1] == '/';
                    ++p;
                } else {
                    ++p;
                }
            }
            if (!closed) return "the tag <" + std::string(name) + "> is not closed";
            on_element(name);
            root_seen = true;
            // An element such as <b/> has no end tag and is not pushed. In <a><b/></a> the stack
            // holds "a" alone until </a> empties it.
            if (!empty_element) open.emplace_back(name);
            at = p;
        }
        if (problem) return problem;
    }
    if (!open.empty()) return "its element <" + open.back() + "> is not closed";
    if (!root_seen) return std::string("it has no root element");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> xml_problem(std::string_view text) {
    return walk_xml(text, [](std::string_view) {});
}

bool has_element(std::string_view text, std::string_view name) {
    bool found = false;
    walk_xml(text, [&](std::string_view element) {
        // Only the part after the first colon is compared, so the element x:assembly matches the
        // name "assembly".
        const size_t colon = element.find(':');
        if ((colon == std::string_view::npos ? element : element.substr(colon + 1)) == name) found = true;
    });
    return found;
}

}  // namespace packer
