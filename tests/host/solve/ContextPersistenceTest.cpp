/*
 * Checks that solve contexts and context references survive being saved to a stream and loaded
 * again, and that a load that fails changes nothing in its target. The fixture builds a filled
 * context, the helpers turn it into bytes and back, and the tests compare the loaded classes,
 * rows, solver, result and dataset with what was put in. Two fakes stand in for the solver and the
 * result; they are registered by class id so that a load can create them. The result fake keeps
 * its log and switches in static members, which must be reset before each scenario. The failure
 * tests feed shortened, altered or fault-injected loads to a context that already has a name and
 * check that it still has it.
 */
#include "host/solve/ContextPersistence.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/solver_contract.h"
#include "host/interfaces/traversal.h"
#include "host/network/NetworkHandle.h"
#include "host/solve/ContextReference.h"
#include "platform/com/guid.h"
#include "platform/com/memstream.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/safearray_holder.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/solve/SolveFakes.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/SolveContext.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::IdentityOf;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;

// Each id is used twice, by the GetClassID of its fake and by its registrar below. The two uses
// must agree, or a saved record names a class that the load cannot create.
constexpr CLSID kSolverClass = platform::com::MakeGuid("{5D0C2F61-3B9A-4E7C-A1D4-8E2F6B7C9A13}");
constexpr CLSID kResultClass = platform::com::MakeGuid("{A4E61B27-90C3-4D58-B7F2-1C3D5E7F9B24}");

// A solver stand-in that persists one number.
class PersistingSolver final : public HostObject<PersistingSolver, IPersistStream> {
public:
    // The whole persistent state: Save writes these four bytes and Load reads them back, so both
    // must keep the same type.
    int32_t value = 0;

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        *clsid = kSolverClass;
        return S_OK;
    }

    // For IPersistStream S_OK means "changed since the last save" and S_FALSE means unchanged, so
    // this object always asks to be saved.
    HRESULT IsDirty() noexcept override { return S_OK; }

    HRESULT Load(IStream* stream) noexcept override { return HxStreamRead(stream, &value); }

    HRESULT Save(IStream* stream, BOOL) noexcept override { return HxStreamWrite(stream, value); }

    HRESULT GetSizeMax(ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
};

// A result stand-in that persists its valid flag and records the slots the host calls on it (5 and 6 the
// valid flag, 11 attach, 12 re-point). Re-pointing marks it valid when markValidOnSetContext says so, as
// the library's results do. Loaded instances are made by the class registry, so the switches and the log
// are shared.
class RecordingResult final : public HostObject<RecordingResult, ITQResult2, IPersistStream> {
public:
    // Slot numbers in call order. Tests compare the whole list, so an extra, missing or reordered
    // call fails them.
    static inline std::vector<int> log;
    static inline bool markValidOnSetContext = true;
    // What SetContextHolder returns when it is a failure code; with S_OK the attach goes through.
    static inline HRESULT attachFailure = S_OK;
    static inline bool saveContext = false;  // saves the referred context too, making a persistence cycle

    // Static members outlive a single test, so each one has to be put back here. A switch added to
    // this class needs a line here too.
    static void ResetShared() {
        log.clear();
        markValidOnSetContext = true;
        attachFailure = S_OK;
        saveContext = false;
    }

    VARIANT_BOOL valid = VARIANT_FALSE;
    // The reference handed over by Create or SetContextHolder. This fake holds it strongly, and
    // whether the context is kept alive depends on the reference itself.
    ComPtr<IContextReference> holder;
    IUnknown* pointedAt = nullptr;  // identity only, never kept alive

    // ITQResult
    HRESULT Initialize(IUnknown*) noexcept override { return E_NOTIMPL; }

    HRESULT CreateEmptyObject(IPropertySet**) noexcept override { return E_NOTIMPL; }

    HRESULT get_IsValid(VARIANT_BOOL* flag) noexcept override {
        log.push_back(5);
        *flag = valid;
        return S_OK;
    }

    HRESULT put_IsValid(VARIANT_BOOL flag) noexcept override {
        log.push_back(6);
        valid = flag;
        return S_OK;
    }

    HRESULT Clear() noexcept override { return E_NOTIMPL; }

    HRESULT get_ContextName(BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Context(ISolveContext**) noexcept override { return E_NOTIMPL; }

    // ITQResult2
    HRESULT Create(BSTR, IContextReference* reference) noexcept override {
        holder = ComPtr<IContextReference>(reference);
        return S_OK;
    }

    HRESULT SetContextHolder(IContextReference* reference) noexcept override {
        // Logged before the failure check, so a refused attach still shows in the log, while
        // holder stays as it was.
        log.push_back(11);
        if (FAILED(attachFailure)) {
            return attachFailure;
        }
        holder = ComPtr<IContextReference>(reference);
        return S_OK;
    }

    HRESULT SetContext(ISolveContext* context) noexcept override {
        log.push_back(12);
        ComPtr<IUnknown> identity;
        // Asking for IUnknown gives the one pointer that COM guarantees to be the same for an
        // object whichever interface is queried, so it can be compared with IdentityOf later.
        context->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf()));
        pointedAt = identity.Get();
        if (markValidOnSetContext) {
            // Changes the flag directly without logging a 6, so a 6 in the log always comes from a
            // put_IsValid call by the host.
            valid = VARIANT_TRUE;
        }
        return S_OK;
    }

    // IPersistStream
    HRESULT GetClassID(CLSID* clsid) noexcept override {
        *clsid = kResultClass;
        return S_OK;
    }

    HRESULT IsDirty() noexcept override { return S_OK; }

    // Reads straight into the field and logs nothing; the first 5 in a load's log is therefore the
    // host asking for the flag afterwards.
    HRESULT Load(IStream* stream) noexcept override { return HxStreamRead(stream, &valid); }

    // With saveContext set, the flag is followed by a full save of the context that is itself
    // saving this result. Load does not read that part back, so the switch suits only tests in
    // which the save is meant to fail.
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override {
        HRESULT hr = HxStreamWrite(stream, valid);
        if (SUCCEEDED(hr) && saveContext && holder) {
            ComPtr<ISolveContext> context;
            holder->get_Context(context.GetAddressOf());
            hr = SaveObject(context.Get(), stream, clearDirty);
        }
        return hr;
    }

    HRESULT GetSizeMax(ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
};

