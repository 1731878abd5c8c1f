/*
 * Keeps the two texts of a query filter and implements the operations on them. FilterTexts does
 * the work and the filter object forwards to it. Nothing here checks the texts against a table's
 * fields, so a wrong name is accepted at this point.
 */
#include "host/data/QueryFilter.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_QueryFilter, &CreateInstance<QueryFilter>});

}  // namespace

HRESULT FilterTexts::PutWhereClause(BSTR clause) noexcept {
    return AssignText<"IQueryFilter.put_WhereClause", IQueryFilter>(&where_, clause);
}

HRESULT FilterTexts::GetWhereClause(BSTR* clause) const noexcept {
    return AnswerText<"IQueryFilter.get_WhereClause", IQueryFilter>(clause, View(where_));
}

HRESULT FilterTexts::PutSubFields(BSTR fields) noexcept {
    return AssignText<"IQueryFilter.put_SubFields", IQueryFilter>(&subFields_, fields);
}

HRESULT FilterTexts::GetSubFields(BSTR* fields) const noexcept {
    return AnswerText<"IQueryFilter.get_SubFields", IQueryFilter>(fields, View(subFields_));
}

// An empty name is refused before the list is touched. Names are neither compared with those
// already listed nor checked for commas.
HRESULT FilterTexts::AddField(BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"IQueryFilter.AddField">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(name);
    if (text.empty()) {
        return RaiseError(E_INVALIDARG, IQueryFilter::kIid, u"A field name is expected.");
    }
    return Guarded(IQueryFilter::kIid, [&] {
        // An empty list or "*" is replaced, since appending would keep the star beside the name.
        // Starting from "*", adding NAME gives "NAME", and adding AREA then gives "NAME,AREA".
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
