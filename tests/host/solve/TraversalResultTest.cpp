// The traversal result: the class builder's fields, class ids from network sources, the sources list, rows
// filled through insert cursors and read back (standard fields, shapes in travel order, junction points from
// edge rows), Clear, state and properties, and the refusals of the row building.

#include "host/solve/TraversalResult.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/result.h"
#include "host/interfaces/traversal.h"
#include "host/model/NetworkBuilder.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/interfaces.h"
#include "platform/geometry/ops.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/StubObjects.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;

namespace geom = platform::geom;
using testing::Create;
using testing::FieldNames;
using testing::MakeField;
using testing::MakeFields;

// Three junctions and three edges; source ids 2, 5 and 7 leave gaps:
//
//   (0,100) ---- 3 ---> 3 (100,100)      edge 3 bends through (0, 100): 1 -> (0,100) -> 3
//      |                |
//      3                2                edges 1 and 2: one street 1 -> 2 -> 3, cut at 2 (position 0.5)
//      |                |
//      1 ------ 1 ----> 2 (100,0)
std::shared_ptr<const NetworkModel> BuildTinyNetwork() {
    // The source ids are passed explicitly here, while BuildContiguousNetwork leaves them out and
    // gets 1 and 2. The returned streets id ties the edge geometry below to its source.
    NetworkBuilder b("Tiny");
    const int32_t streets = b.AddSource("Streets", SourceType::EdgeFeatures, true, 2);
    b.AddSource("Turns", SourceType::TurnFeatures, true, 5);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions, true, 7);
    b.AddCostAttribute("Minutes", Units::Minutes);
    // Junctions are numbered from 1 in the order they are added, so these three become EIDs 1, 2
    // and 3, which the tests use as literals.
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(100, 100);
    geom::Geometry street;
    // The street is 200 long with its corner at 100, which is why junction 2 sits at position 0.5.
    street.parts.push_back(geom::Path{geom::Vertex{0, 0}, geom::Vertex{100, 0}, geom::Vertex{100, 100}});
    // Each pair is a junction and its position on the street. Cutting at 0.5 makes two edges of
    // one source feature: edge 1 covers positions 0 to 0.5 and edge 2 covers 0.5 to 1. Tests have
    // to give positions in these street terms, so the end of edge 1 is 0.5 and not 1.
    b.AddStreet(street, {{1, 0.0}, {2, 0.5}, {3, 1.0}}, {}, streets);
    EdgeSpec bent;
    bent.fromJunction = 1;
    bent.toJunction = 3;
    bent.sourceId = streets;
    bent.geometry.parts.push_back(
        geom::Path{geom::Vertex{0, 0}, geom::Vertex{0, 100}, geom::Vertex{100, 100}});
    // Added after the street's two edges, so it becomes edge 3. It has the whole position range 0
    // to 1 for itself, and its bend at (0, 100) lies at 0.5.
    b.AddEdge(std::move(bent));
    b.AddTurn({{1, Direction::Along}, {2, Direction::Along}});
    NetworkResult built = b.Build();
    // EXPECT rather than ASSERT, since the function returns a value; the message of the builder
    // goes into the test log.
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