// Links each class id with the function that makes an empty instance. Loading needs this because a
// stream carries an object's id and state, and the instance must exist before its Load can be
// called.
const ClassRegistrar kSolverRegistrar({kSolverClass, &CreateInstance<PersistingSolver>});
const ClassRegistrar kResultRegistrar({kResultClass, &CreateInstance<RecordingResult>});

std::u16string NameOf(ISolveContext* context) {
    HxCore::BString name;
    EXPECT_EQ(context->get_Name(&name), S_OK);
    return std::u16string(name.View());
}

ComPtr<IClassContainer> ClassesOf(ISolveContext* context) {
    ComPtr<IClassContainer> classes;
    EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
    return classes;
}

ComPtr<ITable> ClassNamed(ISolveContext* context, const char16_t* name) {
    return testsupport::ContextClass(context, name);
}

LONG ClassCount(ISolveContext* context) {
    // Starts at -1 so that a failed call cannot be taken for an empty container, which one test
    // expects as 0.
    LONG count = -1;
    EXPECT_EQ(ClassesOf(context)->get_Count(&count), S_OK);
    return count;
}

LONG FieldIndex(ITable* table, const char16_t* name) {
    LONG index = -1;
    EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
    return index;
}

// Looks the field up by name at each call, so tests do not depend on column positions, which may
// differ between tables.
HxCore::Variant ValueOf(IRow* row, ITable* table, const char16_t* field) {
    HxCore::Variant value;
    EXPECT_EQ(row->get_Value(FieldIndex(table, field), &value), S_OK);
    return value;
}

// Changes the row object; the callers follow it with Store to write the row to its table.
void SetValue(IRow* row, ITable* table, const char16_t* field, const HxCore::Variant& value) {
    EXPECT_EQ(row->put_Value(FieldIndex(table, field), value), S_OK);
}

ComPtr<IRow> NewRow(ITable* table) {
    ComPtr<IRow> row;
    EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    return row;
}

// Rewinds first, because after a save the position is at the end and Remaining would count no
// bytes. It leaves the stream read to its end.
std::vector<uint8_t> BytesOf(IStream* stream) {
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    uint64_t size = 0;
    EXPECT_EQ(platform::stream::Remaining(stream, &size), S_OK);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty vector may have a null data pointer, so nothing is read when there is nothing to
    // read.
    if (size > 0) {
        EXPECT_EQ(HxStreamRead(stream, bytes.data(), static_cast<ULONG>(size), nullptr), S_OK);
    }
    return bytes;
}

// Gives a new stream at each call, which lets a test load the same bytes several times without
// rewinding.
ComPtr<IStream> StreamOf(std::span<const uint8_t> bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()), S_OK);
    return stream;
}

// The object record of object, as a host caller writes it.
std::vector<uint8_t> SavedRecord(IUnknown* object) {
    // Goes through SaveObject, so the bytes also identify the class and LoadRecord can create the
    // object from them. SavedState leaves that out and fits a Load on a context that already
    // exists.
    ComPtr<IStream> stream;
    EXPECT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    EXPECT_EQ(SaveObject(object, stream.Get(), TRUE), S_OK);
    return BytesOf(stream.Get());
}

// The IPersistStream bytes of a context alone.
std::vector<uint8_t> SavedState(ISolveContext* context) {
    ComPtr<IStream> stream;
    EXPECT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IPersistStream>(context)->Save(stream.Get(), TRUE), S_OK);
    return BytesOf(stream.Get());
}

// Builds a variant holding a byte array. The data may be written only between SafeArrayAccessData
// and SafeArrayUnaccessData, which lock and unlock the array.
HxCore::Variant ByteArray(std::initializer_list<uint8_t> bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = VT_ARRAY | VT_UI1;
    raw.parray = array;
    HxCore::Variant value;
    // Attach hands the array over to value, so raw is deliberately not cleared here; clearing it
    // as well would free the array that value now owns.
    EXPECT_EQ(value.Attach(&raw), S_OK);
    return value;
}

// The reverse of ByteArray. An array without data yields an empty vector, which avoids building a
// range from a null pointer.
std::vector<uint8_t> BytesOf(const VARIANT& value) {
    EXPECT_EQ(value.vt, VT_ARRAY | VT_UI1);
    const HxCore::SafeArray array(value);
    const auto* data = static_cast<const uint8_t*>(array.Data());
    return data ? std::vector<uint8_t>(data, data + array.Count()) : std::vector<uint8_t>();
}

// Creates the object from the record. A failed load is reported here but does not stop the test,
// so callers must check the pointer before they use it.
template <typename T>
ComPtr<T> LoadRecord(std::span<const uint8_t> bytes) {
    ComPtr<T> object;
    EXPECT_EQ(LoadObject(object.GetAddressOf(), StreamOf(bytes).Get()), S_OK);
    return object;
}

class ContextPersistenceTest : public testing::HostTest {
protected:
    // Resets on the way in as well as on the way out, so a test neither sees the switches of an
    // earlier one nor leaves its own behind.
    ContextPersistenceTest() { RecordingResult::ResetShared(); }

    ~ContextPersistenceTest() override { RecordingResult::ResetShared(); }

    // Without a dataset the context is initialised unbound, which is what most tests need.
    static ComPtr<ISolveContext> NewContext(const char16_t* name, INetworkDataset* dataset = nullptr) {
        ComPtr<ISolveContext> context = Create<ISolveContext>(CLSID_SolveContext);
        EXPECT_EQ(QueryAs<ISolveContextSetup>(context.Get())->Initialize(HxCore::BString(name), dataset),
                  S_OK);
        return context;
    }

    // Making the table and listing it are two steps. The name is read back from the definition so
    // that the container entry and the definition agree.
    static ComPtr<ITable> AddDefinedClass(ISolveContext* context, IClassDefinition* definition) {
        ComPtr<ITable> table;
        EXPECT_EQ(QueryAs<ISolveContextSetup>(context)->CreateInMemoryClass(definition, table.GetAddressOf()),
                  S_OK);
        HxCore::BString name;
        EXPECT_EQ(definition->get_Name(&name), S_OK);
        EXPECT_EQ(ClassesOf(context)->Add(name, table.Get()), S_OK);
        return table;
    }

