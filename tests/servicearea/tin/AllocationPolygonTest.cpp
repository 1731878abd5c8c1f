// The allocation polygon and its enumerator: identities, the enumeration's order and restarts, copies of
// the facility value, references to the shared geometry, and allocation failures.

#include "servicearea/tin/AllocationPolygon.h"

#include <string_view>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"
#include "platform/os/memory.h"

#include "com/clsids.h"
#include "com/interfaces.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// Creation is checked with EXPECT, which doesn't stop the test, so a failed creation comes back as
// an empty pointer and the caller has to be ready for that.
template <typename T>
ComPtr<T> New(REFCLSID clsid) {
    ComPtr<T> object;
    EXPECT_EQ(host::testing::CreateObject(clsid, &object), S_OK);
    return object;
}

// A polygon serves as the geometry here because the tests look at its address and its reference
// count, never at its shape.
ComPtr<IGeometry> NewGeometry() {
    return New<IGeometry>(CLSID_Polygon);
}

// Reads the count from what Release returns; the AddRef before it makes the net change zero. The
// caller's own reference is included, so an object held by a single ComPtr reads 1.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// An integer variant owns no memory, so callers can drop it without VariantClear, unlike the
// result of Text.
VARIANT Integer(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// VT_NULL is a value that was set, distinct from the VT_EMPTY a new polygon reports, so a test can
// tell a stored null from a facility never written.
VARIANT Null() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_NULL;
    return v;
}

// A text value the caller owns.
VARIANT Text(std::u16string_view text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The length is passed explicitly because a string view need not end in a terminator.
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return v;
}

// The values read from a polygon; the facility is the reader's own copy, cleared with the entry.
struct Entry {
    // The variant must be valid before anything can fail: the destructor clears it even if
    // GetFacility never filled it, and clearing an uninitialised variant could free a stray
    // pointer.
    Entry() { VariantInit(&facility); }

    // Takes over the facility by a plain copy of the variant, then empties the source so that the
    // two destructors don't free the same string. Declaring this constructor also removes the
    // implicit copy, so two entries can't end up owning one string.
    Entry(Entry&& other) noexcept : geometry(other.geometry), value(other.value), facility(other.facility) {
        VariantInit(&other.facility);
    }

    // An assignment would first have to clear the facility already held; no test needs one, so it
    // is ruled out.
    Entry& operator=(Entry&&) = delete;

    ~Entry() { VariantClear(&facility); }

    // Not owned. Read gives up its reference before returning, so use this pointer for comparing
    // identity, and dereference it only while something else holds the geometry.
    IGeometry* geometry = nullptr;
    double value = 0.0;
    VARIANT facility;
};

// The three values of a polygon; the facility is the caller's copy.
Entry Read(IAllocationPolygon* polygon) {
    Entry entry;
    // GetGeometry hands over a reference; the ComPtr releases it when Read returns, so reading
    // leaves the geometry's count unchanged.
    ComPtr<IGeometry> geometry;
    EXPECT_EQ(polygon->GetGeometry(geometry.GetAddressOf()), S_OK);
    entry.geometry = geometry.Get();
    EXPECT_EQ(polygon->GetBreakValue(&entry.value), S_OK);
    EXPECT_EQ(polygon->GetFacility(&entry.facility), S_OK);
    return entry;
}

