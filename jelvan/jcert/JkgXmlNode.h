#pragma once
// An XML element to be written (the certificate file): a name, attributes in
// the order they were appended, a text and child elements. The XML kit of
// this tree only reads, so the few writing operations live here; names are
// written as given, attribute values and texts escaped.
#include <list>
#include <memory>
#include <string>
#include <utility>

namespace jelvan {

class JkgXmlNode {
public:
    using Ptr = std::shared_ptr<JkgXmlNode>;

    explicit JkgXmlNode(const std::string& name) : mName(name) {}
    JkgXmlNode(const JkgXmlNode&) = delete;
    JkgXmlNode& operator=(const JkgXmlNode&) = delete;
    virtual ~JkgXmlNode() = default;

    static Ptr create(const std::string& name) { return std::make_shared<JkgXmlNode>(name); }

    void appendAttr(const std::string& name, const std::string& value) { mAttrs.emplace_back(name, value); }
    void setText(const std::string& text) { mText = text; }
    void appendChild(const Ptr& child) { mChildren.push_back(child); }

    // The document: an XML declaration (version "1.0") when asked, then this
    // element; indented when formatted, else without white space between
    // elements. Empty pointer when a name is not a plain XML name.
    std::shared_ptr<std::string> print2String(bool formatted, bool withDeclaration) const;
    // Writes the formatted document with declaration, replacing the file:
    // 0; -1 cannot open, -2 cannot write, -3 cannot close, -4 no document.
    int print2File(const std::string& fileName) const;

    const std::string& getName() const { return mName; }
    const std::string& getText() const { return mText; }

private:
    bool render(std::string& out, bool formatted, int depth) const;

    std::string mName;
    std::list<std::pair<std::string, std::string>> mAttrs;
    std::string mText;
    std::list<Ptr> mChildren;
};

// Two hexadecimal digits per byte (either case), high digit first; empty for
// an odd length or any other character.
std::string hexStr2binStr(const std::string& text);

}  // namespace jelvan
