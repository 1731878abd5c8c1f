/*
 * Translates between namespace texts and version numbers through one constant table indexed by
 * version, so both directions agree. Text lookups scan it; number lookups index it after a range
 * check.
 */
#include "platform/xml/xmlns.h"

#include <array>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/serialize_interfaces.h"

namespace HxCore {

namespace {

// Indexed by version.
constexpr std::array<std::u16string_view, XmlNamespaceUtil::kCurrentVersion + 1> kNamespaces = {
    u"urn:zant:schemas:v0", u"urn:zant:schemas:v1", u"urn:zant:schemas:v2",  u"urn:zant:schemas:v3",
    u"urn:zant:schemas:v4", u"urn:zant:schemas:v5", u"urn:zant:schemas:v6",  u"urn:zant:schemas:v7",
    u"urn:zant:schemas:v8", u"urn:zant:schemas:v9", u"urn:zant:schemas:v10", u"urn:zant:schemas:v11",
};

static_assert(kNamespaces[2] == c_xml_ns_zant_92 && kNamespaces[3] == c_xml_ns_zant_93);
// Raising kCurrentVersion without adding a text leaves the last entry empty, which this comparison
// catches at compile time.
static_assert(kNamespaces[XmlNamespaceUtil::kCurrentVersion] == c_xml_ns_zant);

}  // namespace

HRESULT XmlNamespaceUtil::GetDocumentNamespace(IXMLSerializeData* data, BSTR* ns) noexcept {
    if (!ns) {
        return E_POINTER;
    }
    *ns = nullptr;
    if (!data) {
        return E_POINTER;
    }
    return data->get_DocumentNamespace(ns);
}

LONG XmlNamespaceUtil::MapNamespaceToVersion(std::u16string_view ns) noexcept {
    // A missing namespace counts as the current version, not as unknown; the pointer overload
    // sends null here as an empty view.
    if (ns.empty()) {
        return kCurrentVersion;
    }
    for (size_t version = 0; version < kNamespaces.size(); ++version) {
        if (kNamespaces[version] == ns) {
            return static_cast<LONG>(version);
        }
    }
    // Fed back into NamespaceOfVersion, -1 yields an empty view, which MapVersionToNamespace turns
    // into E_INVALIDARG.
    return -1;
}

LONG XmlNamespaceUtil::MapNamespaceToVersion(const OLECHAR* ns) noexcept {
    return MapNamespaceToVersion(ns ? std::u16string_view(ns) : std::u16string_view());
}

HRESULT XmlNamespaceUtil::MapVersionToNamespace(LONG version, BSTR* ns) noexcept {
    if (!ns) {
        return E_POINTER;
    }
    *ns = nullptr;
    const std::u16string_view text = NamespaceOfVersion(version);
    if (text.empty()) {
        return E_INVALIDARG;
    }
    *ns = platform::com::AllocBstr(text);
    return *ns ? S_OK : E_OUTOFMEMORY;
}

std::u16string_view XmlNamespaceUtil::NamespaceOfVersion(LONG version) noexcept {
    // Must precede the cast: -1 as size_t would index far beyond the table.
    if (version < 0 || version > kCurrentVersion) {
        return {};
    }
    return kNamespaces[static_cast<size_t>(version)];
}

}  // namespace HxCore
