// libFuzzer target: XML texts through the DOM (load, save, load again) and through the serialize data, whose
// every read runs on every element, objects included.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/xml/dom.h"
#include "platform/xml/serialize.h"

namespace {

// This class id ties the serialize pass together: kRegistration makes it creatable through
// CreateReader, and registers it under the type name "ReadEverything", the same text that
// kTypeName passes when Deserialize asks for nested objects. A change to one of the two names has
// to be made in the other.
constexpr CLSID kReaderClsid = platform::com::MakeGuid("{C429AD9B-76B6-4688-98D6-0965BA04E6E7}");

// Reads everything it is given, and the objects below it as objects of its own class.
class ReadEverything final : public platform::com::ComObject<ReadEverything, IXMLSerialize> {
public:
    ReadEverything() noexcept = default;

    HRESULT Serialize(IXMLSerializeData*) noexcept override { return E_NOTIMPL; }

    // Every HRESULT is dropped, so a getter that refuses an element does not keep the later
    // getters from seeing it. The outputs are declared inside the loop, so no value is carried
    // from one element to the next.
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override {
        HxCore::BString type;
        HxCore::BString ns;
        data->get_TypeName(&type);
        data->get_TypeNamespaceURI(&ns);
        data->get_DocumentNamespace(&ns);
        // Starts at zero so that the loop is skipped if get_Count fails without writing a count.
        LONG count = 0;
        data->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            HxCore::BString text;
            VARIANT_BOOL flag = VARIANT_FALSE;
            LONG integer = 0;
            DOUBLE number = 0;
            DATE date = 0;
            HxCore::Variant variant;
            LONG found = 0;
            data->GetName(i, &name);
            // The lookup uses the name just read from the same element, so Find runs on names that
            // come from the input. The index it gives back is not compared with i, since names may
            // repeat.
            data->Find(name, &found);
            data->GetString(i, &text);
            data->GetBoolean(i, &flag);
            data->GetInteger(i, &integer);
            data->GetDouble(i, &number);
            data->GetDate(i, &date);
            data->GetVariant(i, &variant);
            ComPtr<IUnknown> object;
            data->GetObject(i, nullptr, kTypeName.Get(), object.GetAddressOf());
        }
        return S_OK;
    }

    static inline const HxCore::BString kTypeName{u"ReadEverything"};
};

// made holds a reference of its own that ends on return, so the object lives on only through the
// one QueryInterface adds; an iid it refuses destroys the new object.
HRESULT CreateReader(IUnknown* outer, REFIID iid, void** object) {
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    ComPtr<ReadEverything> made = ReadEverything::Make();
    return made ? made->QueryInterface(iid, object) : E_OUTOFMEMORY;
}

// At namespace scope this is constructed before the first input and lives until the process ends,
// so the registration is not repeated for each input.
const platform::com::testing::ScopedClassRegistration kRegistration{
    kReaderClsid, CreateReader, {kReaderClsid, u"Meridane.Fuzz.ReadEverything", {}, u"ReadEverything", u""}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fuzzer's bytes have no terminating zero, so the length must travel with the pointer.
    // Zero bytes inside the input stay part of the text.
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    platform::xml::DocumentPtr document = HxCreateXML();
    if (document) {
        document->put_preserveWhiteSpace(true);
        VARIANT_BOOL ok = VARIANT_FALSE;
        std::string saved;
        // Only a plain S_OK goes on; any other success code of loadXML ends the DOM pass here,
        // before the document is saved or queried.
        if (document->loadXML(text, &ok) == S_OK && SUCCEEDED(document->get_xml(&saved))) {
            platform::xml::NodeList nodes;
            document->selectNodes(u"/*/*", &nodes);
            HxCore::BString all;
            document->AsNode().get_text(&all);
            document->loadXML(saved, &ok);
        }
    }

    ComPtr<ReadEverything> reader = ReadEverything::Make();
    // Runs whether or not the DOM took the text, so malformed input reaches this path too. The
    // result is not looked at: the target hunts for crashes, not for wrong answers.
    platform::xml::DeserializeFromText(text, static_cast<IXMLSerialize*>(reader.Get()));
    return 0;
}