    // A plain table in the context's workspace: ObjectID, Text, Count and a BLOB.
    static ComPtr<ITable> AddPlainTable(ISolveContext* context, const char16_t* name) {
        // Creates the table through the workspace and not from a class definition, which is why
        // the class store later has no definition to give for it.
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(context->get_Workspace(workspace.GetAddressOf()), S_OK);
        ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
        EXPECT_EQ(fields->AddField(testing::MakeField(kObjectIdFieldName, FieldType::kOID).Get()), S_OK);
        EXPECT_EQ(fields->AddField(testing::MakeField(u"Text", FieldType::kString).Get()), S_OK);
        EXPECT_EQ(fields->AddField(testing::MakeField(u"Count", FieldType::kInteger).Get()), S_OK);
        EXPECT_EQ(fields->AddField(testing::MakeField(u"Data", FieldType::kBlob).Get()), S_OK);
        ComPtr<ITable> table;
        EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace.Get())
                      ->CreateTable(HxCore::BString(name), fields.Get(), table.GetAddressOf()),
                  S_OK);
        EXPECT_EQ(ClassesOf(context)->Add(HxCore::BString(name), table.Get()), S_OK);
        return table;
    }

    // "Stops" of point locations with OIDs 1 and 3 left (2 and 4 deleted) and a template field added
    // after the class was made, and "Notes", a plain table.
    static ComPtr<ISolveContext> FilledContext(INetworkDataset* dataset = nullptr) {
        ComPtr<ISolveContext> context = NewContext(u"Internal Route", dataset);
        ComPtr<IClassDefinition> definition = testing::MakePointLocationDefinition(u"Stops");
        EXPECT_EQ(definition->put_FieldUsage(HxCore::BString(u"Name"), 1), S_OK);
        ComPtr<ITable> stops = AddDefinedClass(context.Get(), definition.Get());
        // Added on the table once the class exists, so a load that rebuilt the class from its
        // original definition alone would lose the field and the 1.5 stored in it.
        EXPECT_EQ(stops->AddField(testing::MakeField(u"Attr_Minutes", FieldType::kDouble).Get()), S_OK);

        ComPtr<IRow> first = NewRow(stops.Get());
        // The first row gets a name, a network location and a shape, each with its own values, so
        // that a mix-up between fields shows after loading.
        SetValue(first.Get(), stops.Get(), u"Name", HxCore::Variant(u"A"));
        ComPtr<INetworkLocation> location = Create<INetworkLocation>(CLSID_NetworkLocation);
        EXPECT_EQ(location->put_SourceID(1), S_OK);
        EXPECT_EQ(location->put_SourceOID(7), S_OK);
        EXPECT_EQ(location->put_PosAlong(0.25), S_OK);
        EXPECT_EQ(location->put_SideOfEdge(2), S_OK);
        EXPECT_EQ(QueryAs<INetworkLocationRow>(first.Get())->putref_NetworkLocation(location.Get()), S_OK);
        ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
        EXPECT_EQ(point->PutCoords(10.0, 20.0), S_OK);
        EXPECT_EQ(QueryAs<IFeature>(first.Get())->putref_Shape(point.Get()), S_OK);
        EXPECT_EQ(first->Store(), S_OK);

        // The second row exists only to be deleted and leave a gap at OID 2 between two rows that
        // stay.
        ComPtr<IRow> second = NewRow(stops.Get());
        EXPECT_EQ(second->Store(), S_OK);
        ComPtr<IRow> third = NewRow(stops.Get());
        SetValue(third.Get(), stops.Get(), u"Name", HxCore::Variant(u"C"));
        SetValue(third.Get(), stops.Get(), u"Attr_Minutes", HxCore::Variant(1.5));
        EXPECT_EQ(third->Store(), S_OK);
        // The fourth row takes the highest OID and is then deleted, so nothing in the remaining
        // rows shows that 4 was ever used. Only a saved counter can tell.
        ComPtr<IRow> fourth = NewRow(stops.Get());
        EXPECT_EQ(fourth->Store(), S_OK);
        // Deleted after all four rows are stored; deleting earlier could change which OIDs the
        // later rows get.
        EXPECT_EQ(second->Delete(), S_OK);
        EXPECT_EQ(fourth->Delete(), S_OK);

        // The third class, found later as "PolylineBarriers", brings in a line shape and a byte
        // array. Together with "Stops" and "Notes" it makes the class count of 3 that many tests
        // check.
        ComPtr<ITable> lines = AddDefinedClass(context.Get(), testing::MakeLineAndPolygonDefinition().Get());
        ComPtr<IRow> line = NewRow(lines.Get());
        ComPtr<IPointCollection> vertices = Create<IPointCollection>(CLSID_Polyline);
        // Two straight pieces at a right angle, 100 and 50 long, so the loaded polyline must
        // measure 150. A lost vertex would change the length.
        const double xy[][2] = {{0.0, 0.0}, {100.0, 0.0}, {100.0, 50.0}};
        for (const auto& [x, y] : xy) {
            ComPtr<IPoint> vertex = Create<IPoint>(CLSID_Point);
            EXPECT_EQ(vertex->PutCoords(x, y), S_OK);
            EXPECT_EQ(vertices->AddPoint(vertex.Get()), S_OK);
        }
        EXPECT_EQ(QueryAs<IFeature>(line.Get())->putref_Shape(QueryAs<IGeometry>(vertices.Get()).Get()),
                  S_OK);
        SetValue(line.Get(), lines.Get(), u"Locations", ByteArray({9, 8, 7}));
        EXPECT_EQ(line->Store(), S_OK);

        ComPtr<ITable> notes = AddPlainTable(context.Get(), u"Notes");
        ComPtr<IRow> note = NewRow(notes.Get());
        SetValue(note.Get(), notes.Get(), u"Text", HxCore::Variant(u"kept"));
        // Count is set to null explicitly, while Data is never set in this row. Both have to come
        // back without a value, and not as 0 or an empty array.
        SetValue(note.Get(), notes.Get(), u"Count", HxCore::Variant::Null());
        EXPECT_EQ(note->Store(), S_OK);
        ComPtr<IRow> blob = NewRow(notes.Get());
        SetValue(blob.Get(), notes.Get(), u"Data", ByteArray({1, 2, 3}));
        EXPECT_EQ(blob->Store(), S_OK);
        return context;
    }

    // Saves and loads in one go. The result is a separate object, or null if the load failed.
    static ComPtr<ISolveContext> RoundTrip(ISolveContext* context) {
        return LoadRecord<ISolveContext>(SavedRecord(context));
    }
};

