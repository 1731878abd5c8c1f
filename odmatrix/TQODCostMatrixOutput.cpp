/*
 * Turns a solved origin-destination cost matrix into rows of the line class, one for each origin
 * and ranked destination within the origin's limits. Bind attaches the result and, when it is to
 * populate, opens name readers on the point classes and an insert cursor on the lines. WriteLines
 * then maps matrix columns back to destinations and walks the ranks of each origin, filling a row
 * buffer and inserting it. The buffer, the polyline and the cost array are reused from line to
 * line, so each step has to overwrite or knowingly keep what the line before left. Close flushes
 * the cursor and comes last; when nothing was to be populated it marks the result valid instead.
 */
#include "odmatrix/TQODCostMatrixOutput.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <new>
#include <string>

#include "host/interfaces/context.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/stringarray.h"

#include "com/ConstantBstr.h"
#include "com/OutputClassLoadGuard.h"
#include "com/utilities.h"
#include "solver/LocationUtilities.h"
#include "solver/class_definitions.h"

namespace meridane {

namespace {

constexpr ConstantBstr kOriginsClass(u"Origins");
constexpr ConstantBstr kDestinationsClass(u"Destinations");
constexpr ConstantBstr kLinesClass(u"ODLines");
constexpr ConstantBstr kNameField(u"Name");
constexpr ConstantBstr kOriginIdField(u"OriginID");
constexpr ConstantBstr kDestinationIdField(u"DestinationID");
constexpr ConstantBstr kRankField(u"DestinationRank");
// Selects the attributes whose totals are written; BindClasses looks up one line field for each
// name found with this prefix.
constexpr std::u16string_view kTotalPrefix = u"Total_";
constexpr std::u16string_view kNameSeparator = u" - ";

// A successful lookup that yields no object becomes E_UNEXPECTED, so callers may use the table
// whenever the result is a success.
HRESULT ClassByName(IClassContainer* classes, BSTR name, ComPtr<ITable>* table) noexcept {
    ComPtr<IUnknown> found;
    HRESULT hr = classes->get_ClassByName(name, found.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!found) {
        return E_UNEXPECTED;
    }
    return found->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table->ReleaseAndGetAddressOf()));
}

