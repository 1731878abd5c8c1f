#pragma once

// XML namespaces of the serialised documents and their document versions. Version v (0 to 11, the document
// version scale of the streams) has the namespace "urn:zant:schemas:v" followed by v; 11 is the current one.

#include <string_view>

#include "platform/com/types.h"

struct IXMLSerializeData;

// The current namespace (version 11) and the namespaces of versions 2 and 3.
inline constexpr const OLECHAR* c_xml_ns_zant = u"urn:zant:schemas:v11";
inline constexpr const OLECHAR* c_xml_ns_zant_92 = u"urn:zant:schemas:v2";
inline constexpr const OLECHAR* c_xml_ns_zant_93 = u"urn:zant:schemas:v3";

namespace HxCore {

class XmlNamespaceUtil {
public:
    static constexpr LONG kCurrentVersion = 11;

    // The default namespace of the document's root element, as a new BSTR.
    static HRESULT GetDocumentNamespace(IXMLSerializeData* data, BSTR* ns) noexcept;

    // The version of a listed namespace; 11 for an empty namespace (hand-written documents); -1 for any
    // other, so that every "below version n" test holds for it. Compared exactly.
    static LONG MapNamespaceToVersion(std::u16string_view ns) noexcept;
    // A null text is the empty namespace.
    static LONG MapNamespaceToVersion(const OLECHAR* ns) noexcept;

    // The namespace of version 0 .. 11 as a new BSTR; E_INVALIDARG (and null) for any other version.
    static HRESULT MapVersionToNamespace(LONG version, BSTR* ns) noexcept;

    // The namespace of version 0 .. 11, or an empty view for any other version.
    static std::u16string_view NamespaceOfVersion(LONG version) noexcept;
};

}  // namespace HxCore
