/*
 * Keeps an XML document in a pugixml tree and offers it through DOM-style nodes, which are handles
 * into that tree. A load reads a file and hands its bytes to loadXML, which parses them, scans the
 * top level again for what pugixml drops or lets through, and records the white space there so
 * that get_xml and save can write it back. The state object owns the tree, so a new load or the
 * end of the document makes the nodes taken earlier unusable. Created, removed and replaced nodes
 * are parked under a hidden element, the holder, which navigation and output must leave out.
 */
#include "platform/xml/dom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <string>
#include <utility>

#include <pugixml.hpp>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"
#include "platform/xml/internal.h"

namespace platform::xml {

namespace {

using detail::Guarded;
using detail::HasNul;
using detail::StringWriter;
using platform::com::BstrFromUtf8;

// pugixml allocates through the hook, so an injected failure reaches the DOM and the serialisers too. Both
// sides are malloc and free, so blocks are interchangeable with the library's defaults.
void* PugiAllocate(size_t size) noexcept {
    return platform::mem::Allocate(size);
}

void PugiDeallocate(void* block) noexcept {
    platform::mem::Free(block);
}

// The constructor of this namespace-scope object installs the hook during static initialisation,
// so no caller has to do it before making a document.
struct PugiHook {
    PugiHook() noexcept { pugi::set_memory_management_functions(PugiAllocate, PugiDeallocate); }
} const kPugiHook;

// These additions keep the declaration, comments, processing instructions and doctype as nodes,
// which the default flags drop. Without them those parts would vanish on output, and the node
// count in loadXML would no longer match the gaps counted by ScanTopLevel.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                                 pugi::parse_pi | pugi::parse_doctype;

// Looser than IsNameChar and without a rule for the first character; it serves to cut out
// pseudo-attribute names in NormaliseDeclaration, not to validate element names.
bool IsAsciiNameChar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// The four characters XML counts as white space. The C library's isspace would also take vertical
// tab and form feed, and depends on the locale.
bool IsXmlSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The colon is left out although XML lets a name start with it: IsXmlName decides about colons,
// because its callers differ on them.
bool IsNameStart(char32_t c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) noexcept {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The top level of a parsed text: the white space before each node outside the root element's content and
// after the last. pugixml drops that white space and accepts text and further elements beside the root, so
// this pass keeps the one and refuses the others.
struct TopLevel {
    // Views into the scanned text, one for each top-level node in order, so they are valid only as
    // long as that text. For "<?xml version='1.0'?>", a line feed, "<a/>" and a line feed, gaps
    // holds an empty view and a line feed, and trailing holds a line feed.
    std::vector<std::string_view> gaps;
    std::string_view trailing;
    bool mapped = false;  // the nodes were found; false leaves the default layout
    // A byte offset into the scanned text, meaningful only when error is set.
    size_t errorOffset = 0;
    const char* error = nullptr;
};

// Gives the position after the next end marker, or npos. Callers pass a from beyond the opening
// marker so that its characters cannot count as the closing one. In "<!--a-->" with from 4, "-->"
// is found at 5 and the result is 8.
size_t SkipPast(std::string_view text, size_t from, std::string_view end) noexcept {
    const size_t at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
}

// From "<" of a start tag to just after the element's end; npos when the markup does not close.
size_t SkipElement(std::string_view text, size_t pos) noexcept {
    // Counts open elements: a start tag adds one, an end tag takes one away, and an empty tag
    // leaves the count alone. In "<a><b/></a>" the depth goes 1, 1, 0 and the result is 11. Names
    // are not compared, since the scan runs after pugixml has accepted the text. A loop with a
    // counter also bears any nesting depth, where recursion would use up the stack.
    int64_t depth = 0;
    while (pos < text.size()) {
        if (text[pos] != '<') {
            pos = text.find('<', pos);
            if (pos == std::string_view::npos) {
                return pos;
            }
            continue;
        }
        const std::string_view rest = text.substr(pos);
        // Comments, CDATA sections and processing instructions may contain "<" and ">" that are
        // not markup, so each is skipped as a whole. The two longer "<!" forms must be tested
        // before the plain "<!" below, which would stop at the first ">".
        if (rest.starts_with("<!--")) {
            pos = SkipPast(text, pos + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            pos = SkipPast(text, pos + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            pos = SkipPast(text, pos + 2, "?>");
        } else if (rest.starts_with("</")) {
            pos = SkipPast(text, pos + 2, ">");
            if (--depth == 0) {
                return pos;
            }
        } else if (rest.starts_with("<!")) {
            pos = SkipPast(text, pos + 2, ">");
        } else {
            // A ">" inside a quoted attribute value does not end the tag, as in <a t="x>y">, so
            // the search ignores everything until the same quote character returns.
            char quote = 0;
            size_t q = pos + 1;
            for (; q < text.size(); ++q) {
                const char c = text[q];
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (q >= text.size()) {
                return std::string_view::npos;
            }
            // The character before ">" tells an empty tag. q is at least pos + 1, so the index
            // never falls before the "<" of this tag.
            const bool empty = text[q - 1] == '/';
            pos = q + 1;
            if (!empty) {
                ++depth;
            } else if (depth == 0) {
                // An empty tag at depth 0 is the root element itself, complete in one tag, so no
                // end tag will follow.
                return pos;
            }
        }
        if (pos == std::string_view::npos) {
            return pos;
        }
    }
    return std::string_view::npos;
}

// From "<!DOCTYPE" to just after its closing ">", over an internal subset in brackets.
size_t SkipDoctype(std::string_view text, size_t pos) noexcept {
    // Declarations in the internal subset end in ">" too, so a ">" closes the doctype only outside
    // brackets. Quoted text is passed over: in <!DOCTYPE a [<!ENTITY b "]>">]> the "]>" within
    // quotes changes nothing, the next ">" is seen at bracket count 1, and the last one at 0 ends
    // the scan.
    int64_t brackets = 0;
    char quote = 0;
    for (pos += 2; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (quote != 0) {
            // Comments are recognised ahead of quotes, because an apostrophe in a comment would
            // otherwise open a quote and hide the real end.
            quote = c == quote ? 0 : quote;
        } else if (text.substr(pos).starts_with("<!--")) {
            pos = SkipPast(text, pos + 4, "-->");
            if (pos == std::string_view::npos) {
                return pos;
            }
            // SkipPast already stands after the comment; stepping back one makes up for the
            // increment of the loop.
            --pos;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return pos + 1;
        }
    }
    return std::string_view::npos;
}

// Walks the top level as pairs of white space and node until the text ends. There are three
// outcomes: mapped with the gaps, an error with its offset, or neither when a node's end is not
// found, in which case loadXML still accepts the document but uses the default layout.
TopLevel ScanTopLevel(std::string_view text) {
    TopLevel result;
    size_t pos = 0;
    bool sawElement = false;
    while (true) {
        const size_t start = pos;
        while (pos < text.size() && IsXmlSpace(text[pos])) {
            ++pos;
        }
        const std::string_view gap = text.substr(start, pos - start);
        if (pos == text.size()) {
            result.trailing = gap;
            result.mapped = true;
            return result;
        }
        // pugixml has already parsed the text without complaint at this point, so this is where
        // stray text beside the root element is refused.
        if (text[pos] != '<') {
            result.error = "Text is not allowed outside the root element.";
            result.errorOffset = pos;
            return result;
        }
        const std::string_view rest = text.substr(pos);
        size_t next;
        if (rest.starts_with("<?")) {
            next = SkipPast(text, pos + 2, "?>");
        } else if (rest.starts_with("<!--")) {
            next = SkipPast(text, pos + 4, "-->");
        } else if (rest.starts_with("<!")) {
            // A doctype is the remaining "<!" form expected here, and needs its own skip because
            // of the ">" characters in its internal subset.
            next = SkipDoctype(text, pos);
        } else {
            if (sawElement) {
                result.error = "Only one root element is allowed.";
                result.errorOffset = pos;
                return result;
            }
            sawElement = true;
            next = SkipElement(text, pos);
        }
        // mapped stays false, so the gaps gathered so far are not used.
        if (next == std::string_view::npos) {
            return result;
        }
        // The gap is stored only once the node after it is known to be complete, which keeps one
        // gap for each node.
        result.gaps.push_back(gap);
        pos = next;
    }
}

// Reads pseudo-attributes (version='1.0' encoding="UTF-8") into `name="value"` pairs; false when data is
// anything else.
bool NormaliseDeclaration(std::string_view data, std::string* out) {
    // Each round reads white space, a name, "=", and a quoted value, then writes the pair with
    // double quotes and one space before all but the first. Thus version='1.0' and
    // encoding='UTF-8', however spaced, become version="1.0" encoding="UTF-8". Whatever was
    // written to out before a failure must be ignored.
    size_t pos = 0;
    while (true) {
        while (pos < data.size() && IsXmlSpace(data[pos])) {
            ++pos;
        }
        if (pos == data.size()) {
            // Data that is empty or all white space is refused, since a declaration needs at least
            // one pair.
            return !out->empty();
        }
        const size_t nameStart = pos;
        while (pos < data.size() && IsAsciiNameChar(data[pos])) {
            ++pos;
        }
        const std::string_view name = data.substr(nameStart, pos - nameStart);
        while (pos < data.size() && IsXmlSpace(data[pos])) {
            ++pos;
        }
        if (name.empty() || pos == data.size() || data[pos] != '=') {
            return false;
        }
        ++pos;
        while (pos < data.size() && IsXmlSpace(data[pos])) {
            ++pos;
        }
        if (pos == data.size() || (data[pos] != '"' && data[pos] != '\'')) {
            return false;
        }
        const char quote = data[pos++];
        const size_t end = data.find(quote, pos);
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view value = data.substr(pos, end - pos);
        // The value is copied without escaping, so characters that would need it are refused. A
        // double quote can occur in a value that was in single quotes, and would end the rewritten
        // value early.
        if (value.find_first_of("<&\"") != std::string_view::npos) {
            return false;
        }
        if (!out->empty()) {
            out->push_back(' ');
        }
        out->append(name).append("=\"").append(value).push_back('"');
        pos = end + 1;
    }
}

// A declaration has two forms in the tree: the node the parser makes, and the processing
// instruction named "xml" that createProcessingInstruction makes. Placement rules must treat both
// alike.
bool IsDeclarationNode(pugi::xml_node node) noexcept {
    return node.type() == pugi::node_declaration ||
           (node.type() == pugi::node_pi && std::string_view(node.name()) == "xml");
}

// Adds the text and CDATA content below node to out in document order; comments and processing
// instructions contribute nothing. The subtree at skip is passed over, which keeps detached nodes
// out of a document's text.
void AppendText(pugi::xml_node node, pugi::xml_node skip, std::string* out) {
    // Iterative walk: documents may nest deeper than the stack allows.
    pugi::xml_node current = node.first_child();
    while (current) {
        if (current != skip) {
            if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
                out->append(current.value());
            }
            if (current.type() == pugi::node_element && current.first_child()) {
                current = current.first_child();
                continue;
            }
        }
        // Climbs until a node with a next sibling turns up or the walk is back at its start. The
        // test against node comes first, so the walk cannot run on into the start node's own
        // siblings.
        while (current != node && !current.next_sibling()) {
            current = current.parent();
        }
        if (current == node) {
            return;
        }
        current = current.next_sibling();
    }
}

// Maps the reason open failed in save. ENOENT and ENOTDIR share one code, because for a file
// opened with O_CREAT both mean that a directory on the way is absent or is not a directory.
HRESULT ErrnoToHresult(int error) noexcept {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return E_ACCESSDENIED;
        case ENOSPC:
            return STG_E_MEDIUMFULL;
        default:
            return E_FAIL;
    }
}

// Bytes on the hooked heap.
struct FileBytes {
    // ReadWholeFile stores the buffer here before it reads, so the destructor releases it when a
    // read fails. size stays 0 until the whole file has arrived.
    char* data = nullptr;
    size_t size = 0;

    FileBytes() noexcept = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    ~FileBytes() { platform::mem::Free(data); }
};

// Owns one descriptor and closes it at the end of the scope, so early returns need no cleanup.
// Copying is deleted because two owners would close the same number twice. A negative value means
// nothing is held, either because open failed or because Close has run.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}

    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int Get() const noexcept { return fd_; }

    // Closes now, for writers that must see the result of close.
    int Close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// The whole file: S_OK, S_FALSE with the reason when it cannot be read, E_OUTOFMEMORY.
HRESULT ReadWholeFile(const std::string& path, FileBytes* bytes, const char** reason) noexcept {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        *reason = "The file cannot be opened.";
        return S_FALSE;
    }

    struct stat info {};

    // The check runs on the open descriptor rather than the path, so it concerns the very file
    // that is read. It is needed because open with O_RDONLY also succeeds on a directory.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = "The path does not name a readable file.";
        return S_FALSE;
    }
    // The negative test must come first: cast to unsigned, a negative size would turn into a huge
    // one. A file of exactly the limit passes.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxDocumentBytes) {
        *reason = "The file is larger than 64 MiB.";
        return S_FALSE;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    bytes->data = static_cast<char*>(platform::mem::Allocate(size));
    if (!bytes->data) {
        return E_OUTOFMEMORY;
    }
    size_t done = 0;
    // read may deliver fewer bytes than asked, so it is repeated from where it stopped. An
    // interrupted call is tried again, while end of file or another error leaves the loop.
    while (done < size) {
        const ssize_t got = ::read(fd.Get(), bytes->data + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    // Also reached when the file shrank after its size was taken. Bytes added since then are not
    // read.
    if (done != size) {
        *reason = "The file cannot be read.";
        return S_FALSE;
    }
    bytes->size = size;
    return S_OK;
}

}  // namespace

// What a Document owns: the tree, its layout and the last parse error. Nodes reach it through
// their document, and several functions here rely on the holder being the first child of the
// document.
struct Document::State {
    pugi::xml_document document;
    // Parent of the nodes outside the tree: made by the create calls, or taken out. It is the document's
    // first child and is skipped by every walk over the document's children.
    pugi::xml_node holder;
    // The white space before each top-level node as loaded, and after the last; nodes added later take a
    // line feed.
    std::map<pugi::xml_node_struct*, std::string> gaps;
    // Written by get_xml only when layoutLoaded is true; otherwise the output ends in a single
    // line feed.
    std::string trailing;
    // True after a load that kept white space and could match each top-level node with its gap.
    bool layoutLoaded = false;
    // Takes effect at the next loadXML, and is kept across Reset.
    bool preserveWhiteSpace = false;
    ParseError error;

    // Empties the document; false when the holder cannot be made.
    bool Reset() noexcept {
        // This frees all nodes, so the gaps, whose keys are node pointers, must go too: a later
        // node could get the same address and inherit a stale gap. The error is left alone, and
        // callers set it themselves.
        document.reset();
        gaps.clear();
        trailing.clear();
        layoutLoaded = false;
        holder = document.prepend_child(pugi::node_element);
        return static_cast<bool>(holder);
    }

    bool EnsureHolder() noexcept {
        if (!holder) {
            // Prepending is what keeps the holder first, which FirstChild, lastChild and
            // previousSibling depend on.
            holder = document.prepend_child(pugi::node_element);
        }
        return static_cast<bool>(holder);
    }

    bool IsDocument(pugi::xml_node node) const noexcept { return node == document; }

    // Children of node, the holder left out.
    pugi::xml_node FirstChild(pugi::xml_node node) const noexcept {
        pugi::xml_node child = node.first_child();
        // One step is enough to pass the holder, as there is one holder and it comes first. Below
        // the document node the comparison fails and the child is returned as it is.
        return child == holder ? child.next_sibling() : child;
    }

    pugi::xml_node Next(pugi::xml_node node) const noexcept {
        pugi::xml_node next = node.next_sibling();
        return next == holder ? next.next_sibling() : next;
    }

    // Takes node out of the tree, keeping it alive under the holder.
    bool Detach(pugi::xml_node node) noexcept {
        // A gap belongs to a place at the top level, so it must not follow the node when that is
        // inserted again elsewhere. Moving under the holder instead of deleting keeps handles to
        // the node and its subtree valid.
        gaps.erase(node.internal_object());
        return EnsureHolder() && static_cast<bool>(holder.append_move(node));
    }
};

// Node

DOMNodeType Node::nodeType() const noexcept {
    // An attribute handle carries its element in node_ as well, so the attribute must be tested
    // first or it would report itself as an element. A null handle ends in the default case.
    if (attribute_) {
        return NODE_ATTRIBUTE;
    }
    switch (pugi::xml_node(node_).type()) {
        case pugi::node_document:
            return NODE_DOCUMENT;
        case pugi::node_element:
            return NODE_ELEMENT;
        case pugi::node_pcdata:
            return NODE_TEXT;
        case pugi::node_cdata:
            return NODE_CDATA_SECTION;
        case pugi::node_comment:
            return NODE_COMMENT;
        case pugi::node_pi:
        case pugi::node_declaration:
            return NODE_PROCESSING_INSTRUCTION;
        case pugi::node_doctype:
            return NODE_DOCUMENT_TYPE;
        default:
            return NODE_INVALID;
    }
}

HRESULT Node::get_nodeName(BSTR* name) const noexcept {
    if (!name) {
        return E_POINTER;
    }
    *name = nullptr;
    if (!node_) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        if (attribute_) {
            return BstrFromUtf8(pugi::xml_attribute(attribute_).name(), name);
        }
        const pugi::xml_node node(node_);
        switch (node.type()) {
            case pugi::node_document:
                return BstrFromUtf8("#document", name);
            case pugi::node_pcdata:
                return BstrFromUtf8("#text", name);
            case pugi::node_cdata:
                return BstrFromUtf8("#cdata-section", name);
            case pugi::node_comment:
                return BstrFromUtf8("#comment", name);
            // pugixml keeps the whole doctype as one value, so the name is the part before the
            // first white space or "[". For a value of "note [<!ELEMENT note ANY>]" the result is
            // "note"; without such a character the whole value is the name.
            case pugi::node_doctype: {
                const std::string_view value = node.value();
                return BstrFromUtf8(value.substr(0, value.find_first_of(" \t\r\n[")), name);
            }
            default:
                return BstrFromUtf8(node.name(), name);
        }
    });
}

HRESULT Node::get_text(BSTR* text) const noexcept {
    if (!text) {
        return E_POINTER;
    }
    *text = nullptr;
    if (!node_) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        if (attribute_) {
            return BstrFromUtf8(pugi::xml_attribute(attribute_).value(), text);
        }
        const pugi::xml_node node(node_);
        // Elements and the document have no value of their own; their text is gathered from the
        // descendants, leaving out the detached nodes under the holder.
        if (node.type() == pugi::node_element || node.type() == pugi::node_document) {
            std::string collected;
            AppendText(node, document_->state_->holder, &collected);
            return BstrFromUtf8(collected, text);
        }
        // A parsed declaration holds its data as attributes and not as a value, so it reads as
        // empty text.
        return BstrFromUtf8(node.type() == pugi::node_declaration ? "" : node.value(), text);
    });
}

