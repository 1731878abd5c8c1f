#include "solver/TQSolverConfiguration.h"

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

constexpr HRESULT kNotAConfigurationFile = static_cast<HRESULT>(0x80045024);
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

// The object as interface I; empty when it is null or does not offer I.
template <typename I, typename T>
ComPtr<I> QueryAs(const ComPtr<T>& object) noexcept {
    ComPtr<I> result;
    if (object) {
        (void)object.As(&result);
    }
    return result;
}

std::u16string_view View(BSTR text) noexcept {
    return platform::com::BstrView(text);
}

bool IsConfiguredField(IClassDefinition* definition, BSTR fieldName) noexcept {
    LONG usage = 0;
    return SUCCEEDED(definition->get_FieldUsage(fieldName, &usage)) && (usage & kFieldUsageInput) != 0 &&
           (usage & kFieldUsageNotEditable) == 0;
}

// A line feed and two blanks per depth, as the parent's last child.
HRESULT AppendIndentation(Document& document, Node parent, int depth) noexcept {
    std::u16string text;
    try {
        text.assign(1, u'\n');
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
    if (!last || last.nodeType() == platform::xml::NODE_TEXT) {
        return S_OK;
    }
    return AppendIndentation(document, element, depth);
}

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

HRESULT AppendNamedElement(
    Document& document, Node parent, std::u16string_view element, std::u16string_view name, Node* created) {
    HRESULT hr = document.createElement(element, created);
    if (SUCCEEDED(hr)) {
        const HxCore::Variant nameValue(name);
        hr = created->setAttribute(kNameAttribute, nameValue);
    }
    return FAILED(hr) ? hr : parent.appendChild(*created);
}

// The text of a value as the foundation library's conversion gives it; false when there is none.
bool VariantText(const VARIANT& value, std::u16string* text) {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        return false;
    }
    HxCore::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR))) {
        return false;
    }
    text->assign(View(converted.bstrVal));
    return true;
}

// A default text naming a code (in any letter case) becomes that code's value.
bool ReplaceCodeNameByValue(ICodedValueDomain* domain, HxCore::Variant* value) {
    std::u16string text;
    if (!VariantText(*value, &text) || text.empty()) {
        return false;
    }
    const HxCore::BString name(text);
    LONG count = 0;
    if (name.IsNull() || FAILED(domain->get_CodeCount(&count))) {
        return false;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString codeName;
        if (FAILED(domain->get_Name(i, &codeName)) || CompareBStrNoCase(codeName, name) != 0) {
            continue;
        }
        HxCore::Variant codeValue;
        if (FAILED(domain->get_Value(i, &codeValue))) {
            return false;
        }
        *value = std::move(codeValue);
        return true;
    }
    return false;
}

// A stored default that is a code's value becomes that code's name.
void ReplaceCodeValueByName(ICodedValueDomain* domain, HxCore::Variant* value) {
    LONG count = 0;
    if (value->vt == VT_EMPTY || value->vt == VT_NULL || FAILED(domain->get_CodeCount(&count))) {
        return;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::Variant codeValue;
        HxCore::BString codeName;
        if (SUCCEEDED(domain->get_Value(i, &codeValue)) && codeValue == static_cast<const VARIANT&>(*value) &&
            SUCCEEDED(domain->get_Name(i, &codeName))) {
            *value = HxCore::Variant(View(codeName));
            return;
        }
    }
}

// The field's default value from the file's text: a code name or value, converted to the field's type and
// kept only when its domain accepts it; null otherwise.
HxCore::Variant ConfiguredDefault(IField* field, const std::optional<std::u16string>& text) {
    if (!text) {
        return HxCore::Variant::Null();
    }
    HxCore::Variant value(*text);
    ComPtr<IDomain> domain;
    if (FAILED(field->get_Domain(domain.GetAddressOf()))) {
        domain.Reset();
    }
    if (ComPtr<ICodedValueDomain> coded = QueryAs<ICodedValueDomain>(domain)) {
        ReplaceCodeNameByValue(coded.Get(), &value);
    }
    LONG vt = VT_EMPTY;
    if (FAILED(field->get_VarType(&vt)) ||
        FAILED(VariantToText(&value, &value, LOCALE_USER_DEFAULT, 0, static_cast<VARTYPE>(vt)))) {
        return HxCore::Variant::Null();
    }
    VARIANT_BOOL member = VARIANT_TRUE;
    if (domain && (FAILED(domain->MemberOf(value, &member)) || member != VARIANT_TRUE)) {
        return HxCore::Variant::Null();
    }
    return value;
}

