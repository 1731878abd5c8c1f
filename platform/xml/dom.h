#pragma once

// The XML DOM of the solver configuration file, over pugixml. HxCreateXML makes a Document (a plain C++
// object, not COM); Nodes are light handles into it, valid while the Document lives and until it is loaded
// again, and compare equal when they name the same node. Nodes made by the create calls belong to the
// document but stand outside its tree until they are appended. One thread at a time.
//
// Nodes taken out of the tree (removed, replaced, or the old children of put_text) stay in the document until
// it is loaded again or destroyed, so that a handle never outlives its node.
//
// Loading keeps comments, processing instructions, the DOCTYPE line and, with preserveWhiteSpace, the white
// space between elements and around the root element, so that a file saved after a change keeps its layout.
// Saving writes UTF-8 without a byte-order mark, the markup unindented as it stands. What the markup rules
// make equivalent is written in one form: line ends as "\n", attribute values in double quotes, and only the
// characters that need it escaped. No external entity and no DTD is ever read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace platform::xml {

class Document;

// Texts of more bytes than this are not read.
inline constexpr size_t kMaxDocumentBytes = size_t{64} << 20;

enum DOMNodeType : int32_t {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
};

// Why the last load failed: the parser's reason, and the line and position (1-based, the position counted in
// characters) where it stopped; line and position 0 when the file could not be read at all.
struct ParseError {
    HRESULT errorCode = S_OK;  // E_FAIL after a failed load
    std::u16string reason;
    LONG line = 0;
    LONG linepos = 0;
};

class NodeList;
class NamedNodeMap;

class Node {
public:
    Node() noexcept = default;

    explicit operator bool() const noexcept { return node_ != nullptr; }

    friend bool operator==(const Node& a, const Node& b) noexcept {
        return a.node_ == b.node_ && a.attribute_ == b.attribute_;
    }

    DOMNodeType nodeType() const noexcept;
    // The element or attribute name, the target of a processing instruction, "#text", "#comment", ...
    HRESULT get_nodeName(BSTR* name) const noexcept;
    // The text of the node: for an element or the document every text below it, in document order.
    HRESULT get_text(BSTR* text) const noexcept;
    // Replaces the children of an element by one text node (none for an empty text), or the value of a text,
    // comment or attribute.
    HRESULT put_text(std::u16string_view text) noexcept;

    bool hasChildNodes() const noexcept;
    // A snapshot of the children, in order.
    HRESULT get_childNodes(NodeList* list) const noexcept;
    Node firstChild() const noexcept;
    Node lastChild() const noexcept;
    Node previousSibling() const noexcept;
    Node nextSibling() const noexcept;
    Node parentNode() const noexcept;
    // The attributes of an element; an empty map (false) for any other node.
    NamedNodeMap attributes() const noexcept;

    Document* ownerDocument() const noexcept { return document_; }

    // Moves child (a node of the same document, possibly outside the tree) to the end of this node's
    // children. E_INVALIDARG for a node of another document, for an ancestor of this node, or for a child
    // this kind of node cannot hold.
    HRESULT appendChild(Node child, Node* appended = nullptr) noexcept;
    // Puts newChild where oldChild (a child of this node) stands; oldChild leaves the tree.
    HRESULT replaceChild(Node newChild, Node oldChild, Node* replaced = nullptr) noexcept;
    HRESULT removeChild(Node child, Node* removed = nullptr) noexcept;

    // The value is stored as text: a VT_BSTR as it is, any other type converted under the invariant locale.
    HRESULT setAttribute(std::u16string_view name, const VARIANT& value) noexcept;
    // value must be initialised; it receives a VT_BSTR, or VT_NULL with S_FALSE when there is no such
    // attribute.
    HRESULT getAttribute(std::u16string_view name, VARIANT* value) const noexcept;

    // Paths of element names separated by "/", from the document when the path starts with "/", else from
    // this node ("/TQConfiguration", "TQClassDefinition", "a/b"); "*" matches any element. Nothing else of
    // XPath: E_INVALIDARG for any other path. selectSingleNode gives S_FALSE and a null node when nothing
    // matches.
    HRESULT selectSingleNode(std::u16string_view path, Node* node) const noexcept;
    HRESULT selectNodes(std::u16string_view path, NodeList* list) const noexcept;

    // The first child element named elementName whose attribute attributeName equals value exactly: S_OK,
    // or S_FALSE and a null node when there is none; E_OUTOFMEMORY.
    HRESULT FindChildByAttribute(std::u16string_view elementName,
                                 std::u16string_view attributeName,
                                 std::u16string_view value,
                                 Node* found) const noexcept;

private:
    friend class Document;
    friend class NamedNodeMap;

