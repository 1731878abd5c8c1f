/*
 * Sorts a table's rows by one or more fields and keeps only the resulting object ids. Sort
 * resolves the field names, reads each row's id and key values into records, and merge sorts an
 * array of record indexes with either the caller's comparer or DefaultCompare. get_Rows and
 * get_IDs then serve the stored ids, and fail until a Sort has succeeded. done_ guards this:
 * replacing the table, filter, input cursor, fields or comparer clears it, so a new Sort is
 * needed.
 */
#include "host/data/TableSort.h"

#include <algorithm>
#include <cmath>

#include "host/collections/LongArray.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/bstr.h"
#include "platform/text/case.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_TableSort, &CreateInstance<TableSort>});

// The tracker is asked once per this many rows read and merge passes.
constexpr size_t kPollInterval = 1024;

// An empty variant counts as null too, so both kinds sort together.
bool IsNull(const VARIANT& value) noexcept {
    return value.vt == VT_EMPTY || value.vt == VT_NULL;
}

// Strips spaces and tabs only. The result points into the given text and must not outlive it.
std::u16string_view Trim(std::u16string_view text) noexcept {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The default ascending comparison: nulls last, texts by code units, everything else as doubles (a value
// that does not convert sorts after the numbers and before null).
int DefaultCompare(const VARIANT& a, const VARIANT& b) noexcept {
    const bool aNull = IsNull(a);
    const bool bNull = IsNull(b);
    // Two nulls are equal, and null against 5 gives 1. The caller negates the sign for a
    // descending field, so nulls come first there.
    if (aNull || bNull) {
        return aNull == bNull ? 0 : (aNull ? 1 : -1);
    }
    // Only a pair of texts is compared as text: "10" comes before "9". The text "10" against the
    // number 9 is compared as numbers and comes after it.
    if (a.vt == VT_BSTR && b.vt == VT_BSTR) {
        const int sign = platform::text::CompareOrdinal(platform::com::BstrView(a.bstrVal),
                                                        platform::com::BstrView(b.bstrVal));
        return sign < 0 ? -1 : (sign > 0 ? 1 : 0);
    }
    auto toNumber = [](const VARIANT& value, double* number) noexcept {
        VARIANT converted;
        VariantInit(&converted);
        // The invariant locale keeps the order independent of the user's settings. NaN is treated
        // as not convertible because it compares false with every number and would look equal to
        // all of them.
        if (FAILED(VariantChangeTypeEx(&converted, &value, LOCALE_INVARIANT, 0, VT_R8)) ||
            std::isnan(converted.dblVal)) {
            return false;
        }
        *number = converted.dblVal;
        return true;
    };
    double x = 0.0;
    double y = 0.0;
    const bool xOk = toNumber(a, &x);
    const bool yOk = toNumber(b, &y);
    if (!xOk || !yOk) {
        // Two values that do not convert are equal, which leaves the decision to the next sort
        // field or the object id.
        return xOk == yOk ? 0 : (xOk ? -1 : 1);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

HRESULT TableSort::putref_Table(ITable* table) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.putref_Table">(); FAILED(hr)) {
        return hr;
    }
    table_ = table;
    done_ = false;
    return S_OK;
}

HRESULT TableSort::putref_QueryFilter(IQueryFilter* filter) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.putref_QueryFilter">(); FAILED(hr)) {
        return hr;
    }
    filter_ = filter;
    done_ = false;
    return S_OK;
}

HRESULT TableSort::putref_InputCursor(ICursor* cursor) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.putref_InputCursor">(); FAILED(hr)) {
        return hr;
    }
    // The cursor is read from where it stands and is not rewound, so a Sort uses up its rows.
    // While one is set, the query filter is not applied.
    input_ = cursor;
    done_ = false;
    return S_OK;
}

HRESULT TableSort::put_Fields(BSTR fields) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.put_Fields">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITableSort::kIid, [&] {
        // Copying the text is the step that can throw, so it comes first and a failure leaves the
        // earlier fields in force. The names are checked against the table only in Sort.
        fields_.assign(platform::com::BstrView(fields));
        fieldNames_.clear();
        fieldList_ = false;
        done_ = false;
        return S_OK;
    });
}

HRESULT TableSort::putref_FieldNames(IStringArray* names) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.putref_FieldNames">(); FAILED(hr)) {
        return hr;
    }
    if (!names) {
        return Fail(E_POINTER, u"A list of field names is expected.");
    }
    LONG count = 0;
    if (const HRESULT hr = names->get_Count(&count); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITableSort::kIid, [&]() -> HRESULT {
        // Names are gathered aside, so an element that cannot be read leaves the earlier field
        // list whole.
        Vector<String> taken;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            if (const HRESULT hr = names->get_Element(i, &name); FAILED(hr)) {
                return hr;
            }
            taken.emplace_back(Trim(name.View()));
        }
        fieldNames_ = std::move(taken);
        // This flag, not the length of the list, makes the array win over the comma-separated
        // text, so an empty array means no sort fields.
        fieldList_ = true;
        fields_.clear();
        done_ = false;
        return S_OK;
    });
}