ComPtr<IStringArray> SplitCandidates(const std::u16string& text) {
    ComPtr<IStringArray> candidates;
    if (FAILED(CreateRunningInstance(CLSID_StringArray, &candidates))) {
        return nullptr;
    }
    const HxCore::DelimitedList pieces(text, u";", true, true);
    for (int32_t i = 0; i < pieces.Count(); ++i) {
        const HxCore::BString piece(pieces.Item(i));
        if (FAILED(candidates->Add(piece))) {
            return nullptr;
        }
    }
    return candidates;
}

LONG CandidateCount(IStringArray* candidates) noexcept {
    LONG count = 0;
    return candidates && SUCCEEDED(candidates->get_Count(&count)) ? count : 0;
}

std::u16string JoinCandidates(IStringArray* candidates) {
    std::u16string joined;
    const LONG count = CandidateCount(candidates);
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString element;
        if (SUCCEEDED(candidates->get_Element(i, &element))) {
            if (i > 0) {
                joined += u';';
            }
            joined += View(element);
        }
    }
    return joined;
}

HRESULT WriteFieldElement(Document& document,
                          Node classElement,
                          IClassDefinition* definition,
                          IField* field) {
    HxCore::BString name;
    HRESULT hr = field->get_Name(&name);
    if (FAILED(hr) || !IsConfiguredField(definition, name)) {
        return S_OK;
    }
    Node fieldElement;
    hr = AppendIndentation(document, classElement, 3);
    if (SUCCEEDED(hr)) {
        hr = AppendNamedElement(document, classElement, kFieldElement, View(name), &fieldElement);
    }
    if (FAILED(hr)) {
        return hr;
    }
    bool wroteChild = false;
    HxCore::Variant value;
    if (SUCCEEDED(field->get_DefaultValue(&value))) {
        ComPtr<IDomain> domain;
        if (SUCCEEDED(field->get_Domain(domain.GetAddressOf()))) {
            if (ComPtr<ICodedValueDomain> coded = QueryAs<ICodedValueDomain>(domain)) {
                ReplaceCodeValueByName(coded.Get(), &value);
            }
        }
        if (value.vt != VT_EMPTY && value.vt != VT_NULL &&
            SUCCEEDED(VariantToText(&value, &value, LOCALE_USER_DEFAULT, 0, VT_BSTR)) &&
            !View(value.bstrVal).empty()) {
            hr = AppendIndentation(document, fieldElement, 4);
            if (SUCCEEDED(hr)) {
                hr = AppendTextElement(document, fieldElement, kDefaultValueElement, View(value.bstrVal));
            }
            if (FAILED(hr)) {
                return hr;
            }
            wroteChild = true;
        }
    }
    ComPtr<IStringArray> candidates;
    if (FAILED(definition->get_MatchCandidates(name, candidates.GetAddressOf()))) {
        candidates.Reset();
    }
    const std::u16string joined = JoinCandidates(candidates.Get());
    if (!joined.empty()) {
        hr = AppendIndentation(document, fieldElement, 4);
        if (SUCCEEDED(hr)) {
            hr = AppendTextElement(document, fieldElement, kMatchCandidatesElement, joined);
        }
        if (FAILED(hr)) {
            return hr;
        }
        wroteChild = true;
    }
    return wroteChild ? AppendIndentation(document, fieldElement, 3) : S_OK;
}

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
        if (SUCCEEDED(fields->get_Field(i, field.GetAddressOf())) && field) {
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
    keepExistingValues_ = true;
    const HRESULT hr = ApplyConfiguration(solverName, classDefinitions, path);
    keepExistingValues_ = false;
    return hr;
}

