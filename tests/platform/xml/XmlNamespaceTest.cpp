/*
 * Checks the mapping between schema version numbers and namespace URIs in both directions, then
 * the inputs that fall outside it. Valid versions start at 0 and go round trip through a BSTR that
 * the caller frees. Unknown URIs give -1, while bad versions and null pointers come back as
 * HRESULT errors.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/text/utf.h"
#include "platform/xml/xmlns.h"

namespace HxCore {
namespace {

TEST(XmlNamespaceUtil, VersionsAndNamespacesMapBothWays) {
    for (LONG version = 0; version <= XmlNamespaceUtil::kCurrentVersion; ++version) {
        SCOPED_TRACE(version);
        BSTR ns = nullptr;
        // The assertion ends the test on failure, so a null ns never reaches the reverse lookup,
        // where null counts as version 11.
        ASSERT_EQ(XmlNamespaceUtil::MapVersionToNamespace(version, &ns), S_OK);
        EXPECT_EQ(platform::com::BstrView(ns),
                  u"urn:zant:schemas:v" + platform::text::FromUtf8(std::to_string(version)));
        EXPECT_EQ(XmlNamespaceUtil::MapNamespaceToVersion(ns), version);
        SysFreeString(ns);
    }
    // Literal numbers pin the constants: raising the current version to 12 also means changing the
    // empty, null and v12 cases and the out-of-range list below.
    EXPECT_EQ(XmlNamespaceUtil::MapNamespaceToVersion(c_xml_ns_zant), 11);
    EXPECT_EQ(XmlNamespaceUtil::MapNamespaceToVersion(c_xml_ns_zant_92), 2);
    EXPECT_EQ(XmlNamespaceUtil::MapNamespaceToVersion(c_xml_ns_zant_93), 3);
}

// The match is exact, so a change of case or one trailing blank gives -1, which is less than the
// lowest version, 0.
TEST(XmlNamespaceUtil, UnlistedNamespacesAreBelowEveryVersion) {
    struct Case {
        const char* name;
        const OLECHAR* ns;
        LONG version;
    };

    const Case cases[] = {
        // hand-written documents carry no namespace and count as current
        {"empty", u"", 11},
        {"null", nullptr, 11},
        {"other URI", u"http://example.com/schema", -1},
        {"other letter case", u"URN:ZANT:SCHEMAS:V11", -1},
        {"past the last version", u"urn:zant:schemas:v12", -1},
        {"trailing blank", u"urn:zant:schemas:v11 ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XmlNamespaceUtil::MapNamespaceToVersion(c.ns), c.version);
    }
}

TEST(XmlNamespaceUtil, VersionsOutsideTheScaleHaveNoNamespace) {
    for (const LONG version : {-1, 12, 1000}) {
        SCOPED_TRACE(version);
        // A non-null dummy shows that the failing call itself clears the output; it must not be
        // dereferenced or freed.
        BSTR ns = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(XmlNamespaceUtil::MapVersionToNamespace(version, &ns), E_INVALIDARG);
        EXPECT_EQ(ns, nullptr);
    }
    // Version 2 is valid, so only the missing output pointer can cause this error.
    EXPECT_EQ(XmlNamespaceUtil::MapVersionToNamespace(2, nullptr), E_POINTER);
    BSTR ns = nullptr;
    EXPECT_EQ(XmlNamespaceUtil::GetDocumentNamespace(nullptr, &ns), E_POINTER);
}

}  // namespace
}  // namespace HxCore
