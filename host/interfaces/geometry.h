#pragma once

// Spatial references, the unit converter and the host's geometry objects (points, envelopes, polylines,
// polygons) with their operators, shape-buffer import and export, and the geometry cache and loader. Slot
// numbers follow host/interfaces/messages.h.
//
// Geometries are values: putting one into a row or another geometry copies it. Every geometry answers
// IClone, IZAware, IMAware and IShapeBuffer; only M-aware geometries answer IMRange. Segments are straight.
// Polygon rings are closed (the first vertex repeated at the end) and a simple polygon has clockwise exterior
// rings and counter-clockwise holes.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IFeatureClass;
struct IGeometryDef;
struct IOidSet;
struct ITrackCancel;

namespace host {

// Unit codes of linear and angular units (the codes of the network's length units).
struct LinearUnit {
    static constexpr LONG kUnknown = 0;
    static constexpr LONG kInches = 1;
    static constexpr LONG kPoints = 2;
    static constexpr LONG kFeet = 3;
    static constexpr LONG kYards = 4;
    static constexpr LONG kMiles = 5;
    static constexpr LONG kNauticalMiles = 6;
    static constexpr LONG kMillimeters = 7;
    static constexpr LONG kCentimeters = 8;
    static constexpr LONG kMeters = 9;
    static constexpr LONG kKilometers = 10;
    static constexpr LONG kDecimalDegrees = 11;
    static constexpr LONG kDecimeters = 12;
};

// The extension bits of IPolyline::QueryPoint: extend before the start, beyond the end.
struct CurveExtension {
    static constexpr LONG kNone = 0;
    static constexpr LONG kAtStart = 3;
    static constexpr LONG kAtEnd = 12;
};

// The dimension of an intersection result.
struct ResultDimension {
    static constexpr LONG kPoints = 1;
    static constexpr LONG kLines = 2;
    static constexpr LONG kAreas = 4;
};

// Shape-buffer export options.
struct ShapeExport {
    static constexpr LONG kDefault = 0;
    // The plain 2-D layout: z and m dropped.
    static constexpr LONG kPlain = 2048;
};

}  // namespace host

struct IEnvelope;
struct IGeometry;
struct IPoint;
struct IPolygon;
struct IPolyline;

// ---- Spatial references
//
// The kind is found by QueryInterface: a projected reference answers IProjectedCoordinateSystem, a
// geographic one IGeographicCoordinateSystem, an unknown one neither. Every reference answers IClone and
// ISpatialReferenceTolerance.

struct ISpatialReference : IUnknown {
    MERIDANE_INTERFACE(ISpatialReference, "{B379DD89-22A7-49EB-B700-405C1CE8411E}");
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    // The unit code of the coordinates (host::LinearUnit); kUnknown for an unknown coordinate system.
    virtual HRESULT get_LinearUnitCode(LONG* code) noexcept = 0;
    virtual HRESULT SetDomain(double xMin, double xMax, double yMin, double yMax) noexcept = 0;
    virtual HRESULT GetDomain(double* xMin, double* xMax, double* yMin, double* yMax) noexcept = 0;
    // xyUnits: units per coordinate unit, the inverse of the XY resolution.
    virtual HRESULT SetFalseOriginAndUnits(double falseX, double falseY, double xyUnits) noexcept = 0;
    virtual HRESULT GetFalseOriginAndUnits(double* falseX, double* falseY, double* xyUnits) noexcept = 0;
    // mUnits: units per measure unit (the M precision).
    virtual HRESULT SetMFalseOriginAndUnits(double falseM, double mUnits) noexcept = 0;
    virtual HRESULT GetMFalseOriginAndUnits(double* falseM, double* mUnits) noexcept = 0;
    virtual HRESULT SetMDomain(double mMin, double mMax) noexcept = 0;
    virtual HRESULT GetMDomain(double* mMin, double* mMax) noexcept = 0;
    virtual HRESULT put_IsHighPrecision(VARIANT_BOOL highPrecision) noexcept = 0;
    virtual HRESULT get_IsHighPrecision(VARIANT_BOOL* highPrecision) noexcept = 0;
};

