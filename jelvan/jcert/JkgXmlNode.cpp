/*
 * Turns an element tree into XML text, and hexadecimal text back into bytes. Rendering walks the
 * tree depth first and appends to one string; a bad name or null child at any depth makes the
 * whole result empty. The file is opened only after rendering succeeded, so that failure leaves an
 * existing file untouched.
 */
#include "JkgXmlNode.h"

#include <cerrno>
#include <cstdio>

#include "JprHex.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// ASCII only; digits, '-' and '.' cannot come first, so "a-1" passes and "1a" fails.
bool isNameChar(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isName(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!isNameChar(name[i], i == 0)) return false;
    }
    return true;
}

// One pass over the source, so the '&' of an inserted entity is not escaped again.
void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
}

}  // namespace

// On false, out keeps what was appended so far; the caller must drop it.
bool JkgXmlNode::render(std::string& out, bool formatted, int depth) const {
    if (!isName(mName)) return false;
    const std::string indent = formatted ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : std::string();
    out += indent + "<" + mName;
    for (const auto& a : mAttrs) {
        if (!isName(a.first)) return false;
        out += " " + a.first + "=\"";
        appendEscaped(out, a.second);
        out += "\"";
    }
    if (mText.empty() && mChildren.empty()) {
        out += "/>";
        if (formatted) out += "\n";
        return true;
    }
    out += ">";
    appendEscaped(out, mText);
    if (!mChildren.empty()) {
        if (formatted) out += "\n";
        for (const Ptr& child : mChildren) {
            if (!child || !child->render(out, formatted, depth + 1)) return false;
        }
        // Only an element with children indents its closing tag; a text-only element stays on one
        // line, so its text gains no white space.
        out += indent;
    }
    out += "</" + mName + ">";
    if (formatted) out += "\n";
    return true;
}

std::shared_ptr<std::string> JkgXmlNode::print2String(bool formatted, bool withDeclaration) const {
    auto text = std::make_shared<std::string>();
    if (withDeclaration) *text += formatted ? "<?xml version=\"1.0\"?>\n" : "<?xml version=\"1.0\"?>";
    if (!render(*text, formatted, 0)) return {};
    return text;
}

int JkgXmlNode::print2File(const std::string& fileName) const {
    const std::shared_ptr<std::string> text = print2String(true, true);
    if (!text) {
        JLOG_RETURN_ERROR("Error creating XML string");
        return -4;
    }
    std::FILE* f = std::fopen(fileName.c_str(), "wb");
    if (!f) {
        JLOG_WARNING("unable to open file: %s(%d).\n", fileName, errno);
        return -1;
    }
    const std::size_t written = std::fwrite(text->data(), 1, text->size(), f);
    if (written != text->size()) {
        JLOG_WARNING("xml file write error : %s.\n", fileName);
        std::fclose(f);
        return -2;
    }
    // Buffered bytes may be written out only here, so a full disk can show as a close error after
    // fwrite succeeded.
    if (std::fclose(f) != 0) {
        JLOG_WARNING("xml file close error: %s(%d).\n", fileName, errno);
        return -3;
    }
    JLOG_DEBUG("output is saved in XML file: %s.\n", fileName);
    return 0;
}

std::string hexStr2binStr(const std::string& text) {
    if (text.size() % 2 != 0) return std::string();
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // "4F" gives 4 and 15, joined to byte 0x4F. Empty input also returns an empty string, so
        // callers cannot tell it from bad input.
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::string();
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

}  // namespace jelvan