// The names come from the array or from splitting the text at commas. " A , B," gives "A" and "B",
// since nothing is left after the last comma, while "A,,B" also gives an empty name between them.
// An empty text gives no names, and the rows are then sorted by object id alone.
HRESULT TableSort::SortFieldNames(Vector<String>* names) const {
    if (fieldList_) {
        *names = fieldNames_;
        return S_OK;
    }
    std::u16string_view list = View(fields_);
    while (!Trim(list).empty()) {
        const size_t comma = list.find(u',');
        names->emplace_back(Trim(list.substr(0, comma)));
        if (comma == std::u16string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return S_OK;
}

HRESULT TableSort::put_Ascending(BSTR field, VARIANT_BOOL ascending) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.put_Ascending">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view name = Trim(platform::com::BstrView(field));
    if (name.empty()) {
        return Fail(E_INVALIDARG, u"A field name is expected.");
    }
    return Guarded(ITableSort::kIid, [&] {
        // Names match without regard to case, so each field has one entry. The name need not be a
        // sort field or exist in the table; an entry that matches no sort field has no effect.
        for (auto& [known, direction] : directions_) {
            if (platform::text::EqualsNoCase(View(known), name)) {
                direction = ascending != VARIANT_FALSE;
                return S_OK;
            }
        }
        directions_.emplace_back(String(name), ascending != VARIANT_FALSE);
        done_ = false;
        return S_OK;
    });
}

HRESULT TableSort::putref_Comparer(ITableSortComparer* comparer) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.putref_Comparer">(); FAILED(hr)) {
        return hr;
    }
    comparer_ = comparer;
    done_ = false;
    return S_OK;
}