HRESULT Node::put_text(std::u16string_view text) noexcept {
    if (!node_) {
        return E_INVALIDARG;
    }
    // Values go to pugixml as C strings, so an embedded NUL would silently cut the text short.
    if (HasNul(text)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        const std::string value = platform::text::ToUtf8(text);
        if (attribute_) {
            return pugi::xml_attribute(attribute_).set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
        }
        pugi::xml_node node(node_);
        switch (node.type()) {
            case pugi::node_element: {
                Document::State& state = *document_->state_;
                // Detach moves the first child away, so the next one becomes first and the loop
                // ends when none is left. The old children stay alive under the holder, so handles
                // to them still work.
                while (pugi::xml_node child = node.first_child()) {
                    if (!state.Detach(child)) {
                        return E_OUTOFMEMORY;
                    }
                }
                // Empty text leaves the element without children instead of giving it an empty
                // text node.
                if (value.empty()) {
                    return S_OK;
                }
                pugi::xml_node child = node.append_child(pugi::node_pcdata);
                return child && child.set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
            }
            case pugi::node_pcdata:
            case pugi::node_cdata:
            case pugi::node_comment:
                return node.set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
            default:
                return E_INVALIDARG;
        }
    });
}

bool Node::hasChildNodes() const noexcept {
    return static_cast<bool>(firstChild());
}