TEST(AllocationPolygonTest, BothClassesAnswerTheirInterfacesAndClassButNoErrorInfo) {
    struct Case {
        const CLSID& clsid;
        IID first;
        IID second;
    };

    const Case cases[] = {
        {CLSID_AllocationPolygon, IAllocationPolygon::kIid, IAllocationPolygonImpl::kIid},
        {CLSID_EnumAllocationPolygon, IEnumAllocationPolygon::kIid, IEnumAllocationPolygonImpl::kIid},
    };
    for (const Case& c : cases) {
        const ComPtr<IUnknown> object = New<IUnknown>(c.clsid);
        ASSERT_TRUE(object);
        // The pair covers the reading interface and the one the tests use to fill the object.
        for (const IID& iid : {c.first, c.second}) {
            ComPtr<IUnknown> face;
            ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
            // Every face reaches the one object.
            EXPECT_EQ(QueryAs<IUnknown>(face.Get()).Get(), object.Get());
        }
        ComPtr<ISupportErrorInfo> errorInfo;
        EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(errorInfo.GetAddressOf())), E_NOINTERFACE);
        CLSID clsid{};
        ASSERT_EQ(QueryAs<IClassID>(object.Get())->GetCLSID(&clsid), S_OK);
        EXPECT_EQ(clsid, c.clsid);
    }
    // Built directly rather than through the class registry, because ClassName and GetClassID are
    // called here on the concrete types.
    auto* polygon = new AllocationPolygon(nullptr);
    auto* list = new EnumAllocationPolygon(nullptr);
    EXPECT_EQ(std::u16string_view(polygon->ClassName()), u"AllocationPolygon");
    EXPECT_EQ(std::u16string_view(list->ClassName()), u"EnumAllocationPolygon");
    EXPECT_EQ(polygon->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(list->GetClassID(nullptr), E_POINTER);
    // No ComPtr holds these two objects, so each is let go by hand through its inner unknown.
    polygon->InnerUnknown()->Release();
    list->InnerUnknown()->Release();
}

TEST(AllocationPolygonTest, APolygonStartsEmptyAndKeepsItselfOnBadArguments) {
    const ComPtr<IAllocationPolygon> polygon = New<IAllocationPolygon>(CLSID_AllocationPolygon);
    const ComPtr<IAllocationPolygonImpl> impl = QueryAs<IAllocationPolygonImpl>(polygon.Get());
    Entry fresh = Read(polygon.Get());
    EXPECT_EQ(fresh.geometry, nullptr);
    EXPECT_EQ(fresh.value, 0.0);
    EXPECT_EQ(fresh.facility.vt, VT_EMPTY);
    EXPECT_EQ(polygon->GetGeometry(nullptr), E_POINTER);
    EXPECT_EQ(polygon->GetBreakValue(nullptr), E_POINTER);
    EXPECT_EQ(polygon->GetFacility(nullptr), E_POINTER);

    const ComPtr<IGeometry> geometry = NewGeometry();
    const VARIANT seven = Integer(7);
    ASSERT_EQ(impl->SetValues(geometry.Get(), 5.0, &seven), S_OK);
    const VARIANT null = Null();
    // The rejected call carries a different value and facility as well, so a partial write would
    // show: 9.0 in place of 5.0, or VT_NULL in place of the integer 7.
    EXPECT_EQ(impl->SetValues(nullptr, 9.0, &null), E_INVALIDARG);
    Entry kept = Read(polygon.Get());
    EXPECT_EQ(kept.geometry, geometry.Get());
    EXPECT_EQ(kept.value, 5.0);
    EXPECT_EQ(kept.facility.vt, VT_I4);
    EXPECT_EQ(kept.facility.lVal, 7);

    // The same geometry again holds one reference; another one replaces it.
    const ULONG held = References(geometry.Get());
    ASSERT_EQ(impl->SetValues(geometry.Get(), 6.0, &null), S_OK);
    EXPECT_EQ(References(geometry.Get()), held);
    const ComPtr<IGeometry> other = NewGeometry();
    ASSERT_EQ(impl->SetValues(other.Get(), 6.0, &null), S_OK);
    // The polygon's reference has moved to the other geometry; what remains is what was there
    // without the polygon, including the local pointer.
    EXPECT_EQ(References(geometry.Get()), held - 1);
    EXPECT_EQ(Read(polygon.Get()).facility.vt, VT_NULL);
}