// Compares the bytes of both contexts first and then looks at single values. The order matters,
// since the row added to the loaded table further down would make the two states differ.
TEST_F(ContextPersistenceTest, RoundTripKeepsClassesRowsAndObjectIds) {
    ComPtr<ISolveContext> saved = FilledContext();
    ComPtr<ISolveContext> loaded = RoundTrip(saved.Get());
    ASSERT_TRUE(loaded);
    // Saving the loaded context again gives the same bytes.
    EXPECT_EQ(SavedState(loaded.Get()), SavedState(saved.Get()));
    EXPECT_EQ(NameOf(loaded.Get()), u"Internal Route");
    ComPtr<IClassContainer> classes = ClassesOf(loaded.Get());
    ASSERT_EQ(ClassCount(loaded.Get()), 3);
    HxCore::BString firstName;
    EXPECT_EQ(classes->get_Name(0, &firstName), S_OK);
    EXPECT_EQ(firstName.View(), u"Stops");

    ComPtr<ITable> stops = ClassNamed(loaded.Get(), u"Stops");
    ASSERT_TRUE(stops);
    // The loaded table must be a new object; if it were the saved one, the checks below would
    // prove nothing about the stream.
    EXPECT_NE(IdentityOf(stops.Get()), IdentityOf(ClassNamed(saved.Get(), u"Stops").Get()));
    LONG count = 0;
    // A null filter counts each row: four were stored and two deleted, which leaves 2.
    EXPECT_EQ(stops->RowCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 2);

    ComPtr<IRow> first;
    // GetRow takes an object id and not a position, so 3 below finds the second of the two
    // remaining rows.
    ASSERT_EQ(stops->GetRow(1, first.GetAddressOf()), S_OK);
    EXPECT_EQ(ValueOf(first.Get(), stops.Get(), u"Name"), HxCore::Variant(u"A"));
    ComPtr<INetworkLocation> location;
    ASSERT_EQ(QueryAs<INetworkLocationRow>(first.Get())->get_NetworkLocation(location.GetAddressOf()), S_OK);
    LONG sourceId = 0;
    LONG sourceOid = 0;
    double position = 0.0;
    LONG side = 0;
    EXPECT_EQ(location->get_SourceID(&sourceId), S_OK);
    EXPECT_EQ(location->get_SourceOID(&sourceOid), S_OK);
    EXPECT_EQ(location->get_PosAlong(&position), S_OK);
    EXPECT_EQ(location->get_SideOfEdge(&side), S_OK);
    EXPECT_EQ(sourceId, 1);
    EXPECT_EQ(sourceOid, 7);
    EXPECT_EQ(position, 0.25);
    EXPECT_EQ(side, 2);
    ComPtr<IGeometry> shape;
    ASSERT_EQ(QueryAs<IFeature>(first.Get())->get_ShapeCopy(shape.GetAddressOf()), S_OK);
    ASSERT_TRUE(shape);
    double x = 0.0;
    double y = 0.0;
    EXPECT_EQ(QueryAs<IPoint>(shape.Get())->QueryCoords(&x, &y), S_OK);
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, 20.0);

    // The deleted row stays a gap, the template field and its value survive.
    ComPtr<IRow> gap;
    EXPECT_TRUE(FAILED(stops->GetRow(2, gap.GetAddressOf())));
    ComPtr<IRow> third;
    ASSERT_EQ(stops->GetRow(3, third.GetAddressOf()), S_OK);
    EXPECT_EQ(ValueOf(third.Get(), stops.Get(), u"Name"), HxCore::Variant(u"C"));
    EXPECT_EQ(ValueOf(third.Get(), stops.Get(), u"Attr_Minutes"), HxCore::Variant(1.5));

    // The counter comes back too: the deleted last row's id is not handed out again.
    ComPtr<IRow> added = NewRow(stops.Get());
    // Ids 1 to 4 were handed out before the save, so the next is 5. A counter rebuilt from the
    // highest remaining row, 3, would give 4 instead.
    EXPECT_EQ(added->Store(), S_OK);
    LONG addedOid = 0;
    EXPECT_EQ(added->get_OID(&addedOid), S_OK);
    EXPECT_EQ(addedOid, 5);

    // The class keeps a definition with its usage flags; the plain table has none.
    ComPtr<IPerClassStore> store;
    ASSERT_EQ(loaded->get_ClassStore(store.GetAddressOf()), S_OK);
    ComPtr<IClassDefinition> definition;
    ASSERT_EQ(store->get_ClassDefinition(stops.Get(), definition.GetAddressOf()), S_OK);
    ASSERT_TRUE(definition);
    LONG usage = 0;
    EXPECT_EQ(definition->get_FieldUsage(HxCore::BString(u"Name"), &usage), S_OK);
    EXPECT_EQ(usage, 1);
    ComPtr<ITable> notes = ClassNamed(loaded.Get(), u"Notes");
    ASSERT_TRUE(notes);
    ComPtr<IClassDefinition> none;
    // S_FALSE is the answer for a table without a definition; the load must not invent one for it.
    EXPECT_EQ(store->get_ClassDefinition(notes.Get(), none.GetAddressOf()), S_FALSE);

    ComPtr<IRow> note;
    ASSERT_EQ(notes->GetRow(1, note.GetAddressOf()), S_OK);
    EXPECT_EQ(ValueOf(note.Get(), notes.Get(), u"Text"), HxCore::Variant(u"kept"));
    // The two kinds of missing value, a stored null and a field never set, both count as "no
    // value" after loading.
    EXPECT_TRUE(ValueOf(note.Get(), notes.Get(), u"Count").IsEmptyOrNull());
    EXPECT_TRUE(ValueOf(note.Get(), notes.Get(), u"Data").IsEmptyOrNull());
    ComPtr<ITable> lines = ClassNamed(loaded.Get(), u"PolylineBarriers");
    ASSERT_TRUE(lines);
    ComPtr<IRow> line;
    ASSERT_EQ(lines->GetRow(1, line.GetAddressOf()), S_OK);
    EXPECT_EQ(BytesOf(ValueOf(line.Get(), lines.Get(), u"Locations")), (std::vector<uint8_t>{9, 8, 7}));
    ComPtr<IGeometry> polyline;
    ASSERT_EQ(QueryAs<IFeature>(line.Get())->get_ShapeCopy(polyline.GetAddressOf()), S_OK);
    ASSERT_TRUE(polyline);
    double length = 0.0;
    EXPECT_EQ(QueryAs<IPolyline>(polyline.Get())->get_Length(&length), S_OK);
    EXPECT_EQ(length, 150.0);

    ComPtr<IRow> blob;
    ASSERT_EQ(notes->GetRow(2, blob.GetAddressOf()), S_OK);
    EXPECT_EQ(BytesOf(ValueOf(blob.Get(), notes.Get(), u"Data")), (std::vector<uint8_t>{1, 2, 3}));

    // The loaded classes live in the loaded context's workspace.
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(loaded->get_Workspace(workspace.GetAddressOf()), S_OK);
    ComPtr<ITable> opened;
    EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace.Get())
                  ->OpenTable(HxCore::BString(u"Notes"), opened.GetAddressOf()),
              S_OK);
    // Opening by name must lead to the very object listed in the container, not to a second table
    // with the same content.
    EXPECT_EQ(IdentityOf(opened.Get()), IdentityOf(notes.Get()));
}

