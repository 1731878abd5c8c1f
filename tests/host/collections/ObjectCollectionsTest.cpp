// The collections of objects and ids: object arrays, named sets, unique ids and object-id sets.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/collections/NamedSet.h"
#include "host/collections/ObjectArray.h"
#include "host/collections/OidSet.h"
#include "host/collections/Uid.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/schema.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"

namespace host {
namespace {

using testing::Create;

// Checks order, lookup and refusal in the object and id collections, and sends arrays, named sets
// and unique ids through a save and a load. A loaded object is a new one with a new address, so
// the tests label property sets with Tagged before saving and compare the labels with TagOf
// afterwards; pointers are compared only within one collection that was not reloaded. RoundTrip
// works on a stream of its own, so the object it saves can be used further.
class ObjectCollectionsTest : public testing::HostTest {
protected:
    // Saves the object and loads a new one of its class from the bytes.
    template <typename T>
    static ComPtr<T> RoundTrip(IUnknown* object) {
        ComPtr<IStream> stream;
        EXPECT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
        EXPECT_EQ(SaveObject(object, stream.Get(), TRUE), S_OK);
        // Saving leaves the stream after the last byte written, and loading reads from the current
        // position, so without this the load would find nothing.
        EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
        ComPtr<T> loaded;
        EXPECT_EQ(LoadObject(loaded.GetAddressOf(), stream.Get()), S_OK);
        return loaded;
    }

    static ComPtr<IPropertySet> Tagged(std::u16string_view tag) {
        ComPtr<IPropertySet> set = Create<IPropertySet>(CLSID_PropertySet);
        HxCore::BString name(u"Tag");
        EXPECT_EQ(set->SetProperty(name, HxCore::Variant(tag)), S_OK);
        return set;
    }