HRESULT Node::get_childNodes(NodeList* list) const noexcept {
    if (!list) {
        return E_POINTER;
    }
    list->nodes_.clear();
    // A null handle or an attribute has no children, and that is a success with an empty list.
    if (!node_ || attribute_) {
        return S_OK;
    }
    return Guarded([&] {
        const Document::State& state = *document_->state_;
        // The list is a snapshot: nodes added to or taken from the tree later do not change it.
        for (pugi::xml_node child = state.FirstChild(pugi::xml_node(node_)); child;
             child = state.Next(child)) {
            list->nodes_.push_back(Node(document_, child.internal_object()));
        }
        return S_OK;
    });
}

Node Node::firstChild() const noexcept {
    if (!node_ || attribute_) {
        return Node();
    }
    return Node(document_, document_->state_->FirstChild(pugi::xml_node(node_)).internal_object());
}

Node Node::lastChild() const noexcept {
    if (!node_ || attribute_) {
        return Node();
    }
    const pugi::xml_node last = pugi::xml_node(node_).last_child();
    // The holder is the first child, so it is the last one just when the document has no other
    // nodes, which must look like no children.
    return last == document_->state_->holder ? Node() : Node(document_, last.internal_object());
}

Node Node::previousSibling() const noexcept {
    if (!node_ || attribute_) {
        return Node();
    }
    const pugi::xml_node previous = pugi::xml_node(node_).previous_sibling();
    // The first visible top-level node has the holder before it, and must report no previous
    // sibling.
    return previous == document_->state_->holder ? Node() : Node(document_, previous.internal_object());
}