TEST(AllocationPolygonTest, FacilityValuesAreCopiedInAndOut) {
    const ComPtr<IGeometry> geometry = NewGeometry();
    const ComPtr<IAllocationPolygon> polygon = New<IAllocationPolygon>(CLSID_AllocationPolygon);
    const ComPtr<IEnumAllocationPolygon> list = New<IEnumAllocationPolygon>(CLSID_EnumAllocationPolygon);
    // Texts outlive the caller's own value, through the polygon's setter and through the enumerator.
    VARIANT text = Text(u"Store 12");
    ASSERT_EQ(QueryAs<IAllocationPolygonImpl>(polygon.Get())->SetValues(geometry.Get(), 1.0, &text), S_OK);
    ASSERT_EQ(QueryAs<IEnumAllocationPolygonImpl>(list.Get())->Add(geometry.Get(), 2.0, &text), S_OK);
    // Clearing frees the caller's string before anything is read back, so an object that had kept
    // the pointer instead of a copy would now be reading freed memory.
    VariantClear(&text);
    ComPtr<IAllocationPolygon> next;
    ASSERT_EQ(list->Next(next.GetAddressOf()), S_OK);
    for (IAllocationPolygon* read : {polygon.Get(), next.Get()}) {
        Entry entry = Read(read);
        ASSERT_EQ(entry.facility.vt, VT_BSTR);
        EXPECT_EQ(platform::com::BstrView(entry.facility.bstrVal), u"Store 12");
        // Each read is a copy of its own.
        Entry again = Read(read);
        // Both entries are alive at this point, which gives the comparison its meaning: had the
        // first been cleared already, a new string could land at the same address.
        EXPECT_NE(again.facility.bstrVal, entry.facility.bstrVal);
    }
}

TEST(AllocationPolygonTest, TheEnumerationHandsOutTheEntriesInOrderAndRestartsAfterAdd) {
    const ComPtr<IGeometry> geometries[] = {NewGeometry(), NewGeometry(), NewGeometry(), NewGeometry()};
    const ComPtr<IEnumAllocationPolygon> list = New<IEnumAllocationPolygon>(CLSID_EnumAllocationPolygon);
    const ComPtr<IEnumAllocationPolygonImpl> impl = QueryAs<IEnumAllocationPolygonImpl>(list.Get());

    // One step of the table: an operation, then what Next gives (the entry's index, or -1 for S_FALSE).
    enum class Step {
        // Asks for no preparation. The loop calls Next after each step, so this one simply
        // continues from where the previous case left the cursor.
        kNext,
        kReset,
        kAdd
    };

    struct Case {
        const char* name;
        Step step;
        int expected;
    };

    // The cases share one list and depend on their order. The first Add yields entry 0; the second
    // rewinds, giving 0 and then 1; the third rewinds again, giving 0, 1, 2 and the end. Inserting
    // or moving a case shifts what the later ones expect.
    const Case cases[] = {
        {"a fresh list has nothing", Step::kNext, -1},
        {"reset on a fresh list leaves nothing to read", Step::kReset, -1},
        {"the first entry", Step::kAdd, 0},
        {"add restarts at the first entry", Step::kAdd, 0},
        {"then the second", Step::kNext, 1},
        {"add between two Next restarts", Step::kAdd, 0},
        {"second", Step::kNext, 1},
        {"third", Step::kNext, 2},
        {"fourth: the end", Step::kNext, -1},
        {"reset: the first again", Step::kReset, 0},
    };
    const double values[] = {10.0, 20.0, 30.0};
    // Counts the entries added so far and is also the index of the next one, so it selects the
    // geometry, value and facility for each Add.
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.step == Step::kReset) {
            EXPECT_EQ(list->Reset(), S_OK);
        } else if (c.step == Step::kAdd) {
            // Facilities run 100, 101, 102, in step with the index. The third entry therefore has
            // value 30.0 and facility 102, and a mix-up between entries shows in whichever field
            // is wrong.
            const VARIANT facility = Integer(100 + added);
            ASSERT_EQ(impl->Add(geometries[added].Get(), values[added], &facility), S_OK);
            ++added;
        }
        ComPtr<IAllocationPolygon> polygon;
        if (c.expected < 0) {
            EXPECT_EQ(list->Next(polygon.GetAddressOf()), S_FALSE);
            // At the end, the out pointer stays null along with S_FALSE.
            EXPECT_FALSE(polygon);
            continue;
        }
        ASSERT_EQ(list->Next(polygon.GetAddressOf()), S_OK);
        const Entry entry = Read(polygon.Get());
        EXPECT_EQ(entry.geometry, geometries[c.expected].Get());
        EXPECT_EQ(entry.value, values[c.expected]);
        EXPECT_EQ(entry.facility.vt, VT_I4);
        EXPECT_EQ(entry.facility.lVal, 100 + c.expected);
    }
    // The count follows the three Adds; neither reading to the end nor resetting changes it.
    LONG count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list->GetCount(nullptr), E_POINTER);
    EXPECT_EQ(list->Next(nullptr), E_POINTER);
}