// Two sources with ids 1 and 2.
std::shared_ptr<const NetworkModel> BuildContiguousNetwork() {
    // No ids are given, so the sources are numbered 1 and 2 in the order added, with no gap below
    // the first id left for other classes.
    NetworkBuilder b("Pair");
    b.AddSource("Roads", SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(10, 0);
    b.AddEdge(1, 2);
    NetworkResult built = b.Build();
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

// A solve context that answers its name, its network dataset and its spatial reference; the rest is not
// needed by a traversal result.
class FakeContext final : public testing::SolveContextStub<FakeContext> {
public:
    // Both arguments may be null; the getters then answer S_OK with a null pointer. The context
    // holds its own references for as long as it lives.
    explicit FakeContext(ComPtr<IUnknown> dataset, ComPtr<ISpatialReference> reference = {}) noexcept
        : dataset_(std::move(dataset)),
          reference_(std::move(reference)) {}

    ~FakeContext() = default;

    HRESULT get_Name(BSTR* name) noexcept override { return HxCore::BString(u"Context").CopyTo(name); }

    HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept override {
        // A dataset's pointer is its IUnknown pointer (single inheritance from IUnknown).
        IUnknown* held = dataset_.Get();
        // The caller owns what an out parameter gives it, so the pointer is given a reference of
        // its own. A null dataset is passed on as null with S_OK.
        if (held) {
            held->AddRef();
        }
        *reinterpret_cast<IUnknown**>(dataset) = held;
        return S_OK;
    }

    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override {
        *reference = reference_.Get();
        // The same ownership rule as for the dataset: one reference for the caller, and null stays
        // null.
        if (*reference) {
            (*reference)->AddRef();
        }
        return S_OK;
    }

private:
    ComPtr<IUnknown> dataset_;
    ComPtr<ISpatialReference> reference_;
};

// A traversal class that is not the host's.
class ForeignClass final : public HostObject<ForeignClass, ITraversalClass> {
public:
    // The setters and getters below succeed with plain answers, so AddClass cannot refuse this
    // object because a call on it failed; what is left is that it is not the host's own class.
    ForeignClass() noexcept = default;
    ~ForeignClass() = default;

    HRESULT put_Name(BSTR) noexcept override { return S_OK; }

    HRESULT get_Name(BSTR* name) noexcept override { return HxCore::BString(u"Foreign").CopyTo(name); }

    HRESULT put_ElementType(LONG) noexcept override { return S_OK; }

    HRESULT get_ElementType(LONG* type) noexcept override {
        *type = 1;
        return S_OK;
    }

    HRESULT put_IsElementClass(VARIANT_BOOL) noexcept override { return S_OK; }

    HRESULT get_IsElementClass(VARIANT_BOOL* isElementClass) noexcept override {
        *isElementClass = VARIANT_FALSE;
        return S_OK;
    }

    HRESULT putref_SpatialReference(ISpatialReference*) noexcept override { return S_OK; }

    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override {
        *reference = nullptr;
        return S_OK;
    }

    // The same -1 that a host class answers before it is added, so the id does not give this class
    // away.
    HRESULT get_ClassID(LONG* classId) noexcept override {
        *classId = -1;
        return S_OK;
    }
};

// Goes from the Shape field to its geometry definition and reads the type from there. Returns -1
// when the definition is missing, which matches none of the expected types; the guard keeps a null
// definition from being called after the failed check.
LONG ShapeGeometryType(IFields* fields) {
    LONG index = -1;
    EXPECT_EQ(fields->FindField(HxCore::BString(u"Shape"), &index), S_OK);
    ComPtr<IField> field;
    EXPECT_EQ(fields->get_Field(index, field.GetAddressOf()), S_OK);
    ComPtr<IGeometryDef> definition;
    EXPECT_EQ(field->get_GeometryDef(definition.GetAddressOf()), S_OK);
    LONG type = -1;
    EXPECT_TRUE(definition);
    if (definition) {
        EXPECT_EQ(definition->get_GeometryType(&type), S_OK);
    }
    return type;
}

// The class belongs to no result yet, so its class id stays -1 until AddClass is called with it.
ComPtr<ITraversalClass> MakeClass(const char16_t* name, LONG elementType) {
    ComPtr<ITraversalClass> made = Create<ITraversalClass>(CLSID_TraversalClass);
    EXPECT_EQ(made->put_Name(HxCore::BString(name)), S_OK);
    EXPECT_EQ(made->put_ElementType(elementType), S_OK);
    return made;
}

LONG AddClass(ITraversalResult* result, const char16_t* name, LONG elementType) {
    // -100 is neither an id the tests expect nor the -1 a refusal writes, so an out parameter left
    // alone would be noticed.
    LONG id = -100;
    // The temporary class is released at the end of this statement, yet later lookups by name find
    // it, so the result keeps a reference of its own.
    EXPECT_EQ(result->AddClass(MakeClass(name, elementType).Get(), &id), S_OK);
    return id;
}

// The kernel value of a shape, through its shape buffer.
geom::Geometry ValueOf(IGeometry* shape) {
    // Takes the long way through export and import so that tests compare the stored coordinates
    // and not the object that holds them.
    geom::Geometry value;
    ComPtr<IShapeBuffer> buffer = QueryAs<IShapeBuffer>(shape);
    LONG size = 0;
    EXPECT_EQ(buffer->get_ExportSize(0, &size), S_OK);
    // An export size of 0 means an empty shape. It is returned without an import, as there are no
    // bytes to read.
    if (size == 0) {
        value.parts.clear();
        return value;
    }
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    EXPECT_EQ(buffer->Export(0, size, bytes.data()), S_OK);
    EXPECT_EQ(geom::ImportShapeBuffer(bytes, &value), S_OK);
    return value;
}

// The (x, y) pairs of a geometry, over all parts.
std::vector<std::pair<double, double>> Coordinates(IGeometry* shape) {
    // Parts are joined into one list, so a comparison does not show where one part ends and the
    // next begins. Vertices keep their order, which is what the travel-order checks need.
    std::vector<std::pair<double, double>> xy;
    const geom::Geometry value = ValueOf(shape);
    for (const geom::Path& part : value.parts) {
        for (const geom::Vertex& v : part) {
            xy.emplace_back(v.x, v.y);
        }
    }
    return xy;
}

using Coords = std::vector<std::pair<double, double>>;

// The helpers that read rows are static and take the table along with the row, because a field's
// index is looked up by name in the table.
class TraversalResultTest : public testing::HostTest {
protected:
    // A result reading the network directly, with its classes added as a writer adds them.
    ComPtr<TraversalResult> MakeResult(std::shared_ptr<const NetworkModel> network) {
        // UseNetwork gives the result its network without a context or a dataset. The network may
        // be null, which the class id test uses for its case without one.
        ComPtr<TraversalResult> result = TraversalResult::Make();
        result->UseNetwork(std::move(network));
        return result;
    }

    // The value of a named field of a row.
    static HxCore::Variant Value(IRow* row, ITable* table, const char16_t* name) {
        // The index comes from the table, so the row has to be one of that table's rows. An
        // unknown name leaves -1, and the read that follows then reports the name as well.
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(index, &value), S_OK) << platform::text::ToUtf8(name);
        return value;
    }

    // The type is checked before lVal is read, since the value is a union and another type would
    // give a meaningless number. A failed check is reported, but the function still returns.
    static LONG Long(IRow* row, ITable* table, const char16_t* name) {
        HxCore::Variant value = Value(row, table, name);
        EXPECT_EQ(value.vt, VT_I4);
        return value.lVal;
    }

    // Positions are compared exactly by the callers, so the field has to hold a double; a rounded
    // or converted type is caught by the VT_R8 check.
    static double Double(IRow* row, ITable* table, const char16_t* name) {
        HxCore::Variant value = Value(row, table, name);
        EXPECT_EQ(value.vt, VT_R8);
        return value.dblVal;
    }

    // A null shape is a failure, while an empty shape passes and gives an empty list. A comparison
    // with Coords{} therefore also shows that the row has a geometry object.
    static Coords Shape(IRow* row) {
        ComPtr<IGeometry> shape;
        EXPECT_EQ(QueryAs<IFeature>(row)->get_Shape(shape.GetAddressOf()), S_OK);
        if (!shape) {
            ADD_FAILURE() << "no shape";
            return {};
        }
        return Coordinates(shape.Get());
    }

    // Every row of a class in object-id order.
    static std::vector<ComPtr<IRow>> Rows(ITable* table) {
        // The rows are kept after the cursor has moved on, so each has to be an object of its own;
        // a cursor that reused one row object would make the list entries alike.
        std::vector<ComPtr<IRow>> rows;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        // The loop stops at the first answer that is not S_OK, be it the end or an error. Callers
        // check the row count, which is what reveals an early stop.
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(TraversalResultTest, ClassBuilderGivesStandardFieldsThenTheGivenOnes) {
    ComPtr<ITraversalClassBuilder> builder = Create<ITraversalClassBuilder>(CLSID_TraversalClassBuilder);
    // The same two fields go to the junctions, the edges and the turns, so the expected lists
    // differ just in their standard part.
    ComPtr<IFields> own =
        MakeFields({{u"RouteID", FieldType::kInteger}, {u"Attr_Minutes", FieldType::kDouble}});
    ComPtr<IFields> junctions;
    ComPtr<IFields> edges;
    ComPtr<IFields> turns;
    ComPtr<IPropertySet> discarded;
    ASSERT_EQ(builder->Build(nullptr, 0, own.Get(), own.Get(), own.Get(), junctions.GetAddressOf(),
                             edges.GetAddressOf(), turns.GetAddressOf(), discarded.GetAddressOf()),
              S_OK);

    // The standard part has 5 fields for junctions, 9 for edges and 7 for turns; the given ones
    // follow in their own order. Turns are polylines like edges, though they have two fields
    // fewer.
    const struct {
        const char* label;
        IFields* fields;
        std::vector<std::u16string> names;
        LONG shapeType;
    } kCases[] = {
        {"junctions",
         junctions.Get(),
         {u"ObjectID", u"Shape", u"SourceID", u"SourceOID", u"EID", u"RouteID", u"Attr_Minutes"},
         ShapeType::kPoint},
        {"edges",
         edges.Get(),
         {u"ObjectID", u"Shape", u"SourceID", u"SourceOID", u"EID", u"FromPosition", u"ToPosition",
          u"FromJunctionID", u"ToJunctionID", u"RouteID", u"Attr_Minutes"},
         ShapeType::kPolyline},
        {"turns",
         turns.Get(),
         {u"ObjectID", u"Shape", u"SourceID", u"SourceOID", u"EID", u"FromEdgeID", u"ToEdgeID", u"RouteID",
          u"Attr_Minutes"},
         ShapeType::kPolyline},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FieldNames(c.fields), c.names);
        EXPECT_EQ(ShapeGeometryType(c.fields), c.shapeType);
    }
    LONG count = -1;
    // The last output is a set without entries rather than null when no field was dropped.
    ASSERT_TRUE(discarded);
    EXPECT_EQ(discarded->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    // Without extra fields only the standard ones; a given field named like a standard one is refused.
    ASSERT_EQ(builder->Build(nullptr, 0, nullptr, nullptr, nullptr, junctions.ReleaseAndGetAddressOf(),
                             edges.ReleaseAndGetAddressOf(), turns.ReleaseAndGetAddressOf(), nullptr),
              S_OK);
    // The 7 standard turn fields: the 5 shared with junctions, and the two edge ids.
    EXPECT_EQ(FieldNames(turns.Get()).size(), 7u);
    // The lower-case name clashes with EID, so names are compared without regard to case.
    ComPtr<IFields> clash = MakeFields({{u"eid", FieldType::kInteger}});
    EXPECT_EQ(builder->Build(nullptr, 0, nullptr, clash.Get(), nullptr, junctions.ReleaseAndGetAddressOf(),
                             edges.ReleaseAndGetAddressOf(), turns.ReleaseAndGetAddressOf(), nullptr),
              E_INVALIDARG);
    // The clash is in the edge fields, but the junction output is empty too: a refusal hands out
    // nothing, even for a class whose fields were fine.
    EXPECT_FALSE(junctions);
    // The junction output is required, unlike the last one, which was null in the successful call
    // above.
    EXPECT_EQ(builder->Build(nullptr, 0, nullptr, nullptr, nullptr, nullptr, edges.ReleaseAndGetAddressOf(),
                             turns.ReleaseAndGetAddressOf(), nullptr),
              E_POINTER);
}

// A name made of ND_ and a source's name takes that source's id; other names count on from the
// largest source id. The prefix alone is not enough, and neither is the source name alone:
// ND_Nowhere and Streets both get ids from the counter.
TEST_F(TraversalResultTest, ClassIdsAreSourceIdsForSourceClassesAndFollowTheLargestOtherwise) {
    struct Row {
        const char16_t* name;
        LONG elementType;
        LONG id;
    };

    // In the first case the counter starts at 7 + 1 = 8 and gives 8, 9, 10 and 11 to the four
    // other classes, with the source classes added in between taking none of them. In the second,
    // Stops gets 3 before ND_SystemJunctions gets 2, so the start comes from the network and not
    // from the classes added so far.
    const struct {
        const char* label;
        std::shared_ptr<const NetworkModel> network;
        std::vector<Row> rows;
    } kCases[] = {
        // Source ids 2, 5, 7: other classes from 8 in the order added, whenever they come.
        {"gaps",
         BuildTinyNetwork(),
         {{u"MidspanJunctions", 1, 8},
          {u"ND_Streets", 2, 2},
          {u"ImplicitTurns", 3, 9},
          {u"ND_SystemJunctions", 1, 7},
          {u"ND_Turns", 3, 5},
          {u"ND_Nowhere", 1, 10},
          {u"Streets", 2, 11}}},
        {"contiguous",
         BuildContiguousNetwork(),
         {{u"ND_Roads", 2, 1}, {u"Stops", 1, 3}, {u"ND_SystemJunctions", 1, 2}}},
        // Without a network every class takes the next id from 1.
        {"no network", nullptr, {{u"ND_Streets", 2, 1}, {u"Stops", 1, 2}}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // A new result for each case, because the counter goes on within a result.
        ComPtr<TraversalResult> result = MakeResult(c.network);
        for (const Row& row : c.rows) {
            ComPtr<ITraversalClass> made = MakeClass(row.name, row.elementType);
            // Starts at 0 so that the -1 of a class not yet added has to be written by the call.
            LONG before = 0;
            ASSERT_EQ(made->get_ClassID(&before), S_OK);
            EXPECT_EQ(before, -1);
            LONG id = 0;
            ASSERT_EQ(result->AddClass(made.Get(), &id), S_OK);
            EXPECT_EQ(id, row.id);
            LONG stored = 0;
            // The id is given both through the out parameter and to the class itself; the two have
            // to agree, since rows refer to the class by this number.
            ASSERT_EQ(made->get_ClassID(&stored), S_OK);
            EXPECT_EQ(stored, row.id);
            ComPtr<ITraversalClass> found;
            ASSERT_EQ(result->ClassByName(HxCore::BString(row.name), found.GetAddressOf()), S_OK);
            // The lookup returns the very object that was added, not a copy.
            EXPECT_EQ(found.Get(), made.Get());
        }
    }
}

TEST_F(TraversalResultTest, AddClassRefusesDuplicatesAndForeignClasses) {
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    // The largest source id of the tiny network is 7, so the first class that belongs to no source
    // gets 8.
    EXPECT_EQ(AddClass(result.Get(), u"Stops", 1), 8);
    LONG id = 0;
    EXPECT_EQ(result->AddClass(MakeClass(u"Stops", 1).Get(), &id), E_INVALIDARG);
    // The 0 set before is overwritten: a refusal writes -1 to the id.
    EXPECT_EQ(id, -1);
    EXPECT_EQ(TakeThreadError().description, u"The result has a class of that name already.");
    // An empty name is refused with the same code as a duplicate.
    EXPECT_EQ(result->AddClass(MakeClass(u"", 1).Get(), &id), E_INVALIDARG);
    // Another object answering ITraversalClass is not one of the host's: the result cannot give it an id.
    ComPtr<ForeignClass> foreign = ForeignClass::Make();
    EXPECT_EQ(result->AddClass(foreign.Get(), &id), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The class is not a traversal class of this host.");
    // A null class is a pointer error, unlike the other refusals here, which are about the
    // argument's content.
    EXPECT_EQ(result->AddClass(nullptr, &id), E_POINTER);

    ComPtr<ITraversalClass> missing;
    // An unknown name is not an error: the lookup succeeds with a null class, so callers have to
    // test the pointer.
    EXPECT_EQ(result->ClassByName(HxCore::BString(u"Incidents"), missing.GetAddressOf()), S_OK);
    EXPECT_FALSE(missing);
    // The failed additions took no id.
    EXPECT_EQ(AddClass(result.Get(), u"Incidents", 1), 9);
}

TEST_F(TraversalResultTest, SourcesListTheNetworkSourcesInSourceOrder) {
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    // One of the three source classes is added; the other two sources have to be listed all the
    // same.
    const LONG streets = AddClass(result.Get(), u"ND_Streets", 2);
    LONG count = 0;
    ASSERT_EQ(result->get_SourceCount(&count), S_OK);
    ASSERT_EQ(count, 3);

    // The class ids come from the network and are known before a class is added. The last column
    // tells whether get_Class has a class to give.
    const struct {
        const char16_t* name;
        LONG elementType;
        LONG classId;
        bool added;
    } kExpected[] = {
        {u"ND_Streets", 2, 2, true},
        {u"ND_Turns", 3, 5, false},
        {u"ND_SystemJunctions", 1, 7, false},
    };

    for (LONG i = 0; i < count; ++i) {
        const auto& e = kExpected[i];
        SCOPED_TRACE(i);
        ComPtr<ITraversalSource> source;
        ASSERT_EQ(result->get_Source(i, source.GetAddressOf()), S_OK);
        HxCore::BString name;
        LONG type = 0;
        LONG id = 0;
        ComPtr<ITraversalClass> traversalClass;
        ASSERT_EQ(source->get_Name(&name), S_OK);
        ASSERT_EQ(source->get_ElementType(&type), S_OK);
        ASSERT_EQ(source->get_ClassID(&id), S_OK);
        // Succeeds with null for the turns and the junctions, whose classes were not added.
        ASSERT_EQ(source->get_Class(traversalClass.GetAddressOf()), S_OK);
        EXPECT_EQ(name.View(), e.name);
        EXPECT_EQ(type, e.elementType);
        EXPECT_EQ(id, e.classId);
        EXPECT_EQ(traversalClass != nullptr, e.added);
        ComPtr<ITraversalSource> byName;
        ASSERT_EQ(result->get_SourceByName(HxCore::BString(e.name), byName.GetAddressOf()), S_OK);
        ASSERT_TRUE(byName);
        ASSERT_EQ(byName->get_ClassID(&id), S_OK);
        EXPECT_EQ(id, e.classId);
    }
    EXPECT_EQ(streets, 2);
    ComPtr<ITraversalSource> source;
    // Index 3 is the count, one past the last source.
    EXPECT_EQ(result->get_Source(3, source.GetAddressOf()), E_INVALIDARG);
    // Sources are known under their ND_ names. The bare name succeeds with null, just as
    // ClassByName does for an unknown class.
    EXPECT_EQ(result->get_SourceByName(HxCore::BString(u"Streets"), source.GetAddressOf()), S_OK);
    EXPECT_FALSE(source);

    ComPtr<TraversalResult> alone = TraversalResult::Make();
    // The count still holds 3 from above, so the 0 has to be written. A result without a network
    // has no sources and reports that as success.
    ASSERT_EQ(alone->get_SourceCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(TraversalResultTest, FieldNamesByRole) {
    ComPtr<ITraversalResult> result = Create<ITraversalResult>(CLSID_TraversalResult);

    // The junction id role gives ObjectID, since the junction ends of an edge row refer to object
    // ids of the junction class and not to EIDs.
    const struct {
        LONG role;
        const char16_t* name;
    } kCases[] = {
        {TraversalField::kSourceID, u"SourceID"},
        {TraversalField::kSourceOID, u"SourceOID"},
        {TraversalField::kEID, u"EID"},
        {TraversalField::kFromPosition, u"FromPosition"},
        {TraversalField::kToPosition, u"ToPosition"},
        {TraversalField::kFromJunctionID, u"FromJunctionID"},
        {TraversalField::kToJunctionID, u"ToJunctionID"},
        {TraversalField::kFromEdgeID, u"FromEdgeID"},
        {TraversalField::kToEdgeID, u"ToEdgeID"},
        {TraversalField::kJunctionID, u"ObjectID"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.role);
        HxCore::BString name;
        ASSERT_EQ(result->get_FieldName(c.role, &name), S_OK);
        EXPECT_EQ(name.View(), c.name);
    }
    HxCore::BString name;
    EXPECT_EQ(result->get_FieldName(10, &name), E_INVALIDARG);
    EXPECT_EQ(result->get_FieldName(-1, &name), E_INVALIDARG);
    // The output stays null after both refusals.
    EXPECT_TRUE(name.IsNull());
}

// A writer's path over the tiny network: a stop on edge 3 halfway, along edge 3 to junction 3, against
// edge 2 to junction 2, an implicit turn, against edge 1 to a stop on junction 1. Junction rows are
// inserted before the edge row that ends at them, as the writer does.
class TraversalRowsTest : public TraversalResultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TraversalRowsTest, RowsFilledThroughInsertCursorsReadBackInTravelOrder) {
    // The parameter goes into the Insert calls alone. The expectations are the same for both
    // values, so buffering must not change ids, shapes or order.
    const bool buffered = GetParam();
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    ASSERT_EQ(result->Initialize(HxCore::BString(u"Route"), nullptr, VARIANT_FALSE), S_OK);
    // The ids come out as 2 and 7 for the source classes, then 8 for the implicit turns and 9 for
    // the stops.
    const LONG streets = AddClass(result.Get(), u"ND_Streets", 2);
    const LONG junctions = AddClass(result.Get(), u"ND_SystemJunctions", 1);
    const LONG implicitTurns = AddClass(result.Get(), u"ImplicitTurns", 3);
    const LONG stops = AddClass(result.Get(), u"Stops", 1);
    ComPtr<IFields> own = MakeFields({{u"RouteID", FieldType::kInteger}});
    // Set before the element classes are fetched, so the buffers made from them already have the
    // RouteID field.
    ASSERT_EQ(result->SetExtraFields(own.Get(), own.Get(), own.Get()), S_OK);

    ComPtr<IFeatureClass> classes[3];
    ComPtr<ICursor> cursors[3];
    ComPtr<IFeatureBuffer> buffers[3];
    // The element types 1, 2 and 3 are junctions, edges and turns; the arrays hold them at type -
    // 1.
    for (LONG type = 1; type <= 3; ++type) {
        ASSERT_EQ(result->get_ElementClass(type, classes[type - 1].GetAddressOf()), S_OK);
        ASSERT_EQ(classes[type - 1]->Insert(buffered ? VARIANT_TRUE : VARIANT_FALSE,
                                            cursors[type - 1].GetAddressOf()),
                  S_OK);
        ASSERT_EQ(classes[type - 1]->CreateFeatureBuffer(buffers[type - 1].GetAddressOf()), S_OK);
    }
    // Returns the new row's object id, which the later edge and turn rows refer to. The id has to
    // be known at the insert, with a buffered cursor as well.
    const auto insert = [&](LONG type) {
        IRowBuffer* buffer = buffers[type - 1].Get();
        HxCore::Variant oid;
        EXPECT_EQ(cursors[type - 1]->InsertRow(buffer, &oid), S_OK);
        return oid.lVal;
    };
    // One buffer per type is used for its rows in turn. Each fill therefore has to overwrite the
    // standard fields, and each insert has to take the values out before the next fill.
    IRowBuffer* junctionBuffer = buffers[0].Get();
    IRowBuffer* edgeBuffer = buffers[1].Get();
    IRowBuffer* turnBuffer = buffers[2].Get();

    ASSERT_EQ(result->Start(), S_OK);
    // The stop is no network junction, hence EID -1, and it gets no point yet. Its point comes
    // from the first edge row that names it.
    ASSERT_EQ(result->FillJunction(junctionBuffer, stops, 1, -1, nullptr), S_OK);
    const LONG stopRow = insert(1);
    ASSERT_EQ(result->FillJunction(junctionBuffer, junctions, 3, 3, nullptr), S_OK);
    const LONG j3Row = insert(1);
    // Position 0.5 of edge 3 is its bend, so the stop row gets (0, 100). The junction arguments
    // are object ids, 1 and 2 here, while the edge itself is given by EID 3. Both junction rows
    // exist already, since the edge row can only give a point to a row it can find.
    ASSERT_EQ(result->FillEdge(edgeBuffer, streets, 2, 3, 0.5, 1.0, stopRow, j3Row, 0), S_OK);
    const LONG e3Row = insert(2);
    ASSERT_EQ(result->FillJunction(junctionBuffer, junctions, 2, 2, nullptr), S_OK);
    const LONG j2Row = insert(1);
    // Edge 2 covers street positions 0.5 to 1, so from 1.0 to 0.5 is the whole edge travelled
    // against its direction. The order of the two positions is what states the direction.
    ASSERT_EQ(result->FillEdge(edgeBuffer, streets, 1, 2, 1.0, 0.5, j3Row, j2Row, 0), S_OK);
    const LONG e2Row = insert(2);
    // The buffer last held junction 2 with its point. If the fill kept that old shape, this stop
    // would start with (100, 0) and not take (0, 0) from the next edge row.
    ASSERT_EQ(result->FillJunction(junctionBuffer, stops, 2, -1, nullptr), S_OK);
    const LONG endRow = insert(1);
    ASSERT_EQ(result->FillEdge(edgeBuffer, streets, 1, 1, 0.5, 0.0, j2Row, endRow, 0), S_OK);
    const LONG e1Row = insert(2);
    // An implicit turn has no source feature and no element, hence the two -1. The edges are given
    // by object id, 2 and 3, though their EIDs are 2 and 1.
    ASSERT_EQ(result->FillTurn(turnBuffer, implicitTurns, -1, -1, e2Row, e1Row), S_OK);
    insert(3);
    for (ComPtr<ICursor>& cursor : cursors) {
        // Flushed before Finish, so that rows still held by a buffered cursor are in the tables
        // when they are read below.
        ASSERT_EQ(cursor->Flush(), S_OK);
    }
    ASSERT_EQ(result->Finish(), S_OK);
    // The second call shows that finishing twice does no harm.
    ASSERT_EQ(result->Finish(), S_OK);

    // Object ids count from 1 within each class, so junction and edge rows have the same numbers
    // without being related.
    EXPECT_EQ((std::vector<LONG>{stopRow, j3Row, j2Row, endRow}), (std::vector<LONG>{1, 2, 3, 4}));
    EXPECT_EQ((std::vector<LONG>{e3Row, e2Row, e1Row}), (std::vector<LONG>{1, 2, 3}));

    // Junction rows: the network junctions have their points; the stops took theirs from the edge rows.
    const struct {
        LONG sourceId;
        LONG sourceOid;
        LONG eid;
        Coords shape;
    } kJunctions[] = {
        {stops, 1, -1, {{0, 100}}},
        {junctions, 3, 3, {{100, 100}}},
        {junctions, 2, 2, {{100, 0}}},
        {stops, 2, -1, {{0, 0}}},
    };

    ITable* junctionTable = classes[0].Get();
    std::vector<ComPtr<IRow>> rows = Rows(junctionTable);
    // The loop indexes the expected table with the row's position, so a different count has to end
    // the test here.
    ASSERT_EQ(rows.size(), std::size(kJunctions));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        IRow* row = rows[i].Get();
        EXPECT_EQ(Long(row, junctionTable, u"SourceID"), kJunctions[i].sourceId);
        EXPECT_EQ(Long(row, junctionTable, u"SourceOID"), kJunctions[i].sourceOid);
        EXPECT_EQ(Long(row, junctionTable, u"EID"), kJunctions[i].eid);
        EXPECT_EQ(Shape(row), kJunctions[i].shape);
    }

    // Edge rows: positions and shapes in travel order, against the digitisation for edges 2 and 1.
    const struct {
        LONG sourceOid;
        LONG eid;
        double from;
        double to;
        LONG fromJunction;
        LONG toJunction;
        Coords shape;
    } kEdges[] = {
        {2, 3, 0.5, 1.0, stopRow, j3Row, {{0, 100}, {100, 100}}},
        {1, 2, 1.0, 0.5, j3Row, j2Row, {{100, 100}, {100, 0}}},
        {1, 1, 0.5, 0.0, j2Row, endRow, {{100, 0}, {0, 0}}},
    };

    ITable* edgeTable = classes[1].Get();
    rows = Rows(edgeTable);
    ASSERT_EQ(rows.size(), std::size(kEdges));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        IRow* row = rows[i].Get();
        EXPECT_EQ(Long(row, edgeTable, u"SourceID"), streets);
        EXPECT_EQ(Long(row, edgeTable, u"SourceOID"), kEdges[i].sourceOid);
        EXPECT_EQ(Long(row, edgeTable, u"EID"), kEdges[i].eid);
        EXPECT_EQ(Double(row, edgeTable, u"FromPosition"), kEdges[i].from);
        EXPECT_EQ(Double(row, edgeTable, u"ToPosition"), kEdges[i].to);
        EXPECT_EQ(Long(row, edgeTable, u"FromJunctionID"), kEdges[i].fromJunction);
        EXPECT_EQ(Long(row, edgeTable, u"ToJunctionID"), kEdges[i].toJunction);
        EXPECT_EQ(Shape(row), kEdges[i].shape);
        // The extra field is there, left for the writer.
        EXPECT_EQ(Value(row, edgeTable, u"RouteID").vt, VT_NULL);
        // The interface is checked where the row offers it, and then has to agree with the fields.
        // The start values 0 and -1 match none of the expected rows.
        ComPtr<ITraversalRow> traversalRow;
        if (row->QueryInterface(IID_PPV_ARGS(traversalRow.GetAddressOf())) == S_OK) {
            LONG eid = 0;
            double from = -1;
            double to = -1;
            ASSERT_EQ(traversalRow->get_EID(&eid), S_OK);
            ASSERT_EQ(traversalRow->get_FromPosition(&from), S_OK);
            ASSERT_EQ(traversalRow->get_ToPosition(&to), S_OK);
            EXPECT_EQ(eid, kEdges[i].eid);
            EXPECT_EQ(from, kEdges[i].from);
            EXPECT_EQ(to, kEdges[i].to);
        }
    }

    ITable* turnTable = classes[2].Get();
    rows = Rows(turnTable);
    ASSERT_EQ(rows.size(), 1u);
    // The class id, 8, is stored as the source id, so a row can be traced back to its class even
    // though the network has no such source.
    EXPECT_EQ(Long(rows[0].Get(), turnTable, u"SourceID"), implicitTurns);
    EXPECT_EQ(Long(rows[0].Get(), turnTable, u"EID"), -1);
    EXPECT_EQ(Long(rows[0].Get(), turnTable, u"FromEdgeID"), e2Row);
    EXPECT_EQ(Long(rows[0].Get(), turnTable, u"ToEdgeID"), e1Row);
    // The turn has an empty shape, not a missing one; Shape would report a null geometry as a
    // failure.
    EXPECT_EQ(Shape(rows[0].Get()), Coords{});
}

// Runs the test with both parameter values and names the runs by cursor mode, so a failure tells
// at once which kind of cursor it was.
INSTANTIATE_TEST_SUITE_P(Cursors,
                         TraversalRowsTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Buffered" : "Direct";
                         });

TEST_F(TraversalResultTest, EdgeRowsGiveJunctionRowsPointsOnlyWhenTheyHaveNone) {
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    const LONG streets = AddClass(result.Get(), u"ND_Streets", 2);
    const LONG junctions = AddClass(result.Get(), u"ND_SystemJunctions", 1);
    const LONG stops = AddClass(result.Get(), u"Stops", 1);
    ComPtr<IFeatureClass> junctionClass;
    ComPtr<IFeatureClass> edgeClass;
    ASSERT_EQ(result->get_ElementClass(1, junctionClass.GetAddressOf()), S_OK);
    ASSERT_EQ(result->get_ElementClass(2, edgeClass.GetAddressOf()), S_OK);
    ComPtr<ICursor> junctionCursor;
    ComPtr<ICursor> edgeCursor;
    ASSERT_EQ(junctionClass->Insert(VARIANT_TRUE, junctionCursor.GetAddressOf()), S_OK);
    ASSERT_EQ(edgeClass->Insert(VARIANT_TRUE, edgeCursor.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> junctionBuffer;
    ComPtr<IFeatureBuffer> edgeBuffer;
    ASSERT_EQ(junctionClass->CreateFeatureBuffer(junctionBuffer.GetAddressOf()), S_OK);
    ASSERT_EQ(edgeClass->CreateFeatureBuffer(edgeBuffer.GetAddressOf()), S_OK);
    // Takes cursor and buffer as arguments because junction and edge rows are inserted in turn
    // through the same lambda.
    const auto insert = [](ICursor* cursor, IRowBuffer* buffer) {
        HxCore::Variant oid;
        EXPECT_EQ(cursor->InsertRow(buffer, &oid), S_OK);
        return oid.lVal;
    };

    // Rows 1 and 2: stops; row 3: junction 1, which keeps its own point.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(result->FillJunction(junctionBuffer.Get(), stops, i + 1, -1, nullptr), S_OK);
        insert(junctionCursor.Get(), junctionBuffer.Get());
    }
    // Junction 1 lies at (0, 0) and brings this point with it from the fill, unlike the two stops.
    ASSERT_EQ(result->FillJunction(junctionBuffer.Get(), junctions, 1, 1, nullptr), S_OK);
    insert(junctionCursor.Get(), junctionBuffer.Get());

    // Worked through: the first row puts both stops at the bend (0, 100). The second would put
    // stop row 2 at position 0.25 of the street, which is 50 of 200 and so (50, 0), but the row
    // has a point and keeps it. Low and high are given in travel order here, so no shape is
    // reversed.
    const struct {
        const char* label;
        LONG eid;
        double low;
        double high;
        LONG lowRow;
        LONG highRow;
        Coords shape;
    } kEdges[] = {
        // A zero-length portion halfway along edge 3: both ends at (0, 100), an empty shape.
        {"zero length", 3, 0.5, 0.5, 1, 2, {}},
        // Later edge rows change no point that is set, and junction 1 had its own.
        {"second reference", 1, 0.0, 0.25, 3, 2, {{0, 0}, {50, 0}}},
        // A stop on a stop has no element and no shape.
        {"no element", -1, 0.0, 0.0, 1, 2, {}},
    };

    for (const auto& e : kEdges) {
        SCOPED_TRACE(e.label);
        // The row without an element goes with class id -1, since it belongs to no class of the
        // result. With EID -1 that is accepted, while an unknown class id for a real element is
        // refused.
        ASSERT_EQ(result->FillEdge(edgeBuffer.Get(), e.eid > 0 ? streets : -1, 0, e.eid, e.low, e.high,
                                   e.lowRow, e.highRow, 0),
                  S_OK);
        insert(edgeCursor.Get(), edgeBuffer.Get());
        ComPtr<IGeometry> shape;
        // Read from the buffer after the insert, so the edge row's shape can be checked without
        // reading the edge class.
        ASSERT_EQ(edgeBuffer->get_Shape(shape.GetAddressOf()), S_OK);
        EXPECT_EQ(Coordinates(shape.Get()), e.shape);
    }
    // Both cursors are buffered, so both are flushed before Finish and before the junction rows
    // are read back.
    ASSERT_EQ(junctionCursor->Flush(), S_OK);
    ASSERT_EQ(edgeCursor->Flush(), S_OK);
    ASSERT_EQ(result->Finish(), S_OK);
    const std::vector<ComPtr<IRow>> rows = Rows(junctionClass.Get());
    ASSERT_EQ(rows.size(), 3u);
    // The first two rows hold the point from the zero-length edge row. An implementation that let
    // the last reference win would give (50, 0) for the second.
    EXPECT_EQ(Shape(rows[0].Get()), (Coords{{0, 100}}));
    EXPECT_EQ(Shape(rows[1].Get()), (Coords{{0, 100}}));
    EXPECT_EQ(Shape(rows[2].Get()), (Coords{{0, 0}}));
}

// The junction rows an edge row names, found by the junction field's values: rows are object ids of the
// junction class, both ends once each, and a row named twice or missing comes once or not at all.
TEST_F(TraversalResultTest, EdgeJunctionsAreTheJunctionRowsTheEdgeRowNames) {
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    const LONG streets = AddClass(result.Get(), u"ND_Streets", 2);
    const LONG junctions = AddClass(result.Get(), u"ND_SystemJunctions", 1);
    ComPtr<IFeatureClass> junctionClass;
    ComPtr<IFeatureClass> edgeClass;
    ASSERT_EQ(result->get_ElementClass(1, junctionClass.GetAddressOf()), S_OK);
    ASSERT_EQ(result->get_ElementClass(2, edgeClass.GetAddressOf()), S_OK);
    ComPtr<ICursor> junctionCursor;
    ComPtr<ICursor> edgeCursor;
    ASSERT_EQ(junctionClass->Insert(VARIANT_TRUE, junctionCursor.GetAddressOf()), S_OK);
    // The edge cursor is not buffered, because each edge row is fetched by GetRow straight after
    // its insert. The junction rows go through a buffered cursor and are flushed once before the
    // first query.
    ASSERT_EQ(edgeClass->Insert(VARIANT_FALSE, edgeCursor.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> junctionBuffer;
    ComPtr<IFeatureBuffer> edgeBuffer;
    ASSERT_EQ(junctionClass->CreateFeatureBuffer(junctionBuffer.GetAddressOf()), S_OK);
    ASSERT_EQ(edgeClass->CreateFeatureBuffer(edgeBuffer.GetAddressOf()), S_OK);
    // Junction rows 1, 2, 3 hold junctions 3, 2, 1.
    for (LONG eid = 3; eid >= 1; --eid) {
        // Filling them in falling order makes object id and EID differ for rows 1 and 3, so a
        // query that mixed up the two would return the wrong points.
        ASSERT_EQ(result->FillJunction(junctionBuffer.Get(), junctions, eid, eid, nullptr), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(junctionCursor->InsertRow(junctionBuffer.Get(), &oid), S_OK);
    }
    ASSERT_EQ(junctionCursor->Flush(), S_OK);

    // The expected rows come in the order from-end, to-end: the first case gives 3 before 2, so
    // they are not sorted by object id. Row 9 does not exist and is left out without an error.
    const struct {
        const char* label;
        LONG eid;
        LONG fromRow;
        LONG toRow;
        std::vector<LONG> rows;
        Coords points;
    } kCases[] = {
        {"both ends", 1, 3, 2, {3, 2}, {{0, 0}, {100, 0}}},
        {"against the digitisation", 2, 1, 2, {1, 2}, {{100, 100}, {100, 0}}},
        {"one row twice", 3, 1, 1, {1}, {{100, 100}}},
        {"a missing row", 3, 3, 9, {3}, {{0, 0}}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(result->FillEdge(edgeBuffer.Get(), streets, 1, c.eid, 0.0, 1.0, c.fromRow, c.toRow, 0),
                  S_OK);
        // The object id is needed to fetch the stored row, since the query takes a row and not a
        // buffer.
        HxCore::Variant oid;
        ASSERT_EQ(edgeCursor->InsertRow(edgeBuffer.Get(), &oid), S_OK);
        ComPtr<IRow> edgeRow;
        ASSERT_EQ(edgeClass->GetRow(oid.lVal, edgeRow.GetAddressOf()), S_OK);
        ComPtr<ICursor> found;
        // The cast picks one of the result's interfaces, so that the conversion to IUnknown has a
        // single path.
        ASSERT_EQ(QueryAs<ITraversalResultQuery>(static_cast<ITraversalResult*>(result.Get()))
                      ->QueryEdgeJunctions(edgeRow.Get(), VARIANT_FALSE, found.GetAddressOf()),
                  S_OK);
        std::vector<LONG> rows;
        Coords points;
        ComPtr<IRow> row;
        while (found->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
            LONG rowOid = 0;
            ASSERT_EQ(row->get_OID(&rowOid), S_OK);
            rows.push_back(rowOid);
            const Coords shape = Shape(row.Get());
            // The points are collected in the same order as the ids, which ties each point to its
            // row.
            points.insert(points.end(), shape.begin(), shape.end());
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(points, c.points);
    }

    // The junction-id field the ends refer to is the junction class's object-id field.
    HxCore::BString name;
    ASSERT_EQ(result->get_FieldName(TraversalField::kJunctionID, &name), S_OK);
    HxCore::BString oidName;
    ASSERT_EQ(junctionClass->get_OIDFieldName(&oidName), S_OK);
    // Compared with the class's own answer rather than with a literal, so the two stay in step if
    // the field is renamed.
    EXPECT_EQ(name.View(), oidName.View());

    // A row without the junction fields, and no row.
    ComPtr<IRow> junctionRow;
    ASSERT_EQ(junctionClass->GetRow(1, junctionRow.GetAddressOf()), S_OK);
    ComPtr<ICursor> none;
    ComPtr<ITraversalResultQuery> query =
        QueryAs<ITraversalResultQuery>(static_cast<ITraversalResult*>(result.Get()));
    // A junction row is a valid row but has no from or to field, which makes it a wrong argument.
    EXPECT_EQ(query->QueryEdgeJunctions(junctionRow.Get(), VARIANT_FALSE, none.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The row has no junction fields.");
    // A null row is treated as a bad argument, a null output as a pointer error.
    EXPECT_EQ(query->QueryEdgeJunctions(nullptr, VARIANT_FALSE, none.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(query->QueryEdgeJunctions(junctionRow.Get(), VARIANT_FALSE, nullptr), E_POINTER);
    // None of the refused calls produced a cursor.
    EXPECT_FALSE(none);
}

TEST_F(TraversalResultTest, EdgeShapesFollowNonLinearPositionsAndShapelessEdgesHaveNone) {
    // Edge 1 covers source positions 0 .. 1 with position 0.8 halfway along; edge 2 has no shape.
    NetworkBuilder b("Kind3");
    b.SetKind(kKindCompanions);
    b.AddSource("Roads", SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    EdgeSpec mapped;
    mapped.fromJunction = 1;
    mapped.toJunction = 2;
    // The pairs are the fraction along the edge's line and the source position there. Between the
    // pairs the mapping is linear: position 0.4 is half of 0.8 and so a quarter along, and 0.9
    // lies halfway from 0.8 to 1.0 and so three quarters along.
    mapped.positionMap = {{0.0, 0.0}, {0.5, 0.8}, {1.0, 1.0}};
    b.AddEdge(std::move(mapped));
    EdgeSpec shapeless;
    shapeless.fromJunction = 2;
    shapeless.toJunction = 1;
    // Its junctions have points, yet the row's shape has to stay empty: no straight line is drawn
    // between them. Edge 1 was given no geometry either, but without this flag it runs straight
    // from junction to junction.
    shapeless.shapeless = true;
    b.AddEdge(std::move(shapeless));
    NetworkResult built = b.Build();
    // ASSERT is possible here because a test body returns nothing; going on without a network
    // would make the checks below pointless.
    ASSERT_TRUE(built.ok()) << built.error.message;

    ComPtr<TraversalResult> result = MakeResult(built.network);
    const LONG roads = AddClass(result.Get(), u"ND_Roads", 2);
    ComPtr<IFeatureClass> edges;
    ASSERT_EQ(result->get_ElementClass(2, edges.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(edges->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);

    // With a plain linear reading, position 0.8 would give x = 80; the mapping gives 50. The
    // second case runs from high to low, so its vertices come in reverse.
    const struct {
        const char* label;
        LONG eid;
        double low;
        double high;
        Coords shape;
    } kCases[] = {
        {"first half", 1, 0.0, 0.8, {{0, 0}, {50, 0}}},
        {"second half against", 1, 1.0, 0.8, {{100, 0}, {50, 0}}},
        {"a quarter each side of halfway", 1, 0.4, 0.9, {{25, 0}, {75, 0}}},
        {"shapeless", 2, 0.0, 1.0, {}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Zero for both junction rows means that no row is named. No row is inserted either, as
        // the shape can be read from the buffer.
        ASSERT_EQ(result->FillEdge(buffer.Get(), roads, 1, c.eid, c.low, c.high, 0, 0, 0), S_OK);
        ComPtr<IGeometry> shape;
        ASSERT_EQ(buffer->get_Shape(shape.GetAddressOf()), S_OK);
        EXPECT_EQ(Coordinates(shape.Get()), c.shape);
    }
}

TEST_F(TraversalResultTest, ClearDeletesEveryRowAndRestartsObjectIds) {
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    const LONG streets = AddClass(result.Get(), u"ND_Streets", 2);
    // Fetched before Clear, so the checks below look at the same class objects and not at new,
    // empty ones.
    ComPtr<IFeatureClass> classes[3];
    for (LONG type = 1; type <= 3; ++type) {
        ASSERT_EQ(result->get_ElementClass(type, classes[type - 1].GetAddressOf()), S_OK);
    }
    ComPtr<ICursor> cursor;
    ASSERT_EQ(classes[1]->Insert(VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(classes[1]->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    for (int i = 0; i < 3; ++i) {
        // The same edge portion three times gives rows 1, 2 and 3; their content does not matter
        // for the test.
        ASSERT_EQ(result->FillEdge(buffer.Get(), streets, 1, 1, 0.0, 0.5, 0, 0, 0), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    }
    ASSERT_EQ(result->Clear(), S_OK);
    for (const ComPtr<IFeatureClass>& featureClass : classes) {
        // Starts at -1 so that the 0 has to come from the call, also for the two classes that were
        // empty before.
        LONG count = -1;
        ASSERT_EQ(featureClass->RowCount(nullptr, &count), S_OK);
        EXPECT_EQ(count, 0);
    }
    HxCore::Variant oid;
    // The cursor and the buffer are older than Clear and still work. Without the restart this row
    // would get id 4.
    ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    EXPECT_EQ(oid.lVal, 1);
    // The classes and their ids stay.
    ComPtr<ITraversalClass> kept;
    ASSERT_EQ(result->ClassByName(HxCore::BString(u"ND_Streets"), kept.GetAddressOf()), S_OK);
    EXPECT_TRUE(kept);
    ComPtr<IFeatureClass> again;
    ASSERT_EQ(result->get_ElementClass(2, again.GetAddressOf()), S_OK);
    // Clear empties the classes in place, so pointers a caller holds stay valid.
    EXPECT_EQ(again.Get(), classes[1].Get());
}

TEST_F(TraversalResultTest, RowBuildingRefusesBadInput) {
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    const LONG streets = AddClass(result.Get(), u"ND_Streets", 2);
    const LONG junctions = AddClass(result.Get(), u"ND_SystemJunctions", 1);
    ComPtr<IFeatureClass> junctionClass;
    ComPtr<IFeatureClass> edgeClass;
    ASSERT_EQ(result->get_ElementClass(1, junctionClass.GetAddressOf()), S_OK);
    ASSERT_EQ(result->get_ElementClass(2, edgeClass.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> junctionBuffer;
    ComPtr<IFeatureBuffer> edgeBuffer;
    ASSERT_EQ(junctionClass->CreateFeatureBuffer(junctionBuffer.GetAddressOf()), S_OK);
    ASSERT_EQ(edgeClass->CreateFeatureBuffer(edgeBuffer.GetAddressOf()), S_OK);
    IRowBuffer* junction = junctionBuffer.Get();
    IRowBuffer* edge = edgeBuffer.Get();

    // Each call is wrong in one respect and is run later through its lambda, so that the code and
    // the error text can be checked in one loop.
    const struct {
        const char* label;
        HRESULT hr;
        const char16_t* description;
        std::function<HRESULT()> call;
    } kCases[] = {
        {"unknown class", E_INVALIDARG, u"No class of the result has that id.",
         [&] {
             // The ids in use are 2 and 7, so 42 names no class.
             return result->FillJunction(junction, 42, 1, 1, nullptr);
         }},
        {"class of another type", E_INVALIDARG, u"The class holds rows of another element type.",
         [&] {
             // The class exists but holds junctions, which gives an error of its own, different
             // from that of an unknown id.
             return result->FillEdge(edge, junctions, 1, 1, 0, 0.5, 0, 0, 0);
         }},
        {"junction beyond the count", kElementIdDoesNotExist, u"The junction does not exist.",
         [&] {
             // The tiny network has three junctions, so 4 is the first EID past the end; the edge
             // case below does the same with three edges.
             return result->FillJunction(junction, junctions, 1, 4, nullptr);
         }},
        {"edge beyond the count", kElementIdDoesNotExist, u"The edge does not exist.",
         [&] {
             return result->FillEdge(edge, streets, 1, 4, 0, 0.5, 0, 0, 0);
         }},
        {"NaN position", E_INVALIDARG, u"An edge position is not a number.",
         [&] {
             // NaN compares false with any number, so an ordinary range test could let it through.
             return result->FillEdge(edge, streets, 1, 1, std::nan(""), 0.5, 0, 0, 0);
         }},
        {"junction buffer for an edge", E_INVALIDARG,
         u"The buffer lacks standard fields of its element type.",
         [&] {
             // A junction buffer has SourceID, SourceOID and EID but no positions and no junction
             // ids, which an edge row needs.
             return result->FillEdge(junction, streets, 1, 1, 0, 0.5, 0, 0, 0);
         }},
        {"null buffer", E_POINTER, u"Null pointer.",
         [&] {
             // The missing buffer also sets an error text, as the argument errors do.
             return result->FillTurn(nullptr, -1, 1, 1, 1, 2);
         }},
        {"element type 4", E_INVALIDARG, u"The element type is not junction, edge or turn.",
         [&] {
             ComPtr<IFeatureClass> none;
             return result->get_ElementClass(4, none.GetAddressOf());
         }},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.call(), c.hr);
        // Taken straight after the call, so that the text belongs to this case.
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(error.description, c.description);
    }
}

TEST_F(TraversalResultTest, ExtraFieldsSetAfterTheClassesExistAreAdded) {
    ComPtr<ITraversalResult> result = Create<ITraversalResult>(CLSID_TraversalResult);
    ComPtr<IFeatureClass> edges;
    // Made before the extra fields are set, so the call below has to extend a class that exists
    // already.
    ASSERT_EQ(result->get_ElementClass(2, edges.GetAddressOf()), S_OK);
    ComPtr<IFields> own = MakeFields({{u"RouteID", FieldType::kInteger}});
    ASSERT_EQ(result->SetExtraFields(nullptr, own.Get(), nullptr), S_OK);
    // A second call adds nothing twice.
    ASSERT_EQ(result->SetExtraFields(nullptr, own.Get(), nullptr), S_OK);
    ComPtr<IFields> fields;
    ASSERT_EQ(edges->get_Fields(fields.GetAddressOf()), S_OK);
    const std::vector<std::u16string> names = FieldNames(fields.Get());
    // The 9 standard edge fields and RouteID; a second copy from the repeated call would make it
    // 11.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.back(), u"RouteID");
    ComPtr<IFeatureClass> junctionClass;
    ASSERT_EQ(result->get_ElementClass(1, junctionClass.GetAddressOf()), S_OK);
    ASSERT_EQ(junctionClass->get_Fields(fields.ReleaseAndGetAddressOf()), S_OK);
    // The call gave no junction fields, so this class has its 5 standard ones alone.
    EXPECT_EQ(FieldNames(fields.Get()).size(), 5u);
}

TEST_F(TraversalResultTest, ReplacingTheFieldsOfAReopenedResultKeepsTheStandardOnes) {
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    const LONG streets = AddClass(result.Get(), u"ND_Streets", 2);
    // Set before the edge class is fetched, so the class starts out with a field that is not
    // required, which the loop below has to find.
    ComPtr<IFields> old = MakeFields({{u"Attr_Old", FieldType::kDouble}});
    ASSERT_EQ(result->SetExtraFields(old.Get(), old.Get(), old.Get()), S_OK);
    ComPtr<IFeatureClass> edges;
    ASSERT_EQ(result->get_ElementClass(2, edges.GetAddressOf()), S_OK);

    // A writer reopening the result deletes every field that is not required and adds its own.
    ComPtr<IFields> fields;
    ASSERT_EQ(edges->get_Fields(fields.GetAddressOf()), S_OK);
    ComPtr<IClone> clone;
    // The loop walks over a copy, because DeleteField changes the class's fields; walking the live
    // list by index could then skip a field or run past the end.
    ASSERT_EQ(QueryAs<IClone>(fields.Get())->Clone(clone.GetAddressOf()), S_OK);
    ComPtr<IFields> copy = QueryAs<IFields>(clone.Get());
    LONG count = 0;
    ASSERT_EQ(copy->get_FieldCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        ASSERT_EQ(copy->get_Field(i, field.GetAddressOf()), S_OK);
        VARIANT_BOOL required = VARIANT_FALSE;
        ASSERT_EQ(field->get_Required(&required), S_OK);
        // Required is what tells the fields apart: the standard ones answer true and stay, so
        // Attr_Old is deleted.
        if (required == VARIANT_FALSE) {
            ASSERT_EQ(edges->DeleteField(field.Get()), S_OK);
        }
    }
    ASSERT_EQ(edges->AddField(MakeField(u"Attr_New", FieldType::kDouble).Get()), S_OK);
    ASSERT_EQ(edges->get_Fields(fields.ReleaseAndGetAddressOf()), S_OK);
    // The new field comes last and the 9 standard ones keep their order.
    EXPECT_EQ(FieldNames(fields.Get()),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"SourceID", u"SourceOID", u"EID",
                                           u"FromPosition", u"ToPosition", u"FromJunctionID", u"ToJunctionID",
                                           u"Attr_New"}));
    // Made after the change, so the buffer has the new set of fields. The fill succeeds because
    // the fields it looks for were kept.
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(edges->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    EXPECT_EQ(result->FillEdge(buffer.Get(), streets, 1, 1, 0.0, 0.5, 0, 0, 0), S_OK);
}

TEST_F(TraversalResultTest, StatePropertiesAndStorageAreKept) {
    ComPtr<ITraversalResult> result = Create<ITraversalResult>(CLSID_TraversalResult);
    ComPtr<ITraversalStorage> storage = Create<ITraversalStorage>(CLSID_TraversalStorage);
    ComPtr<FakeContext> context = FakeContext::Make(nullptr);
    // The storage keeps a context that is not the host's as a plain pointer, without a reference.
    const ULONG before = context->AddRef() - 1;
    // AddRef returns the raised count, so one less is the count before it; this Release restores
    // it.
    context->Release();
    ASSERT_EQ(storage->putref_Context(context.Get()), S_OK);
    // An unchanged count shows that the storage took no reference. The context therefore has to
    // outlive its use by the storage.
    EXPECT_EQ(context->AddRef() - 1, before);
    context->Release();
    ComPtr<ISolveContext> held;
    ASSERT_EQ(storage->get_Context(held.GetAddressOf()), S_OK);
    EXPECT_EQ(held.Get(), static_cast<ISolveContext*>(context.Get()));
    held.Reset();
    ASSERT_EQ(result->Initialize(HxCore::BString(u"Route"), storage.Get(), VARIANT_TRUE), S_OK);
    // The context name and the scratch flag are read through the class itself, and the cast relies
    // on the class id creating the host's own TraversalResult.
    auto* own = static_cast<TraversalResult*>(result.Get());
    EXPECT_EQ(own->ContextName(), u"Route");
    EXPECT_TRUE(own->UseScratch());

    // Starts as true, so that the initial false has to be written by the call.
    VARIANT_BOOL state = VARIANT_TRUE;
    ASSERT_EQ(result->get_State(&state), S_OK);
    EXPECT_EQ(state, VARIANT_FALSE);
    ASSERT_EQ(result->put_State(VARIANT_TRUE), S_OK);
    ASSERT_EQ(result->get_State(&state), S_OK);
    EXPECT_EQ(state, VARIANT_TRUE);

    ComPtr<IPropertySet> properties;
    ASSERT_EQ(result->get_Properties(properties.GetAddressOf()), S_OK);

    // A new result already has these three properties, so a reader finds them even if no writer
    // has set them.
    const struct {
        const char16_t* name;
        HxCore::Variant value;
    } kInitial[] = {
        {u"HasGapsInEdgeCumulativeImpedances", HxCore::Variant(false)},
        {u"TraversedSoftRestrictionAttributes", HxCore::Variant(u"")},
        {u"FeaturesPopulatedInForwardTraversalOrder", HxCore::Variant(true)},
    };

    for (const auto& p : kInitial) {
        SCOPED_TRACE(platform::text::ToUtf8(p.name));
        HxCore::Variant value;
        ASSERT_EQ(properties->GetProperty(HxCore::BString(p.name), &value), S_OK);
        EXPECT_TRUE(value == p.value);
    }
    // The same set each time, so a writer's values stay.
    ASSERT_EQ(properties->SetProperty(HxCore::BString(u"TravelDirection"), HxCore::Variant(u"TRAVEL_TO")),
              S_OK);
    ComPtr<IPropertySet> again;
    ASSERT_EQ(result->get_Properties(again.GetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), properties.Get());

    // These two calls are accepted with null arguments on a result that holds no rows and has no
    // network.
    EXPECT_EQ(result->InferGeometry(HxCore::BString(u"ND_Streets"), nullptr, nullptr), S_OK);
    EXPECT_EQ(result->Update(nullptr, nullptr, nullptr), S_OK);
    ComPtr<ITraversalRowBuilder> rows = QueryAs<ITraversalRowBuilder>(result.Get());
    EXPECT_EQ(rows->Start(), S_OK);
    // Finish succeeds without any rows between it and Start, and again when it is repeated.
    EXPECT_EQ(rows->Finish(), S_OK);
    EXPECT_EQ(rows->Finish(), S_OK);
    // Without a network dataset every class takes the next id from 1.
    EXPECT_EQ(AddClass(result.Get(), u"ND_Streets", 2), 1);
    // The context is declared after the storage and so is destroyed first. Clearing the plain
    // pointer here keeps the storage from pointing to an object that is gone.
    ASSERT_EQ(storage->putref_Context(nullptr), S_OK);
    ASSERT_EQ(storage->get_Context(held.GetAddressOf()), S_OK);
    EXPECT_FALSE(held);
}

TEST_F(TraversalResultTest, StorageForgetsAHostContextThatHasGone) {
    ComPtr<ITraversalStorage> storage = Create<ITraversalStorage>(CLSID_TraversalStorage);
    ComPtr<ISolveContext> context = Create<ISolveContext>(CLSID_SolveContext);
    ASSERT_EQ(storage->putref_Context(context.Get()), S_OK);
    ComPtr<ISolveContext> held;
    ASSERT_EQ(storage->get_Context(held.GetAddressOf()), S_OK);
    EXPECT_EQ(held.Get(), context.Get());
    // This reference has to go as well; otherwise the context would live on and the last check
    // would prove nothing.
    held.Reset();
    context.Reset();
    // The storage neither kept the context alive nor gives out a stale pointer: the getter
    // succeeds with null. A context that is not the host's gets no such protection, as the test
    // before shows.
    ASSERT_EQ(storage->get_Context(held.GetAddressOf()), S_OK);
    EXPECT_EQ(held.Get(), nullptr);
}

TEST_F(TraversalResultTest, ClassesAndShapesTakeTheContextsSpatialReference) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_ProjectedCoordinateSystem);
    // The context has no dataset, since the network comes from MakeResult; it is there for its
    // spatial reference.
    ComPtr<FakeContext> context = FakeContext::Make(nullptr, reference);
    ComPtr<ITraversalStorage> storage = Create<ITraversalStorage>(CLSID_TraversalStorage);
    ASSERT_EQ(storage->putref_Context(context.Get()), S_OK);
    ComPtr<TraversalResult> result = MakeResult(BuildTinyNetwork());
    // Comes before the element classes are fetched, as they take their reference from the context
    // behind the storage.
    ASSERT_EQ(result->Initialize(HxCore::BString(u"Route"), storage.Get(), VARIANT_FALSE), S_OK);
    const LONG junctions = AddClass(result.Get(), u"ND_SystemJunctions", 1);

    ComPtr<ITraversalClassBuilder> builder = Create<ITraversalClassBuilder>(CLSID_TraversalClassBuilder);
    ComPtr<IFields> built[3];
    // The builder is given the context directly and does not go through a storage, so this is a
    // second path for the same reference.
    ASSERT_EQ(builder->Build(context.Get(), 0, nullptr, nullptr, nullptr, built[0].GetAddressOf(),
                             built[1].GetAddressOf(), built[2].GetAddressOf(), nullptr),
              S_OK);
    for (LONG type = 1; type <= 3; ++type) {
        SCOPED_TRACE(type);
        ComPtr<IFeatureClass> featureClass;
        ASSERT_EQ(result->get_ElementClass(type, featureClass.GetAddressOf()), S_OK);
        ComPtr<ISpatialReference> held;
        ASSERT_EQ(featureClass->get_SpatialReference(held.GetAddressOf()), S_OK);
        // The pointers are compared: the feature class shares the context's object. The builder's
        // shape field is held to the same below.
        EXPECT_EQ(held.Get(), reference.Get());
        LONG index = -1;
        ASSERT_EQ(built[type - 1]->FindField(HxCore::BString(u"Shape"), &index), S_OK);
        ComPtr<IField> shapeField;
        ASSERT_EQ(built[type - 1]->get_Field(index, shapeField.GetAddressOf()), S_OK);
        ComPtr<IGeometryDef> definition;
        ASSERT_EQ(shapeField->get_GeometryDef(definition.GetAddressOf()), S_OK);
        ASSERT_EQ(definition->get_SpatialReference(held.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(held.Get(), reference.Get());
    }
    ComPtr<IFeatureClass> junctionClass;
    ASSERT_EQ(result->get_ElementClass(1, junctionClass.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(junctionClass->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    // Junction 2 has a network point, so the fill itself makes the shape that is checked next.
    ASSERT_EQ(result->FillJunction(buffer.Get(), junctions, 2, 2, nullptr), S_OK);
    ComPtr<IGeometry> shape;
    ASSERT_EQ(buffer->get_Shape(shape.GetAddressOf()), S_OK);
    ASSERT_TRUE(shape);
    EXPECT_EQ(Coordinates(shape.Get()), (Coords{{100, 0}}));
    ComPtr<ISpatialReference> held;
    ASSERT_EQ(shape->get_SpatialReference(held.GetAddressOf()), S_OK);
    ASSERT_TRUE(held);
    VARIANT_BOOL equal = VARIANT_FALSE;
    // The shape's reference is compared by value through IClone, so a shape that holds an equal
    // copy would pass too.
    ASSERT_EQ(QueryAs<IClone>(held.Get())->IsEqual(QueryAs<IClone>(reference.Get()).Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    ASSERT_EQ(storage->putref_Context(nullptr), S_OK);
}

TEST_F(TraversalResultTest, ClassIdsComeFromTheContextsNetworkDataset) {
    // The dataset's pointer is its IUnknown pointer (single inheritance from IUnknown).
    IUnknown* datasetUnknown = nullptr;
    const HRESULT published = CreateNetworkDataset(BuildTinyNetwork(), nullptr, u"Tiny",
                                                   reinterpret_cast<INetworkDataset**>(&datasetUnknown));
    ComPtr<IUnknown> held;
    // Attach takes over the reference that the call handed out, without adding one. It comes
    // before the check, so the reference is released even if the test ends there.
    held.Attach(datasetUnknown);
    ASSERT_EQ(published, S_OK);
    ComPtr<FakeContext> context = FakeContext::Make(held);
    ComPtr<ITraversalStorage> storage = Create<ITraversalStorage>(CLSID_TraversalStorage);
    ASSERT_EQ(storage->putref_Context(context.Get()), S_OK);
    // No network is given to this result, so the ids below have to come by way of the storage, its
    // context and the dataset.
    ComPtr<ITraversalResult> result = Create<ITraversalResult>(CLSID_TraversalResult);
    ASSERT_EQ(result->Initialize(HxCore::BString(u"Route"), storage.Get(), VARIANT_FALSE), S_OK);
    // The id of the Turns source; the implicit turns then get 7 + 1 = 8, as with a network given
    // directly.
    EXPECT_EQ(AddClass(result.Get(), u"ND_Turns", 3), 5);
    EXPECT_EQ(AddClass(result.Get(), u"ImplicitTurns", 3), 8);
    LONG count = 0;
    ASSERT_EQ(result->get_SourceCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(storage->putref_Context(nullptr), S_OK);
}

// The dataset of the storage's context, whose sources hold the traversed features; none without a storage
// or once the context has gone.
TEST_F(TraversalResultTest, TheNetworkDatasetIsTheStoragesContexts) {
    IUnknown* datasetUnknown = nullptr;
    const HRESULT published = CreateNetworkDataset(BuildTinyNetwork(), nullptr, u"Tiny",
                                                   reinterpret_cast<INetworkDataset**>(&datasetUnknown));
    ComPtr<IUnknown> held;
    held.Attach(datasetUnknown);
    ASSERT_EQ(published, S_OK);
    ComPtr<FakeContext> context = FakeContext::Make(held);
    ComPtr<ITraversalStorage> storage = Create<ITraversalStorage>(CLSID_TraversalStorage);
    ASSERT_EQ(storage->putref_Context(context.Get()), S_OK);
    ComPtr<ITraversalResult> result = Create<ITraversalResult>(CLSID_TraversalResult);
    ComPtr<ITraversalResultQuery> query = QueryAs<ITraversalResultQuery>(result.Get());
    ComPtr<INetworkDataset> dataset;
    // Before Initialize the result has no storage, and the answer is null with S_OK.
    ASSERT_EQ(query->get_NetworkDataset(dataset.GetAddressOf()), S_OK);
    EXPECT_FALSE(dataset);
    ASSERT_EQ(result->Initialize(HxCore::BString(u"Route"), storage.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(query->get_NetworkDataset(dataset.GetAddressOf()), S_OK);
    // The same object that the context holds, compared as IUnknown because the test holds it under
    // that interface.
    EXPECT_EQ(static_cast<IUnknown*>(dataset.Get()), held.Get());
    ASSERT_EQ(storage->putref_Context(nullptr), S_OK);
    // The result was not initialized again, so the null shows that it asks the storage on each
    // call and keeps no dataset of its own.
    ASSERT_EQ(query->get_NetworkDataset(dataset.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(dataset);
    EXPECT_EQ(query->get_NetworkDataset(nullptr), E_POINTER);
}

TEST_F(TraversalResultTest, ElementClassesSurviveAllocationFailures) {
    // One complete run, used to measure how many allocations are worth failing.
    const auto attempt = [] {
        ComPtr<TraversalResult> result = TraversalResult::Make();
        if (!result) {
            return E_OUTOFMEMORY;
        }
        ComPtr<IFeatureClass> edges;
        return result->get_ElementClass(2, edges.GetAddressOf());
    };
    const uint64_t start = platform::mem::AllocationCount();
    ASSERT_EQ(attempt(), S_OK);
    // This also counts the allocations of Make, while the guard in the loop covers
    // get_ElementClass alone. The number is thus an upper limit, and the last runs may not
    // trigger.
    const uint64_t needed = platform::mem::AllocationCount() - start;
    // With 0 the loop would not run and the test would pass without testing anything.
    ASSERT_GT(needed, 0u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        // A new result for each run, made before the guard so that Make cannot be the call that
        // fails.
        ComPtr<TraversalResult> result = TraversalResult::Make();
        ASSERT_TRUE(result);
        ComPtr<IFeatureClass> edges;
        HRESULT hr = S_OK;
        {
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = result->get_ElementClass(2, edges.GetAddressOf());
            // There was no k-th allocation in this run, so there is nothing to check.
            if (!failure.Triggered()) {
                continue;
            }
        }
        // A failure hands out nothing; a failure the field code tolerates still makes the classes.
        EXPECT_EQ(FAILED(hr), !edges);
        if (SUCCEEDED(hr)) {
            continue;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        // The result is usable afterwards.
        EXPECT_EQ(result->get_ElementClass(2, edges.GetAddressOf()), S_OK);
        EXPECT_TRUE(edges);
    }
}

}  // namespace
}  // namespace host