Node Node::nextSibling() const noexcept {
    if (!node_ || attribute_) {
        return Node();
    }
    return Node(document_, document_->state_->Next(pugi::xml_node(node_)).internal_object());
}

Node Node::parentNode() const noexcept {
    if (!node_ || attribute_) {
        return Node();
    }
    const pugi::xml_node parent = pugi::xml_node(node_).parent();
    // A node that was created or removed but not placed lies under the holder; outside it must
    // appear to have no parent.
    return parent == document_->state_->holder ? Node() : Node(document_, parent.internal_object());
}

NamedNodeMap Node::attributes() const noexcept {
    if (!node_ || attribute_ || pugi::xml_node(node_).type() != pugi::node_element) {
        return NamedNodeMap();
    }
    return NamedNodeMap(document_, node_);
}

namespace {

// Whether child may be placed under parent: same document, not an attribute, and the kinds the markup
// allows (no text beside the root element, the declaration only at the top).
bool MayHold(const Node& parent, pugi::xml_node parentNode, const Node& child, pugi::xml_node childNode) {
    // Both checks are needed before any move: a node from another document lives in that
    // document's memory, and an attribute handle's node_ is its element, which would be moved in
    // its place.
    if (!child || child.ownerDocument() != parent.ownerDocument() || child.nodeType() == NODE_ATTRIBUTE) {
        return false;
    }
    const pugi::xml_node_type parentType = parentNode.type();
    const pugi::xml_node_type childType = childNode.type();
    if (parentType != pugi::node_document && parentType != pugi::node_element) {
        return false;
    }
    if (childType == pugi::node_document) {
        return false;
    }
    if (parentType == pugi::node_document) {
        // The holder is an element and would accept these kinds, so the document's own rule
        // against text beside the root is kept here.
        return childType != pugi::node_pcdata && childType != pugi::node_cdata;
    }
    return !IsDeclarationNode(childNode) && childType != pugi::node_doctype;
}

}  // namespace

HRESULT Node::appendChild(Node child, Node* appended) noexcept {
    if (appended) {
        *appended = Node();
    }
    if (!node_ || attribute_) {
        return E_INVALIDARG;
    }
    pugi::xml_node parent(node_);
    const pugi::xml_node moving(child.node_);
    if (!MayHold(*this, parent, child, moving)) {
        return E_INVALIDARG;
    }
    Document::State& state = *document_->state_;
    // The stored white space belongs to the node's old place at the top level. Without its entry,
    // get_xml puts a line feed before the node if it is not the first.
    state.gaps.erase(moving.internal_object());
    // pugixml refuses to move a node into its own subtree.
    const pugi::xml_node moved = parent.append_move(moving);
    if (!moved) {
        return E_INVALIDARG;
    }
    if (appended) {
        *appended = Node(document_, moved.internal_object());
    }
    return S_OK;
}