struct ISpatialReferenceTolerance : IUnknown {
    MERIDANE_INTERFACE(ISpatialReferenceTolerance, "{397BCD1C-F596-42BF-91CC-4725110CADF5}");
    virtual HRESULT put_XYTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_XYTolerance(double* tolerance) noexcept = 0;
    virtual HRESULT put_ZTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_ZTolerance(double* tolerance) noexcept = 0;
    // NaN is allowed.
    virtual HRESULT put_MTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_MTolerance(double* tolerance) noexcept = 0;
    // Tolerances from the resolutions (twice each resolution).
    virtual HRESULT SetDefaultTolerances() noexcept = 0;
};

struct IProjectedCoordinateSystem : IUnknown {
    MERIDANE_INTERFACE(IProjectedCoordinateSystem, "{61C5E9D9-79D2-40D0-9562-7F2256A40DE5}");
    virtual HRESULT get_MetersPerUnit(double* meters) noexcept = 0;
    // The linear unit (host::LinearUnit), E_INVALIDARG for kUnknown and kDecimalDegrees.
    virtual HRESULT put_LinearUnitCode(LONG code) noexcept = 0;
};

struct IGeographicCoordinateSystem : IUnknown {
    MERIDANE_INTERFACE(IGeographicCoordinateSystem, "{4E1F74DD-F935-434C-A074-F727B3B1DD4C}");
    virtual HRESULT get_RadiansPerUnit(double* radians) noexcept = 0;
};

// Builds spatial references.
struct ISpatialReferenceEnvironment : IUnknown {
    MERIDANE_INTERFACE(ISpatialReferenceEnvironment, "{E1979638-03F4-4DC3-A490-49E760A09F90}");
    // An unknown coordinate system whose XY domain covers the extent, with the default resolution for the
    // given precision.
    virtual HRESULT CreateWithDefaultResolution(IEnvelope* extent,
                                                VARIANT_BOOL highPrecision,
                                                ISpatialReference** reference) noexcept = 0;
};

// Conversion between the unit codes 1 to 12 (host::LinearUnit); 0 or any other code is E_INVALIDARG.
struct IUnitConverter : IUnknown {
    MERIDANE_INTERFACE(IUnitConverter, "{93705784-ACFC-4566-A012-E27FE059AA49}");
    virtual HRESULT ConvertUnits(double value, LONG from, LONG to, double* converted) noexcept = 0;
};

// ---- Geometries

struct IGeometry : IUnknown {
    MERIDANE_INTERFACE(IGeometry, "{BE097DBE-D0F6-4E92-A7CC-39C406D49177}");
    // host::ShapeType.
    virtual HRESULT get_GeometryType(LONG* type) noexcept = 0;
    virtual HRESULT get_IsEmpty(VARIANT_BOOL* empty) noexcept = 0;
    virtual HRESULT SetEmpty() noexcept = 0;
    virtual HRESULT putref_SpatialReference(ISpatialReference* reference) noexcept = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) noexcept = 0;
    // A new envelope of the geometry (empty for an empty geometry).
    virtual HRESULT get_Envelope(IEnvelope** envelope) noexcept = 0;
    // Identity when the reference equals the geometry's own, else E_NOTIMPL.
    virtual HRESULT Project(ISpatialReference* reference) noexcept = 0;
};

struct IPoint : IGeometry {
    MERIDANE_INTERFACE(IPoint, "{2E904E21-6CC3-4648-B895-D50FDF8A8CFB}");
    virtual HRESULT put_X(double x) noexcept = 0;
    virtual HRESULT get_X(double* x) noexcept = 0;
    virtual HRESULT put_Y(double y) noexcept = 0;
    virtual HRESULT get_Y(double* y) noexcept = 0;
    // NaN while unset.
    virtual HRESULT put_Z(double z) noexcept = 0;
    virtual HRESULT get_Z(double* z) noexcept = 0;
    virtual HRESULT put_M(double m) noexcept = 0;
    virtual HRESULT get_M(double* m) noexcept = 0;
    // The vertex id (0 unless set).
    virtual HRESULT put_ID(LONG id) noexcept = 0;
    virtual HRESULT get_ID(LONG* id) noexcept = 0;
    virtual HRESULT PutCoords(double x, double y) noexcept = 0;
    virtual HRESULT QueryCoords(double* x, double* y) noexcept = 0;
};

