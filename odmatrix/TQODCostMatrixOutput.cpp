#include "odmatrix/TQODCostMatrixOutput.h"

#include <algorithm>
#include <cfloat>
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
constexpr std::u16string_view kTotalPrefix = u"Total_";
constexpr std::u16string_view kNameSeparator = u" - ";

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
        try {
            fields = std::u16string(oidName.View()) + u"," + std::u16string(kNameField.View());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        hr = factory->CreateRowReader(HxCore::BString(fields), reader->ReleaseAndGetAddressOf());
    }
    return hr;
}

bool IsText(const VARIANT& value) noexcept {
    return value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0;
}

}  // namespace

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

HRESULT TQODCostMatrixOutput::BindClasses() noexcept {
    ComPtr<IClassContainer> classes;
    HRESULT hr = Context()->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr) && !classes) {
        hr = E_UNEXPECTED;
    }
    bool threeDimensional = false;
    if (SUCCEEDED(hr)) {
        hr = IsThreeDimensionalContext(Context(), &threeDimensional);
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
    if (SUCCEEDED(hr) && (!totalFields_.reset(totals.Count()) || !costs_.reset(totals.Count()))) {
        hr = E_OUTOFMEMORY;
    }
    for (int32_t i = 0; SUCCEEDED(hr) && i < totals.Count(); ++i) {
        LONG index = -1;
        hr = lines_->FindField(HxCore::BString(totals.Item(i)), &index);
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

HRESULT TQODCostMatrixOutput::GroupDestinations(std::span<const solver::SearchLocation> destinations,
                                                const LocationTable& destinationColumns,
                                                std::vector<std::vector<LONG>>* columns) noexcept {
    LONG columnCount = 0;
    HRESULT hr = matrix_->get_DestinationCount(&columnCount);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        columns->assign(static_cast<size_t>(std::max<LONG>(columnCount, 0)), {});
        for (const solver::SearchLocation& destination : destinations) {
            int32_t column = -1;
            if (!destinationColumns.find(static_cast<uint32_t>(destination.Index), &column) || column < 0 ||
                column >= columnCount) {
                return E_UNEXPECTED;
            }
            (*columns)[static_cast<size_t>(column)].push_back(destination.Index);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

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
    std::vector<std::vector<LONG>> columns;
    HRESULT hr = GroupDestinations(destinations, destinationColumns, &columns);
    const auto destinationCount = static_cast<int32_t>(destinations.size());
    for (size_t i = 0; SUCCEEDED(hr) && i < origins.size(); ++i) {
        hr = WriteOrigin(origins[i], originRows, columns, destinationCount, straightLines, originEmpty,
                         destinationEmpty, totalCost);
    }
    return hr;
}

HRESULT TQODCostMatrixOutput::ReadEnd(
    IRowReader* reader, LONG nameField, LONG objectId, bool withShape, LineEnd* end) noexcept {
    end->objectId = objectId;
    end->shape.Reset();
    end->name.Clear();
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
        if (SUCCEEDED(
                row->QueryInterface(IFeature::kIid, reinterpret_cast<void**>(feature.GetAddressOf())))) {
            hr = feature->get_Shape(end->shape.GetAddressOf());
        }
    }
    if (SUCCEEDED(hr) && nameField >= 0) {
        hr = row->get_Value(nameField, &end->name);
    }
    return hr;
}

HRESULT TQODCostMatrixOutput::WriteOrigin(const solver::SearchLocation& origin,
                                          const LocationTable& originRows,
                                          const std::vector<std::vector<LONG>>& columns,
                                          int32_t destinationCount,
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
    const LONG limit = std::min<LONG>(origin.TargetCount, destinationCount);
    LineEnd to;
    LONG extra = 0;
    for (LONG rank = 1; rank <= reachable && rank + extra <= limit; ++rank) {
        LONG column = -1;
        hr = matrix_->GetRankedDestination(row, rank, &column);
        if (SUCCEEDED(hr) && (column < 0 || static_cast<size_t>(column) >= columns.size())) {
            hr = E_UNEXPECTED;
        }
        for (int32_t a = 0; SUCCEEDED(hr) && a < costs_.count(); ++a) {
            hr = matrix_->GetCost(row, column, a, &costs_[a]);
        }
        if (FAILED(hr)) {
            return hr;
        }
        const double impedance = costs_.count() > 0 ? costs_[0] : 0.0;
        if (impedance == DBL_MAX || impedance < 0.0 || impedance > origin.Cutoff) {
            return S_OK;
        }
        const std::vector<LONG>& ids = columns[static_cast<size_t>(column)];
        for (size_t k = 0; k < ids.size(); ++k) {
            hr = ReadEnd(destinationReader_.Get(), destinationNameField_, ids[k], straightLines, &to);
            if (FAILED(hr)) {
                return hr;
            }
            *totalCost += impedance;
            extra += k > 0 ? 1 : 0;
            hr = WriteLine(from, to, rank + extra, straightLines, originEmpty, destinationEmpty);
            if (FAILED(hr)) {
                return hr;
            }
            if (rank + extra == limit) {
                return S_OK;
            }
        }
    }
    return S_OK;
}

HRESULT TQODCostMatrixOutput::SetLineShape(const LineEnd& origin,
                                           const LineEnd& destination,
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
        for (const auto& [end, flag] :
             {std::pair{&origin, originEmpty}, std::pair{&destination, destinationEmpty}}) {
            VARIANT_BOOL empty = VARIANT_TRUE;
            const HRESULT hr = end->shape->get_IsEmpty(&empty);
            if (FAILED(hr)) {
                return hr;
            }
            if (empty != VARIANT_FALSE) {
                *flag = 1;
                usable = false;
            }
        }
    }
    // The buffer serves every line: a line without geometry must not keep the previous one's.
    if (!usable) {
        return buffer_->putref_Shape(nullptr);
    }
    ComPtr<IPolyline> line;
    HRESULT hr = CreateRunningInstance(CLSID_Polyline, &line);
    if (SUCCEEDED(hr) && zAware_) {
        ComPtr<IZAware> z;
        hr = line->QueryInterface(IZAware::kIid, reinterpret_cast<void**>(z.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = z->put_ZAware(VARIANT_TRUE);
        }
    }
    ComPtr<IPoint> from;
    ComPtr<IPoint> to;
    if (SUCCEEDED(hr)) {
        hr = origin.shape->QueryInterface(IPoint::kIid, reinterpret_cast<void**>(from.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = destination.shape->QueryInterface(IPoint::kIid, reinterpret_cast<void**>(to.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = line->put_FromPoint(from.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = line->put_ToPoint(to.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = buffer_->putref_Shape(line.Get());
    }
    return hr;
}

HRESULT TQODCostMatrixOutput::WriteLine(const LineEnd& origin,
                                        const LineEnd& destination,
                                        LONG rank,
                                        bool straightLines,
                                        uint8_t* originEmpty,
                                        uint8_t* destinationEmpty) noexcept {
    HRESULT hr = straightLines ? SetLineShape(origin, destination, originEmpty, destinationEmpty) : S_OK;
    HxCore::Variant name;
    name.vt = VT_NULL;
    if (SUCCEEDED(hr) && IsText(origin.name) && IsText(destination.name)) {
        try {
            name = HxCore::Variant(std::u16string(platform::com::BstrView(origin.name.bstrVal)) +
                                   std::u16string(kNameSeparator) +
                                   std::u16string(platform::com::BstrView(destination.name.bstrVal)));
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        hr = buffer_->put_Value(nameField_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = buffer_->put_Value(originIdField_, HxCore::Variant(static_cast<int32_t>(origin.objectId)));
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
        insertedId_.Clear();
        hr = cursor_->InsertRow(buffer_.Get(), &insertedId_);
    }
    return hr;
}

HRESULT TQODCostMatrixOutput::Close() noexcept {
    HRESULT hr = cursor_ ? cursor_->Flush() : S_OK;
    lines_.Reset();
    buffer_.Reset();
    cursor_.Reset();
    destinationReader_.Reset();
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