HRESULT Node::replaceChild(Node newChild, Node oldChild, Node* replaced) noexcept {
    if (replaced) {
        *replaced = Node();
    }
    if (!node_ || attribute_ || !oldChild || oldChild.attribute_ || oldChild.document_ != document_) {
        return E_INVALIDARG;
    }
    pugi::xml_node parent(node_);
    const pugi::xml_node old(oldChild.node_);
    const pugi::xml_node incoming(newChild.node_);
    if (old.parent() != parent || !MayHold(*this, parent, newChild, incoming)) {
        return E_INVALIDARG;
    }
    // Replacing a node by itself must stop here, since the steps below would insert it beside
    // itself and then detach it.
    if (incoming == old) {
        if (replaced) {
            *replaced = oldChild;
        }
        return S_OK;
    }
    return Guarded([&] {
        Document::State& state = *document_->state_;
        // The new node takes the old one's place in the layout too.
        std::string gap;
        // The old node's white space is taken out now because Detach erases its entry. Erasing the
        // incoming node's entry leaves this iterator valid, as the two nodes are known to differ.
        const auto found = state.gaps.find(old.internal_object());
        const bool hadGap = found != state.gaps.end();
        if (hadGap) {
            gap = std::move(found->second);
        }
        state.gaps.erase(incoming.internal_object());
        // The new node goes in while the old one is still in place to mark the position; detaching
        // first would lose it.
        if (!parent.insert_move_before(incoming, old)) {
            return E_INVALIDARG;
        }
        if (!state.Detach(old)) {
            return E_OUTOFMEMORY;
        }
        if (hadGap) {
            state.gaps[incoming.internal_object()] = std::move(gap);
        }
        if (replaced) {
            *replaced = oldChild;
        }
        return S_OK;
    });
}

HRESULT Node::removeChild(Node child, Node* removed) noexcept {
    if (removed) {
        *removed = Node();
    }
    // The parent must be this very node: a grandchild, or a node already detached, is refused.
    // Attribute handles are refused separately because their node_ is the element that holds them.
    if (!node_ || attribute_ || !child || child.attribute_ || child.document_ != document_ ||
        pugi::xml_node(child.node_).parent() != pugi::xml_node(node_)) {
        return E_INVALIDARG;
    }
    // The removed node lives on under the holder, so the handle given back can be inserted again
    // with appendChild or replaceChild.
    if (!document_->state_->Detach(pugi::xml_node(child.node_))) {
        return E_OUTOFMEMORY;
    }
    if (removed) {
        *removed = child;
    }
    return S_OK;
}