// Closed; empty only without extent (a zero-width envelope is not empty).
struct IEnvelope : IGeometry {
    MERIDANE_INTERFACE(IEnvelope, "{73A10925-3F4F-4B66-985D-C6C00EB60D86}");
    virtual HRESULT PutCoords(double xMin, double yMin, double xMax, double yMax) noexcept = 0;
    virtual HRESULT QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax) noexcept = 0;
    virtual HRESULT get_XMin(double* value) noexcept = 0;
    virtual HRESULT put_XMin(double value) noexcept = 0;
    virtual HRESULT get_YMin(double* value) noexcept = 0;
    virtual HRESULT put_YMin(double value) noexcept = 0;
    virtual HRESULT get_XMax(double* value) noexcept = 0;
    virtual HRESULT put_XMax(double value) noexcept = 0;
    virtual HRESULT get_YMax(double* value) noexcept = 0;
    virtual HRESULT put_YMax(double value) noexcept = 0;
    virtual HRESULT get_Width(double* width) noexcept = 0;
    virtual HRESULT get_Height(double* height) noexcept = 0;
    // asRatio: width and height scaled by dx and dy about the centre; else each side moved out by dx, dy.
    virtual HRESULT Expand(double dx, double dy, VARIANT_BOOL asRatio) noexcept = 0;
    virtual HRESULT Union(IEnvelope* other) noexcept = 0;
    // The envelope of the points (count of them).
    virtual HRESULT DefineFromPoints(LONG count, IPoint* const* points) noexcept = 0;
    virtual HRESULT get_LowerLeft(IPoint** point) noexcept = 0;
};

// Vertices of a polyline or polygon, over all parts one after another (closing vertices included).
struct IPointCollection : IUnknown {
    MERIDANE_INTERFACE(IPointCollection, "{BBAE20D2-05EF-4767-8FDA-C1FBE0BA482E}");
    virtual HRESULT get_PointCount(LONG* count) noexcept = 0;
    // A new point holding a copy of vertex index.
    virtual HRESULT get_Point(LONG index, IPoint** point) noexcept = 0;
    // Appends a copy of the point to the last part (a first part when there is none).
    virtual HRESULT AddPoint(IPoint* point) noexcept = 0;
    // Replaces every vertex by count (x, y, z) triples, one part.
    virtual HRESULT SetPointsZ(LONG count, const double* xyz) noexcept = 0;
    // Copies count (x, y) pairs from vertex index on.
    virtual HRESULT QueryPoints(LONG index, LONG count, double* xy) noexcept = 0;
    // Replaces the (x, y) of the vertices from index on by count pairs; z, m and ids stay.
    virtual HRESULT ReplacePoints(LONG index, LONG count, const double* xy) noexcept = 0;
};

struct IZAware : IUnknown {
    MERIDANE_INTERFACE(IZAware, "{020F22CE-23D2-411E-AEF4-FE112548550F}");
    virtual HRESULT get_ZAware(VARIANT_BOOL* aware) noexcept = 0;
    virtual HRESULT put_ZAware(VARIANT_BOOL aware) noexcept = 0;
};

struct IMAware : IUnknown {
    MERIDANE_INTERFACE(IMAware, "{A2121E95-F782-4560-AB47-29710A089DBC}");
    virtual HRESULT get_MAware(VARIANT_BOOL* aware) noexcept = 0;  // slot (3)
    virtual HRESULT put_MAware(VARIANT_BOOL aware) noexcept = 0;   // slot (4)
    // Sets every measure to NaN.
    virtual HRESULT DropMs() noexcept = 0;  // slot 6
};

