#pragma once

// TQODCostMatrixOutput: writes the ODLines rows of an OD cost matrix solve from the matrix of its
// TQODCostMatrixResult: one line per origin and reached destination in rank order, up to the origin's
// target count and within its cutoff, with a straight line between the two locations when asked. Built on
// the solve core's stack for one solve: Bind, WriteLines, Close. One thread.

#include <cstdint>
#include <span>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/variant.h"

#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "solver/SearchLocation.h"
#include "solver/TQSolverOutput.h"
#include "solver/interfaces/od_cost_matrix.h"

namespace meridane {

class TQODCostMatrixOutput final : public TQSolverOutput {
public:
    // Maps a location's object id to its row (origins) or column (destinations) of the matrix.
    using LocationTable = ElementIdHashTable<int32_t>;

    TQODCostMatrixOutput() = default;
    ~TQODCostMatrixOutput() override = default;

    // The writer writes no traversal rows.
    HRESULT StampTraversalRow(LONG /*elementType*/, IRowBuffer* /*row*/) noexcept override { return S_OK; }

    // Binds the writer to the result's solve context and keeps its matrix; with populate, prepares the
    // readers of Origins and Destinations and the insert cursor of ODLines.
    [[nodiscard]] HRESULT Bind(IUnknown* result, VARIANT_BOOL populate) noexcept;

    // The lines of every origin, in origin order. The empty flags are set for a line whose origin (or
    // destination) has no shape or an empty one, when straight lines are asked for; totalCost grows by the
    // impedance cost of every line written. E_UNEXPECTED for a location missing from its table.
    [[nodiscard]] HRESULT WriteLines(std::span<const solver::SearchLocation> origins,
                                     const LocationTable& originRows,
                                     std::span<const solver::SearchLocation> destinations,
                                     const LocationTable& destinationColumns,
                                     bool straightLines,
                                     uint8_t* originEmpty,
                                     uint8_t* destinationEmpty,
                                     double* totalCost) noexcept;

    // Releases the class objects; without populating, marks the result valid.
    [[nodiscard]] HRESULT Close() noexcept;

private:
    // One end of a line as read from its input class. A destination's end is read once and serves every
    // line to it; whether its shape is empty is asked the first time a line needs it.
    struct LineEnd {
        enum class Shape : uint8_t {
            kUnknown,
            kEmpty,
            kUsable
        };

        ComPtr<IGeometry> shape;
        ComPtr<IPoint> point;
        HxCore::Variant name;
        LONG objectId = 0;
        Shape state = Shape::kUnknown;
        bool read = false;
    };

    [[nodiscard]] HRESULT BindClasses() noexcept;
    [[nodiscard]] HRESULT ReadEnd(
        IRowReader* reader, LONG nameField, LONG objectId, bool withShape, LineEnd* end) noexcept;
    // Whether the end's shape is non-empty, asked once.
    [[nodiscard]] static HRESULT IsUsable(LineEnd* end, bool* usable) noexcept;
    // Positions in the destination array of the destinations of each matrix column, in destination order.
    [[nodiscard]] HRESULT GroupDestinations(std::span<const solver::SearchLocation> destinations,
                                            const LocationTable& destinationColumns,
                                            std::vector<std::vector<int32_t>>* columns) noexcept;
    [[nodiscard]] HRESULT WriteOrigin(const solver::SearchLocation& origin,
                                      const LocationTable& originRows,
                                      std::span<const solver::SearchLocation> destinations,
                                      const std::vector<std::vector<int32_t>>& columns,
                                      bool straightLines,
                                      uint8_t* originEmpty,
                                      uint8_t* destinationEmpty,
                                      double* totalCost) noexcept;
    [[nodiscard]] HRESULT WriteLine(LineEnd& origin,
                                    LineEnd& destination,
                                    LONG rank,
                                    bool straightLines,
                                    uint8_t* originEmpty,
                                    uint8_t* destinationEmpty) noexcept;
    [[nodiscard]] HRESULT SetLineShape(LineEnd& origin,
                                       LineEnd& destination,
                                       uint8_t* originEmpty,
                                       uint8_t* destinationEmpty) noexcept;
    // "Name": both names joined when both are non-empty texts, else null.
    [[nodiscard]] HRESULT PutLineName(const LineEnd& origin, const LineEnd& destination) noexcept;

    ComPtr<IUnknown> result_;
    ComPtr<ITQODCostMatrix> matrix_;
    VARIANT_BOOL populate_ = VARIANT_TRUE;
    bool zAware_ = false;
    ComPtr<IRowReader> originReader_;
    LONG originNameField_ = -1;
    ComPtr<IRowReader> destinationReader_;
    LONG destinationNameField_ = -1;
    ComPtr<ITable> lines_;
    LONG nameField_ = -1;
    LONG originIdField_ = -1;
    LONG destinationIdField_ = -1;
    LONG rankField_ = -1;
    HeapArray<LONG> totalFields_;
    HeapArray<double> costs_;
    ComPtr<IFeatureBuffer> buffer_;
    ComPtr<ICursor> cursor_;
    HxCore::Variant insertedId_;
    // The destinations read so far, by position in the destination array.
    std::vector<LineEnd> destinationEnds_;
    // The polyline that carries each line's two points into the buffer, which keeps a copy.
    ComPtr<IPolyline> line_;
    // The OriginID the buffer holds (the buffer keeps its values from one insert to the next).
    LONG bufferedOriginId_ = 0;
    bool originIdBuffered_ = false;
};

}  // namespace meridane
