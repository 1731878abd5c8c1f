/*
 * Holds the attributes of a domain once for all its kinds and leaves to the derived class only
 * what differs, namely the values it admits. Simple getters and setters pass through shared answer
 * and assign helpers, while MemberOf, CopyFrom and IsEqual settle the common part here and then
 * call down into the derived class by a static cast. CopyFrom and IsEqual first resolve the other
 * object to the same derived class through Same. For persistence, a derived class takes a snapshot
 * with CopyAttributes, or fills an Attributes value completely and then commits it with
 * TakeAttributes, so a failed read need not touch the domain.
 */
#pragma once

// DomainBase<Derived, Specific, Extra...>: what the coded-value and range domains share, the IDomain
// attributes and the IDomainImpl operations; Extra lists further interfaces Derived implements. Derived
// supplies the membership test and its own definition:
//
//   bool IsMemberValue(const VARIANT& value) const noexcept;   // value neither empty nor null
//   void CopyDefinition(const Derived& other);                 // may throw std::bad_alloc
//   bool SameDefinition(const Derived& other) const noexcept;
//
// Empty and null values are members of every domain: nullability belongs to the field.

#include "host/core/HostObject.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/data/Field.h"
#include "host/interfaces/data.h"
#include "platform/com/bstr.h"

namespace host {

// Derived must be the class that inherits from this one, as CodedValueDomain does by passing
// itself: the static casts of this to Derived rely on it. Besides the three functions named above,
// Derived supplies a kDomainType constant, which get_Type answers.
template <typename Derived, typename Specific, typename... Extra>
class DomainBase : public HostObject<Derived, IDomain, IDomainImpl, Specific, Extra...> {
    using Base = HostObject<Derived, IDomain, IDomainImpl, Specific, Extra...>;

public:
    // IDomain
    HRESULT get_DomainID(LONG* id) noexcept override {
        return AnswerValue<"IDomain.get_DomainID", IDomain>(id, id_);
    }

    HRESULT put_DomainID(LONG id) noexcept override { return AssignValue<"IDomain.put_DomainID">(&id_, id); }

    HRESULT get_Description(BSTR* text) noexcept override {
        return AnswerText<"IDomain.get_Description", IDomain>(text, View(description_));
    }

    HRESULT put_Description(BSTR text) noexcept override {
        return AssignText<"IDomain.put_Description", IDomain>(&description_, text);
    }

    HRESULT get_FieldType(LONG* type) noexcept override {
        return AnswerValue<"IDomain.get_FieldType", IDomain>(type, fieldType_);
    }

    HRESULT put_FieldType(LONG type) noexcept override {
        if (const HRESULT hr = EnterOperation<"IDomain.put_FieldType">(); FAILED(hr)) {
            return hr;
        }
        // The test comes before the store, so a refused type leaves the previous one in place.
        if (!IsDomainFieldType(type)) {
            return Base::Fail(E_INVALIDARG, u"A domain holds numbers, texts or dates.");
        }
        fieldType_ = type;
        return S_OK;
    }

    HRESULT get_MergePolicy(ULONG* policy) noexcept override {
        return AnswerValue<"IDomain.get_MergePolicy", IDomain>(policy, mergePolicy_);
    }

    HRESULT put_MergePolicy(ULONG policy) noexcept override {
        return AssignValue<"IDomain.put_MergePolicy">(&mergePolicy_, policy);
    }

    HRESULT get_SplitPolicy(ULONG* policy) noexcept override {
        return AnswerValue<"IDomain.get_SplitPolicy", IDomain>(policy, splitPolicy_);
    }

    HRESULT put_SplitPolicy(ULONG policy) noexcept override {
        return AssignValue<"IDomain.put_SplitPolicy">(&splitPolicy_, policy);
    }

    // A derived class that declares a get_Name of its own hides this one from C++ callers;
    // CodedValueDomain, whose other get_Name takes an index, brings it back with a using
    // declaration.
    HRESULT get_Name(BSTR* text) noexcept override {
        return AnswerText<"IDomain.get_Name", IDomain>(text, View(name_));
    }

    HRESULT put_Name(BSTR text) noexcept override {
        return AssignText<"IDomain.put_Name", IDomain>(&name_, text);
    }

    HRESULT get_Owner(BSTR* text) noexcept override {
        return AnswerText<"IDomain.get_Owner", IDomain>(text, View(owner_));
    }

    HRESULT put_Owner(BSTR text) noexcept override {
        return AssignText<"IDomain.put_Owner", IDomain>(&owner_, text);
    }

    HRESULT get_Type(LONG* type) noexcept override {
        return AnswerValue<"IDomain.get_Type", IDomain>(type, static_cast<LONG>(Derived::kDomainType));
    }