// Measures of an M-aware geometry; geometries that are not M-aware do not answer it.
struct IMRange : IUnknown {
    MERIDANE_INTERFACE(IMRange, "{3A3FC909-A3F6-4695-95E0-F649283F183F}");
    virtual HRESULT get_MMin(double* m) noexcept = 0;
    virtual HRESULT get_MMax(double* m) noexcept = 0;
    // Measures proportional to the cumulative 2-D length, from startM at the first vertex to endM at the
    // last.
    virtual HRESULT InterpolateMs(double startM, double endM) noexcept = 0;
};

// A polyline of one or more paths.
struct IPolyline : IGeometry {
    MERIDANE_INTERFACE(IPolyline, "{6F3A71AC-EEB0-43FF-95D3-0C7543595839}");
    virtual HRESULT get_FromPoint(IPoint** point) noexcept = 0;
    virtual HRESULT put_FromPoint(IPoint* point) noexcept = 0;
    virtual HRESULT get_ToPoint(IPoint** point) noexcept = 0;
    virtual HRESULT put_ToPoint(IPoint* point) noexcept = 0;
    // 2-D length.
    virtual HRESULT get_Length(double* length) noexcept = 0;
    // The piece between the two positions (clamped to the curve; swapped when from > to), in the curve's
    // direction; equal positions give an empty polyline. z and m are interpolated.
    virtual HRESULT GetSubcurve(double from, double to, VARIANT_BOOL asRatio, IPolyline** piece) noexcept = 0;
    // The point at a distance or ratio along the curve into point; extension (host::CurveExtension bits)
    // extrapolates before the start or beyond the end, otherwise the distance is clamped.
    virtual HRESULT QueryPoint(double distance,
                               VARIANT_BOOL asRatio,
                               LONG extension,
                               IPoint* point) noexcept = 0;
    // A segment of the given length from the point at the ratio, along the tangent turned +90 degrees (to the
    // left of the curve's direction); a negative length points right.
    virtual HRESULT QueryNormal(double ratio, double length, IPolyline** normal) noexcept = 0;
    virtual HRESULT ReverseOrientation() noexcept = 0;
    // Inserts evenly spaced vertices so no segment is longer than maxSegment; maxDeviation has no effect on
    // straight segments.
    virtual HRESULT Densify(double maxSegment, double maxDeviation) noexcept = 0;
    // Douglas-Peucker with the end vertices kept.
    virtual HRESULT Generalize(double maxOffset) noexcept = 0;
    // Always FALSE: only straight segments exist.
    virtual HRESULT get_HasNonLinearSegments(VARIANT_BOOL* nonLinear) noexcept = 0;
    virtual HRESULT get_SegmentCount(LONG* count) noexcept = 0;
    // Up to count segments from index on, as (x1, y1, x2, y2) quadruples; returned receives how many.
    virtual HRESULT QuerySegments(LONG index, LONG count, double* coordinates, LONG* returned) noexcept = 0;
};

struct IPolygon : IGeometry {
    MERIDANE_INTERFACE(IPolygon, "{B9307F3F-FC6F-44A3-A4BC-FF9387D8C372}");
    // Signed with clockwise rings positive, summed over the rings.
    virtual HRESULT get_Area(double* area) noexcept = 0;
    // The sum of the 2-D ring lengths.
    virtual HRESULT get_BoundaryLength(double* length) noexcept = 0;
    virtual HRESULT get_RingCount(LONG* count) noexcept = 0;
    // Appends every ring of the other polygon as it is (no simplification).
    virtual HRESULT AppendParts(IPolygon* other) noexcept = 0;
    // Reverses every ring.
    virtual HRESULT ReverseOrientation() noexcept = 0;
    virtual HRESULT Generalize(double maxOffset) noexcept = 0;
};