std::u16string TQSolverConfiguration::ConfigurationPath(const VARIANT& path) {
    const bool missing = path.vt == VT_ERROR && path.scode == DISP_E_PARAMNOTFOUND;
    std::u16string text;
    if (!missing && VariantText(path, &text) && !text.empty()) {
        return text;
    }
    if (installFolder_.empty()) {
        installFolder_ = HxCore::ZANTSxS::GetCurrentInstallDir();
    }
    std::u16string defaultPath;
    if (!installFolder_.empty()) {
        defaultPath = installFolder_;
        HxCore::FileSystemPath::AppendFile(defaultPath, u"Resources");
        HxCore::FileSystemPath::AppendFile(defaultPath, u"Meridane");
    }
    HxCore::FileSystemPath::AppendFile(defaultPath, u"TQSolverConfiguration.xml");
    return defaultPath;
}

HRESULT TQSolverConfiguration::LoadConfigurationDocument(const std::u16string& path,
                                                         DocumentPtr* document) noexcept {
    DocumentPtr loaded = HxCreateXML();
    if (!loaded) {
        return E_UNEXPECTED;
    }
    loaded->put_preserveWhiteSpace(true);
    VARIANT_BOOL successful = VARIANT_FALSE;
    const HRESULT hr = loaded->load(path, &successful);
    if (FAILED(hr)) {
        return hr;
    }
    if (successful == VARIANT_TRUE) {
        *document = std::move(loaded);
        return S_OK;
    }
    const platform::xml::ParseError& error = loaded->parseError();
    if (error.errorCode == S_OK) {
        return E_FAIL;
    }
    HxCore::String description;
    if (!description.FormatMessage(LoadMessageText(kMsgConfigurationParseError),
                                   std::u16string_view(error.reason), error.line, error.linepos)) {
        return E_OUTOFMEMORY;
    }
    return RaiseError(*this, kConfigurationParseError, 0, description.c_str(), &ITQSolverConfiguration::kIid);
}

HRESULT TQSolverConfiguration::FindRoot(const Document& document, Node* root) noexcept {
    if (document.selectSingleNode(u"/TQConfiguration", root) != S_OK || !*root) {
        return RaiseError(*this, kNotAConfigurationFile, kMsgNotAConfigurationFile, nullptr,
                          &ITQSolverConfiguration::kIid);
    }
    return S_OK;
}

