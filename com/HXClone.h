#pragma once

#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"

#include "com/Unknown.h"

namespace meridane {

class HXClone;

// The IPersistStream part of an HXClone object and its dirty flag. The derived class supplies GetClassID,
// Load, Save and GetSizeMax.
class HXCloneBase : public DelegatingInterface<HXClone, IPersistStream> {
public:
    // IPersistStream: S_OK while the dirty flag is set, S_FALSE otherwise.
    HRESULT IsDirty() noexcept override;

protected:
    HXCloneBase() noexcept = default;
    ~HXCloneBase() = default;

    bool dirty_ = false;
};

// The framework base of the library's value-like classes: IClone entirely through persistence. A clone is
// a new object loaded from this object's saved form, an assignment loads the source's saved form into this
// object, and equality is byte equality of the two saved forms. Each call works on fresh memory streams on
// the caller's thread.
class HXClone : public Unknown, public DelegatingInterface<HXClone, IClone>, public HXCloneBase {
public:
    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override;

    // UnknownErrorBase: value-like classes raise no error information unless they say so.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // IClone
    HRESULT Clone(IClone** clone) noexcept final { return CloneByStream(clone); }

    HRESULT Assign(IClone* source) noexcept final { return CopyFrom(source); }

    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept final {
        return EqualsByStream(other, equal);
    }

    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept final {
        return IsSameObject(other, same);
    }

    // A new object of this class loaded from this object's saved form. A failed save or load is returned
    // with a null clone.
    HRESULT CloneByStream(IClone** clone) noexcept;
    // Loads the saved form of source, which must be of this class (E_FAIL otherwise, nothing changed), and
    // returns what Load returns.
    HRESULT CopyFrom(IClone* source) noexcept;
    // VARIANT_TRUE when the two saved forms are equal byte for byte. A null other, or one that cannot be
    // saved, is simply not equal.
    HRESULT EqualsByStream(IClone* other, VARIANT_BOOL* equal) noexcept;
    // Identity through IUnknown (an aggregating object's identity): S_OK and VARIANT_TRUE when identical,
    // S_FALSE and VARIANT_FALSE otherwise; E_POINTER and VARIANT_FALSE for a null other.
    HRESULT IsSameObject(IClone* other, VARIANT_BOOL* identical) noexcept;

protected:
    explicit HXClone(IUnknown* outer) noexcept;
    ~HXClone() override;

    // IPersistStream and IPersist give the HXCloneBase table, IClone the IClone table.
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;
};

}  // namespace meridane
