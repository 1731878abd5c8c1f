/*
 * Reads an object from XML text while each operator new fails in turn, then once undisturbed to
 * check the values. The reader asks a small serializable class to fill itself, and that class
 * passes the first failing code back unchanged. An allocation failure inside the reader can
 * therefore be seen by the test as E_OUTOFMEMORY.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/com/comobject.h"
#include "platform/com/hresult.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/xml/serialize.h"

#include "tests/newfail/NewFailure.h"

namespace {

using HxCore::BString;

// Reads a text, an integer and a double of its element; the first failure is its answer, as it is.
class Settings final : public platform::com::ComObject<Settings, IXMLSerialize> {
public:
    Settings() noexcept = default;

    HRESULT Serialize(IXMLSerializeData*) noexcept override { return E_NOTIMPL; }

    HRESULT Deserialize(IXMLSerializeData* data) noexcept override {
        LONG index = -1;
        HRESULT hr = S_OK;
        // The chain stops at the first failure, so hr holds that step's code and no later member
        // is touched. Each Find overwrites index, which is why every Get call directly follows its
        // own Find.
        if (FAILED(hr = Find(data, name_, &index)) || FAILED(hr = data->GetString(index, &name)) ||
            FAILED(hr = Find(data, count_, &index)) || FAILED(hr = data->GetInteger(index, &count)) ||
            FAILED(hr = Find(data, ratio_, &index)) || FAILED(hr = data->GetDouble(index, &ratio))) {
            return hr;
        }
        return S_OK;
    }

    BString name;
    LONG count = 0;
    double ratio = 0;

private:
    static HRESULT Find(IXMLSerializeData* data, BSTR key, LONG* index) {
        const HRESULT hr = data->Find(key, index);
        // A success code other than S_OK, such as S_FALSE, becomes E_UNEXPECTED so that the caller
        // does not go on to use index. Real failures pass through unchanged.
        return hr == S_OK ? S_OK : FAILED(hr) ? hr : E_UNEXPECTED;
    }

    // The keys are built with the object, so Deserialize creates no key strings of its own.
    const BString name_{u"Name"};
    const BString count_{u"Count"};
    const BString ratio_{u"Ratio"};
};

constexpr std::string_view kText =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Settings xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Settings\">"
    "<Name>a name longer than any short string buffer</Name><Count>42</Count><Ratio>0.25</Ratio></Settings>";

// Every operator new of the read fails in turn: the read answers E_OUTOFMEMORY and the object keeps what it
// held.
TEST(XmlUnderNewFailure, DeserializeFromTextFailsCleanly) {
    ComPtr<Settings> settings;
    HRESULT hr = S_OK;
    const uint64_t steps = newfail::SweepNew(
        [&] { settings = Settings::Make(); },
        [&] { hr = platform::xml::DeserializeFromText(kText, static_cast<IXMLSerialize*>(settings.Get())); },
        [&](bool triggered) { EXPECT_EQ(hr, triggered ? E_OUTOFMEMORY : S_OK); });
    EXPECT_GT(steps, 2u);
    // The sweep only looks at result codes, so a last read into a new object checks the values
    // themselves.
    settings = Settings::Make();
    ASSERT_EQ(platform::xml::DeserializeFromText(kText, static_cast<IXMLSerialize*>(settings.Get())), S_OK);
    EXPECT_EQ(settings->name.View(), u"a name longer than any short string buffer");
    EXPECT_EQ(settings->count, 42);
}

}  // namespace