HRESULT Node::setAttribute(std::u16string_view name, const VARIANT& value) noexcept {
    if (!node_ || attribute_ || pugi::xml_node(node_).type() != pugi::node_element ||
        !IsXmlName(name, true)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        std::u16string text;
        // A string is used as it is. Other types go through the system conversion with the
        // invariant locale, so that a number is written the same way whatever the user's settings:
        // the integer 5 becomes "5". A value that cannot be converted returns that error and
        // changes no attribute.
        if (value.vt == VT_BSTR) {
            text = platform::com::BstrView(value.bstrVal);
        } else {
            VARIANT converted;
            VariantInit(&converted);
            const HRESULT hr = VariantChangeTypeEx(&converted, &value, LOCALE_INVARIANT, 0, VT_BSTR);
            if (FAILED(hr)) {
                return hr;
            }
            text = platform::com::BstrView(converted.bstrVal);
            // The text was copied into a string on the line above, so the converted BSTR can be
            // released here.
            VariantClear(&converted);
        }
        if (HasNul(text)) {
            return E_INVALIDARG;
        }
        const std::string key = platform::text::ToUtf8(name);
        pugi::xml_node element(node_);
        // An existing attribute gets the new value and keeps its position; a new one goes last.
        pugi::xml_attribute attribute = element.attribute(key.c_str());
        if (!attribute) {
            attribute = element.append_attribute(key.c_str());
        }
        return attribute && attribute.set_value(platform::text::ToUtf8(text).c_str()) ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT Node::getAttribute(std::u16string_view name, VARIANT* value) const noexcept {
    if (!value) {
        return E_POINTER;
    }
    return Guarded([&] {
        pugi::xml_attribute attribute;
        if (node_ && !attribute_) {
            attribute = pugi::xml_node(node_).attribute(platform::text::ToUtf8(name).c_str());
        }
        // A null handle, an attribute handle and an absent name all end here, with VT_NULL and
        // S_FALSE. value is cleared before it is set, so the caller must pass an initialised
        // VARIANT.
        if (!attribute) {
            VariantClear(value);
            value->vt = VT_NULL;
            return S_FALSE;
        }
        BSTR text = nullptr;
        // The new string is made before the old value is cleared, so a failure leaves the caller's
        // VARIANT as it was.
        const HRESULT hr = BstrFromUtf8(attribute.value(), &text);
        if (FAILED(hr)) {
            return hr;
        }
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    });
}

namespace {

// The steps of a selection path; false for anything but names and "*" separated by "/".
bool SplitPath(std::u16string_view path, bool* absolute, std::vector<std::string>* steps) {
    *absolute = path.starts_with(u'/');
    if (*absolute) {
        path.remove_prefix(1);
    }
    // The path "/" alone, and the empty path, name no step and are refused.
    if (path.empty()) {
        return false;
    }
    while (true) {
        const size_t slash = path.find(u'/');
        const std::u16string_view step = path.substr(0, slash);
        if (step != u"*" && !IsXmlName(step, true)) {
            return false;
        }
        steps->push_back(platform::text::ToUtf8(step));
        if (slash == std::u16string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

HRESULT Node::selectNodes(std::u16string_view path, NodeList* list) const noexcept {
    if (!list) {
        return E_POINTER;
    }
    list->nodes_.clear();
    return Guarded([&] {
        bool absolute = false;
        std::vector<std::string> steps;
        if (!SplitPath(path, &absolute, &steps)) {
            return E_INVALIDARG;
        }
        // The path is checked first, so a bad one is an error even on a null handle. An attribute
        // has no children to search, but an absolute path starts at the document and works from
        // any handle that is not null.
        if (!node_ || (attribute_ && !absolute)) {
            return S_OK;
        }
        const Document::State& state = *document_->state_;
        std::vector<pugi::xml_node> current{absolute ? pugi::xml_node(state.document)
                                                     : pugi::xml_node(node_)};
        // Each step replaces the current set by its matching child elements, so after the last
        // step the set is the result. As the sets are visited in order and a node has one parent,
        // results come in document order without duplicates. Names are compared whole, prefix
        // included, with no lookup of namespaces.
        for (const std::string& step : steps) {
            std::vector<pugi::xml_node> next;
            for (const pugi::xml_node parent : current) {
                for (pugi::xml_node child = state.FirstChild(parent); child; child = state.Next(child)) {
                    if (child.type() == pugi::node_element && (step == "*" || step == child.name())) {
                        next.push_back(child);
                    }
                }
            }
            current = std::move(next);
        }
        list->nodes_.reserve(current.size());
        for (const pugi::xml_node found : current) {
            list->nodes_.push_back(Node(document_, found.internal_object()));
        }
        return S_OK;
    });
}

HRESULT Node::selectSingleNode(std::u16string_view path, Node* node) const noexcept {
    if (!node) {
        return E_POINTER;
    }
    *node = Node();
    NodeList list;
    // The full selection runs even though just the first match is used. No match gives S_FALSE
    // with a null node, while a bad path keeps its error code.
    const HRESULT hr = selectNodes(path, &list);
    if (FAILED(hr)) {
        return hr;
    }
    *node = list.item(0);
    return *node ? S_OK : S_FALSE;
}

HRESULT Node::FindChildByAttribute(std::u16string_view elementName,
                                   std::u16string_view attributeName,
                                   std::u16string_view value,
                                   Node* found) const noexcept {
    if (!found) {
        return E_POINTER;
    }
    *found = Node();
    if (!node_ || attribute_) {
        return S_FALSE;
    }
    return Guarded([&] {
        const std::string element = platform::text::ToUtf8(elementName);
        const std::string attribute = platform::text::ToUtf8(attributeName);
        const std::string wanted = platform::text::ToUtf8(value);
        const Document::State& state = *document_->state_;
        // Looks at direct children only and stops at the first match in document order. Names and
        // value must be equal byte for byte.
        for (pugi::xml_node child = state.FirstChild(pugi::xml_node(node_)); child;
             child = state.Next(child)) {
            if (child.type() != pugi::node_element || element != child.name()) {
                continue;
            }
            const pugi::xml_attribute match = child.attribute(attribute.c_str());
            // The attribute must exist: without that test an element lacking it would match an
            // empty value, because pugixml returns an empty string for a null attribute.
            if (match && wanted == match.value()) {
                *found = Node(document_, child.internal_object());
                return S_OK;
            }
        }
        return S_FALSE;
    });
}

// NamedNodeMap

LONG NamedNodeMap::length() const noexcept {
    // Counted anew at each call, as the map stores the element and not a list; it therefore shows
    // later changes to the attributes.
    LONG count = 0;
    if (element_) {
        for (pugi::xml_attribute a = pugi::xml_node(element_).first_attribute(); a; a = a.next_attribute()) {
            ++count;
        }
    }
    return count;
}

Node NamedNodeMap::item(LONG index) const noexcept {
    if (!element_ || index < 0) {
        return Node();
    }
    // Walks from the first attribute each time, so a loop over all indexes takes quadratic time.
    // An index past the end runs out of attributes and gives a null node.
    pugi::xml_attribute a = pugi::xml_node(element_).first_attribute();
    for (; a && index > 0; a = a.next_attribute()) {
        --index;
    }
    return a ? Node(document_, element_, a.internal_object()) : Node();
}

Node NamedNodeMap::getNamedItem(std::u16string_view name) const noexcept {
    if (!element_) {
        return Node();
    }
    // The conversion of the name can throw, and a noexcept function that returns a node has no
    // error code to give. A failed allocation therefore looks the same as an absent name.
    try {
        const pugi::xml_attribute a =
            pugi::xml_node(element_).attribute(platform::text::ToUtf8(name).c_str());
        return a ? Node(document_, element_, a.internal_object()) : Node();
    } catch (...) {
        return Node();
    }
}

// Document

void DocumentDelete::operator()(Document* document) const noexcept {
    // Documents come from platform::mem::New, so they must go back through its counterpart rather
    // than plain delete.
    platform::mem::Delete(document);
}

Document::~Document() {
    platform::mem::Delete(state_);
}

bool Document::get_preserveWhiteSpace() const noexcept {
    return state_->preserveWhiteSpace;
}

void Document::put_preserveWhiteSpace(bool preserve) noexcept {
    state_->preserveWhiteSpace = preserve;
}

const ParseError& Document::parseError() const noexcept {
    return state_->error;
}

HRESULT Document::load(std::u16string_view path, VARIANT_BOOL* isSuccessful) noexcept {
    if (!isSuccessful) {
        return E_POINTER;
    }
    *isSuccessful = VARIANT_FALSE;
    return Guarded([&] {
        std::string narrowPath;
        // The strict conversion refuses a lone surrogate; the lenient one would put U+FFFD in its
        // place and open a file of another name.
        if (path.empty() || HasNul(path) || !platform::text::ToUtf8Strict(path, narrowPath)) {
            return E_INVALIDARG;
        }
        FileBytes bytes;
        const char* reason = nullptr;
        const HRESULT hr = ReadWholeFile(narrowPath, &bytes, &reason);
        if (hr != S_OK) {
            // An unreadable file empties the document, just as text that does not parse does, so
            // old content is never taken for the new file's.
            state_->Reset();
            if (hr == S_FALSE) {
                state_->error = ParseError{E_FAIL, platform::text::FromUtf8(reason), 0, 0};
            }
            return hr;
        }
        // The buffer may be freed on return, because loadXML has pugixml parse a copy of it.
        return loadXML(std::string_view(bytes.data, bytes.size), isSuccessful);
    });
}

HRESULT Document::loadXML(std::string_view text, VARIANT_BOOL* isSuccessful) noexcept {
    if (!isSuccessful) {
        return E_POINTER;
    }
    *isSuccessful = VARIANT_FALSE;
    const HRESULT hr = Guarded([&] {
        State& state = *state_;
        state.Reset();
        state.error = ParseError{};
        // The byte order mark must go before the scan, where it would count as text outside the
        // root element. Error positions are then counted from the character after it.
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        if (text.size() > kMaxDocumentBytes) {
            state.error = ParseError{E_FAIL, u"The document is larger than 64 MiB.", 0, 0};
            return S_FALSE;
        }
        // Loading replaces every node, the holder included.
        state.holder = pugi::xml_node();
        const unsigned flags = kParseFlags | (state.preserveWhiteSpace ? pugi::parse_ws_pcdata : 0);
        // load_buffer copies the text, so the original stays unchanged for ScanTopLevel and
        // LineAndPosition, while pugixml writes into its own copy as it parses.
        const pugi::xml_parse_result parsed =
            state.document.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
        // Lack of memory says nothing about the text, so it is returned as a failure and not
        // recorded as a parse error.
        if (parsed.status == pugi::status_out_of_memory) {
            return E_OUTOFMEMORY;
        }
        TopLevel top;
        const char* reason = parsed ? nullptr : parsed.description();
        size_t offset = parsed ? 0 : static_cast<size_t>(parsed.offset);
        // The scan relies on text pugixml has accepted. Its own refusals use the same reason and
        // offset variables, so both sources of error are reported by one path below.
        if (parsed) {
            top = ScanTopLevel(text);
            reason = top.error;
            offset = top.errorOffset;
        }
        if (reason) {
            ParseError error{E_FAIL, platform::text::FromUtf8(reason), 0, 0};
            LineAndPosition(text, offset, &error.line, &error.linepos);
            state.Reset();
            state.error = std::move(error);
            return S_FALSE;
        }
        // Made after parsing because load_buffer discards the earlier tree, and prepended so that
        // it comes before the loaded nodes.
        if (!state.EnsureHolder()) {
            return E_OUTOFMEMORY;
        }
        if (state.preserveWhiteSpace && top.mapped) {
            std::vector<pugi::xml_node> nodes;
            for (pugi::xml_node child = state.FirstChild(state.document); child; child = state.Next(child)) {
                nodes.push_back(child);
            }
            // Gaps and nodes are paired by index, which is right only if both passes saw the same
            // number of nodes. If the counts differ, the document keeps the default layout rather
            // than misplaced white space.
            if (nodes.size() == top.gaps.size()) {
                for (size_t i = 0; i < nodes.size(); ++i) {
                    state.gaps.emplace(nodes[i].internal_object(), std::string(top.gaps[i]));
                }
                state.trailing = top.trailing;
                state.layoutLoaded = true;
            }
        }
        *isSuccessful = VARIANT_TRUE;
        return S_OK;
    });
    // A load that ran out of memory leaves the document empty, as a failed parse does.
    if (FAILED(hr)) {
        state_->Reset();
    }
    return hr;
}

HRESULT Document::get_xml(std::string* text) const noexcept {
    if (!text) {
        return E_POINTER;
    }
    text->clear();
    return Guarded([&] {
        const State& state = *state_;
        StringWriter writer(text);
        bool first = true;
        for (pugi::xml_node child = state.FirstChild(state.document); child; child = state.Next(child)) {
            const auto gap = state.gaps.find(child.internal_object());
            // A recorded gap is written exactly, even when it is empty. A node without one gets a
            // line feed unless it comes first. So a declaration and a root without layout print on
            // two lines, with a line feed at the end, and an empty document without layout prints
            // nothing.
            if (gap != state.gaps.end()) {
                text->append(gap->second);
            } else if (!first) {
                text->push_back('\n');
            }
            // Raw format adds no indentation that would change the content. print flushes its
            // buffer before it returns, so the white space appended to text directly lands in the
            // right order.
            child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
            first = false;
        }
        if (state.layoutLoaded) {
            text->append(state.trailing);
        } else if (!first) {
            text->push_back('\n');
        }
        // print returns nothing, so a failure while writing is known only to the writer and must
        // be asked for here.
        return writer.Failed() ? E_OUTOFMEMORY : S_OK;
    });
}

HRESULT Document::save(std::u16string_view path) const noexcept {
    return Guarded([&] {
        std::string narrowPath;
        if (path.empty() || HasNul(path) || !platform::text::ToUtf8Strict(path, narrowPath)) {
            return E_INVALIDARG;
        }
        std::string text;
        // The text is complete before the file is opened, because opening truncates it: a failure
        // to serialise must not cost the old content.
        const HRESULT hr = get_xml(&text);
        if (FAILED(hr)) {
            return hr;
        }
        FileDescriptor fd(::open(narrowPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd.Get() < 0) {
            return ErrnoToHresult(errno);
        }
        size_t done = 0;
        // write may take fewer bytes than offered, so it goes on from where it stopped, and an
        // interrupted call is repeated.
        while (done < text.size()) {
            const ssize_t wrote = ::write(fd.Get(), text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            }
            done += static_cast<size_t>(wrote);
        }
        // Some file systems report a failed write only at close, so the result is checked here
        // instead of leaving the close to the destructor, which ignores it.
        if (fd.Close() != 0) {
            return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
        }
        return S_OK;
    });
}

Node Document::AsNode() const noexcept {
    // Nodes store a pointer to a non-const document, hence the cast. A node taken from a const
    // document can therefore still change it.
    return Node(const_cast<Document*>(this), state_->document.internal_object());
}

Node Document::documentElement() const noexcept {
    // The holder is an element too and comes first, so the search must use FirstChild and Next;
    // plain pugixml calls would return the holder as the root.
    for (pugi::xml_node child = state_->FirstChild(state_->document); child; child = state_->Next(child)) {
        if (child.type() == pugi::node_element) {
            return Node(const_cast<Document*>(this), child.internal_object());
        }
    }
    return Node();
}

HRESULT Document::createElement(std::u16string_view name, Node* element) noexcept {
    if (!element) {
        return E_POINTER;
    }
    *element = Node();
    if (!IsXmlName(name, true)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        if (!state_->EnsureHolder()) {
            return E_OUTOFMEMORY;
        }
        // The new element starts under the holder, where it belongs to this document but has no
        // visible parent and is not printed until it is placed in the tree.
        pugi::xml_node made = state_->holder.append_child(pugi::node_element);
        if (!made || !made.set_name(platform::text::ToUtf8(name).c_str())) {
            return E_OUTOFMEMORY;
        }
        *element = Node(this, made.internal_object());
        return S_OK;
    });
}

namespace {

// Adds a node of the given type under holder and sets its value, and its name too unless name is
// null, as it is for text and comments, which have none.
HRESULT MakeValueNode(pugi::xml_node holder,
                      pugi::xml_node_type type,
                      const char* name,
                      const std::string& value,
                      pugi::xml_node* made) noexcept {
    *made = holder.append_child(type);
    if (!*made || (name && !made->set_name(name)) || !made->set_value(value.c_str())) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

HRESULT Document::createTextNode(std::u16string_view text, Node* node) noexcept {
    if (!node) {
        return E_POINTER;
    }
    *node = Node();
    if (HasNul(text)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        pugi::xml_node made;
        if (!state_->EnsureHolder()) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr =
            MakeValueNode(state_->holder, pugi::node_pcdata, nullptr, platform::text::ToUtf8(text), &made);
        if (SUCCEEDED(hr)) {
            *node = Node(this, made.internal_object());
        }
        return hr;
    });
}

HRESULT Document::createComment(std::u16string_view text, Node* node) noexcept {
    if (!node) {
        return E_POINTER;
    }
    *node = Node();
    // XML forbids "--" within a comment and "-" at its end: the text "a-" would be written as
    // "<!--a--->". An embedded NUL would cut the text short.
    if (HasNul(text) || text.find(u"--") != std::u16string_view::npos || text.ends_with(u'-')) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        pugi::xml_node made;
        if (!state_->EnsureHolder()) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr =
            MakeValueNode(state_->holder, pugi::node_comment, nullptr, platform::text::ToUtf8(text), &made);
        if (SUCCEEDED(hr)) {
            *node = Node(this, made.internal_object());
        }
        return hr;
    });
}

HRESULT Document::createProcessingInstruction(std::u16string_view target,
                                              std::u16string_view data,
                                              Node* node) noexcept {
    if (!node) {
        return E_POINTER;
    }
    *node = Node();
    // A colon is not allowed in a target, unlike in element names, and "?>" in the data would end
    // the instruction early.
    if (!IsXmlName(target, false) || HasNul(data) || data.find(u"?>") != std::u16string_view::npos) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        std::string value = platform::text::ToUtf8(data);
        // The target "xml" makes a declaration, so its data must consist of pseudo-attributes and
        // is stored in the rewritten form. It stays a processing instruction node, because
        // pugixml's own declaration node takes no value. The comparison is exact, so "XML" is
        // handled as an ordinary target.
        if (target == u"xml") {
            std::string normalised;
            if (!NormaliseDeclaration(value, &normalised)) {
                return E_INVALIDARG;
            }
            value = std::move(normalised);
        }
        pugi::xml_node made;
        if (!state_->EnsureHolder()) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = MakeValueNode(state_->holder, pugi::node_pi,
                                         platform::text::ToUtf8(target).c_str(), value, &made);
        if (SUCCEEDED(hr)) {
            *node = Node(this, made.internal_object());
        }
        return hr;
    });
}

HRESULT CreateDocument(DocumentPtr* document) noexcept {
    if (!document) {
        return E_POINTER;
    }
    *document = CreateDocument();
    return *document ? S_OK : E_OUTOFMEMORY;
}

DocumentPtr CreateDocument() noexcept {
    Document::State* state = platform::mem::New<Document::State>();
    if (!state) {
        return nullptr;
    }
    // The holder is made at once, so a document that was never loaded can already create nodes.
    if (!state->Reset()) {
        platform::mem::Delete(state);
        return nullptr;
    }
    // The document takes ownership of the state and deletes it in its destructor. Until that
    // succeeds the state belongs to this function, which must delete it itself when the allocation
    // fails.
    Document* document = platform::mem::New<Document>(state);
    if (!document) {
        platform::mem::Delete(state);
        return nullptr;
    }
    return DocumentPtr(document);
}

// Tests a whole UTF-16 text against the XML name rules, one code point at a time. With allowColon
// a colon passes at any position and in any number; how prefixes are formed is not checked. "a1"
// is accepted and "1a" is not, since a digit may not come first.
bool IsXmlName(std::u16string_view text, bool allowColon) noexcept {
    if (text.empty()) {
        return false;
    }
    bool first = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair into one code point; a high half without its low half is refused.
        // For D83D DE00 the sum is 10000 + F400 + 200, which is 1F600 in hexadecimal. The extra
        // increment passes over the low half.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        const bool allowed = (c == ':' && allowColon) || (first ? IsNameStart(c) : IsNameChar(c));
        if (!allowed) {
            return false;
        }
        first = false;
    }
    return true;
}

void LineAndPosition(std::string_view text, size_t offset, LONG* line, LONG* position) noexcept {
    // Turns a byte offset into a line and column, both counted from 1. Clamping lets an offset
    // past the end mean the end of the text.
    offset = std::min(offset, text.size());
    LONG currentLine = 1;
    LONG column = 1;
    for (size_t i = 0; i < offset; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            ++currentLine;
            column = 1;
            // A carriage return and line feed together count as one line break, as does either
            // alone.
            if (i + 1 < offset && text[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            ++currentLine;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    *line = currentLine;
    *position = column;
}

}  // namespace platform::xml

// A null result is the sole sign of failure here; the overload below reports the same failure as
// an HRESULT.
platform::xml::DocumentPtr HxCreateXML() noexcept {
    return platform::xml::CreateDocument();
}

HRESULT HxCreateXML(platform::xml::DocumentPtr* document) noexcept {
    return platform::xml::CreateDocument(document);
}
