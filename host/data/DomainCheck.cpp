/*
 * Finds the domain of a value's field, asks it about the value and, only when the value is
 * refused, builds an error text that names both field and domain.
 */
#include "host/data/DomainCheck.h"

#include "host/core/errors.h"
#include "host/core/storage.h"
#include "host/data/Field.h"
#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"

namespace host {

HRESULT CheckDomain(const TableStore::FieldDefinition& field, const VARIANT& value) noexcept {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL || !field.field) {
        return S_OK;
    }
    ComPtr<IDomain> domain;
    if (field.hostField) {
        // The host's own field: most have no domain, and knowing that takes no call.
        domain = field.hostField->HeldDomain();
    } else if (FAILED(field.field->get_Domain(domain.GetAddressOf()))) {
        return S_OK;
    }
    if (!domain) {
        return S_OK;
    }
    VARIANT_BOOL member = VARIANT_FALSE;
    // A failed call and a negative answer are kept apart: the first returns the domain's own
    // error, the second goes on to the text below.
    if (const HRESULT hr = domain->MemberOf(value, &member); FAILED(hr)) {
        return hr;
    }
    if (member != VARIANT_FALSE) {
        return S_OK;
    }
    return Guarded(IRowBuffer::kIid, [&] {
        HxCore::BString domainName;
        // An unreadable name must not hide the refusal, so the text is then raised with empty
        // quotes for the domain.
        if (FAILED(domain->get_Name(&domainName))) {
            domainName.Clear();
        }
        String text(u"The value of field '");
        text.append(View(field.name));
        text.append(u"' is not a member of domain '");
        text.append(domainName.View());
        text.append(u"'.");
        return RaiseError(E_INVALIDARG, IRowBuffer::kIid, View(text));
    });
}

}  // namespace host