TEST_F(ContextPersistenceTest, SolverPersistsWithTheContext) {
    ComPtr<ISolveContext> context = NewContext(u"Internal OD");
    ComPtr<PersistingSolver> solver = PersistingSolver::Make();
    solver->value = 42;
    ASSERT_EQ(context->putref_Solver(static_cast<IPersistStream*>(solver.Get())), S_OK);
    ComPtr<ISolveContext> loaded = RoundTrip(context.Get());
    ASSERT_TRUE(loaded);
    ComPtr<IUnknown> loadedSolver;
    ASSERT_EQ(loaded->get_Solver(loadedSolver.GetAddressOf()), S_OK);
    ASSERT_TRUE(loadedSolver);
    ComPtr<IPersistStream> persisted = QueryAs<IPersistStream>(loadedSolver.Get());
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(persisted->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kSolverClass);
    // The cast relies on the class id checked just above: the registrar makes a PersistingSolver
    // for that id and nothing else.
    EXPECT_EQ(static_cast<PersistingSolver*>(persisted.Get())->value, 42);

    // Without a solver or result, none come back.
    ComPtr<ISolveContext> bare = RoundTrip(NewContext(u"Bare").Get());
    ASSERT_TRUE(bare);
    ComPtr<IUnknown> noSolver;
    ComPtr<ITQResult> noResult;
    // A context without a solver or result answers S_OK with a null pointer, unlike a context
    // reference, which answers S_FALSE when it has nothing.
    EXPECT_EQ(bare->get_Solver(noSolver.GetAddressOf()), S_OK);
    EXPECT_EQ(bare->get_Result(noResult.GetAddressOf()), S_OK);
    EXPECT_FALSE(noSolver);
    EXPECT_FALSE(noResult);
}

// Follows the calls a load makes on the result. For "saved not valid", 5 reads false, 11 attaches
// the reference, 12 re-points and turns the flag true, 5 reads true, and 6 writes false back. When
// both reads agree, the closing 6 must be absent.
TEST_F(ContextPersistenceTest, LoadedResultIsAttachedToTheLoadedContext) {
    struct Case {
        const char* name;
        VARIANT_BOOL savedValid;
        bool markValidOnSetContext;
        std::vector<int> calls;
        VARIANT_BOOL finalValid;
    };

    const Case cases[] = {
        // Re-pointing marks the result valid: the flag read before is put back.
        {"saved not valid", VARIANT_FALSE, true, {5, 11, 12, 5, 6}, VARIANT_FALSE},
        // The flag did not change: it is not put.
        {"saved valid", VARIANT_TRUE, true, {5, 11, 12, 5}, VARIANT_TRUE},
        {"re-pointing keeps the flag", VARIANT_FALSE, false, {5, 11, 12, 5}, VARIANT_FALSE},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Clears the log of the previous case. It also sets markValidOnSetContext back to true, so
        // the case's own value has to be assigned after it.
        RecordingResult::ResetShared();
        RecordingResult::markValidOnSetContext = row.markValidOnSetContext;
        ComPtr<ISolveContext> context = NewContext(u"Internal OD");
        ComPtr<RecordingResult> result = RecordingResult::Make();
        result->valid = row.savedValid;
        ASSERT_EQ(
            QueryAs<ISolveContextEdit>(context.Get())->putref_Result(static_cast<ITQResult2*>(result.Get())),
            S_OK);
        const std::vector<uint8_t> bytes = SavedRecord(context.Get());
        // Saving must not touch the logged slots. This also means that the log checked after the
        // load holds the calls of the load alone.
        EXPECT_TRUE(RecordingResult::log.empty());

        ComPtr<ISolveContext> loaded = LoadRecord<ISolveContext>(bytes);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(RecordingResult::log, row.calls);
        ComPtr<ITQResult> loadedResult;
        ASSERT_EQ(loaded->get_Result(loadedResult.GetAddressOf()), S_OK);
        ASSERT_TRUE(loadedResult);
        // Goes down one interface at a time, from ITQResult to ITQResult2 and on to the fake. It
        // is valid because the loaded result was made by the registrar for RecordingResult.
        auto* recording = static_cast<RecordingResult*>(static_cast<ITQResult2*>(loadedResult.Get()));
        EXPECT_EQ(recording->valid, row.finalValid);
        // The saved context is still alive here, so the two cannot share an address and a match
        // really means the loaded one.
        EXPECT_EQ(recording->pointedAt, IdentityOf(loaded.Get()).Get());
        ASSERT_TRUE(recording->holder);
        ComPtr<ISolveContext> held;
        EXPECT_EQ(recording->holder->get_Context(held.GetAddressOf()), S_OK);
        // The reference handed over in the attach step must lead to the same loaded context as the
        // re-point call did.
        EXPECT_EQ(IdentityOf(held.Get()), IdentityOf(loaded.Get()));
    }
}

