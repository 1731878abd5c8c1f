/*
 * Declares the abstract interfaces through which objects are created, streamed, saved, copied and
 * asked for error details, with the structs and flags their methods take. Each interface derives
 * from exactly one other, as the QueryInterface search in comobject.h demands, and carries the IID
 * that search compares. Slot numbers count virtual methods from the root: IUnknown takes 0 to 2,
 * and a derived interface continues after its base. Reordering or inserting a method shifts the
 * later slots, so callers built against the old order would call the wrong one.
 */
#pragma once

// The COM and OLE interfaces the library and the host implement or call, in slot order.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IClassFactory : IUnknown {
    MERIDANE_INTERFACE(IClassFactory, "{2E750145-79A7-42E8-9AFD-D15E2D63DCE8}");
    // A non-null outer asks for aggregation; by COM convention a class that cannot be aggregated
    // answers CLASS_E_NOAGGREGATION. On success the caller owns the reference in *object.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept = 0;  // slot 3
    virtual HRESULT LockServer(BOOL lock) noexcept = 0;                                       // slot 4
};

// Says what the move of IStream::Seek counts from. With a size of 100, a move of -10 from
// STREAM_SEEK_END lands on 90.
enum STREAM_SEEK : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

enum STATFLAG : DWORD {
    // Asks for the name too, which leaves the caller with a string to free.
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME = 1,
};

struct STATSTG {
    LPOLESTR pwcsName;  // freed with CoTaskMemFree; null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// The value of STATSTG::type that marks a stream.
inline constexpr DWORD STGTY_STREAM = 2;

struct ISequentialStream : IUnknown {
    MERIDANE_INTERFACE(ISequentialStream, "{B71636D6-A635-4B7A-A3B0-988C38B65BA0}");
    // Near the end of the data fewer bytes than asked may arrive without a failure code, so
    // callers go by *read.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept = 0;            // slot 3
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) noexcept = 0;  // slot 4
};

// Read and Write keep slots 3 and 4 from the base, so an IStream pointer serves wherever an
// ISequentialStream is expected.
struct IStream : ISequentialStream {
    MERIDANE_INTERFACE(IStream, "{006FDF8F-B37B-42F7-9729-51656FE53E8A}");
    // A move of 0 from STREAM_SEEK_CUR leaves the position alone and reports it in newPosition.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) noexcept = 0;  // 5
    virtual HRESULT SetSize(ULARGE_INTEGER size) noexcept = 0;                                         // 6
    // Copies from this stream's current position to the target's current position and advances
    // both.
    virtual HRESULT CopyTo(IStream* target,
                           ULARGE_INTEGER size,
                           ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) noexcept = 0;                                       // 7
    virtual HRESULT Commit(DWORD flags) noexcept = 0;                                                   // 8
    virtual HRESULT Revert() noexcept = 0;                                                              // 9
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept = 0;    // 10
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept = 0;  // 11
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) noexcept = 0;                                      // 12
    // The clone shares the bytes but has its own seek position, so reading one does not move the
    // other.
    virtual HRESULT Clone(IStream** clone) noexcept = 0;                                                // 13
};

// A stream that carries the document version of what it holds and gives access to the raw stream under it.
struct IObjectStream : IStream {
    MERIDANE_INTERFACE(IObjectStream, "{1A634082-6C53-425C-A3F9-22066B20AA72}");
    // Takes the stream by reference, as putref marks a property that holds an object, not a value.
    virtual HRESULT putref_Stream(IStream* stream) noexcept = 0;      // slot 14
    virtual HRESULT get_Stream(IStream** stream) noexcept = 0;        // slot 15
    virtual HRESULT get_DocumentVersion(LONG* version) noexcept = 0;  // slot 16
    virtual HRESULT put_DocumentVersion(LONG version) noexcept = 0;   // slot 17
};

struct IPersist : IUnknown {
    MERIDANE_INTERFACE(IPersist, "{E82458E7-AE1F-4677-BFD2-B271F48C3CD4}");
    virtual HRESULT GetClassID(CLSID* clsid) noexcept = 0;  // slot 3
};

struct IPersistStream : IPersist {
    MERIDANE_INTERFACE(IPersistStream, "{68CD7BE7-76D0-49FD-B95E-D77131ADF887}");
    // By COM convention S_OK means changed and S_FALSE unchanged. Both are success codes, so
    // SUCCEEDED cannot tell them apart.
    virtual HRESULT IsDirty() noexcept = 0;                               // slot 4
    // The class id is not part of the data by COM convention: whoever writes the stream stores it
    // ahead of Save, and the reader uses it to create the object before calling Load.
    virtual HRESULT Load(IStream* stream) noexcept = 0;                   // slot 5
    // Pass FALSE for clearDirty when saving a copy, so that the object still counts as changed.
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) noexcept = 0;  // slot 6
    // An upper bound for what Save writes, which lets a caller size a buffer beforehand.
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept = 0;        // slot 7
};

// Value copy and comparison of persistable objects.
struct IClone : IUnknown {
    MERIDANE_INTERFACE(IClone, "{0F729B20-B25E-48B8-8254-4A0831387CCA}");
    // Shares its name with IStream::Clone; a class with both interfaces overrides the two
    // separately, told apart by the parameter type.
    virtual HRESULT Clone(IClone** clone) noexcept = 0;                           // slot 3
    virtual HRESULT Assign(IClone* source) noexcept = 0;                          // slot 4
    // The answer arrives in *equal, apart from the HRESULT. VARIANT_TRUE is -1, so test against
    // VARIANT_FALSE and not against 1.
    virtual HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept = 0;     // slot 5
    virtual HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept = 0;  // slot 6
};