    static std::u16string TagOf(IUnknown* object) {
        ComPtr<IPropertySet> set;
        if (!object || FAILED(object->QueryInterface(IID_PPV_ARGS(set.GetAddressOf())))) {
            return u"<none>";
        }
        HxCore::BString name(u"Tag");
        HxCore::Variant value;
        EXPECT_EQ(set->GetProperty(name, &value), S_OK);
        return std::u16string(platform::com::BstrView(value.bstrVal));
    }
};

TEST_F(ObjectCollectionsTest, ObjectArrayKeepsObjectsAsGivenInOrder) {
    ComPtr<IObjectArray> array = Create<IObjectArray>(CLSID_ObjectArray);
    ComPtr<IPropertySet> a = Tagged(u"a");
    ComPtr<IPropertySet> b = Tagged(u"b");
    ASSERT_EQ(array->Add(b.Get()), S_OK);
    // Inserting at 0 moves b to index 1, so the order differs from the order of the calls.
    ASSERT_EQ(array->Insert(0, a.Get()), S_OK);
    // A null element is accepted and counts: it is the third element below, and it must survive
    // saving as well.
    ASSERT_EQ(array->Add(nullptr), S_OK);
    // The array holds 3 elements at this point, so 4 lies beyond even the place after the last
    // one.
    EXPECT_EQ(array->Insert(4, a.Get()), E_INVALIDARG);

    LONG count = 0;
    ASSERT_EQ(array->get_Count(&count), S_OK);
    ASSERT_EQ(count, 3);
    ComPtr<IUnknown> first;
    ASSERT_EQ(array->get_Element(0, first.GetAddressOf()), S_OK);
    // The pointer handed back is the pointer given, so identity tests of callers hold.
    EXPECT_EQ(first.Get(), static_cast<IUnknown*>(a.Get()));
    ComPtr<IUnknown> last;
    ASSERT_EQ(array->get_Element(2, last.GetAddressOf()), S_OK);
    EXPECT_FALSE(last);

    // The null element is saved along with the others, so the loaded labels must keep its place at
    // the end.
    ComPtr<IObjectArray> loaded = RoundTrip<IObjectArray>(array.Get());
    ASSERT_TRUE(loaded);
    std::vector<std::u16string> tags;
    for (LONG i = 0; i < 3; ++i) {
        ComPtr<IUnknown> element;
        ASSERT_EQ(loaded->get_Element(i, element.GetAddressOf()), S_OK);
        tags.push_back(TagOf(element.Get()));
    }
    EXPECT_EQ(tags, (std::vector<std::u16string>{u"a", u"b", u"<none>"}));

    EXPECT_EQ(array->Remove(0), S_OK);
    // The removal above left two elements, b and the null, so index 2 is now just past the end.
    EXPECT_EQ(array->Remove(2), E_INVALIDARG);
    EXPECT_EQ(array->RemoveAll(), S_OK);
    ASSERT_EQ(array->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(ObjectCollectionsTest, ObjectArrayOfAnUnpersistableObjectDoesNotSave) {
    ComPtr<IObjectArray> array = Create<IObjectArray>(CLSID_ObjectArray);
    ComPtr<IGPMessage> message = Create<IGPMessage>(CLSID_GPMessage);
    // Adding succeeds: whether an element can be saved is not asked until Save.
    ASSERT_EQ(array->Add(message.Get()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    ComPtr<IPersistStream> persist;
    // Save is called on the array's own interface, so the result checked is the array's answer and
    // not that of a helper around it.
    ASSERT_EQ(array.As(&persist), S_OK);
    EXPECT_EQ(persist->Save(stream.Get(), TRUE), E_NOINTERFACE);
}

TEST_F(ObjectCollectionsTest, NamedSetFindsExactNamesAndReplacesInPlace) {
    ComPtr<INamedSet> set = Create<INamedSet>(CLSID_NamedSet);
    ComPtr<IPropertySet> first = Tagged(u"first");
    ComPtr<IPropertySet> second = Tagged(u"second");
    ComPtr<IPropertySet> third = Tagged(u"third");
    HxCore::BString barriers(u"Barriers");
    HxCore::BString stops(u"Stops");
    HxCore::BString lower(u"stops");
    ASSERT_EQ(set->Add(stops, first.Get()), S_OK);
    ASSERT_EQ(set->Add(barriers, second.Get()), S_OK);
    // The name is already there, so the object is replaced and the entry keeps index 0: the count
    // stays 2 and Barriers stays at index 1.
    ASSERT_EQ(set->Add(stops, third.Get()), S_OK);

    LONG count = 0;
    ASSERT_EQ(set->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    HxCore::BString name;
    ComPtr<IUnknown> object;
    ASSERT_EQ(set->GetItem(0, &name, object.GetAddressOf()), S_OK);
    EXPECT_EQ(name.View(), u"Stops");
    EXPECT_EQ(TagOf(object.Get()), u"third");
    // Two entries end at index 1. The object pointer may be null when only the name is wanted, as
    // the last GetItem of this test does successfully.
    EXPECT_EQ(set->GetItem(2, &name, nullptr), E_INVALIDARG);

    ComPtr<IUnknown> found;
    // S_FALSE is a success code, so a caller that tests only SUCCEEDED would take a name that was
    // not found for a hit. The name differs from "Stops" only in case.
    EXPECT_EQ(set->get_ItemByName(lower, found.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(found);
    ASSERT_EQ(set->get_ItemByName(barriers, found.GetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IUnknown*>(second.Get()));

    ComPtr<INamedSet> loaded = RoundTrip<INamedSet>(set.Get());
    ASSERT_TRUE(loaded);
    ComPtr<IUnknown> loadedStops;
    ASSERT_EQ(loaded->get_ItemByName(stops, loadedStops.GetAddressOf()), S_OK);
    EXPECT_EQ(TagOf(loadedStops.Get()), u"third");

    EXPECT_EQ(set->Remove(lower), S_FALSE);
    EXPECT_EQ(set->Remove(stops), S_OK);
    // With Stops gone, Barriers moves from index 1 to 0; indexes are not stable across a removal.
    ASSERT_EQ(set->GetItem(0, &name, nullptr), S_OK);
    EXPECT_EQ(name.View(), u"Barriers");
}

TEST_F(ObjectCollectionsTest, NamedSetStreamsWithRepeatedNamesOrBadCountsAreRefused) {
    ComPtr<INamedSet> set = Create<INamedSet>(CLSID_NamedSet);
    HxCore::BString name(u"A");
    // One entry from before the loads; the count of 1 checked in the loop shows that a refused
    // stream leaves the set as it was.
    ASSERT_EQ(set->Add(name, nullptr), S_OK);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(set.As(&persist), S_OK);
    // An entry: text "A", then the absent object record (16 zero bytes, marker 0).
    std::vector<uint8_t> entry = {1, 0, 0, 0, 'A', 0};
    // Adds the absent object as 16 zero bytes and a 4-byte marker, so an entry is 6 + 20 = 26
    // bytes long.
    entry.resize(entry.size() + 20, 0);
    // Announces two entries and gets two complete ones, so only the repeated name can be the
    // reason for the refusal. tooMany below announces 9 and holds one.
    std::vector<uint8_t> twice = {0, 0, 2, 0, 0, 0};
    twice.insert(twice.end(), entry.begin(), entry.end());
    twice.insert(twice.end(), entry.begin(), entry.end());
    std::vector<uint8_t> tooMany = {0, 0, 9, 0, 0, 0};
    tooMany.insert(tooMany.end(), entry.begin(), entry.end());
    for (const auto& bytes : {twice, tooMany}) {
        ComPtr<IStream> stream;
        ASSERT_EQ(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()), S_OK);
        EXPECT_EQ(persist->Load(stream.Get()), E_FAIL);
        LONG count = 0;
        ASSERT_EQ(set->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1);
    }
}

TEST_F(ObjectCollectionsTest, UidReadsAndWritesBracedText) {
    ComPtr<IUID> uid = Create<IUID>(CLSID_UID);

    struct Case {
        const char* name;
        const char16_t* input;
        HRESULT expected;
        const char16_t* output;
    };

    // The rows share one object and depend on their order: a refused input must leave the value of
    // the row before it. The second text ends in C where the first ends in B, so the two refused
    // rows show that it is the second value that was kept.
    const Case cases[] = {
        {"braced upper", u"{881A8C4F-C463-4F39-9B77-93A60B95584B}", S_OK,
         u"{881A8C4F-C463-4F39-9B77-93A60B95584B}"},
        {"lower without braces", u"881a8c4f-c463-4f39-9b77-93a60b95584c", S_OK,
         u"{881A8C4F-C463-4F39-9B77-93A60B95584C}"},
        {"not a guid", u"{881A8C4F-C463-4F39-9B77}", E_INVALIDARG, u"{881A8C4F-C463-4F39-9B77-93A60B95584C}"},
        {"empty", u"", E_INVALIDARG, u"{881A8C4F-C463-4F39-9B77-93A60B95584C}"},
    };
    HxCore::BString text;
    ASSERT_EQ(uid->get_Value(&text), S_OK);
    // A new unique id reads as all zeros, not as an empty text.
    EXPECT_EQ(text.View(), u"{00000000-0000-0000-0000-000000000000}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HxCore::BString input(c.input);
        EXPECT_EQ(uid->put_Value(input), c.expected);
        ASSERT_EQ(uid->get_Value(&text), S_OK);
        EXPECT_EQ(text.View(), c.output);
    }

    ComPtr<IUID> loaded = RoundTrip<IUID>(uid.Get());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->get_Value(&text), S_OK);
    EXPECT_EQ(text.View(), u"{881A8C4F-C463-4F39-9B77-93A60B95584C}");
    ComPtr<IClone> a;
    ComPtr<IClone> b;
    ASSERT_EQ(uid.As(&a), S_OK);
    ASSERT_EQ(loaded.As(&b), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    // Equality is by value here: uid and loaded are two objects holding the same id.
    ASSERT_EQ(a->IsEqual(b.Get(), &equal), S_OK);
    EXPECT_TRUE(equal);
}

TEST_F(ObjectCollectionsTest, GenerateMakesDistinctRandomGuids) {
    ComPtr<IUID> uid = Create<IUID>(CLSID_UID);
    std::vector<std::u16string> seen;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(uid->Generate(), S_OK);
        HxCore::BString text;
        ASSERT_EQ(uid->get_Value(&text), S_OK);
        const std::u16string value(text.View());
        // 32 hex digits, 4 hyphens and 2 braces.
        ASSERT_EQ(value.size(), 38u);
        // The brace, 8 digits, a hyphen, 4 digits and a hyphen fill indexes 0 to 14, so 15 is the
        // first digit of the third group. Four digits and a hyphen later, index 20 is the first
        // digit of the fourth.
        EXPECT_EQ(value[15], u'4');                                                          // version 4
        EXPECT_NE(std::u16string_view(u"89AB").find(value[20]), std::u16string_view::npos);  // variant 10
        EXPECT_EQ(std::count(seen.begin(), seen.end(), value), 0);
        seen.push_back(value);
    }
}

TEST_F(ObjectCollectionsTest, OidSetWalksDistinctIdsInAscendingOrder) {
    ComPtr<IOidSet> set = Create<IOidSet>(CLSID_OidSet);
    // Added out of order, so the ascending walk below cannot come from the order of insertion.
    for (const LONG oid : {LONG{9}, LONG{2}, LONG{5}}) {
        ASSERT_EQ(set->Add(oid), S_OK);
    }
    // A repeated id is reported by S_FALSE, not by an error, and the count below stays 3.
    EXPECT_EQ(set->Add(5), S_FALSE);
    LONG count = 0;
    ASSERT_EQ(set->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(set->Find(2, &found), S_OK);
    EXPECT_TRUE(found);
    ASSERT_EQ(set->Find(3, &found), S_OK);
    EXPECT_FALSE(found);

    // Goes on from wherever the set's own cursor stands and does not rewind it, so the callers
    // decide whether to Reset first. The call that ends the walk must set the id to -1.
    auto walk = [&] {
        std::vector<LONG> oids;
        LONG oid = 0;
        while (set->Next(&oid) == S_OK) {
            oids.push_back(oid);
        }
        EXPECT_EQ(oid, -1);
        return oids;
    };
    ASSERT_EQ(set->Reset(), S_OK);
    EXPECT_EQ(walk(), (std::vector<LONG>{2, 5, 9}));
    // Ids added during a walk show up when they come after the last id given.
    ASSERT_EQ(set->Reset(), S_OK);
    LONG oid = 0;
    ASSERT_EQ(set->Next(&oid), S_OK);
    // The walk has just given 2, so 1 falls behind the cursor and is not seen, while 7 falls ahead
    // of it and appears between 5 and 9.
    ASSERT_EQ(set->Add(1), S_OK);
    ASSERT_EQ(set->Add(7), S_OK);
    EXPECT_EQ(walk(), (std::vector<LONG>{5, 7, 9}));
}

}  // namespace
}  // namespace host
