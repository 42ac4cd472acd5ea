/*
 * Loads an XML file into a pugixml tree and hands out small handles to its elements, matching
 * element and attribute names without regard to letter case. openFile answers a failure with an
 * empty node and a message in errorText. The getters accept an empty node and return an empty
 * string, zero, null or another empty node. Child nodes carry the document pointer along, so the
 * tree outlives the node it was reached from.
 */
#include "XMLNode.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <sstream>

namespace jelvan {

namespace {

// A null name matches nothing, not even another null, so strcasecmp is never given one.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && ::strcasecmp(a, b) == 0; }

bool isText(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// Line and column (both from 1) of a byte offset into the text.
void lineColumnOf(const std::string& text, std::ptrdiff_t offset, int& line, int& column) {
    line = 1;
    column = 1;
    const std::size_t end = offset < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(offset), text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

std::string kitMessage(const std::string& path, int line, int column, const std::string& error,
                       const std::string& topName) {
    std::ostringstream os;
    os << "XML error in file '" << path << "' (line " << line << ", column " << column << "): " << error
       << " (expected top element <" << topName << ">).";
    return os.str();
}

}  // namespace

XMLNode XMLNode::openFile(const std::string& filePath, const std::string& topName, std::string& errorText) {
    errorText.clear();
    std::ifstream in(filePath, std::ios::binary);
    if (!in) {
        errorText = kitMessage(filePath, 0, 0, "file not found or not readable", topName);
        return XMLNode();
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        errorText = kitMessage(filePath, 0, 0, "read error", topName);
        return XMLNode();
    }

    auto doc = std::make_shared<pugi::xml_document>();
    // Whitespace-only text is dropped by the defaults, so line breaks around the top element don't
    // count as stray text.
    const unsigned options = pugi::parse_default | pugi::parse_trim_pcdata | pugi::parse_fragment;
    // load_buffer parses a copy, which leaves text unchanged for turning offsets into lines below.
    const pugi::xml_parse_result res = doc->load_buffer(text.data(), text.size(), options);
    int line = 0;
    int column = 0;
    if (!res) {
        lineColumnOf(text, res.offset, line, column);
        errorText = kitMessage(filePath, line, column, res.description(), topName);
        return XMLNode();
    }
    // Parsed as a fragment so that text beside the top element is seen and
    // refused: a well-formed file has exactly one top element.
    pugi::xml_node top;
    for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling()) {
        const char* stray = nullptr;
        if (isText(n)) stray = "text outside the top element";
        else if (n.type() == pugi::node_element && top) stray = "a second top element";
        if (stray) {
            lineColumnOf(text, n.offset_debug(), line, column);
            errorText = kitMessage(filePath, line, column, stray, topName);
            return XMLNode();
        }
        if (n.type() == pugi::node_element) top = n;
    }
    // An empty file, or one with only comments, parses as a fragment without error and ends here.
    if (!top) {
        lineColumnOf(text, static_cast<std::ptrdiff_t>(text.size()), line, column);
        errorText = kitMessage(filePath, line, column, "no element found", topName);
        return XMLNode();
    }
    if (!sameName(top.name(), topName.c_str())) {
        lineColumnOf(text, top.offset_debug(), line, column);
        errorText = kitMessage(filePath, line, column, std::string("the first element is <") + top.name() + ">",
                               topName);
        return XMLNode();
    }
    // The raw node pointer is valid only while the document lives, hence the two travel together.
    return XMLNode(doc, top.internal_object());
}

std::string XMLNode::getName() const { return mNode ? pugi::xml_node(mNode).name() : std::string(); }

int XMLNode::nChildNode(const char* name) const {
    int count = 0;
    if (!mNode) return 0;
    for (pugi::xml_node c = pugi::xml_node(mNode).first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && sameName(c.name(), name)) ++count;
    }
    return count;
}

// position is a cursor over all child elements, whatever their names. For children a, b, a and
// name "a", starting at 0, the calls leave it at 1, then 3; the next finds nothing and leaves 3.
XMLNode XMLNode::getChildNode(const char* name, int* position) const {
    if (!mNode) return XMLNode();
    int start = position ? *position : 0;
    int index = 0;
    for (pugi::xml_node c = pugi::xml_node(mNode).first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (index >= start && sameName(c.name(), name)) {
            if (position) *position = index + 1;
            return XMLNode(mqDoc, c.internal_object());
        }
        ++index;
    }
    return XMLNode();
}

XMLNode XMLNode::getChildNode(const char* name) const { return getChildNode(name, nullptr); }

// Null means absent, while an attribute with no content gives "". The pointer belongs to the
// document and must not outlive it.
const char* XMLNode::getAttribute(const char* name) const {
    if (!mNode) return nullptr;
    for (pugi::xml_attribute a = pugi::xml_node(mNode).first_attribute(); a; a = a.next_attribute()) {
        if (sameName(a.name(), name)) return a.value();
    }
    return nullptr;
}

// Child elements split the text into pieces: in <a>x<b/>y</a>, index 0 is "x", 1 is "y" and 2 is
// null.
const char* XMLNode::getText(int index) const {
    if (!mNode || index < 0) return nullptr;
    int seen = 0;
    for (pugi::xml_node c = pugi::xml_node(mNode).first_child(); c; c = c.next_sibling()) {
        if (!isText(c)) continue;
        if (seen++ == index) return c.value();
    }
    return nullptr;
}

}  // namespace jelvan