    Node(Document* document,
         pugi::xml_node_struct* node,
         pugi::xml_attribute_struct* attribute = nullptr) noexcept
        : document_(document),
          node_(node),
          attribute_(attribute) {}

    Document* document_ = nullptr;
    pugi::xml_node_struct* node_ = nullptr;  // the element that owns the attribute, for an attribute
    pugi::xml_attribute_struct* attribute_ = nullptr;  // set for an attribute node
};

// Nodes in document order, as they were when the list was made.
class NodeList {
public:
    LONG length() const noexcept { return static_cast<LONG>(nodes_.size()); }

    // A null node for an index outside 0 .. length-1.
    Node item(LONG index) const noexcept {
        return index >= 0 && static_cast<size_t>(index) < nodes_.size() ? nodes_[static_cast<size_t>(index)]
                                                                        : Node();
    }

private:
    friend class Node;

    std::vector<Node> nodes_;
};

// The attributes of one element, live.
class NamedNodeMap {
public:
    explicit operator bool() const noexcept { return element_ != nullptr; }

    LONG length() const noexcept;
    Node item(LONG index) const noexcept;
    Node getNamedItem(std::u16string_view name) const noexcept;

private:
    friend class Node;

    NamedNodeMap(Document* document, pugi::xml_node_struct* element) noexcept
        : document_(document),
          element_(element) {}

    NamedNodeMap() noexcept = default;

    Document* document_ = nullptr;
    pugi::xml_node_struct* element_ = nullptr;
};

struct DocumentDelete {
    void operator()(Document* document) const noexcept;
};

using DocumentPtr = std::unique_ptr<Document, DocumentDelete>;

class Document {
public:
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Off by default; while off, loading drops the text nodes that hold only white space.
    bool get_preserveWhiteSpace() const noexcept;
    void put_preserveWhiteSpace(bool preserve) noexcept;

    // Replaces the content by the file's. S_OK with isSuccessful true, or S_FALSE with isSuccessful false and
    // parseError telling why (the document is then empty); a failure HRESULT only for bad arguments and
    // exhausted memory.
    HRESULT load(std::u16string_view path, VARIANT_BOOL* isSuccessful) noexcept;
    // The same for UTF-8 text.
    HRESULT loadXML(std::string_view text, VARIANT_BOOL* isSuccessful) noexcept;
    const ParseError& parseError() const noexcept;

    // Writes the document to the file, replacing it. The text is built first, so a failure before the write
    // leaves the file as it was.
    HRESULT save(std::u16string_view path) const noexcept;
    // The text save writes.
    HRESULT get_xml(std::string* text) const noexcept;

    // The document node itself, to append to or select from.
    Node AsNode() const noexcept;
    Node documentElement() const noexcept;

    HRESULT createElement(std::u16string_view name, Node* element) noexcept;
    HRESULT createTextNode(std::u16string_view text, Node* node) noexcept;
    HRESULT createComment(std::u16string_view text, Node* node) noexcept;
    // target "xml" makes the declaration; its data must be pseudo-attributes (version='1.0'), written back
    // with double quotes.
    HRESULT createProcessingInstruction(std::u16string_view target,
                                        std::u16string_view data,
                                        Node* node) noexcept;

    HRESULT appendChild(Node child, Node* appended = nullptr) noexcept {
        return AsNode().appendChild(child, appended);
    }

    HRESULT selectSingleNode(std::u16string_view path, Node* node) const noexcept {
        return AsNode().selectSingleNode(path, node);
    }

    HRESULT selectNodes(std::u16string_view path, NodeList* list) const noexcept {
        return AsNode().selectNodes(path, list);
    }

    // Made by CreateDocument only: State is private to the implementation.
    struct State;

    explicit Document(State* state) noexcept : state_(state) {}

private:
    friend class Node;
    friend class NamedNodeMap;

    State* state_;  // owned
};

// A new empty document; null when it cannot be allocated.
DocumentPtr CreateDocument() noexcept;
// The same with the reason: E_OUTOFMEMORY when the document cannot be allocated, E_POINTER for a null out.
HRESULT CreateDocument(DocumentPtr* document) noexcept;

// Whether text is an XML name (the XML 1.0 Name production); allowColon false also refuses ":".
bool IsXmlName(std::u16string_view text, bool allowColon) noexcept;

// The 1-based line and character position of a byte offset into UTF-8 text. "\r\n", "\r" and "\n" each end a
// line.
void LineAndPosition(std::string_view text, size_t offset, LONG* line, LONG* position) noexcept;

}  // namespace platform::xml

// The foundation library's DOM document factory; null only when memory runs out.
platform::xml::DocumentPtr HxCreateXML() noexcept;
// The same with the reason, so that exhausted memory is told apart: E_OUTOFMEMORY, E_POINTER.
HRESULT HxCreateXML(platform::xml::DocumentPtr* document) noexcept;
