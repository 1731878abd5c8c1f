// The in-memory feature class a TIN extracts into: its faces, the calls a writer makes, the pairing of
// shapes with values on reading back, and a host TIN writing its contours into it.

#include "servicearea/tin/TinInMemoryFeatureClass.h"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/tin.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "com/clsids.h"
#include "com/interfaces.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// T is the interface wanted and clsid the class behind it. A failure is recorded as a test failure
// and the pointer is returned all the same.
template <typename T>
ComPtr<T> New(REFCLSID clsid) {
    ComPtr<T> object;
    EXPECT_EQ(host::testing::CreateObject(clsid, &object), S_OK);
    return object;
}

// The tests hold the object by this face and reach its cursor, buffer, fields and reader faces
// with QueryAs; all of them work on the same stored lists.
ComPtr<IFeatureClass> NewClass() {
    return New<IFeatureClass>(CLSID_TinInMemoryFeatureClass);
}

ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// A VT_R8 variant owns no memory, so the callers pass the result on without clearing it.
VARIANT Double(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

// Every shape and value read back, until NextShape's S_FALSE.
struct ReadBack {
    // The pointers are not owned: ReadAll drops its reference after each shape. They stay valid
    // only while the test or the feature class holds the shapes, and serve mainly to compare
    // identity.
    std::vector<IGeometry*> shapes;
    std::vector<double> values;
};

ReadBack ReadAll(IUnknown* object) {
    const ComPtr<ITinInMemoryFeatureClass> reader = QueryAs<ITinInMemoryFeatureClass>(object);
    ReadBack read;
    // The bound ends the loop even if NextShape never answers S_FALSE, so a broken end condition
    // shows up as wrong lists rather than a test that hangs.
    for (int guard = 0; guard < 1000; ++guard) {
        ComPtr<IGeometry> shape;
        double value = 0.0;
        // A fresh pointer and value are passed on each turn, so nothing from the previous shape
        // can be taken for a new answer; at the end the shape must still be null.
        const HRESULT hr = reader->NextShape(shape.GetAddressOf(), &value);
        if (hr == S_FALSE) {
            EXPECT_FALSE(shape);
            break;
        }
        EXPECT_EQ(hr, S_OK);
        read.shapes.push_back(shape.Get());
        read.values.push_back(value);
    }
    return read;
}

TEST(TinInMemoryFeatureClassTest, EveryFaceReachesTheOneObjectWithoutErrorInfo) {
    const ComPtr<IFeatureClass> features = NewClass();
    ASSERT_TRUE(features);
    const IID faces[] = {IFeatureClass::kIid,  IObjectClass::kIid, IFeatureCursor::kIid,
                         IFeatureBuffer::kIid, IFields::kIid,      ITinInMemoryFeatureClass::kIid};
    for (const IID& iid : faces) {
        SCOPED_TRACE(platform::com::GuidToString(iid));
        ComPtr<IUnknown> face;
        ASSERT_EQ(features->QueryInterface(iid, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
        // By COM's identity rule, asking any face of one object for IUnknown gives the same
        // pointer. Equal pointers therefore prove that no face is a separate helper object.
        EXPECT_EQ(QueryAs<IUnknown>(face.Get()).Get(), QueryAs<IUnknown>(features.Get()).Get());
    }
    ComPtr<ISupportErrorInfo> errorInfo;
    EXPECT_EQ(features->QueryInterface(IID_PPV_ARGS(errorInfo.GetAddressOf())), E_NOINTERFACE);
    CLSID clsid{};
    ASSERT_EQ(QueryAs<IClassID>(features.Get())->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TinInMemoryFeatureClass);
    // The concrete type is needed for ClassName and for the null argument of GetClassID; the
    // release on the inner unknown ends the object.
    auto* own = new TinInMemoryFeatureClass(nullptr);
    EXPECT_EQ(std::u16string_view(own->ClassName()), u"TinInMemoryFeatureClass");
    EXPECT_EQ(own->GetClassID(nullptr), E_POINTER);
    own->InnerUnknown()->Release();
}

// The lookup answer depends on one state per object, shared by the three faces. Each turn takes a
// new object and lets another face ask first, then asks through all faces with both names.
TEST(TinInMemoryFeatureClassTest, TheFirstFieldLookupAnswersMinusOneAndEveryLaterOneTwo) {
    // Whichever face asks first, and whatever the name.
    for (int first = 0; first < 3; ++first) {
        SCOPED_TRACE(first);
        const ComPtr<IFeatureClass> features = NewClass();
        const ComPtr<IFeatureCursor> cursor = QueryAs<IFeatureCursor>(features.Get());
        const ComPtr<IFields> fields = QueryAs<IFields>(features.Get());
        const std::function<HRESULT(BSTR, LONG*)> lookups[] = {
            [&](BSTR name, LONG* index) { return features->FindField(name, index); },
            [&](BSTR name, LONG* index) { return cursor->FindField(name, index); },
            [&](BSTR name, LONG* index) { return fields->FindField(name, index); },
        };
        // A call refused for its null result must not count as the first lookup. If it did, the
        // next call would answer 2 instead of -1.
        EXPECT_EQ(lookups[first](nullptr, nullptr), E_POINTER);
        const HxCore::BString names[] = {HxCore::BString(u"THISISAPOINTLESSFIELDNAME"),
                                         HxCore::BString(u"Other")};
        LONG index = 0;
        ASSERT_EQ(lookups[first](names[0], &index), S_OK);
        EXPECT_EQ(index, -1);
        for (int i = 0; i < 3; ++i) {
            for (const HxCore::BString& name : names) {
                // Cleared before each call, since the 2 left by the previous lookup would
                // otherwise hide a call that writes nothing.
                index = 0;
                ASSERT_EQ(lookups[i](name, &index), S_OK);
                EXPECT_EQ(index, 2);
            }
        }
    }
}

TEST(TinInMemoryFeatureClassTest, AnswersWhatAWriterAsksAndNotImplementedToTheRest) {
    const ComPtr<IFeatureClass> features = NewClass();
    // Starts at a value that none of the answers below equals, so a getter that returned S_OK
    // without writing would be noticed.
    LONG value = -1;
    ASSERT_EQ(features->get_ShapeType(&value), S_OK);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(features->get_FeatureType(&value), S_OK);
    EXPECT_EQ(value, 1);
    value = -1;
    ASSERT_EQ(features->FeatureCount(nullptr, &value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(features->AddField(nullptr), S_OK);

    // The row class: the text of the host's ordinary feature CLSID.
    ComPtr<IUID> uid;
    ASSERT_EQ(features->get_CLSID(uid.GetAddressOf()), S_OK);
    HxCore::BString text;
    ASSERT_EQ(uid->get_Value(&text), S_OK);
    EXPECT_EQ(text.View(), platform::com::GuidToWideString(CLSID_Feature));

    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(features->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    // The buffer is the feature class itself seen through another face, not a new object. What a
    // writer puts into it therefore lands in the class at once.
    EXPECT_EQ(buffer.Get(), QueryAs<IFeatureBuffer>(features.Get()).Get());
    ComPtr<ICursor> cursor;
    ASSERT_EQ(features->Insert(VARIANT_TRUE, cursor.GetAddressOf()), S_OK);
    // Insert's cursor is the same object too. The cast goes through IFeatureCursor so that both
    // sides point at the same ICursor base; raw interface pointers of one object may differ from
    // face to face.
    EXPECT_EQ(cursor.Get(), static_cast<ICursor*>(QueryAs<IFeatureCursor>(features.Get()).Get()));
    // InsertRow and Flush only have to succeed here, and a null id result is accepted. The reading
    // tests below call neither, so the storing is done by putref_Shape and put_Value.
    EXPECT_EQ(cursor->InsertRow(buffer.Get(), nullptr), S_OK);
    EXPECT_EQ(cursor->Flush(), S_OK);

    EXPECT_EQ(features->get_ShapeType(nullptr), E_POINTER);
    EXPECT_EQ(features->get_FeatureType(nullptr), E_POINTER);
    EXPECT_EQ(features->FeatureCount(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(features->get_CLSID(nullptr), E_POINTER);
    EXPECT_EQ(features->CreateFeatureBuffer(nullptr), E_POINTER);

    const ComPtr<IFields> fields = QueryAs<IFields>(features.Get());
    ComPtr<IFields> noFields;
    ComPtr<ICursor> noCursor;
    ComPtr<IRow> noRow;
    VARIANT noValue;
    VariantInit(&noValue);
    // These calls must refuse with E_NOTIMPL, not a quiet S_OK, so that a caller needing more than
    // the writing path learns of it. Their out pointers are valid, which keeps E_POINTER from
    // being the answer.
    const HRESULT unimplemented[] = {
        features->get_Fields(noFields.GetAddressOf()),
        features->Search(nullptr, VARIANT_FALSE, noCursor.GetAddressOf()),
        features->Update(nullptr, VARIANT_FALSE, noCursor.GetAddressOf()),
        features->GetRow(1, noRow.GetAddressOf()),
        features->Truncate(),
        cursor->NextRow(noRow.GetAddressOf()),
        cursor->DeleteRow(),
        buffer->get_Value(0, &noValue),
        fields->AddField(nullptr),
        fields->get_FieldCount(&value),
    };
    for (const HRESULT hr : unimplemented) {
        EXPECT_EQ(hr, E_NOTIMPL);
    }
}

// Shapes and values are kept as two lists without a row to link them. Reading walks both with one
// position and stops as soon as either runs out.
TEST(TinInMemoryFeatureClassTest, ReadingPairsTheIthShapeWithTheIthValueWhileBothLast) {
    const ComPtr<IGeometry> a = New<IGeometry>(CLSID_Polygon);
    const ComPtr<IGeometry> b = New<IGeometry>(CLSID_Polygon);
    const ComPtr<IGeometry> c = New<IGeometry>(CLSID_Polygon);

    // A writing: shapes and values in the order set.
    struct Set {
        // Tells the two kinds of write apart: with a shape set, value is ignored.
        IGeometry* shape;  // null: a value
        double value;
    };

    struct Case {
        const char* name;
        std::vector<Set> writes;
        std::vector<IGeometry*> shapes;
        std::vector<double> values;
    };

    // In the fourth case the lists are a, b, c and 1, 3. Reading gives a with 1 and b with 3,
    // although 3 was written after c, and c is never returned because there is no third value. In
    // the third case the values are 1, 5, 2, 6, so b gets 5 and the last two are left over.
    const Case cases[] = {
        {"nothing written", {}, {}, {}},
        {"one value per shape",
         {{a.Get(), 0}, {nullptr, 1}, {b.Get(), 0}, {nullptr, 2}},
         {a.Get(), b.Get()},
         {1, 2}},
        {"two values per shape: the i-th shape with the i-th value",
         {{a.Get(), 0}, {nullptr, 1}, {nullptr, 5}, {b.Get(), 0}, {nullptr, 2}, {nullptr, 6}},
         {a.Get(), b.Get()},
         {1, 5}},
        {"a shape whose value was not stored ends the reading with the values",
         {{a.Get(), 0}, {nullptr, 1}, {b.Get(), 0}, {c.Get(), 0}, {nullptr, 3}},
         {a.Get(), b.Get()},
         {1, 3}},
        {"values without shapes", {{nullptr, 1}, {nullptr, 2}}, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ComPtr<IFeatureClass> features = NewClass();
        const ComPtr<IFeatureBuffer> buffer = QueryAs<IFeatureBuffer>(features.Get());
        for (const Set& set : k.writes) {
            if (set.shape != nullptr) {
                ASSERT_EQ(buffer->putref_Shape(set.shape), S_OK);
            } else {
                // 2 is the index that later field lookups answer. Other tests write at index 0 and
                // read their values back just the same.
                ASSERT_EQ(buffer->put_Value(2, Double(set.value)), S_OK);
            }
        }
        const ReadBack read = ReadAll(features.Get());
        EXPECT_EQ(read.shapes, k.shapes);
        EXPECT_EQ(read.values, k.values);
        // Read to the end, the reading stays at the end until something is written.
        EXPECT_TRUE(ReadAll(features.Get()).shapes.empty());
    }
    const ComPtr<ITinInMemoryFeatureClass> reader = QueryAs<ITinInMemoryFeatureClass>(NewClass().Get());
    ComPtr<IGeometry> shape;
    double value = 0.0;
    // Both results are required, and either one missing is refused.
    EXPECT_EQ(reader->NextShape(nullptr, &value), E_POINTER);
    EXPECT_EQ(reader->NextShape(shape.GetAddressOf(), nullptr), E_POINTER);
}

TEST(TinInMemoryFeatureClassTest, WritingAfterReadingRestartsAtTheFirstShape) {
    const ComPtr<IGeometry> a = New<IGeometry>(CLSID_Polygon);
    const ComPtr<IGeometry> b = New<IGeometry>(CLSID_Polygon);
    const ComPtr<IFeatureClass> features = NewClass();
    const ComPtr<IFeatureBuffer> buffer = QueryAs<IFeatureBuffer>(features.Get());
    ASSERT_EQ(buffer->putref_Shape(a.Get()), S_OK);
    ASSERT_EQ(buffer->put_Value(0, Double(1.0)), S_OK);
    // This reading goes to the end, which leaves the position behind the first pair.
    EXPECT_EQ(ReadAll(features.Get()).shapes.size(), 1u);
    ASSERT_EQ(buffer->putref_Shape(b.Get()), S_OK);
    ASSERT_EQ(buffer->put_Value(0, Double(2.0)), S_OK);
    // Had the position been kept, only b with 2.0 would come back. The writes in between set it
    // back to the start, so both pairs are read again; a reader that wants each pair once must
    // finish writing first.
    const ReadBack read = ReadAll(features.Get());
    EXPECT_EQ(read.shapes, (std::vector<IGeometry*>{a.Get(), b.Get()}));
    EXPECT_EQ(read.values, (std::vector<double>{1.0, 2.0}));
}

TEST(TinInMemoryFeatureClassTest, ValuesAreConvertedToDoublesAndRefusedOnesAreNotStored) {
    struct Case {
        const char* name;
        VARIANT value;
        HRESULT result;
        double stored;
    };

    // The cases below copy these variants bit by bit, so the copies share the strings allocated
    // here. Only the originals are cleared, once, after the loop.
    VARIANT integer;
    VariantInit(&integer);
    integer.vt = VT_I4;
    integer.lVal = 12;
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_BSTR;
    number.bstrVal = SysAllocString(u"2.5");
    VARIANT word;
    VariantInit(&word);
    word.vt = VT_BSTR;
    word.bstrVal = SysAllocString(u"twelve");
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    const Case cases[] = {
        {"an integer", integer, S_OK, 12.0},
        {"a number as text", number, S_OK, 2.5},
        {"a text that is no number", word, DISP_E_TYPEMISMATCH, 0.0},
        {"null", null, E_INVALIDARG, 0.0},
    };
    const ComPtr<IGeometry> shape = New<IGeometry>(CLSID_Polygon);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<IFeatureClass> features = NewClass();
        const ComPtr<IFeatureBuffer> buffer = QueryAs<IFeatureBuffer>(features.Get());
        ASSERT_EQ(buffer->putref_Shape(shape.Get()), S_OK);
        EXPECT_EQ(buffer->put_Value(0, c.value), c.result);
        // One shape is stored, so the number of values read shows whether the value was kept. A
        // refused value leaves the shape without a partner and the reading ends at once; a 0.0
        // stored in its place would appear as one pair.
        const ReadBack read = ReadAll(features.Get());
        if (c.result == S_OK) {
            EXPECT_EQ(read.values, std::vector<double>{c.stored});
        } else {
            EXPECT_TRUE(read.values.empty());
        }
    }
    VariantClear(&number);
    VariantClear(&word);
}

// The same shape is stored again and again, so its reference count tells how many entries the
// class holds, also when some of the writes ran out of memory.
TEST(TinInMemoryFeatureClassTest, HoldsOneReferencePerStoredShapeAndSurvivesAllocationFailures) {
    const ComPtr<IGeometry> shape = New<IGeometry>(CLSID_Polygon);
    const ULONG alone = References(shape.Get());
    ComPtr<IFeatureClass> features;
    ComPtr<IFeatureBuffer> buffer;
    // Enough writes for the lists to grow while the operation runs, so that allocations made by
    // later writes can fail too and not just the first ones.
    constexpr int kWrites = 40;
    HRESULT shapes[kWrites] = {};
    HRESULT values[kWrites] = {};
    const auto setup = [&] {
        // The buffer is a face of the same object as features. Both must be let go, or the old
        // object would live on and its shape references would spoil the next count.
        buffer.Reset();
        features = NewClass();
        buffer = QueryAs<IFeatureBuffer>(features.Get());
    };
    // Past the lists' first blocks.
    const auto operation = [&] {
        for (int i = 0; i < kWrites; ++i) {
            // The results are kept for each write because a failure in one must not stop the
            // others: the run goes on, and the check needs to know which shapes were taken.
            shapes[i] = buffer->putref_Shape(shape.Get());
            values[i] = buffer->put_Value(0, Double(i));
        }
    };
    // The same rule holds with and without a failure, so the flag is not used. Each successful
    // store adds one reference and a failed one adds none: with 39 of 40 shapes stored, the count
    // must be alone + 39.
    const auto check = [&](bool) {
        ULONG stored = 0;
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_TRUE(shapes[i] == S_OK || shapes[i] == E_OUTOFMEMORY);
            EXPECT_TRUE(values[i] == S_OK || values[i] == E_OUTOFMEMORY);
            stored += shapes[i] == S_OK ? 1 : 0;
        }
        EXPECT_EQ(References(shape.Get()), alone + stored);
    };
    EXPECT_GT(testsupport::SweepAllocations(setup, operation, check), 0u);
    // The last run's object is still alive here. Dropping both faces destroys it, and the count
    // returns to the baseline only if it releases every stored shape.
    buffer.Reset();
    features.Reset();
    EXPECT_EQ(References(shape.Get()), alone);
}

// ---- A host TIN writing its contours into the class

// GEOS checks the polygons read back.
class Geos {
public:
    // The reentrant GEOS calls all need a context; this class owns one from construction until its
    // destructor finishes it.
    Geos() : handle_(GEOS_init_r()) {}

    ~Geos() { GEOS_finish_r(handle_); }

    // Whether the polygon's one ring makes a valid GEOS polygon.
    bool Valid(IGeometry* shape) const {
        const ComPtr<IPointCollection> points = QueryAs<IPointCollection>(shape);
        LONG count = 0;
        EXPECT_EQ(points->get_PointCount(&count), S_OK);
        // Two doubles for each point, x then y: point i lies at 2i and 2i + 1.
        std::vector<double> xy(2 * size_t(count));
        EXPECT_EQ(points->QueryPoints(0, count, xy.data()), S_OK);
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle_, static_cast<unsigned>(count), 2);
        for (LONG i = 0; i < count; ++i) {
            GEOSCoordSeq_setXY_r(handle_, sequence, static_cast<unsigned>(i), xy[2 * size_t(i)],
                                 xy[2 * size_t(i) + 1]);
        }
        // Ownership passes along: the ring takes the sequence and the polygon takes the ring.
        // Destroying the polygon therefore frees all three, and freeing the sequence or ring
        // separately would free them twice.
        GEOSGeometry* polygon =
            GEOSGeom_createPolygon_r(handle_, GEOSGeom_createLinearRing_r(handle_, sequence), nullptr, 0);
        // GEOSisValid_r answers 1 for valid, 0 for invalid and 2 for an error, so it is compared
        // with 1 and not used as a truth value.
        const bool valid = polygon != nullptr && GEOSisValid_r(handle_, polygon) == 1;
        GEOSGeom_destroy_r(handle_, polygon);
        return valid;
    }

private:
    GEOSContextHandle_t handle_;
};

// The surface is a cone whose height equals the distance from the origin. The region below a
// height v is then a disc of radius v, which gives a known area to compare each extracted polygon
// with.
TEST(TinInMemoryFeatureClassTest, ATinExtractsTheContoursOfAConeIntoItWithoutFinishingEdits) {
    ComPtr<ITin> tin = New<ITin>(CLSID_Tin);
    const ComPtr<ITinEdit> edit = QueryAs<ITinEdit>(tin.Get());
    const ComPtr<IEnvelope> extent = New<IEnvelope>(CLSID_Envelope);
    // Reaches beyond the grid, which runs from -10 to 10 on both axes, so that every point added
    // lies inside it.
    ASSERT_EQ(extent->PutCoords(-12, -12, 12, 12), S_OK);
    // Editing is switched on here and not ended before the extraction, which is the situation the
    // test is about.
    ASSERT_EQ(edit->put_IsEditing(VARIANT_TRUE), S_OK);
    ASSERT_EQ(edit->InitNew(extent.Get()), S_OK);
    // z = r: the grid's points, then rays from the apex as 3D lines.
    std::vector<double> xyz;
    // 41 by 41 points at a spacing of 0.5, 1681 in all; i = j = 0 gives the apex at height 0.
    for (int i = -20; i <= 20; ++i) {
        for (int j = -20; j <= 20; ++j) {
            const double x = 0.5 * i;
            const double y = 0.5 * j;
            xyz.insert(xyz.end(), {x, y, std::hypot(x, y)});
        }
    }
    // The count is in points, not doubles: three values make one point.
    ASSERT_EQ(edit->AddPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
    for (int k = 0; k < 16; ++k) {
        // The half step starts the rays at 11.25 degrees and sets them 22.5 apart, so none runs
        // along an axis or a diagonal, where the grid already has points.
        const double angle = 2.0 * std::numbers::pi * (k + 0.5) / 16.0;
        // Height and distance are both 9.5 at the far end, so the line lies on the cone. It passes
        // the largest break, 8, and stays within the grid.
        const double ray[] = {0, 0, 0, 9.5 * std::cos(angle), 9.5 * std::sin(angle), 9.5};
        const ComPtr<IPolyline> line = New<IPolyline>(CLSID_Polyline);
        ASSERT_EQ(QueryAs<IPointCollection>(line.Get())->SetPointsZ(2, ray), S_OK);
        ASSERT_EQ(edit->AddShapeZ(line.Get(), 1, k), S_OK);
    }

    const ComPtr<IFeatureClass> target = NewClass();
    const ComPtr<IDoubleArray> values = New<IDoubleArray>(CLSID_DoubleArray);
    // Given from high to low; the values read back must come in this same order.
    const double breaks[] = {8.0, 5.0, 2.5};
    for (const double v : breaks) {
        ASSERT_EQ(values->Add(v), S_OK);
    }
    // The target answers field lookups without regard to the name, so the text passed here has no
    // effect on where the values go.
    ASSERT_EQ(tin->ExtractPolygons(values.Get(), target.Get(), HxCore::BString(u"THISISAPOINTLESSFIELDNAME"),
                                   host::kTinExtractBelow),
              S_OK);
    const ReadBack read = ReadAll(target.Get());
    // One polygon per break is expected. This has to hold before the loop, which takes the value
    // at i as the height of the shape at i; the shapes themselves are kept alive by target.
    ASSERT_EQ(read.values, (std::vector<double>(std::begin(breaks), std::end(breaks))));
    const Geos geos;
    for (size_t i = 0; i < read.shapes.size(); ++i) {
        SCOPED_TRACE(read.values[i]);
        const double v = read.values[i];
        double area = 0.0;
        ASSERT_EQ(QueryAs<IPolygon>(read.shapes[i])->get_Area(&area), S_OK);
        // The contour is made of straight pieces across triangles, so it only comes close to the
        // circle. One percent is allowed: for v = 5 the area must be within about 0.79 of 78.54.
        EXPECT_NEAR(area, std::numbers::pi * v * v, 0.01 * std::numbers::pi * v * v);
        EXPECT_TRUE(geos.Valid(read.shapes[i]));
    }
}

}  // namespace
}  // namespace meridane::testing
