#pragma once

// The foundation stream calls: typed little-endian values, texts, object records and document versions.
//
// Every value is little-endian. A text is an i32 unit count (-1 for a null BSTR) and that many UTF-16LE
// units. An object record is the 16-byte CLSID, a u32 marker (1 present, 0 absent with a null CLSID) and the
// object's own IPersistStream data. An extra-safe record is a u32 byte length L (0: absent) and an object
// record of exactly L bytes, so a reader can step over a record whose class it does not know. Readers check
// every count against the bytes left in the stream before they allocate, so a corrupt count fails with E_FAIL
// instead of asking for a huge block.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/types.h"

// Reads exactly size bytes or fails with STG_E_READFAULT; read (may be null) receives the count obtained.
HRESULT HxStreamRead(IStream* stream, void* buffer, ULONG size, ULONG* read) noexcept;
// Writes exactly size bytes or fails with STG_E_WRITEFAULT.
HRESULT HxStreamWrite(IStream* stream, const void* buffer, ULONG size, ULONG* written) noexcept;

// Typed values; VARIANT_BOOL is the i16 form. A failed read leaves the value unchanged.
HRESULT HxStreamRead(IStream* stream, int8_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, uint8_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, int16_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, uint16_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, int32_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, uint32_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, int64_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, uint64_t* value) noexcept;
HRESULT HxStreamRead(IStream* stream, float* value) noexcept;
HRESULT HxStreamRead(IStream* stream, double* value) noexcept;
// The 16-byte Windows layout of a GUID.
HRESULT HxStreamRead(IStream* stream, GUID* value) noexcept;

HRESULT HxStreamWrite(IStream* stream, int8_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, uint8_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, int16_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, uint16_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, int32_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, uint32_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, int64_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, uint64_t value) noexcept;
HRESULT HxStreamWrite(IStream* stream, float value) noexcept;
HRESULT HxStreamWrite(IStream* stream, double value) noexcept;
HRESULT HxStreamWrite(IStream* stream, REFGUID value) noexcept;
// A bool would silently become an i32; the width must be chosen (VARIANT_BOOL is i16).
HRESULT HxStreamWrite(IStream* stream, bool value) = delete;

// Texts: a count of UTF-16 units, then the units. A null BSTR is written as -1 and read back as null; a view
// is never null. A BSTR of odd byte length b is written as the count -2 - b and its b bytes, and read back
// with that length. ReadString sets its out value to null (or empty) first; a count beyond the stream's
// end, or an even byte length in the odd form, is E_FAIL, and so is an odd byte length read as a
// std::u16string.
HRESULT WriteString(IStream* stream, BSTR text) noexcept;
HRESULT WriteString(IStream* stream, std::u16string_view text) noexcept;
HRESULT ReadString(IStream* stream, BSTR* text) noexcept;
// A null text reads as empty.
HRESULT ReadString(IStream* stream, std::u16string* text) noexcept;

// Writes the object record of object (null: the absent record); clearDirty is passed to its Save.
// E_NOINTERFACE, with nothing written, for an object without IPersistStream.
HRESULT SaveObject(IUnknown* object, IStream* stream, BOOL clearDirty) noexcept;

// Reads an object record and gives the interface iid of the new object: S_OK and null for the absent
// record; REGDB_E_CLASSNOTREG when the CLSID is not in the class registry (no code runs for an unknown
// CLSID); E_NOINTERFACE when the class has no IPersistStream or no iid; E_FAIL for a bad marker, and for a
// record nested more than 33 levels deep, counting every object record and VARIANT record being read on
// the thread; the failure of the object's Load as it is. outer aggregates the new object.
HRESULT LoadObject(void** object, REFIID iid, IStream* stream, IUnknown* outer) noexcept;

inline HRESULT LoadObject(IUnknown** object, REFIID iid, IStream* stream, IUnknown* outer) noexcept {
    return LoadObject(reinterpret_cast<void**>(object), iid, stream, outer);
}

template <typename T>
HRESULT LoadObject(T** object, IStream* stream, IUnknown* outer = nullptr) noexcept {
    return LoadObject(reinterpret_cast<void**>(object), T::kIid, stream, outer);
}

// Writes the extra-safe record of object (null: the absent record). The object is saved first into a memory
// stream of the same document version, so nothing reaches stream when its Save fails.
HRESULT ExtraSafeWriteObject(IUnknown* object, IStream* stream, BOOL clearDirty) noexcept;

// Reads an extra-safe record: S_OK and null for the absent record; S_FALSE and null when the class is not
// registered; otherwise as LoadObject. Once a length within the stream is read, the whole record is
// consumed whatever the outcome, so the fields after it stay readable.
HRESULT ExtraSafeReadObject(void** object, REFIID iid, IStream* stream, IUnknown* outer) noexcept;

inline HRESULT ExtraSafeReadObject(IUnknown** object, REFIID iid, IStream* stream, IUnknown* outer) noexcept {
    return ExtraSafeReadObject(reinterpret_cast<void**>(object), iid, stream, outer);
}

template <typename T>
HRESULT ExtraSafeReadObject(T** object, IStream* stream, IUnknown* outer = nullptr) noexcept {
    return ExtraSafeReadObject(reinterpret_cast<void**>(object), T::kIid, stream, outer);
}

// The document version of an object stream; kCurrentDocumentVersion for any other stream and for null.
LONG HxStreamGetDocumentVersion(IStream* stream) noexcept;

// table[min(max(documentVersion, 0), count - 1)]; -1 for an empty table.
LONG HxStreamGetSaveVersion(LONG documentVersion, LONG count, const LONG* table) noexcept;

// Versions 0 .. olderCount - 1 (a negative one as 0) index the table of older documents; later versions
// index the current table from its start, its last entry serving every version beyond it. -1 when the
// table needed is empty.
LONG HxStreamGetVornSaveVersion(LONG documentVersion,
                                LONG currentCount,
                                const LONG* current,
                                LONG olderCount,
                                const LONG* older) noexcept;

namespace platform::stream {

// A save version of -1 (0xFFFF when stored in 16 bits) or 65535 and above: the document cannot hold the
// object, whose Save then writes nothing and succeeds.
constexpr bool CannotHoldObject(LONG saveVersion) noexcept {
    return saveVersion < 0 || saveVersion >= 65535;
}

}  // namespace platform::stream