// Simplification and constructive operations; answered by polylines and polygons.
struct ITopologicalOperator : IUnknown {
    MERIDANE_INTERFACE(ITopologicalOperator, "{91670013-9EC6-4708-9084-C10EBB3FB7CB}");
    virtual HRESULT put_IsKnownSimple(VARIANT_BOOL simple) noexcept = 0;
    virtual HRESULT get_IsKnownSimple(VARIANT_BOOL* simple) noexcept = 0;
    // Polylines: repeated vertices and zero-length parts dropped, orientation kept. Polygons: the union of
    // the region under positive winding.
    virtual HRESULT Simplify() noexcept = 0;
    // A new geometry: this region minus the other's.
    virtual HRESULT Difference(IGeometry* other, IGeometry** result) noexcept = 0;
    // The components of the intersection of that dimension (host::ResultDimension).
    virtual HRESULT Intersect(IGeometry* other, LONG dimension, IGeometry** result) noexcept = 0;
    // Round joins and caps; a negative distance shrinks.
    virtual HRESULT Buffer(double distance, IGeometry** result) noexcept = 0;
};

// Predicates on the regions (a boundary point is not contained).
struct IRelationalOperator : IUnknown {
    MERIDANE_INTERFACE(IRelationalOperator, "{0AF058C8-87E0-4070-BEB3-DF76C4B207C1}");
    virtual HRESULT Contains(IGeometry* other, VARIANT_BOOL* result) noexcept = 0;
    virtual HRESULT Disjoint(IGeometry* other, VARIANT_BOOL* result) noexcept = 0;
    virtual HRESULT Overlaps(IGeometry* other, VARIANT_BOOL* result) noexcept = 0;
    virtual HRESULT Touches(IGeometry* other, VARIANT_BOOL* result) noexcept = 0;
    virtual HRESULT Intersects(IGeometry* other, VARIANT_BOOL* result) noexcept = 0;
    virtual HRESULT Crosses(IGeometry* other, VARIANT_BOOL* result) noexcept = 0;
};

struct IProximityOperator : IUnknown {
    MERIDANE_INTERFACE(IProximityOperator, "{39FD4C4E-CC90-490B-937A-DB7961175566}");
    // The closest point over every ring segment (the first in ring order on ties), its 2-D distance, and
    // whether the point lies on the right side of the boundary (inside the region).
    virtual HRESULT NearestBoundaryPoint(IPoint* point,
                                         IPoint* nearest,
                                         double* distance,
                                         VARIANT_BOOL* rightSide) noexcept = 0;
};

// The packed little-endian shape buffer: i32 type; points x, y [, z][, m]; polylines and polygons the box,
// i32 part count, i32 point count, the part starts, the (x, y) pairs, then the z and m blocks of their types.
struct IShapeBuffer : IUnknown {
    MERIDANE_INTERFACE(IShapeBuffer, "{95C19168-79CF-41FA-8EBB-E813F87A55BB}");
    // The byte size of the export (host::ShapeExport option); 0 for an empty geometry.
    virtual HRESULT get_ExportSize(LONG option, LONG* size) noexcept = 0;
    // Writes exactly the size that get_ExportSize answers; E_INVALIDARG when size is smaller.
    virtual HRESULT Export(LONG option, LONG size, BYTE* buffer) noexcept = 0;
    // Checks everything before use; a malformed buffer is E_INVALIDARG and leaves the geometry unchanged.
    virtual HRESULT Import(LONG size, const BYTE* buffer) noexcept = 0;
};

// Geometries of a feature class kept by object id.
struct IGeometryCache : IUnknown {
    MERIDANE_INTERFACE(IGeometryCache, "{15313824-CDBB-4319-B457-BE3B5E626ACE}");
    virtual HRESULT Initialize(IGeometryDef* definition, LONG reserved) noexcept = 0;
    virtual HRESULT putref_TrackCancel(ITrackCancel* tracker) noexcept = 0;
    virtual HRESULT Load(IFeatureClass* featureClass, IOidSet* oids) noexcept = 0;
    // S_FALSE with null for an id that was not loaded.
    virtual HRESULT GetGeometry(LONG oid, IGeometry** geometry) noexcept = 0;
};

struct IGeometryLoader : IUnknown {
    MERIDANE_INTERFACE(IGeometryLoader, "{67C8891A-D128-425A-868E-CFCE96310A8D}");
    virtual HRESULT Load(IFeatureClass* featureClass, IOidSet* oids) noexcept = 0;
    // S_FALSE with null for an id that was not loaded.
    virtual HRESULT GetGeometry(LONG oid, IGeometry** geometry) noexcept = 0;
};