    HRESULT MemberOf(VARIANT value, VARIANT_BOOL* member) noexcept override {
        if (const HRESULT hr = EnterOperation<"IDomain.MemberOf">(); FAILED(hr)) {
            return hr;
        }
        if (!member) {
            return Base::NullPointer();
        }
        // The short circuit keeps the promise made to IsMemberValue: it is not called for VT_EMPTY
        // or VT_NULL, so it needs no case for them.
        const bool inside = value.vt == VT_EMPTY || value.vt == VT_NULL ||
                            static_cast<const Derived*>(this)->IsMemberValue(value);
        *member = inside ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    // IDomainImpl
    HRESULT Refresh() noexcept override {
        if (const HRESULT hr = EnterOperation<"IDomainImpl.Refresh">(); FAILED(hr)) {
            return hr;
        }
        // S_FALSE is a success code, so a caller that tests with FAILED carries on; it tells that
        // nothing was refreshed.
        return S_FALSE;
    }

    HRESULT get_Extension(IUnknown** extension) noexcept override {
        if (!extension) {
            return Base::template NullPointer<IDomainImpl>();
        }
        *extension = nullptr;
        return S_FALSE;
    }

    HRESULT CopyFrom(IUnknown* other) noexcept override {
        if (const HRESULT hr = EnterOperation<"IDomainImpl.CopyFrom">(); FAILED(hr)) {
            return hr;
        }
        // Same gives null both for a null pointer and for another kind of domain, so a range
        // domain offered to a coded-value domain ends in E_INVALIDARG.
        const Derived* source = Same(other);
        if (!source) {
            return Base::template Fail<IDomainImpl>(E_INVALIDARG,
                                                    u"The other object is not a domain of this kind.");
        }
        // Copying from itself would change nothing, and returning here spares CopyDefinition the
        // case where source and target are one object.
        if (source == this) {
            return S_OK;
        }
        // The copies below can throw std::bad_alloc, which must not leave this noexcept method;
        // hence the guard.
        return Guarded(IDomainImpl::kIid, [&] {
            Derived& self = *static_cast<Derived*>(this);
            // All that can throw comes first: the three texts are copied into locals, then the
            // definition is copied. If a text copy throws, this domain has not been touched yet.
            String name(source->name_);
            String description(source->description_);
            String owner(source->owner_);
            self.CopyDefinition(*source);
            // From here on there are only swaps and plain assignments, which do not fail, so the
            // attributes change together. Moving a swap above CopyDefinition could leave a new
            // name beside an old definition.
            name_.swap(name);
            description_.swap(description);
            owner_.swap(owner);
            id_ = source->id_;
            fieldType_ = source->fieldType_;
            mergePolicy_ = source->mergePolicy_;
            splitPolicy_ = source->splitPolicy_;
            return S_OK;
        });
    }

    HRESULT IsEqual(IUnknown* other, VARIANT_BOOL* equal) noexcept override {
        if (const HRESULT hr = EnterOperation<"IDomainImpl.IsEqual">(); FAILED(hr)) {
            return hr;
        }
        if (!equal) {
            return Base::template NullPointer<IDomainImpl>();
        }
        // An object of another kind is an answer here, not an error: the null source ends the
        // chain and gives VARIANT_FALSE with S_OK. The definitions are compared last, once all
        // cheaper tests have passed. The id takes no part, so domains with ids 1 and 2 that agree
        // in the rest are equal.
        const Derived* source = Same(other);
        *equal = source && source->name_ == name_ && source->description_ == description_ &&
                         source->owner_ == owner_ && source->fieldType_ == fieldType_ &&
                         source->mergePolicy_ == mergePolicy_ && source->splitPolicy_ == splitPolicy_ &&
                         static_cast<const Derived*>(this)->SameDefinition(*source)
                     ? VARIANT_TRUE
                     : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT Reserved() noexcept override { return E_NOTIMPL; }

    LONG FieldTypeOfDomain() const noexcept { return fieldType_; }

protected:
    // The IDomain attributes as one value, for persistence.
    struct Attributes {
        LONG id = 0;
        String name;
        String description;
        String owner;
        LONG fieldType = 0;
        ULONG mergePolicy = 0;
        ULONG splitPolicy = 0;
    };

    explicit DomainBase(LONG fieldType) noexcept : fieldType_(fieldType) {}

    // Protected, so outside code cannot delete a domain through a DomainBase pointer.
    ~DomainBase() = default;

    // A copy of the attributes (throws std::bad_alloc).
    Attributes CopyAttributes() const {
        // The values are matched by position, so their order must follow the members of
        // Attributes. Exchanging the two policies, both ULONG, would compile without complaint and
        // swap them in whatever is written.
        return Attributes{id_, name_, description_, owner_, fieldType_, mergePolicy_, splitPolicy_};
    }

    // Takes the attributes over; the texts are swapped in, so nothing can fail.
    void TakeAttributes(Attributes& attributes) noexcept {
        id_ = attributes.id;
        // After the swaps the caller's value holds this domain's former texts, so it should not be
        // read as the new attributes afterwards.
        name_.swap(attributes.name);
        description_.swap(attributes.description);
        owner_.swap(attributes.owner);
        fieldType_ = attributes.fieldType;
        mergePolicy_ = attributes.mergePolicy;
        splitPolicy_ = attributes.splitPolicy;
    }

    // Whether a domain can hold values of that host::FieldType: numbers, texts and dates.
    static bool IsDomainFieldType(LONG type) noexcept {
        // VT_EMPTY rules out unknown types. The others must be named because their VARIANT type
        // does not give them away: kOID maps to VT_I4 exactly as kInteger does, yet only kInteger
        // is accepted.
        return VarTypeOfField(type) != VT_EMPTY && type != FieldType::kGeometry && type != FieldType::kBlob &&
               type != FieldType::kOID;
    }

private:
    // The domain of the same class behind other, or null.
    static const Derived* Same(IUnknown* other) noexcept {
        if (!other) {
            return nullptr;
        }
        // This reference is released on return, so the raw pointer handed back is good only while
        // the caller's own reference to other keeps the object alive.
        ComPtr<IDomain> domain;
        if (FAILED(other->QueryInterface(IDomain::kIid, reinterpret_cast<void**>(domain.GetAddressOf())))) {
            return nullptr;
        }
        return dynamic_cast<const Derived*>(domain.Get());
    }

    LONG id_ = 0;
    String name_;
    String description_;
    String owner_;
    // Has no initializer because the constructor requires a type from each derived class.
    LONG fieldType_;
    ULONG mergePolicy_ = 0;
    ULONG splitPolicy_ = 0;
};

}  // namespace host
