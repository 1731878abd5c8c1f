#pragma once

// The fields of the junction, edge and turn classes of a traversal result. Every class starts with the
// standard fields "ObjectID", "Shape", "SourceID" (the traversal class id), "SourceOID" and "EID"; edge
// classes add "FromPosition", "ToPosition", "FromJunctionID" and "ToJunctionID" (object ids of junction
// rows), turn classes "FromEdgeID" and "ToEdgeID" (object ids of edge rows). A caller's extra fields follow,
// as the same field objects. The standard fields are required fields. Junction shapes are points; edge and
// turn shapes are polylines, a turn's left empty, so that all three are feature classes.

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/result.h"

namespace host {

// A new field collection for a class of that element type (1 junction, 2 edge, 3 turn): the standard fields,
// the shape's geometry definition holding reference (may be null), then the fields of extra (may be null).
// E_INVALIDARG for another element type or an extra field whose name is taken.
HRESULT BuildTraversalFields(LONG elementType,
                             ISpatialReference* reference,
                             IFields* extra,
                             IFields** fields) noexcept;

class TraversalClassBuilder final : public HostObject<TraversalClassBuilder, ITraversalClassBuilder> {
public:
    TraversalClassBuilder() noexcept = default;
    ~TraversalClassBuilder() = default;

    // ITraversalClassBuilder: the shapes take the context's spatial reference (none without a context);
    // discarded may be null.
    HRESULT Build(ISolveContext* context,
                  LONG reserved,
                  IFields* junctionFields,
                  IFields* edgeFields,
                  IFields* turnFields,
                  IFields** junctionClassFields,
                  IFields** edgeClassFields,
                  IFields** turnClassFields,
                  IPropertySet** discarded) noexcept override;
};

}  // namespace host
