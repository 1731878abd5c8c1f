/*
 * Checks the XML document model: loading and saving files, parse error positions, selection,
 * changes to the tree and behaviour when memory runs out. Most tests load a short text, work on it
 * through Node handles and compare the document's text afterwards, so the layout is checked along
 * with the structure. Indentation is ordinary text nodes here; it survives loading only with
 * preserveWhiteSpace on, and new elements get theirs from explicit Indent calls. Loading reports
 * bad input as S_FALSE with a false flag and details in parseError, while refused arguments give
 * E_INVALIDARG.
 */
#include "platform/xml/dom.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

namespace platform::xml {
namespace {

// Takes over the BSTR: the characters are copied first, then the string is freed, so the caller
// must not use or free the pointer afterwards.
std::u16string Text(BSTR text) {
    std::u16string result(platform::com::BstrView(text));
    SysFreeString(text);
    return result;
}

// The string handed out by get_nodeName belongs to the caller; Text frees it.
std::u16string NameOf(const Node& node) {
    BSTR name = nullptr;
    EXPECT_EQ(node.get_nodeName(&name), S_OK);
    return Text(name);
}

std::u16string TextOf(const Node& node) {
    BSTR text = nullptr;
    EXPECT_EQ(node.get_text(&text), S_OK);
    return Text(text);
}

// The text comes as UTF-8 and is what the layout tests compare against.
std::string XmlOf(const Document& document) {
    std::string text;
    EXPECT_EQ(document.get_xml(&text), S_OK);
    return text;
}

HxCore::Variant TextVariant(std::u16string_view text) {
    return HxCore::Variant(text);
}

// A document with preserveWhiteSpace on, loaded from text.
DocumentPtr Load(std::string_view text) {
    // EXPECT is used throughout this helper because gtest's ASSERT macros return without a value
    // and so need a void function. If parsing fails, the parser's reason is printed and the test
    // goes on with the document as it is.
    DocumentPtr document = HxCreateXML();
    document->put_preserveWhiteSpace(true);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(text, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << platform::text::ToUtf8(document->parseError().reason);
    return document;
}

// Appends a line feed and 2 x depth blanks to parent, as the configuration writer indents.
void Indent(Document& document, Node parent, int depth) {
    // Depth 2, for example, gives a line feed and four blanks. The parent is passed by value, yet
    // the caller's tree changes, as a Node is a handle to a node in the document. A failing ASSERT
    // leaves this helper, not the test that called it.
    Node text;
    ASSERT_EQ(document.createTextNode(u"\n" + std::u16string(2 * depth, u' '), &text), S_OK);
    ASSERT_EQ(parent.appendChild(text), S_OK);
}

// Gives each test a folder of its own on disk, created before the test body and removed with its
// content afterwards. The helpers take names relative to that folder.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place to form a unique name, so it needs a
        // writable string, and the folder is taken from that string after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "meridane-dom-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }

    void TearDown() override { std::filesystem::remove_all(folder_); }

    // load and save take UTF-16 paths, so the path is converted from its narrow form.
    std::u16string PathOf(const std::string& name) const {
        return platform::text::FromUtf8((folder_ / name).string());
    }

    void WriteFile(const std::string& name, std::string_view bytes) const {
        // Binary mode on both sides keeps line ends as they are; the tests compare files byte for
        // byte.
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string ReadFile(const std::string& name) const {
        // A file that can't be opened reads as an empty string, so a missing output shows up as a
        // mismatch in the comparison.
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder_;
};

using DomFile = TempFolder;

// Configuration files as people write them: each must come back byte for byte.
constexpr std::string_view kLayouts[] = {
    // declaration, comments, blank lines, indentation, empty elements
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- solver defaults -->\n"
    "<TQConfiguration>\n"
    "  <TQSolver name=\"Route\">\n"
    "    <TQClassDefinition name=\"Stops\">\n"
    "      <field name=\"Attr_Minutes\">\n"
    "        <default_value>0</default_value>\n"
    "        <match_candidates>Minutes;Time</match_candidates>\n"
    "      </field>\n"
    "\n"
    "      <field name=\"Empty\"/>\n"
    "    </TQClassDefinition>\n"
    "  </TQSolver>\n"
    "\t<!-- tabs and a trailing comment -->\n"
    "</TQConfiguration>\n",
    // no declaration, no final line feed
    "<TQConfiguration><TQSolver name=\"a\"/></TQConfiguration>",
    // a DOCTYPE, a processing instruction, text that needs escapes, white space after the root
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE TQConfiguration>\n"
    "<?meridane keep?>\n"
    "<TQConfiguration>\n"
    "  <TQSolver name=\"A &amp; B &lt;1>\">x &amp; y &lt; z</TQSolver>\n"
    "  <![CDATA[raw <text>]]>\n"
    "</TQConfiguration>\n"
    "<!-- after -->\n\n",
    // UTF-8 text
    "<TQConfiguration>\n  <TQSolver name=\"Größe\">Straße</TQSolver>\n</TQConfiguration>\n",
};

TEST_F(DomFile, ConfigurationFileKeepsItsLayoutThroughLoadAndSave) {
    for (const std::string_view layout : kLayouts) {
        SCOPED_TRACE(layout);
        WriteFile("in.xml", layout);
        DocumentPtr document = HxCreateXML();
        // Must come before load: with the default setting, the blank text between elements would
        // be dropped and the indentation lost.
        document->put_preserveWhiteSpace(true);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(document->load(PathOf("in.xml"), &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        ASSERT_EQ(document->save(PathOf("out.xml")), S_OK);
        EXPECT_EQ(ReadFile("out.xml"), layout);
    }
}

// The mark's three bytes EF BB BF are accepted in front of the root but not written back. The
// final line feed returns although preserveWhiteSpace is off.
TEST_F(DomFile, ByteOrderMarkIsDroppedOnSave) {
    WriteFile("in.xml", "\xEF\xBB\xBF<a/>\n");
    DocumentPtr document = HxCreateXML();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(document->load(PathOf("in.xml"), &ok), S_OK);
    ASSERT_EQ(document->save(PathOf("out.xml")), S_OK);
    EXPECT_EQ(ReadFile("out.xml"), "<a/>\n");
}

TEST_F(DomFile, UnreadableFileFailsAtLineZero) {
    // A folder in place of a file covers a path that exists but has no content to read.
    std::filesystem::create_directory(folder_ / "sub");
    for (const std::string name : {"missing.xml", "sub"}) {
        SCOPED_TRACE(name);
        // Starts with a root element, so that finding none after the failed load proves that the
        // old content was cleared.
        DocumentPtr document = Load("<a/>");
        // Preset to true, so the false below must have been written by load.
        VARIANT_BOOL ok = VARIANT_TRUE;
        ASSERT_EQ(document->load(PathOf(name), &ok), S_FALSE);
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_EQ(document->parseError().errorCode, E_FAIL);
        EXPECT_EQ(document->parseError().line, 0);
        EXPECT_EQ(document->parseError().linepos, 0);
        EXPECT_FALSE(document->parseError().reason.empty());
        // A failed load leaves the document empty.
        EXPECT_FALSE(document->documentElement());
    }
}

TEST_F(DomFile, SaveIntoAMissingFolderFails) {
    DocumentPtr document = Load("<a/>");
    // A missing folder passes on the system's path error, while an empty path is refused as a bad
    // argument.
    EXPECT_EQ(document->save(PathOf("no/such/folder.xml")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(document->save(u""), E_INVALIDARG);
}

TEST(Dom, ParseErrorsGiveLineAndPosition) {
    struct Case {
        const char* name;
        std::string_view text;
        LONG line;
        LONG linepos;
    };

    // clang-format off
    const Case cases[] = {
        // the parser stops at the name of the mismatched end tag
        {"mismatched end tag", "<a>\n<b></a>", 2, 6},
        {"characters count, not bytes", "<a>\n\xC3\xA9\xC3\xA9<b></a>", 2, 8},
        {"CRLF ends one line", "<a>\r\n\r\n<b></a>", 3, 6},
        {"empty text", "", 1, 1},
        // the parser reports where the last complete node ends
        {"unclosed root", "<a>\n  <b/>\n", 2, 7},
        {"attribute without quotes", "<a x=1/>", 1, 6},
        // refused beside the parser: text and a second element outside the root
        {"text after the root", "<a/>\n  junk", 2, 3},
        {"second root element", "<a/><b/>", 1, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPtr document = HxCreateXML();
        VARIANT_BOOL ok = VARIANT_TRUE;
        // S_FALSE passes the SUCCEEDED test, so a caller has to compare with S_OK or look at the
        // flag to notice that the text was refused.
        ASSERT_EQ(document->loadXML(c.text, &ok), S_FALSE);
        EXPECT_EQ(ok, VARIANT_FALSE);
        const ParseError& error = document->parseError();
        EXPECT_EQ(error.errorCode, E_FAIL);
        EXPECT_FALSE(error.reason.empty());
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.linepos, c.linepos);
    }
}

// The offset is a zero-based byte count, while line and position start at 1 and count characters.
// Offset 4 in two two-byte letters and an "x" has two characters before it, which gives position
// 3. A four-byte character counts once, although it takes two units in UTF-16. An offset beyond
// the end is treated as the end: 10 in "ab" gives position 3.
TEST(Dom, LineAndPositionCountCharactersAndLineEnds) {
    struct Case {
        const char* name;
        std::string_view text;
        size_t offset;
        LONG line;
        LONG position;
    };

    const Case cases[] = {
        {"start", "abc", 0, 1, 1},
        {"inside the first line", "abc", 2, 1, 3},
        {"after LF", "a\nbc", 3, 2, 2},
        {"after CR", "a\rbc", 3, 2, 2},
        {"CRLF once", "a\r\nbc", 4, 2, 2},
        {"two-byte characters", "\xC3\xA9\xC3\xA9x", 4, 1, 3},
        {"four-byte character", "\xF0\x9F\x98\x80x", 4, 1, 2},
        {"offset past the end", "ab", 10, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LONG line = 0;
        LONG position = 0;
        LineAndPosition(c.text, c.offset, &line, &position);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(position, c.position);
    }
}

// Shared by the search, selection, replacement and memory tests. The second solver's name begins
// with the first one's and holds both kinds of quotes, so a search by prefix or by a quoted
// expression would go wrong on it.
constexpr std::string_view kTwoSolvers =
    "<?xml version=\"1.0\"?>\n"
    "<TQConfiguration>\n"
    "  <!-- keep me -->\n"
    "  <TQSolver name=\"Route\">\n"
    "    <TQClassDefinition name=\"Stops\"/>\n"
    "  </TQSolver>\n"
    "  <TQSolver name=\"Route's &quot;x&quot;\">\n"
    "    <TQClassDefinition name=\"Other\"/>\n"
    "  </TQSolver>\n"
    "</TQConfiguration>\n";

// The name is compared as plain text and never becomes part of a query, so quotes have no special
// meaning. Case matters: "route" doesn't find "Route". The stored &quot; is compared in its
// decoded form.
TEST(Dom, FindChildByAttributeComparesExactly) {
    DocumentPtr document = Load(kTwoSolvers);
    Node root;
    ASSERT_EQ(document->selectSingleNode(u"/TQConfiguration", &root), S_OK);

    struct Case {
        std::u16string_view name;
        bool found;
        // Name of the class definition inside the section, which tells which of the two solvers
        // was found.
        std::u16string_view className;
    };

    const Case cases[] = {
        {u"Route", true, u"Stops"},
        // a name holding quotes finds its own section, and no other
        {u"Route's \"x\"", true, u"Other"},
        {u"route", false, u""},
        {u"Route' or '1'='1", false, u""},
        {u"", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.name));
        Node solver;
        // Finding nothing is S_FALSE with an empty node, not an error code.
        ASSERT_EQ(root.FindChildByAttribute(u"TQSolver", u"name", c.name, &solver), c.found ? S_OK : S_FALSE);
        ASSERT_EQ(static_cast<bool>(solver), c.found);
        if (!c.found) {
            continue;
        }
        NodeList classes;
        // The path has no leading slash, so it starts at the children of this solver and doesn't
        // reach the definition in the other one.
        ASSERT_EQ(solver.selectNodes(u"TQClassDefinition", &classes), S_OK);
        ASSERT_EQ(classes.length(), 1);
        HxCore::Variant name;
        ASSERT_EQ(classes.item(0).getAttribute(u"name", &name), S_OK);
        EXPECT_EQ(platform::com::BstrView(name.bstrVal), c.className);
    }
}

// A path consists of element names or "*" with single slashes between them. A leading slash starts
// at the document, so "/TQSolver" is a legal path that matches nothing, the root being
// TQConfiguration. Predicates, "//", attributes and empty steps are refused.
TEST(Dom, SelectionPathsAreElementNamesOnly) {
    DocumentPtr document = Load(kTwoSolvers);

    struct Case {
        std::u16string_view path;
        HRESULT result;
        LONG count;
    };

    const Case cases[] = {
        {u"/TQConfiguration", S_OK, 1},
        {u"/TQConfiguration/TQSolver", S_OK, 2},
        {u"/TQConfiguration/*/TQClassDefinition", S_OK, 2},
        {u"/TQSolver", S_OK, 0},
        {u"TQConfiguration", S_OK, 1},
        // no other XPath
        {u"//TQSolver", E_INVALIDARG, 0},
        {u"TQSolver[@name='Route']", E_INVALIDARG, 0},
        {u"/", E_INVALIDARG, 0},
        {u"", E_INVALIDARG, 0},
        {u"a/", E_INVALIDARG, 0},
        {u"@name", E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.path));
        NodeList list;
        EXPECT_EQ(document->selectNodes(c.path, &list), c.result);
        // After a refused path the list is empty, so its length can still be read.
        EXPECT_EQ(list.length(), c.count);
        Node first;
        const HRESULT single = document->selectSingleNode(c.path, &first);
        // The two calls differ when a legal path has no match: selectNodes returns S_OK with an
        // empty list, selectSingleNode returns S_FALSE. A refused path gives the same error from
        // both.
        EXPECT_EQ(single, FAILED(c.result) ? c.result : c.count > 0 ? S_OK : S_FALSE);
        EXPECT_EQ(static_cast<bool>(first), c.count > 0);
    }
}

// What saving one solver's section does: a new element takes the old one's place, indented like the rest.
TEST(Dom, ReplacedSectionKeepsItsNeighboursAndLayout) {
    DocumentPtr document = Load(kTwoSolvers);
    Node root;
    ASSERT_EQ(document->selectSingleNode(u"/TQConfiguration", &root), S_OK);
    Node old;
    ASSERT_EQ(root.FindChildByAttribute(u"TQSolver", u"name", u"Route", &old), S_OK);

    Node solver;
    ASSERT_EQ(document->createElement(u"TQSolver", &solver), S_OK);
    ASSERT_EQ(solver.setAttribute(u"name", TextVariant(u"Route")), S_OK);
    Node replaced;
    // Only the element is exchanged. The text nodes before and after it stay in the root, so the
    // new section stands at the old indentation and the comment and second solver aren't touched.
    ASSERT_EQ(root.replaceChild(solver, old, &replaced), S_OK);
    EXPECT_EQ(replaced, old);
    // The replaced element has left the tree, but its handle can still be used.
    EXPECT_FALSE(old.parentNode());
    // The new element is empty and has no layout of its own. Depth 2 puts four blanks before the
    // definition; the depth 1 call after it puts the end tag on its own line behind two blanks.
    Indent(*document, solver, 2);
    Node definition;
    ASSERT_EQ(document->createElement(u"TQClassDefinition", &definition), S_OK);
    ASSERT_EQ(definition.setAttribute(u"name", TextVariant(u"Barriers")), S_OK);
    ASSERT_EQ(solver.appendChild(definition), S_OK);
    Indent(*document, solver, 1);

    EXPECT_EQ(XmlOf(*document),
              "<?xml version=\"1.0\"?>\n"
              "<TQConfiguration>\n"
              "  <!-- keep me -->\n"
              "  <TQSolver name=\"Route\">\n"
              "    <TQClassDefinition name=\"Barriers\"/>\n"
              "  </TQSolver>\n"
              "  <TQSolver name=\"Route's &quot;x&quot;\">\n"
              "    <TQClassDefinition name=\"Other\"/>\n"
              "  </TQSolver>\n"
              "</TQConfiguration>\n");
}

TEST(Dom, SectionAppendedAfterAFinalLineFeedStandsAfterAnEmptyLine) {
    DocumentPtr document = Load("<TQConfiguration>\n  <TQSolver name=\"A\"/>\n</TQConfiguration>\n");
    Node root = document->documentElement();
    // The root already ends with a text node holding the line feed before its end tag. Appending
    // another line feed and two blanks puts two line feeds in a row, which is the empty line in
    // the expected text.
    Indent(*document, root, 1);
    Node solver;
    ASSERT_EQ(document->createElement(u"TQSolver", &solver), S_OK);
    ASSERT_EQ(solver.setAttribute(u"name", TextVariant(u"B")), S_OK);
    ASSERT_EQ(root.appendChild(solver), S_OK);
    // Depth 0 adds a bare line feed, so the root's end tag starts a new line.
    Indent(*document, root, 0);
    EXPECT_EQ(
        XmlOf(*document),
        "<TQConfiguration>\n  <TQSolver name=\"A\"/>\n\n  <TQSolver name=\"B\"/>\n</TQConfiguration>\n");
}

TEST(Dom, NewDocumentHasTheDeclarationAndOneNodePerLine) {
    DocumentPtr document = HxCreateXML();
    Node declaration;
    // The declaration is made as a processing instruction named "xml". Its single quotes come out
    // as double quotes in the text below.
    ASSERT_EQ(document->createProcessingInstruction(u"xml", u"version='1.0'", &declaration), S_OK);
    EXPECT_EQ(declaration.nodeType(), NODE_PROCESSING_INSTRUCTION);
    ASSERT_EQ(document->appendChild(declaration), S_OK);
    Node root;
    ASSERT_EQ(document->createElement(u"TQConfiguration", &root), S_OK);
    // No text node is added beside the root, and none would be accepted there; the line feeds
    // after the declaration and after the root come from the writer.
    ASSERT_EQ(document->appendChild(root), S_OK);
    EXPECT_EQ(document->documentElement(), root);
    Indent(*document, root, 1);
    Node solver;
    ASSERT_EQ(document->createElement(u"TQSolver", &solver), S_OK);
    ASSERT_EQ(root.appendChild(solver), S_OK);
    Indent(*document, root, 0);
    // Nodes made but never appended are not part of the text.
    Node stray;
    ASSERT_EQ(document->createElement(u"Stray", &stray), S_OK);

    EXPECT_EQ(XmlOf(*document),
              "<?xml version=\"1.0\"?>\n<TQConfiguration>\n  <TQSolver/>\n</TQConfiguration>\n");
}

// The root has four children: a comment, a text, an element with nested text and a CDATA section.
// The checks below refer to them by index.
TEST(Dom, NodesReportTypeNameTextAndAttributes) {
    DocumentPtr document = Load("<r a=\"1\" b=\"two\"><!--c-->x<e>y<f>z</f></e><![CDATA[w]]></r>");
    const Node root = document->documentElement();
    EXPECT_EQ(root.nodeType(), NODE_ELEMENT);
    EXPECT_EQ(NameOf(root), u"r");
    // Text is gathered in document order through nested elements: "x", then "y" and "z" from
    // inside e, then the CDATA "w". The comment's "c" is left out.
    EXPECT_EQ(TextOf(root), u"xyzw");
    EXPECT_EQ(TextOf(document->AsNode()), u"xyzw");
    EXPECT_EQ(NameOf(document->AsNode()), u"#document");

    NodeList children;
    ASSERT_EQ(root.get_childNodes(&children), S_OK);
    ASSERT_EQ(children.length(), 4);
    EXPECT_EQ(children.item(0).nodeType(), NODE_COMMENT);
    EXPECT_EQ(NameOf(children.item(1)), u"#text");
    EXPECT_EQ(TextOf(children.item(1)), u"x");
    EXPECT_EQ(children.item(3).nodeType(), NODE_CDATA_SECTION);
    // An index past the end gives a null node instead of an error.
    EXPECT_FALSE(children.item(4));
    EXPECT_EQ(root.lastChild(), children.item(3));
    EXPECT_EQ(children.item(2).parentNode(), root);
    EXPECT_EQ(children.item(2).ownerDocument(), document.get());

    const NamedNodeMap attributes = root.attributes();
    ASSERT_TRUE(attributes);
    ASSERT_EQ(attributes.length(), 2);
    EXPECT_EQ(attributes.item(1).nodeType(), NODE_ATTRIBUTE);
    EXPECT_EQ(NameOf(attributes.item(1)), u"b");
    EXPECT_EQ(TextOf(attributes.getNamedItem(u"b")), u"two");
    EXPECT_FALSE(attributes.getNamedItem(u"c"));
    // Text nodes have no attribute map.
    EXPECT_FALSE(children.item(1).attributes());

    HxCore::Variant value;
    // A missing attribute is told apart by the result and by the type: S_FALSE with VT_NULL,
    // against S_OK with VT_BSTR for one that exists.
    EXPECT_EQ(root.getAttribute(u"missing", &value), S_FALSE);
    EXPECT_EQ(value.vt, VT_NULL);
    EXPECT_EQ(root.getAttribute(u"a", &value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(platform::com::BstrView(value.bstrVal), u"1");
}

TEST(Dom, TextReplacesTheChildrenOfAnElement) {
    DocumentPtr document = Load("<r><a>old<b/></a></r>");
    Node a = document->documentElement().firstChild();
    // Taken before the text is replaced, to see what becomes of a handle whose node is removed.
    const Node b = a.lastChild();
    ASSERT_EQ(a.put_text(u"new & <text>"), S_OK);
    EXPECT_EQ(XmlOf(*document), "<r><a>new &amp; &lt;text&gt;</a></r>");
    // The old child is out of the tree but still a valid handle.
    EXPECT_FALSE(b.parentNode());
    EXPECT_EQ(NameOf(b), u"b");
    // Empty text removes the children without putting an empty text node in their place.
    ASSERT_EQ(a.put_text(u""), S_OK);
    EXPECT_FALSE(a.hasChildNodes());
}

// A change that would break the tree or couldn't be written as XML is refused with E_INVALIDARG.
// The table covers places in the tree; the calls after it cover names and content.
TEST(Dom, StructureChangesThatTheMarkupCannotHoldAreRefused) {
    DocumentPtr document = Load("<r><a><b/></a></r>");
    DocumentPtr other = Load("<o/>");
    Node a = document->documentElement().firstChild();
    Node b = a.firstChild();
    Node text;
    ASSERT_EQ(document->createTextNode(u"t", &text), S_OK);
    Node declaration;
    ASSERT_EQ(document->createProcessingInstruction(u"xml", u"version=\"1.0\"", &declaration), S_OK);
    Node attribute = document->documentElement().attributes().item(0);

    struct Case {
        const char* name;
        Node parent;
        Node child;
    };

    const Case cases[] = {
        {"an ancestor under its descendant", b, a},
        {"a node under itself", a, a},
        {"a node of another document", a, other->documentElement()},
        {"text beside the root", document->AsNode(), text},
        {"the declaration inside an element", a, declaration},
        {"a null node", a, Node()},
        {"under a text node", text, b},
        {"under an attribute", attribute, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the table is const and appendChild changes the node it is called on.
        Node parent = c.parent;
        EXPECT_EQ(parent.appendChild(c.child), E_INVALIDARG);
    }
    // The rows work on one document, so a refused call that had moved something would show up
    // here.
    EXPECT_EQ(XmlOf(*document), "<r><a><b/></a></r>");

    Node element;
    // The names are empty, start with a digit or a hyphen, or hold a blank or "<". A colon is
    // allowed, as the prefixed name below shows.
    for (const std::u16string_view name : {u"", u"1a", u"a b", u"a<b", u"-a"}) {
        EXPECT_EQ(document->createElement(name, &element), E_INVALIDARG);
    }
    EXPECT_EQ(document->createElement(u"ns:name", &element), S_OK);
    // The declaration's data is checked too: its value must stand in quotes. In the next calls
    // "?>" would end the instruction early, "--" isn't allowed inside a comment, and a NUL can't
    // occur in XML text.
    EXPECT_EQ(document->createProcessingInstruction(u"xml", u"version=1.0", &element), E_INVALIDARG);
    EXPECT_EQ(document->createProcessingInstruction(u"pi", u"a?>b", &element), E_INVALIDARG);
    EXPECT_EQ(document->createComment(u"a--b", &element), E_INVALIDARG);
    // The length is given because the NUL would otherwise end the string after "a".
    EXPECT_EQ(document->createTextNode(std::u16string(u"a\0b", 3), &element), E_INVALIDARG);
    EXPECT_EQ(a.setAttribute(u"bad name", TextVariant(u"x")), E_INVALIDARG);
    // Here a is the parent of b, not its child, so there is nothing to remove.
    EXPECT_EQ(b.removeChild(a), E_INVALIDARG);
}

// Text made up of white space alone is dropped, but the blanks around "x" stay because that node
// holds other characters as well.
TEST(Dom, WhiteSpaceTextIsDroppedUnlessPreserved) {
    DocumentPtr document = HxCreateXML();
    EXPECT_FALSE(document->get_preserveWhiteSpace());
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(document->loadXML("<r>\n  <a> x </a>\n</r>\n", &ok), S_OK);
    EXPECT_EQ(XmlOf(*document), "<r><a> x </a></r>\n");
}

TEST(Dom, NoDocumentWhenMemoryIsExhausted) {
    // One scope covers both creations below and both fail, so the failure has to last beyond the
    // first allocation.
    platform::mem::ScopedAllocationFailure failure({1, true});
    EXPECT_EQ(HxCreateXML(), nullptr);
    EXPECT_TRUE(failure.Triggered());
    DocumentPtr document;
    EXPECT_EQ(HxCreateXML(&document), E_OUTOFMEMORY);
    EXPECT_EQ(document, nullptr);
    // The null pointer is reported as such even while memory is failing.
    EXPECT_EQ(HxCreateXML(nullptr), E_POINTER);
}

// A first load counts the allocations that a successful run needs. The load is then repeated with
// the first, second and so on up to the last of them failing, so that each point of failure is
// reached once.
TEST(Dom, LoadUnderAllocationFailureFailsCleanly) {
    DocumentPtr document = HxCreateXML();
    document->put_preserveWhiteSpace(true);
    const std::string expected(kTwoSolvers);
    // Counted after the document has been created, so the number covers the load alone.
    const uint64_t before = platform::mem::AllocationCount();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(document->loadXML(kTwoSolvers, &ok), S_OK);
    const uint64_t needed = platform::mem::AllocationCount() - before;
    ASSERT_GT(needed, 0u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr;
        {
            // The inner scope ends the failure before the checks and the next load, which need
            // working memory.
            platform::mem::ScopedAllocationFailure failure({k, false});
            hr = document->loadXML(kTwoSolvers, &ok);
            // Makes sure that the load really reached allocation k; otherwise the round would
            // prove nothing.
            EXPECT_TRUE(failure.Triggered());
        }
        // A load may get over a single failed allocation, so S_OK is accepted as well, but no
        // other result is.
        ASSERT_TRUE(hr == E_OUTOFMEMORY || hr == S_OK) << hr;
        if (hr == E_OUTOFMEMORY) {
            // The flag was left true by the previous successful load, so false here means that the
            // failing call wrote it.
            EXPECT_EQ(ok, VARIANT_FALSE);
        }
        // The document stays usable.
        ASSERT_EQ(document->loadXML(kTwoSolvers, &ok), S_OK);
        // The full text must come back, with nothing left over from the failed attempt.
        EXPECT_EQ(XmlOf(*document), expected);
    }
}

}  // namespace
}  // namespace platform::xml