HRESULT TQSolverConfiguration::Apply(BSTR solverName, INamedSet* classDefinitions, const VARIANT& path) {
    DocumentPtr document;
    HRESULT hr = LoadConfigurationDocument(ConfigurationPath(path), &document);
    Node root;
    if (SUCCEEDED(hr)) {
        hr = FindRoot(*document, &root);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The section is found by comparing its name in code, never through a query built from the name.
    const Node solverElement = root.FindChildByAttribute(kSolverElement, kNameAttribute, View(solverName));
    NodeList classNodes;
    if (!solverElement || FAILED(solverElement.selectNodes(kClassElement, &classNodes)) ||
        classNodes.length() == 0) {
        return S_FALSE;
    }
    for (LONG i = 0; i < classNodes.length(); ++i) {
        const Node classNode = classNodes.item(i);
        HxCore::Variant className;
        if (classNode.getAttribute(kNameAttribute, &className) != S_OK || className.vt != VT_BSTR) {
            continue;
        }
        ComPtr<IUnknown> item;
        if (!classDefinitions ||
            classDefinitions->get_ItemByName(className.bstrVal, item.GetAddressOf()) != S_OK) {
            continue;
        }
        if (ComPtr<IClassDefinition> definition = QueryAs<IClassDefinition>(item)) {
            ApplyClassDefinitionNode(classNode, definition.Get());
        }
    }
    return S_OK;
}

void TQSolverConfiguration::ApplyClassDefinitionNode(Node classNode, IClassDefinition* definition) {
    ComPtr<IFields> fields;
    NodeList fieldNodes;
    if (!classNode.hasChildNodes() || FAILED(definition->get_Fields(fields.GetAddressOf())) || !fields ||
        FAILED(classNode.get_childNodes(&fieldNodes))) {
        return;
    }
    for (LONG i = 0; i < fieldNodes.length(); ++i) {
        const Node fieldNode = fieldNodes.item(i);
        HxCore::Variant fieldName;
        LONG index = -1;
        if (!fieldNode.attributes() || fieldNode.getAttribute(kNameAttribute, &fieldName) != S_OK ||
            fieldName.vt != VT_BSTR || FAILED(fields->FindField(fieldName.bstrVal, &index)) || index < 0 ||
            !IsConfiguredField(definition, fieldName.bstrVal)) {
            continue;
        }
        ComPtr<IField> field;
        NodeList children;
        if (FAILED(fields->get_Field(index, field.GetAddressOf())) || !field ||
            FAILED(fieldNode.get_childNodes(&children))) {
            continue;
        }
        // The last element of each name counts.
        std::optional<std::u16string> defaultText;
        std::u16string candidateText;
        for (LONG c = 0; c < children.length(); ++c) {
            const Node child = children.item(c);
            HxCore::BString childName;
            HxCore::BString text;
            if (child.nodeType() != platform::xml::NODE_ELEMENT || FAILED(child.get_nodeName(&childName)) ||
                FAILED(child.get_text(&text))) {
                continue;
            }
            if (View(childName) == kDefaultValueElement) {
                defaultText = std::u16string(View(text));
            } else if (View(childName) == kMatchCandidatesElement) {
                candidateText = View(text);
            }
        }

        const HxCore::Variant value = ConfiguredDefault(field.Get(), defaultText);
        VARIANT_BOOL nullable = VARIANT_FALSE;
        if (FAILED(field->get_IsNullable(&nullable))) {
            nullable = VARIANT_FALSE;
        }
        if (!keepExistingValues_ && (value.vt != VT_NULL || nullable == VARIANT_TRUE)) {
            (void)field->put_DefaultValue(value);
        }

        const ComPtr<IStringArray> candidates = SplitCandidates(candidateText);
        if (!candidates) {
            continue;
        }
        if (keepExistingValues_) {
            ComPtr<IStringArray> existing;
            if (SUCCEEDED(definition->get_MatchCandidates(fieldName.bstrVal, existing.GetAddressOf())) &&
                CandidateCount(existing.Get()) > 0) {
                continue;
            }
        }
        (void)definition->putref_MatchCandidates(fieldName.bstrVal, candidates.Get());
    }
}

HRESULT TQSolverConfiguration::Save(BSTR solverName, INamedSet* classDefinitions, const VARIANT& path) {
    const std::u16string filePath = ConfigurationPath(path);
    if (filePath.empty()) {
        return S_FALSE;
    }
    DocumentPtr document;
    HRESULT hr = S_OK;
    if (HxCore::File::Exists(filePath)) {
        hr = LoadConfigurationDocument(filePath, &document);
    } else {
        document = HxCreateXML();
        if (!document) {
            return E_UNEXPECTED;
        }
        document->put_preserveWhiteSpace(true);
        Node declaration;
        Node rootElement;
        hr = document->createProcessingInstruction(u"xml", u"version='1.0'", &declaration);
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
        hr = FindRoot(*document, &root);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const Node existing = root.FindChildByAttribute(kSolverElement, kNameAttribute, View(solverName));
    Node solverElement;
    hr = document->createElement(kSolverElement, &solverElement);
    if (SUCCEEDED(hr)) {
        hr = solverElement.setAttribute(kNameAttribute, HxCore::Variant(View(solverName)));
    }
    if (SUCCEEDED(hr)) {
        // A replaced section keeps the white space around it.
        hr = existing ? root.replaceChild(solverElement, existing) : AppendIndentation(*document, root, 1);
    }
    if (SUCCEEDED(hr) && !existing) {
        hr = root.appendChild(solverElement);
    }
    LONG count = 0;
    if (SUCCEEDED(hr) && classDefinitions) {
        hr = classDefinitions->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> item;
        if (FAILED(classDefinitions->GetItem(i, nullptr, item.GetAddressOf()))) {
            continue;
        }
        if (ComPtr<IClassDefinition> definition = QueryAs<IClassDefinition>(item)) {
            hr = WriteClassDefinitionElement(*document, solverElement, definition.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = CloseIndentation(*document, solverElement, 1);
    }
    if (SUCCEEDED(hr)) {
        hr = CloseIndentation(*document, root, 0);
    }
    return FAILED(hr) ? hr : document->save(filePath);
}

}  // namespace meridane