// Loads the same bytes twice, once while the dataset is alive and once after it has gone.
TEST_F(ContextPersistenceTest, DatasetIsReopenedThroughTheCatalogOrLoadsUnbound) {
    NetworkResult built = testing::BuildHandNetwork();
    ASSERT_TRUE(built.ok()) << built.error.message;
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(built.network, nullptr, u"Hand", dataset.GetAddressOf()), S_OK);
    std::vector<uint8_t> bytes;
    {
        // The block lets the saved context go, so that its hold on the dataset does not keep the
        // dataset alive for the second half.
        ComPtr<ISolveContext> context = FilledContext(dataset.Get());
        bytes = SavedRecord(context.Get());
    }
    ComPtr<ISolveContext> bound = LoadRecord<ISolveContext>(bytes);
    ASSERT_TRUE(bound);
    ComPtr<INetworkDataset> reopened;
    EXPECT_EQ(bound->get_NetworkDataset(reopened.GetAddressOf()), S_OK);
    // Identity, not just equal content: the load must find the open dataset and not make a second
    // one.
    EXPECT_EQ(IdentityOf(reopened.Get()), IdentityOf(dataset.Get()));
    // Both the pointer and the bound context hold the dataset. Each has to be released before the
    // Reset below, or the dataset would still be there to be found.
    reopened.Reset();
    bound.Reset();

    // Once the dataset has gone, the same stream loads unbound, classes and rows intact.
    dataset.Reset();
    ComPtr<ISolveContext> unbound = LoadRecord<ISolveContext>(bytes);
    ASSERT_TRUE(unbound);
    ComPtr<INetworkDataset> none;
    // Being unbound is not an error for the getter, which answers S_OK with null.
    EXPECT_EQ(unbound->get_NetworkDataset(none.GetAddressOf()), S_OK);
    EXPECT_FALSE(none);
    ComPtr<ITable> stops = ClassNamed(unbound.Get(), u"Stops");
    ASSERT_TRUE(stops);
    LONG count = 0;
    EXPECT_EQ(stops->RowCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 2);
}

TEST_F(ContextPersistenceTest, ContextReferenceRoundTripLoadsAndKeepsItsContext) {
    std::vector<uint8_t> bytes;
    {
        // The original context ends with this block, so the one that the loaded reference answers
        // can only have been built from the bytes.
        ComPtr<ISolveContext> context = FilledContext();
        ComPtr<IContextReference> reference;
        ASSERT_EQ(CreateContextReference(context.Get(), reference.GetAddressOf()), S_OK);
        bytes = SavedRecord(reference.Get());
    }
    ComPtr<IContextReference> loaded = LoadRecord<IContextReference>(bytes);
    ASSERT_TRUE(loaded);
    ComPtr<ISolveContext> context;
    ASSERT_EQ(loaded->get_Context(context.GetAddressOf()), S_OK);
    ASSERT_TRUE(context);
    EXPECT_EQ(NameOf(context.Get()), u"Internal Route");
    EXPECT_EQ(ClassCount(context.Get()), 3);

    // The loaded reference is what keeps its context alive; pointed elsewhere, it lets it go.
    ComPtr<IContextReference> watcher;
    // The watcher is an ordinary weak reference. It shows that the loaded reference owns its
    // context, which it must do because nobody else holds it right after loading.
    ASSERT_EQ(CreateContextReference(context.Get(), watcher.GetAddressOf()), S_OK);
    context.Reset();
    ComPtr<ISolveContext> still;
    EXPECT_EQ(watcher->get_Context(still.GetAddressOf()), S_OK);
    // Drops the strong pointer just obtained; with it in place the context would outlive the
    // clearing of the loaded reference and the last check would fail.
    still.Reset();
    ASSERT_EQ(QueryAs<IContextReferenceEdit>(loaded.Get())->putref_Context(nullptr), S_OK);
    ComPtr<ISolveContext> gone;
    EXPECT_EQ(watcher->get_Context(gone.GetAddressOf()), S_FALSE);

    // A reference to none saves the absent record and loads back referring to none.
    ComPtr<IContextReference> empty;
    // Passing null is allowed and gives a reference that refers to nothing.
    ASSERT_EQ(CreateContextReference(nullptr, empty.GetAddressOf()), S_OK);
    ComPtr<IContextReference> loadedEmpty = LoadRecord<IContextReference>(SavedRecord(empty.Get()));
    ASSERT_TRUE(loadedEmpty);
    ComPtr<ISolveContext> nothing;
    EXPECT_EQ(loadedEmpty->get_Context(nothing.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(nothing);
}

TEST_F(ContextPersistenceTest, RefusedReferenceStreamsLeaveTheReferenceAsItWas) {
    ComPtr<ISolveContext> saved = NewContext(u"Saved");
    ComPtr<IContextReference> source;
    ASSERT_EQ(CreateContextReference(saved.Get(), source.GetAddressOf()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    // Saves the bare state without the class record, so the first bytes are the reference's own
    // version number.
    ASSERT_EQ(QueryAs<IPersistStream>(source.Get())->Save(stream.Get(), TRUE), S_OK);
    const std::vector<uint8_t> good = BytesOf(stream.Get());

    std::vector<uint8_t> badVersion = good;
    badVersion[0] = 1;
    // Only the last byte is missing, so the load fails at the very end, after nearly all of the
    // saved context has been read. A load that stored its result too early would show here.
    const std::vector<uint8_t> truncated(good.begin(), good.end() - 1);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
    };

    const Case cases[] = {{"version 1", &badVersion}, {"truncated", &truncated}};
    ComPtr<ISolveContext> kept = NewContext(u"Kept");
    ComPtr<IContextReference> target;
    ASSERT_EQ(CreateContextReference(kept.Get(), target.GetAddressOf()), S_OK);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The same target serves both cases, so it also has to be intact after the first refusal
        // for the second to pass.
        EXPECT_TRUE(FAILED(QueryAs<IPersistStream>(target.Get())->Load(StreamOf(*row.bytes).Get())));
        ComPtr<ISolveContext> context;
        ASSERT_EQ(target->get_Context(context.GetAddressOf()), S_OK);
        EXPECT_EQ(NameOf(context.Get()), u"Kept");
    }
}

// Cuts the stream at each length from 0 to one byte short of complete, so the end falls on field
// borders as well as inside fields. The solver and the result are included so that their parts are
// cut too.
TEST_F(ContextPersistenceTest, TruncatedStreamsAreRefusedAndLeaveTheContextAsItWas) {
    ComPtr<ISolveContext> source = FilledContext();
    ComPtr<PersistingSolver> solver = PersistingSolver::Make();
    ASSERT_EQ(source->putref_Solver(static_cast<IPersistStream*>(solver.Get())), S_OK);
    ComPtr<RecordingResult> result = RecordingResult::Make();
    ASSERT_EQ(QueryAs<ISolveContextEdit>(source.Get())->putref_Result(static_cast<ITQResult2*>(result.Get())),
              S_OK);
    const std::vector<uint8_t> bytes = SavedState(source.Get());

    ComPtr<ISolveContext> target = NewContext(u"Before");
    // Gives the target a class of its own, so that both a lost class and a half-loaded one change
    // the count of 1.
    AddPlainTable(target.Get(), u"Old");
    ComPtr<IPersistStream> loading = QueryAs<IPersistStream>(target.Get());
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        const HRESULT hr = loading->Load(StreamOf(std::span(bytes.data(), size)).Get());
        // Asserts instead of expecting, because the loop runs once per byte and a broken load
        // would otherwise report a failure for each length.
        ASSERT_TRUE(FAILED(hr));
        ASSERT_EQ(NameOf(target.Get()), u"Before");
        ASSERT_EQ(ClassCount(target.Get()), 1);
    }
    // The longer shortened streams may already have reached the result and logged calls, so the
    // log is cleared before the one load that counts.
    RecordingResult::log.clear();
    EXPECT_EQ(loading->Load(StreamOf(bytes).Get()), S_OK);
    EXPECT_EQ(NameOf(target.Get()), u"Internal Route");
    // The loaded classes replace the old one: 3 and not 4. The same target accepts the full stream
    // after all the refusals.
    EXPECT_EQ(ClassCount(target.Get()), 3);
    EXPECT_EQ(RecordingResult::log, (std::vector<int>{5, 11, 12, 5, 6}));
}

TEST_F(ContextPersistenceTest, CorruptStreamsAreRefusedWithAClearError) {
    const std::vector<uint8_t> good = SavedState(FilledContext().Get());
    // Offsets: the i16 version, the name "Internal Route" (i32 count and 14 units), the absent dataset
    // record (16 + 4 bytes), then the i32 class count.
    constexpr size_t kClassCount = 2 + 4 + 2 * 14 + 20;

    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> patch;
        std::u16string description;
    };

    // The patches are little-endian. FF FF FF 7F reads as 2147483647, far more classes than the
    // stream can hold, and four FF bytes read as -1. Both must be refused before the count is used
    // to size or loop over anything.
    const Case cases[] = {
        {"version 1", 0, {1, 0}, u"Unknown solve context format."},
        {"negative version", 0, {0xFF, 0xFF}, u"Unknown solve context format."},
        {"class count beyond the stream",
         kClassCount,
         {0xFF, 0xFF, 0xFF, 0x7F},
         u"The solve context stream is corrupt."},
        {"negative class count",
         kClassCount,
         {0xFF, 0xFF, 0xFF, 0xFF},
         u"The solve context stream is corrupt."},
    };
    ComPtr<ISolveContext> target = NewContext(u"Before");
    ComPtr<IPersistStream> loading = QueryAs<IPersistStream>(target.Get());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = good;
        // Keeps the patch inside the stream, so that it replaces bytes and leaves the length as it
        // was; the refusal is then due to the value and not to the size.
        ASSERT_LE(row.offset + row.patch.size(), bytes.size());
        std::copy(row.patch.begin(), row.patch.end(), bytes.begin() + static_cast<ptrdiff_t>(row.offset));
        EXPECT_EQ(loading->Load(StreamOf(bytes).Get()), E_FAIL);
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.source, kErrorSource);
        EXPECT_EQ(error.description, row.description);
        EXPECT_EQ(NameOf(target.Get()), u"Before");
        // This target was made without classes, so 0 means that nothing was added.
        EXPECT_EQ(ClassCount(target.Get()), 0);
    }
}