TEST(AllocationPolygonTest, TwoPolygonsOfOneEntryAreDistinctObjectsSharingTheGeometry) {
    const ComPtr<IGeometry> geometry = NewGeometry();
    // A baseline, so that the checks below measure differences and don't depend on how many
    // references a new geometry starts with.
    const ULONG alone = References(geometry.Get());
    ComPtr<IEnumAllocationPolygon> list = New<IEnumAllocationPolygon>(CLSID_EnumAllocationPolygon);
    const VARIANT null = Null();
    ASSERT_EQ(QueryAs<IEnumAllocationPolygonImpl>(list.Get())->Add(geometry.Get(), 4.0, &null), S_OK);
    EXPECT_EQ(References(geometry.Get()), alone + 1);
    ComPtr<IAllocationPolygon> first;
    ASSERT_EQ(list->Next(first.GetAddressOf()), S_OK);
    // The arrow calls the enumerator's Reset, which rewinds the cursor. The dot form further down
    // is ComPtr's own and drops the reference to the list.
    ASSERT_EQ(list->Reset(), S_OK);
    ComPtr<IAllocationPolygon> second;
    ASSERT_EQ(list->Next(second.GetAddressOf()), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    // The list keeps no reference to a polygon it has handed out; the caller's is the sole one.
    EXPECT_EQ(References(first.Get()), 1u);
    EXPECT_EQ(Read(first.Get()).geometry, Read(second.Get()).geometry);
    EXPECT_EQ(Read(second.Get()).facility.vt, VT_NULL);
    // One reference each for the list's entry, the first polygon and the second.
    EXPECT_EQ(References(geometry.Get()), alone + 3);
    // The list and the polygons each drop their own reference.
    list.Reset();
    EXPECT_EQ(References(geometry.Get()), alone + 2);
    first.Reset();
    second.Reset();
    EXPECT_EQ(References(geometry.Get()), alone);
}

TEST(AllocationPolygonTest, AddWithoutAGeometryRaisesInvalidArgumentAndKeepsTheList) {
    const ComPtr<IEnumAllocationPolygon> list = New<IEnumAllocationPolygon>(CLSID_EnumAllocationPolygon);
    const ComPtr<IEnumAllocationPolygonImpl> impl = QueryAs<IEnumAllocationPolygonImpl>(list.Get());
    const ComPtr<IGeometry> geometry = NewGeometry();
    const VARIANT one = Integer(1);
    ASSERT_EQ(impl->Add(geometry.Get(), 1.0, &one), S_OK);
    ComPtr<IAllocationPolygon> read;
    // Moves the cursor past the only entry. If the rejected Add below did rewind, the last Next
    // would return this entry with S_OK instead of S_FALSE.
    ASSERT_EQ(list->Next(read.GetAddressOf()), S_OK);
    EXPECT_EQ(impl->Add(nullptr, 2.0, &one), E_INVALIDARG);
    // Taken straight after the failing call, before further calls on the list could affect the
    // thread's error.
    const platform::testing::ThreadError error = platform::testing::TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Invalid argument.");
    EXPECT_EQ(error.guid, IEnumAllocationPolygonImpl::kIid);
    LONG count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    // Nor did it restart the enumeration.
    ComPtr<IAllocationPolygon> end;
    EXPECT_EQ(list->Next(end.GetAddressOf()), S_FALSE);
}

TEST(AllocationPolygonTest, AllocationFailuresLeaveTheListAndTheCursorAsTheyWere) {
    const ComPtr<IGeometry> geometry = NewGeometry();
    const ULONG alone = References(geometry.Get());
    ComPtr<IEnumAllocationPolygon> list;
    ComPtr<IEnumAllocationPolygonImpl> impl;
    // The results live outside the lambdas because operation writes them and check judges them.
    HRESULT added = S_OK;
    HRESULT next = S_OK;
    ComPtr<IAllocationPolygon> polygon;
    // Nine entries (past the first blocks) of text facilities, then one Next.
    const auto setup = [&] {
        // Drops the polygon left from an earlier round, as it holds a reference to the geometry
        // and would upset the count.
        polygon.Reset();
        list = New<IEnumAllocationPolygon>(CLSID_EnumAllocationPolygon);
        impl = QueryAs<IEnumAllocationPolygonImpl>(list.Get());
        VARIANT text = Text(u"Facility");
        // Eight entries go in here; the ninth is left to the operation, so that its Add is among
        // the calls that may fail. Each value equals its index, which lets check tell the cursor's
        // position from the value it reads.
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(impl->Add(geometry.Get(), double(i), &text), S_OK);
        }
        VariantClear(&text);
    };
    const auto operation = [&] {
        VARIANT text = Text(u"Ninth");
        added = impl->Add(geometry.Get(), 8.0, &text);
        VariantClear(&text);
        // Runs whether or not the Add succeeded: the eight earlier entries are there in both cases
        // and the cursor is at the start, so a successful Next gives entry 0.
        next = list->Next(polygon.GetAddressOf());
    };
    // The flag is ignored; the two recorded results say what should hold.
    const auto check = [&](bool) {
        EXPECT_TRUE(added == S_OK || added == E_OUTOFMEMORY);
        EXPECT_TRUE(next == S_OK || next == E_OUTOFMEMORY);
        LONG count = 0;
        ASSERT_EQ(list->GetCount(&count), S_OK);
        EXPECT_EQ(count, added == S_OK ? 9 : 8);
        EXPECT_EQ(polygon != nullptr, next == S_OK);
        // A failed Next leaves the cursor where it was: the first entry comes next.
        ComPtr<IAllocationPolygon> again;
        ASSERT_EQ(list->Next(again.GetAddressOf()), S_OK);
        // After a successful Next the cursor stands on entry 1, value 1.0; after a failed one it
        // is still on entry 0, value 0.0.
        EXPECT_EQ(Read(again.Get()).value, next == S_OK ? 1.0 : 0.0);
        // Both polygons must go before counting, as each holds the geometry. What is left is one
        // reference per list entry: 9 above the baseline if the Add succeeded, 8 if it failed, so
        // a leak on a failure path would show.
        again.Reset();
        polygon.Reset();
        EXPECT_EQ(References(geometry.Get()), alone + ULONG(count));
    };
    // A result of zero would mean the sweep had exercised no allocation, and the checks would
    // prove nothing about failures.
    EXPECT_GT(testsupport::SweepAllocations(setup, operation, check), 0u);
    // Both pointers refer to the same list, so both must be dropped before its entries release the
    // geometry.
    list.Reset();
    impl.Reset();
    EXPECT_EQ(References(geometry.Get()), alone);
}

}  // namespace
}  // namespace meridane::testing
