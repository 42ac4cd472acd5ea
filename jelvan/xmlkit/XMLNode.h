#pragma once
// A small read-only XML element handle over pugixml, with just the
// operations the configuration readers use. Names of elements and attributes
// are matched without regard to ASCII letter case. A handle shares the parsed
// document: copies are cheap and the document lives while any handle does.
// Texts are the element's character data with leading and trailing white
// space removed and XML character entities decoded.
#include <memory>
#include <string>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace jelvan {

class XMLNode {
public:
    // The empty element: stands for "not present".
    XMLNode() = default;

    // Parses the file and returns its top element when that element is named
    // topName (any letter case). On a missing or unreadable file, a document
    // that is not well formed or a top element of another name, returns the
    // empty element and sets errorText to the kit's message: the file name,
    // the error, its line and column, and the expected top element.
    static XMLNode openFile(const std::string& filePath, const std::string& topName, std::string& errorText);

    bool isEmpty() const { return mNode == nullptr; }
    // The element's name as written; empty for the empty element.
    std::string getName() const;

    // The number of child elements named name.
    int nChildNode(const char* name) const;
    // The first child element named name at or after child position *position
    // (counting every child element), moving *position past it; the empty
    // element when there is none (position unchanged).
    XMLNode getChildNode(const char* name, int* position) const;
    // The first child element named name, or the empty element.
    XMLNode getChildNode(const char* name) const;

    // The attribute's value, or null when the element has no such attribute.
    // Valid while a handle of the document lives.
    const char* getAttribute(const char* name) const;

    // The index-th text of the element (0: the first), or null when there is
    // none. Valid while a handle of the document lives.
    const char* getText(int index = 0) const;

private:
    XMLNode(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node_struct* node)
        : mqDoc(std::move(doc)), mNode(node) {}

    std::shared_ptr<pugi::xml_document> mqDoc;
    pugi::xml_node_struct* mNode = nullptr;
};

}  // namespace jelvan
