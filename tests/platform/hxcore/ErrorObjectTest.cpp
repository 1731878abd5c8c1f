/*
 * Checks the COM object that raises and clears the calling thread's error information. Each test
 * creates the object through the class factory path, calls Raise or Clear, and then reads the
 * thread's error back with TakeThreadError. That error is state shared by all code on the thread,
 * so the fixture resets it around every test. Raise is expected to hand back the HRESULT it was
 * given, even when it cannot allocate the error record.
 */
#include "platform/hxcore/errorobject.h"

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/errorinfo.h"
#include "platform/os/memory.h"

#include "tests/support/ThreadError.h"

namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;

constexpr IID kFailingIid = platform::com::MakeGuid("{A736FF33-1DCD-4EB8-B5CE-CC1FD171E42D}");

// The library's creation convention: IUnknown through HxCreateInstance, OleRun, then the wanted interface.
ComPtr<IHxErrorObject> CreateErrorObject() {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(HxCreateInstance(CLSID_HxErrorObject, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(unknown.GetAddressOf())),
              S_OK);
    EXPECT_EQ(OleRun(unknown.Get()), S_OK);
    ComPtr<IHxErrorObject> object;
    if (unknown) {
        EXPECT_EQ(unknown.As(&object), S_OK);
    }
    return object;
}

class ErrorObjectTest : public ::testing::Test {
protected:
    // Error information outlives a single test on the same thread, so a leftover from earlier code
    // could otherwise be mistaken for this test's result.
    void SetUp() override { SetErrorInfo(0, nullptr); }

    void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(ErrorObjectTest, RaiseReturnsItsHresultAndSetsTheThreadsError) {
    struct Case {
        const char* name;
        HRESULT hr;
        const IID* iid;
        GUID expectedGuid;
    };

    // A success code is returned as it came, like a failure.
    static const Case kCases[] = {
        {"library failure", MakeHResult(0x8004502Eu), &kFailingIid, kFailingIid},
        {"system failure", E_INVALIDARG, &kFailingIid, kFailingIid},
        {"library success code", 0x45002, &kFailingIid, kFailingIid},
        {"no interface", E_FAIL, nullptr, GUID_NULL},
    };
    const ComPtr<IHxErrorObject> object = CreateErrorObject();
    ASSERT_TRUE(object);
    BSTR source = SysAllocString(u"Test Source");
    BSTR description = SysAllocString(u"The input could not be converted.");
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(object->Raise(row.hr, 0, source, row.iid, description), row.hr);
        const ThreadError error = TakeThreadError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.guid, row.expectedGuid);
        EXPECT_EQ(error.source, u"Test Source");
        EXPECT_EQ(error.description, u"The input could not be converted.");
        // A null help file and an empty one both read as empty text, so the null flag is checked
        // separately.
        EXPECT_FALSE(error.helpFileNull);
        EXPECT_EQ(error.helpFile, u"");
        EXPECT_EQ(error.helpContext, 0u);
    }
    SysFreeString(source);
    SysFreeString(description);
}

TEST_F(ErrorObjectTest, ClearRemovesTheThreadsErrorAndUnusedSlotsAreNotImplemented) {
    const ComPtr<IHxErrorObject> object = CreateErrorObject();
    ASSERT_TRUE(object);
    // Source and description may both be null; the HRESULT still comes back unchanged.
    EXPECT_EQ(object->Raise(E_FAIL, 0, nullptr, &kFailingIid, nullptr), E_FAIL);
    EXPECT_EQ(object->Clear(), S_OK);
    EXPECT_FALSE(TakeThreadError().present);
    // Clearing again with no error set also succeeds.
    EXPECT_EQ(object->Clear(), S_OK);
    EXPECT_EQ(object->Reserved1(), E_NOTIMPL);
    EXPECT_EQ(object->Reserved2(), E_NOTIMPL);
}

TEST_F(ErrorObjectTest, CannotBeAggregated) {
    const ComPtr<IHxErrorObject> outer = CreateErrorObject();
    ASSERT_TRUE(outer);
    IUnknown* inner = nullptr;
    EXPECT_EQ(HxCreateInstance(CLSID_HxErrorObject, outer.Get(), CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    // The refused creation must leave the output pointer null, so there is nothing for the caller
    // to release.
    EXPECT_EQ(inner, nullptr);
}

TEST_F(ErrorObjectTest, RaiseThatRunsOutOfMemoryStillReturnsItsHresultAndLeavesNoOlderError) {
    const ComPtr<IHxErrorObject> object = CreateErrorObject();
    ASSERT_TRUE(object);
    BSTR description = SysAllocString(u"new error");
    // This first Raise succeeds and only measures how many allocations one call makes; its error
    // is then taken away before the failure runs.
    const uint64_t before = platform::mem::AllocationCount();
    EXPECT_EQ(object->Raise(E_FAIL, 0, nullptr, &kFailingIid, description), E_FAIL);
    const uint64_t allocations = platform::mem::AllocationCount() - before;
    TakeThreadError();
    ASSERT_GT(allocations, 0u);
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        ComPtr<ICreateErrorInfo> older;
        ASSERT_EQ(CreateErrorInfo(older.GetAddressOf()), S_OK);
        ComPtr<IErrorInfo> olderInfo;
        ASSERT_EQ(older.As(&olderInfo), S_OK);
        // An older error is put in place before each round. If Raise gave up early without
        // clearing it, the caller would see E_FAIL together with a description of some unrelated
        // earlier problem.
        SetErrorInfo(0, olderInfo.Get());
        {
            // The scope closes before the thread's error is read, so the injected failure can hit
            // only Raise.
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(object->Raise(E_FAIL, 0, nullptr, &kFailingIid, description), E_FAIL);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_FALSE(TakeThreadError().present);
    }
    SysFreeString(description);
}

}  // namespace