// Makes one step of the load fail at a time and expects that step's own error code back, with the
// target's name, class, result and dataset unchanged.
TEST_F(ContextPersistenceTest, FailuresOfTheMainCallsLeaveTheContextAsItWas) {
    NetworkResult built = testing::BuildHandNetwork();
    ASSERT_TRUE(built.ok()) << built.error.message;
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(built.network, nullptr, u"Hand", dataset.GetAddressOf()), S_OK);
    ComPtr<ISolveContext> source = FilledContext(dataset.Get());
    ComPtr<RecordingResult> result = RecordingResult::Make();
    ASSERT_EQ(QueryAs<ISolveContextEdit>(source.Get())->putref_Result(static_cast<ITQResult2*>(result.Get())),
              S_OK);
    const std::vector<uint8_t> bytes = SavedState(source.Get());

    struct Case {
        const char* name;
        const char* operation;  // null: the result refuses to be attached
        HRESULT failure;
    };

    const Case cases[] = {
        {"the context's own load", "IPersistStream.Load", E_FAIL},
        {"a class made from its definition", "ClassFromDefinition.Create", E_OUTOFMEMORY},
        // Only a dataset that has gone loads unbound; any other failure to reopen it is returned.
        {"reopening the dataset", "IDatasetName.Open", E_OUTOFMEMORY},
        {"attaching the result", nullptr, E_ACCESSDENIED},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ComPtr<ISolveContext> target = NewContext(u"Before");
        AddPlainTable(target.Get(), u"Old");
        // Done after the target is built and before the failure is set up, so that the first
        // matching operation falls in the Load below and not in the preparation.
        testing::Reset();
        RecordingResult::ResetShared();
        if (row.operation) {
            testing::FailAt(row.operation, 1, row.failure);
        } else {
            // Has to follow ResetShared, which sets this field back to S_OK.
            RecordingResult::attachFailure = row.failure;
        }
        EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->Load(StreamOf(bytes).Get()), row.failure);
        // Ends the fault injection before the checks, which call into the host themselves.
        testing::Reset();
        EXPECT_EQ(NameOf(target.Get()), u"Before");
        EXPECT_EQ(ClassCount(target.Get()), 1);
        EXPECT_TRUE(ClassNamed(target.Get(), u"Old"));
        ComPtr<ITQResult> none;
        // The target never had a result or a dataset, so anything found here would have leaked in
        // from the failed load.
        EXPECT_EQ(target->get_Result(none.GetAddressOf()), S_OK);
        EXPECT_FALSE(none);
        ComPtr<INetworkDataset> unbound;
        EXPECT_EQ(target->get_NetworkDataset(unbound.GetAddressOf()), S_OK);
        EXPECT_FALSE(unbound);
    }

    // A failing save is returned as it failed.
    testing::FailAt("IPersistStream.Save", 1, E_FAIL);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IPersistStream>(source.Get())->Save(stream.Get(), TRUE), E_FAIL);
}

