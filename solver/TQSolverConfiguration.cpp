/*
 * Reads and writes an XML file that holds, under each solver's name, the default values and match
 * candidates of its class definitions' editable input fields. Applying resolves the path, loads
 * the document, checks its root, finds the solver's section and walks its class and field nodes,
 * setting each field it can match. Saving starts from the existing document or a new one, builds a
 * fresh section for the solver and writes the file as its last step. Defaults are stored under the
 * names of coded values, so the two directions mirror each other: name to value on apply, value to
 * name on save. The object keeps two things between methods: the installation folder, once found,
 * and the flag that makes an apply keep values already set.
 */
#include "solver/TQSolverConfiguration.h"

#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/delimited.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/sxs.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"

namespace meridane {
namespace {

using platform::xml::Document;
using platform::xml::DocumentPtr;
using platform::xml::Node;
using platform::xml::NodeList;

// Raised by FindRoot for a document that parses but has no TQConfiguration element at its top.
constexpr HRESULT kNotAConfigurationFile = static_cast<HRESULT>(0x80045024);
// Raised when a load gives no document, both for malformed XML and for a path where no file
// exists; the description tells the two apart.
constexpr HRESULT kConfigurationParseError = static_cast<HRESULT>(0x80045025);

constexpr std::u16string_view kRootElement = u"TQConfiguration";
constexpr std::u16string_view kSolverElement = u"TQSolver";
constexpr std::u16string_view kClassElement = u"TQClassDefinition";
constexpr std::u16string_view kFieldElement = u"field";
constexpr std::u16string_view kDefaultValueElement = u"default_value";
constexpr std::u16string_view kMatchCandidatesElement = u"match_candidates";
constexpr std::u16string_view kNameAttribute = u"name";

// Usage flags of a class definition's fields: only editable input fields are configured.
constexpr LONG kFieldUsageInput = 1;
constexpr LONG kFieldUsageNotEditable = 8;

// Exhausted memory ends an apply or a save whatever step meets it, so that a caller never takes a partly
// configured set, or a partly written file, for a whole one. Any other failure of a read is what the file's
// rules make of it: a skipped node, a null default, the default path.
bool IsOutOfMemory(HRESULT hr) noexcept {
    return hr == E_OUTOFMEMORY;
}

// The object as interface I: S_OK, possibly with null when the object is null or does not offer I;
// E_OUTOFMEMORY.
template <typename I, typename T>
HRESULT QueryOptional(const ComPtr<T>& object, ComPtr<I>* result) noexcept {
    // Cleared before the first return, so a null object leaves null here. Since a missing
    // interface also ends in S_OK, a caller has to test the pointer and not only the result.
    result->Reset();
    if (!object) {
        return S_OK;
    }
    const HRESULT hr = object.As(result);
    return IsOutOfMemory(hr) ? hr : S_OK;
}

std::u16string_view View(BSTR text) noexcept {
    return platform::com::BstrView(text);
}

// S_OK for an editable input field, S_FALSE for any other field; E_OUTOFMEMORY.
HRESULT IsConfiguredField(IClassDefinition* definition, BSTR fieldName) noexcept {
    LONG usage = 0;
    const HRESULT hr = definition->get_FieldUsage(fieldName, &usage);
    // A field whose usage cannot be read counts as not configured and is passed over; it does not
    // end the whole run.
    if (FAILED(hr)) {
        return IsOutOfMemory(hr) ? hr : S_FALSE;
    }
    // Both flags are tested because they can be set together: usage 1 gives S_OK, while usage 9 (1
    // + 8) is an input field that may not be edited and gives S_FALSE.
    return (usage & kFieldUsageInput) != 0 && (usage & kFieldUsageNotEditable) == 0 ? S_OK : S_FALSE;
}

// A line feed and two blanks per depth, as the parent's last child.
HRESULT AppendIndentation(Document& document, Node parent, int depth) noexcept {
    std::u16string text;
    // The function is noexcept, so a failed string allocation has to become a result here; an
    // exception leaving it would end the process.
    try {
        text.assign(1, u'\n');
        // Depth 0 gives the line feed alone and depth 3 gives it with six blanks. In the saved
        // file a solver element stands at depth 1, a class at 2, a field at 3 and its values at 4.
        text.append(static_cast<size_t>(2 * depth), u' ');
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    Node indentation;
    const HRESULT hr = document.createTextNode(text, &indentation);
    return FAILED(hr) ? hr : parent.appendChild(indentation);
}

// Lines the end tag up under the start tag when the element ends with an element.
HRESULT CloseIndentation(Document& document, Node element, int depth) noexcept {
    const Node last = element.lastChild();
    // An empty element stays empty, and one that already ends in text, such as the white space
    // kept from a loaded file, gets no second line break.
    if (!last || last.nodeType() == platform::xml::NODE_TEXT) {
        return S_OK;
    }
    return AppendIndentation(document, element, depth);
}

// The text is set before the element joins the parent, so a failure on the way leaves the parent
// as it was.
HRESULT AppendTextElement(Document& document,
                          Node parent,
                          std::u16string_view name,
                          std::u16string_view text) {
    Node element;
    HRESULT hr = document.createElement(name, &element);
    if (SUCCEEDED(hr)) {
        hr = element.put_text(text);
    }
    return FAILED(hr) ? hr : parent.appendChild(element);
}

HRESULT SetNameAttribute(Node element, std::u16string_view name) noexcept {
    const HxCore::Variant value(name);
    // A Variant that could not be built from the text carries VT_ERROR with the reason in scode,
    // so the failure is read from the value itself.
    return value.vt == VT_ERROR ? value.scode : element.setAttribute(kNameAttribute, value);
}

// The name goes on before the element is attached, so the parent never receives an element without
// its name. The new element is handed back for the caller to fill.
HRESULT AppendNamedElement(
    Document& document, Node parent, std::u16string_view element, std::u16string_view name, Node* created) {
    HRESULT hr = document.createElement(element, created);
    if (SUCCEEDED(hr)) {
        hr = SetNameAttribute(*created, name);
    }
    return FAILED(hr) ? hr : parent.appendChild(*created);
}

// The text of a value as the foundation library's conversion gives it: S_OK, or S_FALSE when the value is
// empty, null or not convertible; E_OUTOFMEMORY.
HRESULT VariantText(const VARIANT& value, std::u16string* text) {
    // VT_EMPTY would convert to an empty string without failing, so it is caught here to keep "no
    // value" apart from a text that happens to be empty.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        return S_FALSE;
    }
    HxCore::Variant converted;
    const HRESULT hr = VariantChangeType(&converted, &value, 0, VT_BSTR);
    if (FAILED(hr)) {
        return IsOutOfMemory(hr) ? hr : S_FALSE;
    }
    text->assign(View(converted.bstrVal));
    return S_OK;
}

// A default text naming a code (in any letter case) becomes that code's value: S_OK, or S_FALSE when it
// names none; E_OUTOFMEMORY.
HRESULT ReplaceCodeNameByValue(ICodedValueDomain* domain, HxCore::Variant* value) {
    std::u16string text;
    HRESULT hr = VariantText(*value, &text);
    // S_FALSE leaves the value untouched, and the caller goes on with the text as it was read.
    if (hr != S_OK || text.empty()) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    const HxCore::BString name(text);
    if (name.IsNull()) {
        return E_OUTOFMEMORY;
    }
    LONG count = 0;
    if (FAILED(hr = domain->get_CodeCount(&count))) {
        return IsOutOfMemory(hr) ? hr : S_FALSE;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString codeName;
        if (FAILED(hr = domain->get_Name(i, &codeName))) {
            if (IsOutOfMemory(hr)) {
                return hr;
            }
            // One unreadable name does not end the search; a later code may still match.
            continue;
        }
        // The first match in domain order decides, so of two names that differ only in letter case
        // the one with the lower index is taken.
        if (CompareBStrNoCase(codeName, name) != 0) {
            continue;
        }
        HxCore::Variant codeValue;
        // Once the name has matched, an unreadable value ends the search with S_FALSE, and the
        // text stays in place of the value.
        if (FAILED(hr = domain->get_Value(i, &codeValue))) {
            return IsOutOfMemory(hr) ? hr : S_FALSE;
        }
        *value = std::move(codeValue);
        return S_OK;
    }
    return S_FALSE;
}

// A stored default that is a code's value becomes that code's name; E_OUTOFMEMORY.
HRESULT ReplaceCodeValueByName(ICodedValueDomain* domain, HxCore::Variant* value) {
    LONG count = 0;
    if (value->vt == VT_EMPTY || value->vt == VT_NULL) {
        return S_OK;
    }
    HRESULT hr = domain->get_CodeCount(&count);
    if (FAILED(hr)) {
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::Variant codeValue;
        if (FAILED(hr = domain->get_Value(i, &codeValue))) {
            if (IsOutOfMemory(hr)) {
                return hr;
            }
            continue;
        }
        // Compared as typed values, not as texts, which is why DefaultText calls this before it
        // converts the default to a string.
        if (!(codeValue == static_cast<const VARIANT&>(*value))) {
            continue;
        }
        HxCore::BString codeName;
        if (FAILED(hr = domain->get_Name(i, &codeName))) {
            if (IsOutOfMemory(hr)) {
                return hr;
            }
            // A code whose name cannot be read is passed over. If no other code has the same
            // value, the default keeps its value and is written as that.
            continue;
        }
        HxCore::Variant named(View(codeName));
        if (named.vt == VT_ERROR) {
            return named.scode;
        }
        *value = std::move(named);
        return S_OK;
    }
    // Reached when no code matches; the value is left as it is and that still counts as success.
    return S_OK;
}

// The field's domain and its coded-value view, each null when the field has none (or it cannot be read);
// E_OUTOFMEMORY.
HRESULT FieldDomain(IField* field, ComPtr<IDomain>* domain, ComPtr<ICodedValueDomain>* coded) {
    const HRESULT hr = field->get_Domain(domain->ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        // Nulled so that QueryOptional below finds no domain and clears the coded view too; the
        // field is then treated as having no domain.
        domain->Reset();
        if (IsOutOfMemory(hr)) {
            return hr;
        }
    }
    return QueryOptional(*domain, coded);
}

// The field's default value from the file's text: a code name or value, converted to the field's type and
// kept only when its domain accepts it; null otherwise. E_OUTOFMEMORY.
HRESULT ConfiguredDefault(IField* field, const std::optional<std::u16string>& text, HxCore::Variant* result) {
    *result = HxCore::Variant::Null();
    // No text means the file has no default element for the field. An element that is present but
    // empty is different: its empty string goes on through the conversion and the domain check.
    if (!text) {
        return S_OK;
    }
    HxCore::Variant value(*text);
    if (value.vt == VT_ERROR) {
        return value.scode;
    }
    ComPtr<IDomain> domain;
    ComPtr<ICodedValueDomain> coded;
    HRESULT hr = FieldDomain(field, &domain, &coded);
    // The code name is looked up before the conversion, as a name would not convert to, say, a
    // numeric type. With a code 2 named "Both", the text "both" becomes 2 here; the text "2" names
    // no code, stays a string and becomes 2 in the conversion below.
    if (FAILED(hr) || (coded && FAILED(hr = ReplaceCodeNameByValue(coded.Get(), &value)))) {
        return hr;
    }
    LONG vt = VT_EMPTY;
    // Converted in place to the field's own type under the user's locale, the same locale
    // DefaultText writes with. A text that does not convert leaves the result null and is no
    // error.
    if (FAILED(hr = field->get_VarType(&vt)) ||
        FAILED(hr = VariantToText(&value, &value, LOCALE_USER_DEFAULT, 0, static_cast<VARTYPE>(vt)))) {
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    // Starts as true so that a field without a domain accepts whatever converted. With a domain, a
    // value outside it, or a failed check, leaves the result null.
    VARIANT_BOOL member = VARIANT_TRUE;
    if (domain && FAILED(hr = domain->MemberOf(value, &member))) {
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    if (member == VARIANT_TRUE) {
        *result = std::move(value);
    }
    return S_OK;
}

// A new string array of the pieces of text between ";".
HRESULT SplitCandidates(const std::u16string& text, ComPtr<IStringArray>* candidates) {
    // The array is made even for an empty text, so on success the caller has an object to hand to
    // the definition.
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, candidates);
    if (FAILED(hr)) {
        return hr;
    }
    const HxCore::DelimitedList pieces(text, u";", true, true);
    for (int32_t i = 0; i < pieces.Count(); ++i) {
        const HxCore::BString piece(pieces.Item(i));
        if (piece.IsNull()) {
            return E_OUTOFMEMORY;
        }
        // Any failure ends the split, unlike the reads that skip an item, so a shortened list is
        // not handed on as the whole one.
        if (FAILED(hr = (*candidates)->Add(piece))) {
            return hr;
        }
    }
    return S_OK;
}

// The number of candidates, 0 for none; E_OUTOFMEMORY.
HRESULT CandidateCount(IStringArray* candidates, LONG* count) noexcept {
    *count = 0;
    if (!candidates) {
        return S_OK;
    }
    const HRESULT hr = candidates->get_Count(count);
    // The count is set back to 0 because the failed call may have written to it; callers loop up
    // to this number whatever the reason for having none.
    if (FAILED(hr)) {
        *count = 0;
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    return S_OK;
}

// The candidates joined with ";"; E_OUTOFMEMORY.
HRESULT JoinCandidates(IStringArray* candidates, std::u16string* joined) {
    joined->clear();
    LONG count = 0;
    HRESULT hr = CandidateCount(candidates, &count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString element;
        if (FAILED(hr = candidates->get_Element(i, &element))) {
            // An element that cannot be read is left out and the loop goes on; resetting the
            // result is what keeps the loop condition true.
            hr = IsOutOfMemory(hr) ? hr : S_OK;
            continue;
        }
        if (i > 0) {
            *joined += u';';
        }
        *joined += View(element);
    }
    return hr;
}

// The default as its file text: empty when none is written (null, empty or not convertible); E_OUTOFMEMORY.
HRESULT DefaultText(IField* field, std::u16string* text) {
    text->clear();
    HxCore::Variant value;
    HRESULT hr = field->get_DefaultValue(&value);
    if (FAILED(hr)) {
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    ComPtr<IDomain> domain;
    ComPtr<ICodedValueDomain> coded;
    // The value is exchanged for its code name while it still has its own type. A code 2 named
    // "Both" is written as "Both", which ConfiguredDefault turns back into 2.
    if (FAILED(hr = FieldDomain(field, &domain, &coded)) ||
        (coded && FAILED(hr = ReplaceCodeValueByName(coded.Get(), &value)))) {
        return hr;
    }
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        return S_OK;
    }
    // From here the value is a string, converted in place. When that fails the text stays empty
    // and the caller writes no default element.
    if (FAILED(hr = VariantToText(&value, &value, LOCALE_USER_DEFAULT, 0, VT_BSTR))) {
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    text->assign(View(value.bstrVal));
    return S_OK;
}

// Everything about the field is read before the first node is added, so a failed read leaves no
// half-written element in the class. A field that is not configured, or whose name cannot be read,
// leaves no trace and counts as success.
HRESULT WriteFieldElement(Document& document,
                          Node classElement,
                          IClassDefinition* definition,
                          IField* field) {
    HxCore::BString name;
    HRESULT hr = field->get_Name(&name);
    if (FAILED(hr) || (hr = IsConfiguredField(definition, name)) != S_OK) {
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    std::u16string defaultText;
    std::u16string joined;
    ComPtr<IStringArray> candidates;
    if (FAILED(hr = DefaultText(field, &defaultText))) {
        return hr;
    }
    if (FAILED(hr = definition->get_MatchCandidates(name, candidates.GetAddressOf()))) {
        if (IsOutOfMemory(hr)) {
            return hr;
        }
        // Unreadable candidates are treated as none: JoinCandidates gives an empty text for null,
        // and the element is then not written.
        candidates.Reset();
    }
    if (FAILED(hr = JoinCandidates(candidates.Get(), &joined))) {
        return hr;
    }
    Node fieldElement;
    // The white space goes into the parent just before the element, which puts the start tag on a
    // line of its own.
    hr = AppendIndentation(document, classElement, 3);
    if (SUCCEEDED(hr)) {
        hr = AppendNamedElement(document, classElement, kFieldElement, View(name), &fieldElement);
    }
    if (SUCCEEDED(hr) && !defaultText.empty()) {
        hr = AppendIndentation(document, fieldElement, 4);
        if (SUCCEEDED(hr)) {
            hr = AppendTextElement(document, fieldElement, kDefaultValueElement, defaultText);
        }
    }
    if (SUCCEEDED(hr) && !joined.empty()) {
        hr = AppendIndentation(document, fieldElement, 4);
        if (SUCCEEDED(hr)) {
            hr = AppendTextElement(document, fieldElement, kMatchCandidatesElement, joined);
        }
    }
    // Only an element that received a child needs its end tag moved to a new line. With neither
    // text the field is still written, as an empty element with its name, and applying that gives
    // it a null default where the field allows null.
    if (SUCCEEDED(hr) && (!defaultText.empty() || !joined.empty())) {
        hr = AppendIndentation(document, fieldElement, 3);
    }
    return hr;
}

// A definition whose name or fields cannot be read ends the save, whereas a single unreadable
// field is skipped. A definition without a field collection still gets its element, with nothing
// in it.
HRESULT WriteClassDefinitionElement(Document& document, Node solverElement, IClassDefinition* definition) {
    HxCore::BString className;
    ComPtr<IFields> fields;
    HRESULT hr = definition->get_Name(&className);
    if (SUCCEEDED(hr)) {
        hr = definition->get_Fields(fields.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    Node classElement;
    hr = AppendIndentation(document, solverElement, 2);
    if (SUCCEEDED(hr)) {
        hr = AppendNamedElement(document, solverElement, kClassElement, View(className), &classElement);
    }
    LONG count = 0;
    if (SUCCEEDED(hr) && fields) {
        hr = fields->get_FieldCount(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IField> field;
        // The result is reset for a field that cannot be read, since the loop runs only while it
        // holds success.
        if (FAILED(hr = fields->get_Field(i, field.GetAddressOf()))) {
            hr = IsOutOfMemory(hr) ? hr : S_OK;
        } else if (field) {
            hr = WriteFieldElement(document, classElement, definition, field.Get());
        }
    }
    return FAILED(hr) ? hr : CloseIndentation(document, classElement, 2);
}

}  // namespace

HRESULT TQSolverConfiguration::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TQSolverConfiguration;
    return S_OK;
}

HRESULT TQSolverConfiguration::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == ITQSolverConfiguration::kIid) {
        return ReturnInterface(static_cast<ITQSolverConfiguration*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// ITQSolverConfiguration

HRESULT TQSolverConfiguration::ApplyConfiguration(BSTR solverName,
                                                  INamedSet* classDefinitions,
                                                  VARIANT path) noexcept {
    // Apply works with strings that can throw on allocation, so it runs inside GuardComCall
    // instead of directly in this noexcept method.
    return GuardComCall(&ITQSolverConfiguration::kIid,
                        [&] { return Apply(solverName, classDefinitions, path); });
}

HRESULT TQSolverConfiguration::SaveConfiguration(BSTR solverName,
                                                 INamedSet* classDefinitions,
                                                 VARIANT path) noexcept {
    return GuardComCall(&ITQSolverConfiguration::kIid,
                        [&] { return Save(solverName, classDefinitions, path); });
}

HRESULT TQSolverConfiguration::ApplyConfigurationKeepingValues(BSTR solverName,
                                                               INamedSet* classDefinitions,
                                                               VARIANT path) noexcept {
    // ApplyFieldNode reads this flag deep inside the call. ApplyConfiguration is noexcept and
    // reports by result, so the reset below is reached on failure as well, and a later plain apply
    // overwrites again. Applies on one object must not overlap, because they share the flag.
    keepExistingValues_ = true;
    const HRESULT hr = ApplyConfiguration(solverName, classDefinitions, path);
    keepExistingValues_ = false;
    return hr;
}

HRESULT TQSolverConfiguration::ConfigurationPath(const VARIANT& path, std::u16string* filePath) {
    // This is how COM Automation passes an optional argument that the caller left out. It is no
    // path, so it must not reach the conversion.
    const bool missing = path.vt == VT_ERROR && path.scode == DISP_E_PARAMNOTFOUND;
    if (!missing) {
        const HRESULT hr = VariantText(path, filePath);
        // A path with text is taken as given. An empty, null or unconvertible one falls through to
        // the default path, and only exhausted memory is returned as a failure.
        if (FAILED(hr) || (hr == S_OK && !filePath->empty())) {
            return hr;
        }
    }
    // Looked up once and kept for later calls; an empty answer is not kept, so the next call asks
    // again.
    if (installFolder_.empty()) {
        installFolder_ = HxCore::ZANTSxS::GetCurrentInstallDir();
    }
    filePath->clear();
    // With a folder the result is <folder>/Resources/Meridane/TQSolverConfiguration.xml; without
    // one it is built from the file name alone.
    if (!installFolder_.empty()) {
        *filePath = installFolder_;
        HxCore::FileSystemPath::AppendFile(*filePath, u"Resources");
        HxCore::FileSystemPath::AppendFile(*filePath, u"Meridane");
    }
    HxCore::FileSystemPath::AppendFile(*filePath, u"TQSolverConfiguration.xml");
    return S_OK;
}

HRESULT TQSolverConfiguration::CreateConfigurationDocument(DocumentPtr* document) noexcept {
    HRESULT hr = HxCreateXML(document);
    // A success that yields no document is turned into E_UNEXPECTED, so on S_OK callers may use
    // the pointer without testing it. White space is then kept on load, so a later save writes the
    // other sections with their own layout.
    if (FAILED(hr) || !*document) {
        return IsOutOfMemory(hr) ? hr : E_UNEXPECTED;
    }
    (*document)->put_preserveWhiteSpace(true);
    return S_OK;
}

HRESULT TQSolverConfiguration::LoadConfigurationDocument(const std::u16string& path,
                                                         DocumentPtr* document) noexcept {
    // Loaded into a local first; the caller's pointer is set only when parsing succeeded.
    DocumentPtr loaded;
    HRESULT hr = CreateConfigurationDocument(&loaded);
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT_BOOL successful = VARIANT_FALSE;
    if (FAILED(hr = loaded->load(path, &successful))) {
        return hr;
    }
    // A parse failure shows in this flag and not in the result of load, so both have to be tested.
    if (successful == VARIANT_TRUE) {
        *document = std::move(loaded);
        return S_OK;
    }
    const platform::xml::ParseError& error = loaded->parseError();
    // The parser reports no error of its own, so there is nothing to describe and a plain failure
    // is returned.
    if (error.errorCode == S_OK) {
        return E_FAIL;
    }
    if (!HxCore::File::Exists(path)) {
        // No file to parse: the message names the path looked at and the way to another.
        std::u16string description;
        // Joining the strings may throw, and the method is noexcept.
        try {
            description = u"The configuration file " + path +
                          u" cannot be opened; set MERIDANE_HOME to the installation folder that holds "
                          u"Resources/Meridane/TQSolverConfiguration.xml.";
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return RaiseError(*this, kConfigurationParseError, 0, description.c_str(),
                          &ITQSolverConfiguration::kIid);
    }
    HxCore::String description;
    // The message text takes three inserts in this order: the parser's reason, the line and the
    // position in the line.
    if (!description.FormatMessage(LoadMessageText(kMsgConfigurationParseError),
                                   std::u16string_view(error.reason), error.line, error.linepos)) {
        return E_OUTOFMEMORY;
    }
    return RaiseError(*this, kConfigurationParseError, 0, description.c_str(), &ITQSolverConfiguration::kIid);
}

HRESULT TQSolverConfiguration::FindRoot(const Document& document, Node* root) noexcept {
    // The query spells out the name held in kRootElement. The two must change together, or Save
    // would not find the root it has just created.
    const HRESULT hr = document.selectSingleNode(u"/TQConfiguration", root);
    if (FAILED(hr)) {
        return hr;
    }
    // A query without a match succeeds with a result other than S_OK, so testing for failure alone
    // would let a null root through.
    if (hr != S_OK || !*root) {
        return RaiseError(*this, kNotAConfigurationFile, kMsgNotAConfigurationFile, nullptr,
                          &ITQSolverConfiguration::kIid);
    }
    return S_OK;
}

HRESULT TQSolverConfiguration::Apply(BSTR solverName, INamedSet* classDefinitions, const VARIANT& path) {
    std::u16string filePath;
    DocumentPtr document;
    Node root;
    HRESULT hr = ConfigurationPath(path, &filePath);
    if (SUCCEEDED(hr)) {
        hr = LoadConfigurationDocument(filePath, &document);
    }
    if (SUCCEEDED(hr)) {
        hr = FindRoot(*document, &root);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The section is found by comparing its name in code, never through a query built from the name.
    Node solverElement;
    NodeList classNodes;
    // Any answer but S_OK goes back to the caller as it is, so a solver without a section is no
    // error. Nothing has been changed at this point.
    if ((hr = root.FindChildByAttribute(kSolverElement, kNameAttribute, View(solverName), &solverElement)) !=
            S_OK ||
        FAILED(hr = solverElement.selectNodes(kClassElement, &classNodes))) {
        return hr;
    }
    // A section without class elements answers S_FALSE, which tells the caller that nothing was
    // applied.
    if (classNodes.length() == 0) {
        return S_FALSE;
    }
    // Definitions are changed one after another and are not restored when a later one fails, so a
    // failed result can leave the earlier classes configured.
    for (LONG i = 0; i < classNodes.length(); ++i) {
        const Node classNode = classNodes.item(i);
        HxCore::Variant className;
        if ((hr = classNode.getAttribute(kNameAttribute, &className)) != S_OK || className.vt != VT_BSTR) {
            if (FAILED(hr)) {
                return hr;
            }
            continue;
        }
        ComPtr<IUnknown> item;
        ComPtr<IClassDefinition> definition;
        // A class that the caller's set does not hold is skipped. With a null set every class is
        // skipped and the result is S_OK.
        if (!classDefinitions ||
            (hr = classDefinitions->get_ItemByName(className.bstrVal, item.GetAddressOf())) != S_OK) {
            if (IsOutOfMemory(hr)) {
                return hr;
            }
            continue;
        }
        // An item that is not a class definition comes back as null with success and is passed
        // over.
        if (FAILED(hr = QueryOptional(item, &definition)) ||
            (definition && FAILED(hr = ApplyClassDefinitionNode(classNode, definition.Get())))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQSolverConfiguration::ApplyClassDefinitionNode(Node classNode, IClassDefinition* definition) {
    ComPtr<IFields> fields;
    NodeList fieldNodes;
    // A class element with nothing in it leaves the definition untouched.
    if (!classNode.hasChildNodes()) {
        return S_OK;
    }
    HRESULT hr = definition->get_Fields(fields.GetAddressOf());
    if (FAILED(hr) || !fields) {
        return IsOutOfMemory(hr) ? hr : S_OK;
    }
    if (FAILED(hr = classNode.get_childNodes(&fieldNodes))) {
        return hr;
    }
    for (LONG i = 0; i < fieldNodes.length(); ++i) {
        const Node fieldNode = fieldNodes.item(i);
        HxCore::Variant fieldName;
        LONG index = -1;
        // The document keeps its white space, so the child list also holds the text nodes between
        // the elements. They have no attributes and must be dropped before an attribute is asked
        // for.
        if (!fieldNode.attributes()) {
            continue;
        }
        // Each test stores its result in hr, so the check below sees the one that stopped the
        // chain. A name the class does not know, or a field that is not configured, is skipped;
        // index starts at -1 so that a search that sets nothing counts as not found.
        if ((hr = fieldNode.getAttribute(kNameAttribute, &fieldName)) != S_OK || fieldName.vt != VT_BSTR ||
            FAILED(hr = fields->FindField(fieldName.bstrVal, &index)) || index < 0 ||
            (hr = IsConfiguredField(definition, fieldName.bstrVal)) != S_OK) {
            if (IsOutOfMemory(hr)) {
                return hr;
            }
            continue;
        }
        ComPtr<IField> field;
        if (FAILED(hr = fields->get_Field(index, field.GetAddressOf())) || !field) {
            if (IsOutOfMemory(hr)) {
                return hr;
            }
            continue;
        }
        NodeList children;
        if (FAILED(hr = fieldNode.get_childNodes(&children))) {
            return hr;
        }
        // The last element of each name counts.
        std::optional<std::u16string> defaultText;
        // A plain string is enough here, as a missing element and an empty one are treated alike;
        // for the default the two differ, hence the optional above.
        std::u16string candidateText;
        for (LONG c = 0; c < children.length(); ++c) {
            const Node child = children.item(c);
            // Passes over the white space and any comments between the value elements.
            if (child.nodeType() != platform::xml::NODE_ELEMENT) {
                continue;
            }
            HxCore::BString childName;
            HxCore::BString text;
            if (FAILED(hr = child.get_nodeName(&childName)) || FAILED(hr = child.get_text(&text))) {
                return hr;
            }
            if (View(childName) == kDefaultValueElement) {
                defaultText = std::u16string(View(text));
            } else if (View(childName) == kMatchCandidatesElement) {
                candidateText = View(text);
            }
        }
        if (FAILED(hr = ApplyFieldNode(definition, fieldName.bstrVal, field.Get(), defaultText,
                                       candidateText))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQSolverConfiguration::ApplyFieldNode(IClassDefinition* definition,
                                              BSTR fieldName,
                                              IField* field,
                                              const std::optional<std::u16string>& defaultText,
                                              const std::u16string& candidateText) {
    HxCore::Variant value;
    HRESULT hr = ConfiguredDefault(field, defaultText, &value);
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT_BOOL nullable = VARIANT_FALSE;
    if (FAILED(hr = field->get_IsNullable(&nullable))) {
        if (IsOutOfMemory(hr)) {
            return hr;
        }
        // If it cannot be learned whether the field takes null, it is treated as one that does
        // not, so its default is not cleared on a guess.
        nullable = VARIANT_FALSE;
    }
    // A null value means the file gave no default or one that was not accepted. It clears the
    // default of a nullable field; a field that cannot be null keeps the default it has. When
    // existing values are kept, the default is not written at all.
    if (!keepExistingValues_ && (value.vt != VT_NULL || nullable == VARIANT_TRUE) &&
        FAILED(hr = field->put_DefaultValue(value))) {
        return hr;
    }

    ComPtr<IStringArray> candidates;
    if (FAILED(hr = SplitCandidates(candidateText, &candidates))) {
        return hr;
    }
    if (keepExistingValues_) {
        ComPtr<IStringArray> existing;
        LONG count = 0;
        if (FAILED(hr = definition->get_MatchCandidates(fieldName, existing.GetAddressOf()))) {
            if (IsOutOfMemory(hr)) {
                return hr;
            }
            existing.Reset();
        }
        if (FAILED(hr = CandidateCount(existing.Get(), &count))) {
            return hr;
        }
        // When existing values are kept, the file's candidates only fill a list that is empty or
        // unreadable. Otherwise they replace the list, even if the file names none for this field.
        if (count > 0) {
            return S_OK;
        }
    }
    return definition->putref_MatchCandidates(fieldName, candidates.Get());
}

HRESULT TQSolverConfiguration::Save(BSTR solverName, INamedSet* classDefinitions, const VARIANT& path) {
    std::u16string filePath;
    HRESULT hr = ConfigurationPath(path, &filePath);
    if (FAILED(hr)) {
        return hr;
    }
    if (filePath.empty()) {
        return S_FALSE;
    }
    DocumentPtr document;
    // An existing file is loaded so that the sections of other solvers survive. If it cannot be
    // parsed the save ends here and the file stays as it is.
    if (HxCore::File::Exists(filePath)) {
        hr = LoadConfigurationDocument(filePath, &document);
    } else {
        Node declaration;
        Node rootElement;
        hr = CreateConfigurationDocument(&document);
        if (SUCCEEDED(hr)) {
            // The XML declaration must be the first node of the document, so it is appended before
            // the root.
            hr = document->createProcessingInstruction(u"xml", u"version='1.0'", &declaration);
        }
        if (SUCCEEDED(hr)) {
            hr = document->appendChild(declaration);
        }
        if (SUCCEEDED(hr)) {
            hr = document->createElement(kRootElement, &rootElement);
        }
        if (SUCCEEDED(hr)) {
            hr = document->appendChild(rootElement);
        }
    }
    Node root;
    if (SUCCEEDED(hr)) {
        // Also run on a new document, where it finds the root just made. For an existing file it
        // refuses one of another kind before anything is changed.
        hr = FindRoot(*document, &root);
    }
    Node existing;
    if (SUCCEEDED(hr)) {
        hr = root.FindChildByAttribute(kSolverElement, kNameAttribute, View(solverName), &existing);
    }
    Node solverElement;
    if (SUCCEEDED(hr)) {
        hr = document->createElement(kSolverElement, &solverElement);
    }
    // The new section starts out empty and takes nothing over from the old one, so classes and
    // fields missing from the given set disappear from the file.
    if (SUCCEEDED(hr)) {
        hr = SetNameAttribute(solverElement, View(solverName));
    }
    if (SUCCEEDED(hr)) {
        // A replaced section keeps the white space around it.
        hr = existing ? root.replaceChild(solverElement, existing) : AppendIndentation(*document, root, 1);
    }
    // A new section is appended after the indentation added above; a replaced one is already in
    // place.
    if (SUCCEEDED(hr) && !existing) {
        hr = root.appendChild(solverElement);
    }
    LONG count = 0;
    // A null set leaves the count at 0, and the solver's section is written without classes.
    if (SUCCEEDED(hr) && classDefinitions) {
        hr = classDefinitions->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> item;
        ComPtr<IClassDefinition> definition;
        // An item that cannot be read is left out of the section and the loop goes on.
        if (FAILED(hr = classDefinitions->GetItem(i, nullptr, item.GetAddressOf()))) {
            hr = IsOutOfMemory(hr) ? hr : S_OK;
        } else if (SUCCEEDED(hr = QueryOptional(item, &definition)) && definition) {
            hr = WriteClassDefinitionElement(*document, solverElement, definition.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        // Runs after the classes are in, because it looks at the section's last child; a section
        // without classes gets no line break.
        hr = CloseIndentation(*document, solverElement, 1);
    }
    if (SUCCEEDED(hr)) {
        hr = CloseIndentation(*document, root, 0);
    }
    // The file is written only here, so a failure in any earlier step leaves the one on disk
    // unchanged.
    return FAILED(hr) ? hr : document->save(filePath);
}

}  // namespace meridane