HRESULT TableSort::ReadRecords(const Vector<SortField>& sortFields, Vector<Record>* records) {
    ComPtr<ICursor> cursor = input_;
    if (!cursor) {
        // The search must not recycle its rows or be given a narrower purpose: it is an ordinary
        // one, with the filter as set, possibly null.
        if (const HRESULT hr = table_->Search(filter_.Get(), VARIANT_FALSE, cursor.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
    }
    while (true) {
        ComPtr<IRow> row;
        const HRESULT hr = cursor->NextRow(row.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        // A success code other than S_OK, such as S_FALSE, marks the end of the rows.
        if (hr != S_OK || !row) {
            return S_OK;
        }
        Record record;
        if (const HRESULT read = row->get_OID(&record.oid); FAILED(read)) {
            return read;
        }
        // keys[i] belongs to sortFields[i]; the comparison relies on this pairing.
        record.keys.resize(sortFields.size());
        for (size_t i = 0; i < sortFields.size(); ++i) {
            if (const HRESULT read = row->get_Value(sortFields[i].index, &record.keys[i]); FAILED(read)) {
                return read;
            }
        }
        records->push_back(std::move(record));
    }
}

HRESULT TableSort::SortRecords(ITrackCancel* tracker) noexcept {
    return Guarded(ITableSort::kIid, [&]() -> HRESULT {
        if (!table_) {
            return Fail(E_FAIL, u"The sort has no table.");
        }
        Vector<SortField> sortFields;
        Vector<String> names;
        if (const HRESULT hr = SortFieldNames(&names); FAILED(hr)) {
            return hr;
        }
        for (const String& each : names) {
            const std::u16string_view name = View(each);
            HxCore::BString text(name);
            SortField field;
            // Names are resolved before any row is read, so a wrong one fails without moving the
            // input cursor.
            if (FAILED(table_->FindField(text, &field.index)) || field.index < 0) {
                return Fail(E_FAIL, u"A sort field is not a field of the table.");
            }
            for (const auto& [known, direction] : directions_) {
                if (platform::text::EqualsNoCase(View(known), name)) {
                    field.ascending = direction;
                }
            }
            sortFields.push_back(field);
        }

        Vector<Record> records;
        if (const HRESULT hr = ReadRecords(sortFields, &records); FAILED(hr)) {
            return hr;
        }

        HRESULT failure = S_OK;
        // Without a tracker, or when its Continue call fails, the sort carries on; only a clear
        // VARIANT_FALSE cancels it.
        auto stop = [&]() noexcept {
            VARIANT_BOOL keepGoing = VARIANT_TRUE;
            if (tracker && SUCCEEDED(tracker->Continue(&keepGoing)) && keepGoing == VARIANT_FALSE) {
                failure = Fail(E_ABORT, u"The sort was cancelled.");
            }
            return FAILED(failure);
        };
        // Whether a goes strictly before b; the first comparer failure is kept and ends the sort.
        auto before = [&](const Record& a, const Record& b) noexcept {
            for (size_t i = 0; i < sortFields.size() && SUCCEEDED(failure); ++i) {
                // 2 stands for no answer yet. A comparer that returns a success code other than
                // S_OK leaves it so, and DefaultCompare decides for that field.
                int sign = 2;
                if (comparer_) {
                    LONG answer = 0;
                    const HRESULT hr = comparer_->Compare(a.keys[i], b.keys[i], sortFields[i].index,
                                                          static_cast<LONG>(i), &answer);
                    if (FAILED(hr)) {
                        // After a failure later calls skip the comparer, the current sweep runs
                        // out, and the order it produced is discarded.
                        failure = hr;
                        return false;
                    }
                    if (hr == S_OK) {
                        sign = answer < 0 ? -1 : (answer > 0 ? 1 : 0);
                    }
                }
                if (sign == 2) {
                    sign = DefaultCompare(a.keys[i], b.keys[i]);
                }
                if (!sortFields[i].ascending) {
                    sign = -sign;
                }
                if (sign != 0) {
                    return sign < 0;
                }
            }
            // Equal rows go by ascending object id, even when the sort fields are descending.
            return a.oid < b.oid;
        };
        if (stop()) {
            return failure;
        }
        // A bottom-up merge sort: stable, and safe whatever the comparer answers.
        const size_t count = records.size();
        // Indexes are moved instead of records, so the key values stay in place.
        Vector<size_t> order(count);
        Vector<size_t> scratch(count);
        for (size_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        size_t passes = 0;
        for (size_t width = 1; width < count && SUCCEEDED(failure); width *= 2) {
            // Merges neighbouring runs of width indexes. With 5 rows and width 2, the first merge
            // joins 0-1 with 2-3; the second has middle and right both 5, so row 4 is only copied.
            for (size_t left = 0; left < count; left += 2 * width) {
                const size_t middle = std::min(left + width, count);
                const size_t right = std::min(left + 2 * width, count);
                size_t i = left;
                size_t j = middle;
                size_t k = left;
                while (i < middle && j < right) {
                    // The right run's item goes first only when it is strictly before the left
                    // one; on a tie the left is taken, which keeps the sort stable.
                    scratch[k++] = before(records[order[j]], records[order[i]]) ? order[j++] : order[i++];
                }
                while (i < middle) {
                    scratch[k++] = order[i++];
                }
                while (j < right) {
                    scratch[k++] = order[j++];
                }
                // passes counts merged pairs of runs over all widths. 1500 rows take 750 merges at
                // width 1 and 375 at width 2, so the tracker is asked again during the second
                // sweep.
                if (++passes % kPollInterval == 0 && stop()) {
                    return failure;
                }
            }
            // order now holds sorted runs of twice the width, and the old array becomes the next
            // scratch space.
            order.swap(scratch);
        }
        if (FAILED(failure)) {
            return failure;
        }
        Vector<LONG> sorted;
        sorted.reserve(count);
        for (const size_t index : order) {
            sorted.push_back(records[index].oid);
        }
        sorted_.swap(sorted);
        done_ = true;
        return S_OK;
    });
}

HRESULT TableSort::Sort(ITrackCancel* tracker) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableSort.Sort">(); FAILED(hr)) {
        return hr;
    }
    // Cleared first, so after a failed or cancelled Sort the previous result is no longer served.
    done_ = false;
    return SortRecords(tracker);
}

HRESULT TableSort::MakeIds(ILongArray** oids) noexcept {
    *oids = nullptr;
    if (!done_) {
        return Fail(E_FAIL, u"The rows are not sorted.");
    }
    ComPtr<LongArray> array = LongArray::Make();
    if (!array) {
        return RaiseOutOfMemory(ITableSort::kIid);
    }
    // Each call fills a new array, so what a caller does with it cannot disturb sorted_. If an Add
    // fails, the partly filled array is released and *oids stays null.
    for (const LONG oid : sorted_) {
        if (const HRESULT hr = array->Add(oid); FAILED(hr)) {
            return hr;
        }
    }
    *oids = static_cast<ILongArray*>(array.Detach());
    return S_OK;
}

HRESULT TableSort::get_Rows(ICursor** cursor) noexcept {
    if (const HRESULT hr = EnterChecked<"ITableSort.get_Rows", ITableSort>(cursor); FAILED(hr)) {
        return hr;
    }
    *cursor = nullptr;
    ComPtr<ILongArray> oids;
    if (const HRESULT hr = MakeIds(oids.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // table_ is not null here: MakeIds succeeds only after a Sort that had a table, and replacing
    // the table clears done_.
    return table_->GetRows(oids.Get(), VARIANT_FALSE, cursor);
}

HRESULT TableSort::get_IDs(ILongArray** oids) noexcept {
    if (const HRESULT hr = EnterChecked<"ITableSort.get_IDs", ITableSort>(oids); FAILED(hr)) {
        return hr;
    }
    return MakeIds(oids);
}

}  // namespace host