struct ISupportErrorInfo : IUnknown {
    MERIDANE_INTERFACE(ISupportErrorInfo, "{02BF3C4A-F279-4035-865C-F9392D594223}");
    // S_OK when methods of iid leave an error object behind, S_FALSE when they do not. Callers ask
    // before trusting GetErrorInfo, which could otherwise hand them an object from an earlier
    // call.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) noexcept = 0;  // slot 3
};

// The reading side of an error object. The getters in errorinfo.cpp return fresh BSTR copies that
// the caller frees; a text never set comes back as null with S_OK.
struct IErrorInfo : IUnknown {
    MERIDANE_INTERFACE(IErrorInfo, "{D24BD500-774E-452D-88F7-E3ACA3BE036E}");
    virtual HRESULT GetGUID(GUID* guid) noexcept = 0;                 // slot 3
    virtual HRESULT GetSource(BSTR* source) noexcept = 0;             // slot 4
    virtual HRESULT GetDescription(BSTR* description) noexcept = 0;   // slot 5
    virtual HRESULT GetHelpFile(BSTR* helpFile) noexcept = 0;         // slot 6
    virtual HRESULT GetHelpContext(DWORD* helpContext) noexcept = 0;  // slot 7
};

// The writing side. The object in errorinfo.cpp implements both sides, so its creator fills it
// here and then queries it for IErrorInfo to pass to SetErrorInfo. There, the text setters copy
// their argument and null clears the field.
struct ICreateErrorInfo : IUnknown {
    MERIDANE_INTERFACE(ICreateErrorInfo, "{D5885103-51CE-481B-A3A0-28CF14EC86BC}");
    virtual HRESULT SetGUID(REFGUID guid) noexcept = 0;                 // slot 3
    virtual HRESULT SetSource(LPOLESTR source) noexcept = 0;            // slot 4
    virtual HRESULT SetDescription(LPOLESTR description) noexcept = 0;  // slot 5
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) noexcept = 0;        // slot 6
    virtual HRESULT SetHelpContext(DWORD helpContext) noexcept = 0;     // slot 7
};

// Error records of a data provider. Our own error objects do not offer it; the library reads record 0 when
// an error object does.
struct IErrorRecords : IUnknown {
    MERIDANE_INTERFACE(IErrorRecords, "{2143B3C0-AD76-4E2E-994F-08AAF88980BC}");
    virtual HRESULT AddErrorRecord(void* info,
                                   DWORD lookupId,
                                   void* params,
                                   IUnknown* custom,
                                   DWORD dynamicId) noexcept = 0;                                    // slot 3
    virtual HRESULT GetBasicErrorInfo(ULONG record, void* info) noexcept = 0;                        // slot 4
    virtual HRESULT GetCustomErrorObject(ULONG record, REFIID iid, IUnknown** object) noexcept = 0;  // 5
    // Hides the free function of the same name inside implementing classes, which must write
    // ::GetErrorInfo to reach the thread's error object.
    virtual HRESULT GetErrorInfo(ULONG record, LCID lcid, IErrorInfo** info) noexcept = 0;           // slot 6
    virtual HRESULT GetErrorParameters(ULONG record, void* params) noexcept = 0;                     // slot 7
    virtual HRESULT GetRecordCount(ULONG* count) noexcept = 0;                                       // slot 8
};

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    // Stored in place: at most 127 characters and the terminator.
    OLECHAR szDescription[128];
};

// Slots 3 and 4 deal with the categories themselves; the later ones tie a class to categories it
// implements or requires.
struct ICatRegister : IUnknown {
    MERIDANE_INTERFACE(ICatRegister, "{32CD56C5-8D01-4CF5-A67A-5F13C2623FA8}");
    virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) noexcept = 0;  // slot 3
    virtual HRESULT UnRegisterCategories(ULONG count, CATID* catids) noexcept = 0;      // slot 4
    virtual HRESULT RegisterClassImplCategories(REFCLSID clsid,
                                                ULONG count,
                                                CATID* catids) noexcept = 0;  // slot 5
    virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid,
                                                  ULONG count,
                                                  CATID* catids) noexcept = 0;  // slot 6
    // Required categories are those a class expects its container to support, as opposed to those
    // it implements itself.
    virtual HRESULT RegisterClassReqCategories(REFCLSID clsid,
                                               ULONG count,
                                               CATID* catids) noexcept = 0;  // slot 7
    virtual HRESULT UnRegisterClassReqCategories(REFCLSID clsid,
                                                 ULONG count,
                                                 CATID* catids) noexcept = 0;  // slot 8
};

// Whether an object can be written into a document of an older version, and its stand-in for one.
struct IDocumentVersionSupport : IUnknown {
    MERIDANE_INTERFACE(IDocumentVersionSupport, "{A3A5A68E-06A8-4EAF-BE59-7D1F632152DF}");
    virtual HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept = 0;  // slot 3
    // Returns a plain IUnknown, so the caller queries it for the interface it needs.
    virtual HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept = 0;    // slot 4
};

struct IXMLVersionSupport : IUnknown {
    MERIDANE_INTERFACE(IXMLVersionSupport, "{210A07BE-D25B-4B1A-9131-4185AF1DA849}");
    // The minimum is given as a namespace string, not as the LONG version that
    // IDocumentVersionSupport takes.
    virtual HRESULT get_MinNamespaceSupported(BSTR* ns) noexcept = 0;  // slot 3
};