TEST_F(ContextPersistenceTest, AllocationFailuresDuringLoadLeaveTheContextAsItWas) {
    ComPtr<ISolveContext> source = FilledContext();
    ComPtr<RecordingResult> result = RecordingResult::Make();
    ASSERT_EQ(QueryAs<ISolveContextEdit>(source.Get())->putref_Result(static_cast<ITQResult2*>(result.Get())),
              S_OK);
    const std::vector<uint8_t> bytes = SavedState(source.Get());
    uint64_t needed = 0;
    {
        ComPtr<ISolveContext> target = NewContext(u"Before");
        ComPtr<IStream> stream = StreamOf(bytes);
        // The target and the stream are made before the count is taken, so needed covers the
        // allocations of Load alone.
        const uint64_t before = platform::mem::AllocationCount();
        ASSERT_EQ(QueryAs<IPersistStream>(target.Get())->Load(stream.Get()), S_OK);
        needed = platform::mem::AllocationCount() - before;
    }
    ASSERT_GT(needed, 0u);
    // One run for each allocation that a successful load makes, from the first to the last.
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        // A fresh target for each run, since a load that succeeds replaces the name and the class
        // that the failure branch checks.
        ComPtr<ISolveContext> target = NewContext(u"Before");
        AddPlainTable(target.Get(), u"Old");
        ComPtr<IPersistStream> loading = QueryAs<IPersistStream>(target.Get());
        ComPtr<IStream> stream = StreamOf(bytes);
        HRESULT hr = S_OK;
        {
            // Limited to the Load call, so that the row and class lookups in the checks cannot run
            // into the injected failure.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = loading->Load(stream.Get());
        }
        // Either the whole stream was taken or nothing of it.
        if (SUCCEEDED(hr)) {
            // A failure the host absorbs (a copy it can do without) must not cost any data.
            ASSERT_EQ(NameOf(target.Get()), u"Internal Route");
            ASSERT_EQ(ClassCount(target.Get()), 3);
            ComPtr<ITable> stops = ClassNamed(target.Get(), u"Stops");
            ASSERT_TRUE(stops);
            LONG count = 0;
            ASSERT_EQ(stops->RowCount(nullptr, &count), S_OK);
            ASSERT_EQ(count, 2);
            ComPtr<IRow> third;
            ASSERT_EQ(stops->GetRow(3, third.GetAddressOf()), S_OK);
            ASSERT_EQ(ValueOf(third.Get(), stops.Get(), u"Attr_Minutes"), HxCore::Variant(1.5));
        } else {
            // A failed load must name the real cause; another code would mean that the shortage
            // was mistaken for something else, such as a damaged stream.
            ASSERT_EQ(hr, E_OUTOFMEMORY);
            ASSERT_EQ(NameOf(target.Get()), u"Before");
            ASSERT_EQ(ClassCount(target.Get()), 1);
        }
    }
}

TEST_F(ContextPersistenceTest, SaveRefusesWhatCannotBePersisted) {
    struct Case {
        const char* name;
        HRESULT expected;
        std::u16string description;
    };

    const Case cases[] = {
        {"a class that is not an in-memory table", E_FAIL,
         u"Only the host's in-memory classes can be saved."},
        {"a result without IPersistStream", E_NOINTERFACE, u"The result cannot be saved."},
        {"a result that saves its context again", E_FAIL, u"The solve context is already being saved."},
    };
    // Loops by index because each case needs its own setup. The branches on i must stay in step
    // with the order of the table above.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& row = cases[i];
        SCOPED_TRACE(row.name);
        RecordingResult::ResetShared();
        ComPtr<ISolveContext> context = NewContext(u"Internal OD");
        ComPtr<ISolveContextEdit> edit = QueryAs<ISolveContextEdit>(context.Get());
        if (i == 0) {
            // A property set can be added to the container, which takes any object, so the problem
            // comes to light only when the context is saved.
            ComPtr<IUnknown> notATable = Create<IUnknown>(CLSID_PropertySet);
            ASSERT_EQ(ClassesOf(context.Get())->Add(HxCore::BString(u"Odd"), notATable.Get()), S_OK);
        } else if (i == 1) {
            ComPtr<testing::FakeResult> plain = testing::FakeResult::Make();
            ASSERT_EQ(edit->putref_Result(plain.Get()), S_OK);
        } else {
            ComPtr<RecordingResult> cyclic = RecordingResult::Make();
            ComPtr<IContextReference> reference;
            ASSERT_EQ(CreateContextReference(context.Get(), reference.GetAddressOf()), S_OK);
            // Closes the circle: the context owns the result, the result holds the reference, and
            // the reference leads back to the context. That last link is weak, so the context can
            // still be freed.
            cyclic->holder = reference;
            // Switched on after this round's ResetShared, which would otherwise turn it off again.
            RecordingResult::saveContext = true;
            ASSERT_EQ(edit->putref_Result(static_cast<ITQResult2*>(cyclic.Get())), S_OK);
        }
        ComPtr<IStream> stream;
        ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
        // In the cyclic case the context saves the result, the result saves the context again, and
        // the inner save refuses with E_FAIL. The fake passes that code up and the outer save
        // returns it, where an unguarded save would recurse without end.
        EXPECT_EQ(QueryAs<IPersistStream>(context.Get())->Save(stream.Get(), TRUE), row.expected);
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, row.description);
        // The context is usable afterwards.
        EXPECT_EQ(NameOf(context.Get()), u"Internal OD");
    }
}

}  // namespace
}  // namespace host
