/*
 * Checks XMLNode against small documents written to disk, since openFile, the entry to the kit,
 * takes a path. Each test writes its text with writeFile, opens it with the expected top element's
 * name and then questions the handle that comes back. The refusal table looks at the empty handle
 * and the message, and the other tests go on from the top element to its name, children,
 * attributes and texts. The last test lets the top handle go and reads through a child that
 * outlives it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "JprTestDir.h"
#include "XMLNode.h"

using jelvan::XMLNode;
using jelvan::testsupport::JprTestDir;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller parses the file. Binary mode writes each newline as the single byte in the literal.
std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = JprTestDir::fresh("x") + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(XMLNode, OpenFileRefusalsCarryFileErrorLineColumnAndExpectedElement) {
    struct Case {
        const char* name;
        const char* text;  // null: no file at all
        // Every part must occur in the message; a part that ends in "column " pins the line and
        // leaves the column open.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"missing file", nullptr, {"file not found", "(line 0, column 0)"}},
        {"empty file", "", {"(line 1, column 1)"}},
        {"only a declaration", "<?xml version=\"1.0\"?>\n", {"(line 2, column 1)"}},
        {"wrong top element", "<?xml version=\"1.0\"?>\n  <foo/>\n",
         {"the first element is <foo>", "(line 2, column "}},
        {"unclosed element", "<jprcfg>\n<vif-list>\n</jprcfg>\n", {"(line 3, column "}},
        {"bad attribute", "<jprcfg\n  a=1/>", {"(line 2, column "}},
        {"text after the end", "<jprcfg/>\njunk", {"text outside the top element", "(line 2, column "}},
        {"two top elements", "<jprcfg/>\n<jprcfg/>", {"a second top element", "(line 2, column "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            c.text ? writeFile("f.xml", c.text) : JprTestDir::fresh("x") + "/does-not-exist.xml";
        std::string error = "stale";
        const XMLNode top = XMLNode::openFile(path, "jprcfg", error);
        EXPECT_TRUE(top.isEmpty());
        EXPECT_NE(error.find("XML error in file '" + path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find("(expected top element <jprcfg>)"), std::string::npos) << error;
        for (const std::string& part : c.expected) EXPECT_NE(error.find(part), std::string::npos) << error;
    }
}

TEST(XMLNode, TopElementNameIgnoresCaseAndClearsTheError) {
    const std::string path = writeFile("cfg.xml", "<?xml version=\"1.0\"?>\n<!-- c -->\n<JprCfg a='1'/>");
    // The old text must be gone after a success, so a caller can reuse one string for several
    // files.
    std::string error = "stale";
    const XMLNode top = XMLNode::openFile(path, "jprcfg", error);
    ASSERT_FALSE(top.isEmpty());
    EXPECT_EQ(error, "");
    EXPECT_EQ(top.getName(), "JprCfg");
}

TEST(XMLNode, ChildrenAttributesAndTexts) {
    const std::string path = writeFile("c.xml",
                                       "<top>\n"
                                       "  <a n='1'/>\n"
                                       "  <B n='2'>  first &amp; &lt;text&gt;  <x/>second</B>\n"
                                       "  <other/>\n"
                                       "  <A N='3'><![CDATA[ raw <&> ]]></A>\n"
                                       "  <b>   </b>\n"
                                       "</top>\n");
    std::string error;
    const XMLNode top = XMLNode::openFile(path, "top", error);
    ASSERT_FALSE(top.isEmpty()) << error;

    EXPECT_EQ(top.nChildNode("a"), 2);
    EXPECT_EQ(top.nChildNode("b"), 2);
    EXPECT_EQ(top.nChildNode("none"), 0);

    // The counter walks the children of one name in file order.
    int pos = 0;
    std::vector<std::string> seen;
    // Positions count all children from 0: <a> at 0 moves pos to 1, the next search passes <B> and
    // <other/> to <A> at 3 and moves pos to 4, and the last finds nothing and leaves 4.
    for (XMLNode n = top.getChildNode("a", &pos); !n.isEmpty(); n = top.getChildNode("a", &pos))
        seen.push_back(n.getAttribute("n"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(pos, 4);  // past the fourth child element

    const XMLNode b = top.getChildNode("b");
    ASSERT_FALSE(b.isEmpty());
    EXPECT_STREQ(b.getAttribute("N"), "2");
    EXPECT_EQ(b.getAttribute("missing"), nullptr);
    ASSERT_NE(b.getText(), nullptr);
    EXPECT_STREQ(b.getText(), "first & <text>");
    // The child <x/> splits the character data of <B> into two texts, each trimmed on its own.
    EXPECT_STREQ(b.getText(1), "second");
    EXPECT_EQ(b.getText(2), nullptr);

    // Starting at 1 passes <a> at 0, so the match is <A> at 3; starting at 2 below likewise passes
    // <B> at 1 and finds <b> at 4.
    int p1 = 1;
    EXPECT_STREQ(top.getChildNode("A", &p1).getText(), " raw <&> ");  // CDATA is kept as written
    // White space alone is no text.
    int p2 = 2;
    EXPECT_EQ(top.getChildNode("b", &p2).getText(), nullptr);
    EXPECT_EQ(top.getChildNode("other").getText(), nullptr);

    // The empty element answers every question with "nothing".
    const XMLNode none = top.getChildNode("none");
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.nChildNode("a"), 0);
    EXPECT_TRUE(none.getChildNode("a").isEmpty());
    EXPECT_EQ(none.getAttribute("n"), nullptr);
    EXPECT_EQ(none.getText(), nullptr);
}

TEST(XMLNode, HandlesKeepTheDocumentAlive) {
    const std::string path = writeFile("k.xml", "<top><k v='kept'>text</k></top>");
    XMLNode k;
    {
        std::string error;
        const XMLNode top = XMLNode::openFile(path, "top", error);
        // After this block k alone shares ownership of the parsed document, so the reads below
        // depend on its share.
        k = top.getChildNode("k");
    }
    EXPECT_STREQ(k.getAttribute("v"), "kept");
    EXPECT_STREQ(k.getText(), "text");
}