// The reader of a class limited to its object id and "Name", and the index of "Name".
HRESULT NameReader(ITable* table, ComPtr<IRowReader>* reader, LONG* nameField) noexcept {
    HRESULT hr = table->FindField(kNameField, nameField);
    HxCore::BString oidName;
    if (SUCCEEDED(hr)) {
        hr = table->get_OIDFieldName(&oidName);
    }
    ComPtr<IRowReaderFactory> factory;
    if (SUCCEEDED(hr)) {
        hr = table->QueryInterface(IRowReaderFactory::kIid, reinterpret_cast<void**>(factory.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        std::u16string fields;
        // The function is noexcept, so a failed string allocation has to be caught here or it
        // would end the process. An object id field named X gives the list "X,Name".
        try {
            fields = std::u16string(oidName.View()) + u"," + std::u16string(kNameField.View());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        hr = factory->CreateRowReader(HxCore::BString(fields), reader->ReleaseAndGetAddressOf());
    }
    return hr;
}

// A null BSTR counts as empty text, because SysStringLen answers 0 for it.
bool IsText(const VARIANT& value) noexcept {
    return value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0;
}

}  // namespace

// Takes the context from the result and hands it to the base class first, since BindClasses works
// through Context(). The result and the populate flag are stored only after every interface was
// obtained. With populate false no cursor is opened, so a later WriteLines with origins answers
// E_UNEXPECTED and only Close has work to do.
HRESULT TQODCostMatrixOutput::Bind(IUnknown* result, VARIANT_BOOL populate) noexcept {
    if (!result) {
        return E_POINTER;
    }
    ComPtr<ITQResult> asResult;
    HRESULT hr = result->QueryInterface(ITQResult::kIid, reinterpret_cast<void**>(asResult.GetAddressOf()));
    ComPtr<ISolveContext> context;
    if (SUCCEEDED(hr)) {
        hr = asResult->get_Context(context.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = TQSolverOutput::Bind(context.Get(), nullptr, 0, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = result->QueryInterface(ITQODCostMatrix::kIid,
                                    reinterpret_cast<void**>(matrix_.ReleaseAndGetAddressOf()));
    }
    if (FAILED(hr)) {
        return hr;
    }
    result_ = result;
    populate_ = populate;
    return populate != VARIANT_FALSE ? BindClasses() : S_OK;
}

// Each step runs only while hr is a success, so the first failure skips the rest and is returned.
// The insert cursor is opened last, once all fields are resolved.
HRESULT TQODCostMatrixOutput::BindClasses() noexcept {
    ComPtr<IClassContainer> classes;
    HRESULT hr = Context()->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr) && !classes) {
        hr = E_UNEXPECTED;
    }
    bool threeDimensional = false;
    if (SUCCEEDED(hr)) {
        hr = IsThreeDimensionalContext(Context(), &threeDimensional);
        // SetLineShape reads this when it creates the polyline, which must carry Z values in a
        // three-dimensional context.
        zAware_ = threeDimensional;
    }
    ComPtr<ITable> origins;
    ComPtr<ITable> destinations;
    if (SUCCEEDED(hr)) {
        hr = ClassByName(classes.Get(), kOriginsClass, &origins);
    }
    if (SUCCEEDED(hr)) {
        hr = NameReader(origins.Get(), &originReader_, &originNameField_);
    }
    if (SUCCEEDED(hr)) {
        hr = ClassByName(classes.Get(), kDestinationsClass, &destinations);
    }
    if (SUCCEEDED(hr)) {
        hr = NameReader(destinations.Get(), &destinationReader_, &destinationNameField_);
    }
    if (SUCCEEDED(hr)) {
        hr = ClassByName(classes.Get(), kLinesClass, &lines_);
    }
    for (const auto& [name, index] : {std::pair{static_cast<BSTR>(kNameField), &nameField_},
                                      std::pair{static_cast<BSTR>(kOriginIdField), &originIdField_},
                                      std::pair{static_cast<BSTR>(kDestinationIdField), &destinationIdField_},
                                      std::pair{static_cast<BSTR>(kRankField), &rankField_}}) {
        if (SUCCEEDED(hr)) {
            hr = lines_->FindField(name, index);
        }
    }
    HxCore::StringArray totals;
    if (SUCCEEDED(hr)) {
        hr = GetPrefixedAttributeNames(kTotalPrefix, &totals);
    }
    // The two arrays are filled in step: entry a of totalFields_ is the line field that receives
    // entry a of costs_, which WriteOrigin reads as matrix attribute a. The order of the names
    // therefore has to match the matrix's attribute order.
    if (SUCCEEDED(hr) && (!totalFields_.reset(totals.Count()) || !costs_.reset(totals.Count()))) {
        hr = E_OUTOFMEMORY;
    }
    for (int32_t i = 0; SUCCEEDED(hr) && i < totals.Count(); ++i) {
        LONG index = -1;
        hr = FindFieldIndex(lines_.Get(), totals.Item(i), &index);
        if (SUCCEEDED(hr) && (!totalFields_.append(index) || !costs_.append(0.0))) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        hr = lines_->CreateFeatureBuffer(buffer_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = lines_->Insert(VARIANT_TRUE, cursor_.ReleaseAndGetAddressOf());
    }
    return hr;
}

// Inverts the destination-to-column table, because the matrix answers with columns while lines
// need destinations. Several destinations may share one column: if destinations 0, 1 and 2 map to
// columns 1, 0 and 1, the lists become {1} for column 0 and {0, 2} for column 1. It also sizes the
// cache of destination ends, all unread.
HRESULT TQODCostMatrixOutput::GroupDestinations(std::span<const solver::SearchLocation> destinations,
                                                const LocationTable& destinationColumns,
                                                std::vector<std::vector<int32_t>>* columns) noexcept {
    LONG columnCount = 0;
    HRESULT hr = matrix_->get_DestinationCount(&columnCount);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        // A negative count is raised to 0 first, as its conversion to size_t would ask for an
        // enormous vector.
        columns->assign(static_cast<size_t>(std::max<LONG>(columnCount, 0)), {});
        for (size_t i = 0; i < destinations.size(); ++i) {
            int32_t column = -1;
            if (!destinationColumns.find(static_cast<uint32_t>(destinations[i].Index), &column) ||
                column < 0 || column >= columnCount) {
                // Every destination must have a column inside the matrix; this check also keeps
                // the index below within bounds.
                return E_UNEXPECTED;
            }
            (*columns)[static_cast<size_t>(column)].push_back(static_cast<int32_t>(i));
        }
        destinationEnds_.assign(destinations.size(), LineEnd{});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Having no origins is a success even without a cursor, so that test comes before the check of the
// members. The empty flags and the total are only raised or added to, so the caller initialises
// them.
HRESULT TQODCostMatrixOutput::WriteLines(std::span<const solver::SearchLocation> origins,
                                         const LocationTable& originRows,
                                         std::span<const solver::SearchLocation> destinations,
                                         const LocationTable& destinationColumns,
                                         bool straightLines,
                                         uint8_t* originEmpty,
                                         uint8_t* destinationEmpty,
                                         double* totalCost) noexcept {
    if (origins.empty()) {
        return S_OK;
    }
    if (!cursor_ || !matrix_) {
        return E_UNEXPECTED;
    }
    OutputClassLoadGuard loading(false);
    loading.Attach(lines_.Get());
    std::vector<std::vector<int32_t>> columns;
    HRESULT hr = GroupDestinations(destinations, destinationColumns, &columns);
    for (size_t i = 0; SUCCEEDED(hr) && i < origins.size(); ++i) {
        hr = WriteOrigin(origins[i], originRows, destinations, columns, straightLines, originEmpty,
                         destinationEmpty, totalCost);
    }
    // Runs after a failure too, releasing the cached shapes and names; positions in this cache
    // mean something only for the destinations of this call.
    destinationEnds_.clear();
    return hr;
}

// Fills one line end from its row. The read flag is set only when everything succeeded, so a
// destination whose reading failed is not taken from the cache half filled. A negative name field
// leaves the name empty, and PutLineName then writes a null.
HRESULT TQODCostMatrixOutput::ReadEnd(
    IRowReader* reader, LONG nameField, LONG objectId, bool withShape, LineEnd* end) noexcept {
    *end = LineEnd{};
    end->objectId = objectId;
    ComPtr<IRow> row;
    HRESULT hr = reader->GetRow(objectId, row.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!row) {
        return E_UNEXPECTED;
    }
    if (withShape) {
        ComPtr<IFeature> feature;
        // A row that is not a feature is no error: its shape stays null and SetLineShape reports
        // the end as empty.
        if (SUCCEEDED(
                row->QueryInterface(IFeature::kIid, reinterpret_cast<void**>(feature.GetAddressOf())))) {
            hr = feature->get_Shape(end->shape.GetAddressOf());
        }
    }
    if (SUCCEEDED(hr) && nameField >= 0) {
        hr = row->get_Value(nameField, &end->name);
    }
    end->read = SUCCEEDED(hr);
    return hr;
}

// Ranks in the matrix count columns, whereas ranks on lines count destinations; extra holds the
// difference. If the column at rank 1 has two destinations they are written as 1 and 2, extra
// becomes 1, and a single destination at matrix rank 2 is written as 2 + 1 = 3.
HRESULT TQODCostMatrixOutput::WriteOrigin(const solver::SearchLocation& origin,
                                          const LocationTable& originRows,
                                          std::span<const solver::SearchLocation> destinations,
                                          const std::vector<std::vector<int32_t>>& columns,
                                          bool straightLines,
                                          uint8_t* originEmpty,
                                          uint8_t* destinationEmpty,
                                          double* totalCost) noexcept {
    int32_t row = -1;
    if (!originRows.find(static_cast<uint32_t>(origin.Index), &row)) {
        return E_UNEXPECTED;
    }
    LineEnd from;
    HRESULT hr = ReadEnd(originReader_.Get(), originNameField_, origin.Index, straightLines, &from);
    LONG reachable = 0;
    if (SUCCEEDED(hr)) {
        hr = matrix_->GetReachableCount(row, &reachable);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // No more lines than the origin's target count or the number of destinations; a limit of 0
    // writes none.
    const LONG limit = std::min<LONG>(origin.TargetCount, static_cast<LONG>(destinations.size()));
    LONG extra = 0;
    for (LONG rank = 1; rank <= reachable && rank + extra <= limit; ++rank) {
        LONG column = -1;
        hr = matrix_->GetRankedDestination(row, rank, &column);
        if (SUCCEEDED(hr) && (column < 0 || static_cast<size_t>(column) >= columns.size())) {
            hr = E_UNEXPECTED;
        }
        // The costs go into the member array that WriteLine later reads, so they must be loaded
        // before any line of this column is written. Destinations sharing the column share these
        // costs.
        for (int32_t a = 0; SUCCEEDED(hr) && a < costs_.count(); ++a) {
            hr = matrix_->GetCost(row, column, a, &costs_[a]);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The first attribute is the one compared with the cutoff and summed into the total;
        // without attributes it counts as 0.
        const double impedance = costs_.count() > 0 ? costs_[0] : 0.0;
        // Ends the whole origin, not just this destination, so the ranking must run from cheap to
        // dear. DBL_MAX is tested by itself because a cutoff of DBL_MAX would let it through.
        if (impedance == DBL_MAX || impedance < 0.0 || impedance > origin.Cutoff) {
            return S_OK;
        }
        const std::vector<int32_t>& positions = columns[static_cast<size_t>(column)];
        for (size_t k = 0; k < positions.size(); ++k) {
            LineEnd& to = destinationEnds_[static_cast<size_t>(positions[k])];
            // A destination is read when the first line reaches it and then reused for later
            // origins, so one that no line reaches costs no row access.
            if (!to.read) {
                hr = ReadEnd(destinationReader_.Get(), destinationNameField_,
                             destinations[static_cast<size_t>(positions[k])].Index, straightLines, &to);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            *totalCost += impedance;
            // The first destination of a column takes the matrix rank itself; only the further
            // ones shift the ranks that follow.
            extra += k > 0 ? 1 : 0;
            hr = WriteLine(from, to, rank + extra, straightLines, originEmpty, destinationEmpty);
            if (FAILED(hr)) {
                return hr;
            }
            // The loop condition is tested only between columns, so the limit is checked here as
            // well. With a limit of 2 and three destinations in the first column, ranks 1 and 2
            // are written and the third is left out.
            if (rank + extra == limit) {
                return S_OK;
            }
        }
    }
    return S_OK;
}

// Remembers the answer in the end's state, so a point used by many lines is asked once. The shape
// must not be null. A failed call leaves the state unknown and the next line asks again.
HRESULT TQODCostMatrixOutput::IsUsable(LineEnd* end, bool* usable) noexcept {
    if (end->state == LineEnd::Shape::kUnknown) {
        VARIANT_BOOL empty = VARIANT_TRUE;
        const HRESULT hr = end->shape->get_IsEmpty(&empty);
        if (FAILED(hr)) {
            return hr;
        }
        end->state = empty != VARIANT_FALSE ? LineEnd::Shape::kEmpty : LineEnd::Shape::kUsable;
    }
    *usable = end->state == LineEnd::Shape::kUsable;
    return S_OK;
}

// A missing or empty end is not a failure: the line is still written, without geometry, and the
// flags tell the caller which side lacked it.
HRESULT TQODCostMatrixOutput::SetLineShape(LineEnd& origin,
                                           LineEnd& destination,
                                           uint8_t* originEmpty,
                                           uint8_t* destinationEmpty) noexcept {
    // A missing end sets its flag; only when both exist is each asked whether it is empty.
    bool usable = origin.shape && destination.shape;
    if (!origin.shape) {
        *originEmpty = 1;
    }
    if (!destination.shape) {
        *destinationEmpty = 1;
    }
    if (usable) {
        // Both ends are asked even when the first proves empty, so two empty ends raise both
        // flags.
        for (const auto& [end, flag] :
             {std::pair{&origin, originEmpty}, std::pair{&destination, destinationEmpty}}) {
            bool nonEmpty = false;
            const HRESULT hr = IsUsable(end, &nonEmpty);
            if (FAILED(hr)) {
                return hr;
            }
            if (!nonEmpty) {
                *flag = 1;
                usable = false;
            }
        }
    }
    // The buffer serves every line: a line without geometry must not keep the previous one's.
    if (!usable) {
        return buffer_->putref_Shape(nullptr);
    }
    HRESULT hr = S_OK;
    if (!line_) {
        hr = CreateRunningInstance(CLSID_Polyline, &line_);
        if (SUCCEEDED(hr) && zAware_) {
            ComPtr<IZAware> z;
            hr = line_->QueryInterface(IZAware::kIid, reinterpret_cast<void**>(z.GetAddressOf()));
            if (SUCCEEDED(hr)) {
                hr = z->put_ZAware(VARIANT_TRUE);
            }
        }
        if (FAILED(hr)) {
            // Drops a polyline that could not be made Z aware; otherwise the next line would find
            // it set and use it as it is.
            line_.Reset();
            return hr;
        }
    }
    for (LineEnd* end : {&origin, &destination}) {
        // The point interface is kept in the end, so a destination met again from another origin
        // needs no second query.
        if (SUCCEEDED(hr) && !end->point) {
            hr =
                end->shape->QueryInterface(IPoint::kIid, reinterpret_cast<void**>(end->point.GetAddressOf()));
        }
    }
    // The line's two points are replaced in place; the buffer takes a copy of the line.
    if (SUCCEEDED(hr)) {
        hr = line_->put_FromPoint(origin.point.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = line_->put_ToPoint(destination.point.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = buffer_->putref_Shape(line_.Get());
    }
    return hr;
}

// Joins the two names with the separator. When either name is missing or empty a null is written
// explicitly, since the shared buffer would otherwise keep the name of the line before.
HRESULT TQODCostMatrixOutput::PutLineName(const LineEnd& origin, const LineEnd& destination) noexcept {
    if (!IsText(origin.name) || !IsText(destination.name)) {
        VARIANT none;
        VariantInit(&none);
        none.vt = VT_NULL;
        return buffer_->put_Value(nameField_, none);
    }
    const UINT originLength = SysStringLen(origin.name.bstrVal);
    const UINT destinationLength = SysStringLen(destination.name.bstrVal);
    const auto separatorLength = static_cast<UINT>(kNameSeparator.size());
    // Summed in 64 bits so that two very long names cannot wrap to a small length and overrun the
    // allocation.
    const uint64_t length = uint64_t{originLength} + separatorLength + destinationLength;
    HxCore::Variant name;
    name.vt = VT_BSTR;
    // Allocates the full length without content, and the three copies below fill it exactly: names
    // of 5 and 4 characters need 5 + 3 + 4 = 12, the second starting at offset 8. A length beyond
    // 32 bits is treated like a failed allocation.
    name.bstrVal = length <= UINT32_MAX ? SysAllocStringLen(nullptr, static_cast<UINT>(length)) : nullptr;
    if (!name.bstrVal) {
        name.vt = VT_EMPTY;
        return E_OUTOFMEMORY;
    }
    OLECHAR* text = name.bstrVal;
    std::copy_n(origin.name.bstrVal, originLength, text);
    std::copy_n(kNameSeparator.data(), separatorLength, text + originLength);
    std::copy_n(destination.name.bstrVal, destinationLength, text + originLength + separatorLength);
    return buffer_->put_Value(nameField_, name);
}

// Fills the buffer completely before inserting it. Without straight lines the shape is not touched
// at all.
HRESULT TQODCostMatrixOutput::WriteLine(LineEnd& origin,
                                        LineEnd& destination,
                                        LONG rank,
                                        bool straightLines,
                                        uint8_t* originEmpty,
                                        uint8_t* destinationEmpty) noexcept {
    HRESULT hr = straightLines ? SetLineShape(origin, destination, originEmpty, destinationEmpty) : S_OK;
    if (SUCCEEDED(hr)) {
        hr = PutLineName(origin, destination);
    }
    // The lines of one origin share its OriginID, which the buffer keeps between inserts.
    if (SUCCEEDED(hr) && (!originIdBuffered_ || bufferedOriginId_ != origin.objectId)) {
        // Cleared before the write, so that after a failure the next line writes the id again
        // instead of trusting an uncertain buffer.
        originIdBuffered_ = false;
        hr = buffer_->put_Value(originIdField_, HxCore::Variant(static_cast<int32_t>(origin.objectId)));
        if (SUCCEEDED(hr)) {
            bufferedOriginId_ = origin.objectId;
            originIdBuffered_ = true;
        }
    }
    if (SUCCEEDED(hr)) {
        hr = buffer_->put_Value(destinationIdField_,
                                HxCore::Variant(static_cast<int32_t>(destination.objectId)));
    }
    if (SUCCEEDED(hr)) {
        hr = buffer_->put_Value(rankField_, HxCore::Variant(static_cast<int32_t>(rank)));
    }
    for (int32_t a = 0; SUCCEEDED(hr) && a < totalFields_.count(); ++a) {
        hr = buffer_->put_Value(totalFields_[a], HxCore::Variant(costs_[a]));
    }
    if (SUCCEEDED(hr)) {
        // Releases what the previous insert returned before the variant is passed as an output
        // again.
        insertedId_.Clear();
        hr = cursor_->InsertRow(buffer_.Get(), &insertedId_);
    }
    return hr;
}

// The references are released even when the flush fails, and the flush error is then returned.
// Calling it without a cursor or a result is harmless and answers S_OK.
HRESULT TQODCostMatrixOutput::Close() noexcept {
    HRESULT hr = cursor_ ? cursor_->Flush() : S_OK;
    lines_.Reset();
    buffer_.Reset();
    cursor_.Reset();
    destinationReader_.Reset();
    line_.Reset();
    // A buffer made by a later Bind holds no origin id yet; a flag left set could make WriteLine
    // skip writing it.
    originIdBuffered_ = false;
    if (SUCCEEDED(hr) && populate_ == VARIANT_FALSE && result_) {
        ComPtr<ITQResult> result;
        hr = result_->QueryInterface(ITQResult::kIid, reinterpret_cast<void**>(result.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = result->put_IsValid(VARIANT_TRUE);
        }
    }
    return hr;
}

}  // namespace meridane
