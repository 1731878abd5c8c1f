#include "host/data/QueryFilter.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_QueryFilter, &CreateInstance<QueryFilter>});

}  // namespace

HRESULT FilterTexts::PutWhereClause(BSTR clause) noexcept {
    if (const HRESULT hr = EnterOperation<"IQueryFilter.put_WhereClause">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IQueryFilter::kIid, [&] {
        where_.assign(platform::com::BstrView(clause));
        return S_OK;
    });
}

HRESULT FilterTexts::GetWhereClause(BSTR* clause) const noexcept {
    if (const HRESULT hr = EnterOperation<"IQueryFilter.get_WhereClause">(); FAILED(hr)) {
        return hr;
    }
    if (!clause) {
        return RaiseError(E_POINTER, IQueryFilter::kIid, u"Null pointer.");
    }
    return CopyToBstr(View(where_), clause);
}

HRESULT FilterTexts::PutSubFields(BSTR fields) noexcept {
    if (const HRESULT hr = EnterOperation<"IQueryFilter.put_SubFields">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IQueryFilter::kIid, [&] {
        subFields_.assign(platform::com::BstrView(fields));
        return S_OK;
    });
}

HRESULT FilterTexts::GetSubFields(BSTR* fields) const noexcept {
    if (const HRESULT hr = EnterOperation<"IQueryFilter.get_SubFields">(); FAILED(hr)) {
        return hr;
    }
    if (!fields) {
        return RaiseError(E_POINTER, IQueryFilter::kIid, u"Null pointer.");
    }
    return CopyToBstr(View(subFields_), fields);
}

HRESULT FilterTexts::AddField(BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"IQueryFilter.AddField">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(name);
    if (text.empty()) {
        return RaiseError(E_INVALIDARG, IQueryFilter::kIid, u"A field name is expected.");
    }
    return Guarded(IQueryFilter::kIid, [&] {
        if (subFields_.empty() || View(subFields_) == u"*") {
            subFields_.assign(text);
        } else {
            subFields_.append(u",");
            subFields_.append(text);
        }
        return S_OK;
    });
}

}  // namespace host
