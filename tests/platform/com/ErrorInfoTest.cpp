/*
 * Tests the per-thread error object: it is built through ICreateErrorInfo, read through
 * IErrorInfo, and passed along with SetErrorInfo and GetErrorInfo. Raise puts a described object
 * in the calling thread's slot and TakeDescription takes it out again, so a second take finds the
 * slot empty. The fixture empties the slot before and after each test, because gtest runs them on
 * one thread and a leftover error would show up in the next test.
 */
#include "platform/com/errorinfo.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/os/memory.h"

namespace {

constexpr GUID kSomeIid = platform::com::MakeGuid("{22247AB5-0EA2-4723-880D-3A18D3541BD5}");

// The thread's error object's description, taking the object (so the slot is left empty), or "<none>".
std::u16string TakeDescription() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK) {
        return u"<none>";
    }
    BSTR text = nullptr;
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and do not
    // compile in a function that returns a string.
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    // The string takes its own copy of the characters, which lets the BSTR, owned by the caller of
    // GetDescription, be freed before returning.
    std::u16string description(platform::com::BstrView(text));
    SysFreeString(text);
    return description;
}

// Makes an error object with a description and makes it the thread's.
void Raise(const char16_t* description) {
    ComPtr<ICreateErrorInfo> create;
    // A failed ASSERT returns from Raise only; the calling test goes on.
    ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
    ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(description)), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(&info), S_OK);
    // The slot keeps a reference of its own: both local pointers release theirs on return, and
    // later takes still find the object.
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
}

class ErrorInfoTest : public ::testing::Test {
protected:
    void SetUp() override { SetErrorInfo(0, nullptr); }

    void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(ErrorInfoTest, FieldsSetThroughOneInterfaceReadBackThroughTheOther) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
    EXPECT_EQ(create->SetGUID(kSomeIid), S_OK);
    EXPECT_EQ(create->SetSource(const_cast<LPOLESTR>(u"Source")), S_OK);
    EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"Went wrong")), S_OK);
    EXPECT_EQ(create->SetHelpFile(const_cast<LPOLESTR>(u"")), S_OK);
    EXPECT_EQ(create->SetHelpContext(42), S_OK);

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(&info), S_OK);
    GUID guid{};
    BSTR source = nullptr;
    BSTR description = nullptr;
    BSTR helpFile = nullptr;
    DWORD context = 0;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(info->GetSource(&source), S_OK);
    EXPECT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(info->GetHelpFile(&helpFile), S_OK);
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(guid, kSomeIid);
    EXPECT_EQ(platform::com::BstrView(source), u"Source");
    EXPECT_EQ(platform::com::BstrView(description), u"Went wrong");
    // An empty text that was set is an empty BSTR, not a null one.
    ASSERT_NE(helpFile, nullptr);
    EXPECT_EQ(SysStringLen(helpFile), 0u);
    EXPECT_EQ(context, 42u);
    // Each getter handed out a BSTR that the caller owns.
    for (BSTR text : {source, description, helpFile}) {
        SysFreeString(text);
    }

    // Both interfaces are one object: IUnknown is the same pointer from either.
    ComPtr<IUnknown> fromCreate;
    ComPtr<IUnknown> fromInfo;
    ASSERT_EQ(create.As(&fromCreate), S_OK);
    ASSERT_EQ(info.As(&fromInfo), S_OK);
    EXPECT_EQ(fromCreate.Get(), fromInfo.Get());
}

TEST_F(ErrorInfoTest, UnsetTextsAreNullBstrs) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(&info), S_OK);
    OLECHAR stale[] = u"stale";
    // Starts non-null so that the null checked below must come from GetSource. It points at a
    // stack array, not at a real BSTR, and must not be passed to SysFreeString.
    BSTR source = stale;
    EXPECT_EQ(info->GetSource(&source), S_OK);
    EXPECT_EQ(source, nullptr);
    // Starts as another value for the same reason: GUID_NULL has to be written by the call.
    GUID guid = kSomeIid;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, GUID_NULL);
}

TEST_F(ErrorInfoTest, GetErrorInfoTransfersTheObjectAndClearsTheSlot) {
    EXPECT_EQ(TakeDescription(), u"<none>");
    Raise(u"first");
    EXPECT_EQ(TakeDescription(), u"first");
    EXPECT_EQ(TakeDescription(), u"<none>");

    // Keeping an error across clean-up is Get, then Set again.
    Raise(u"kept");
    ComPtr<IErrorInfo> saved;
    ASSERT_EQ(GetErrorInfo(0, saved.GetAddressOf()), S_OK);
    EXPECT_EQ(TakeDescription(), u"<none>");
    // The slot and saved now both hold a reference; the Get above had moved the slot's one into
    // saved.
    ASSERT_EQ(SetErrorInfo(0, saved.Get()), S_OK);
    EXPECT_EQ(TakeDescription(), u"kept");

    // Setting null clears; a later error replaces an earlier one.
    Raise(u"old");
    Raise(u"new");
    EXPECT_EQ(TakeDescription(), u"new");
    Raise(u"gone");
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(TakeDescription(), u"<none>");
}

TEST_F(ErrorInfoTest, ErrorInformationBelongsToItsThread) {
    Raise(u"main thread");
    std::u16string seenByOther;
    std::u16string otherOwn;
    std::thread other([&] {
        seenByOther = TakeDescription();
        Raise(u"other thread");
        otherOwn = TakeDescription();
        // An error left on a thread that ends is released with it.
        Raise(u"left behind");
    });
    // The join comes before the strings are read, as the other thread writes them through
    // reference captures.
    other.join();
    EXPECT_EQ(seenByOther, u"<none>");
    EXPECT_EQ(otherOwn, u"other thread");
    // The main thread's error was pending all along: the other thread neither saw it nor replaced
    // it with its own three.
    EXPECT_EQ(TakeDescription(), u"main thread");
}

TEST_F(ErrorInfoTest, BadArgumentsAndAllocationFailureAreReported) {
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    Raise(u"pending");
    // The first parameter is reserved and has to be 0. A refused Set with null must not clear the
    // slot either.
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
    IErrorInfo* info = nullptr;
    EXPECT_EQ(GetErrorInfo(1, &info), E_INVALIDARG);
    EXPECT_EQ(info, nullptr);
    // The refused calls left the pending error alone.
    EXPECT_EQ(TakeDescription(), u"pending");

    {
        // Makes the first allocation inside this block fail; the failure ends with the block, so
        // the same call succeeds below.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        ICreateErrorInfo* create = nullptr;
        EXPECT_EQ(CreateErrorInfo(&create), E_OUTOFMEMORY);
        EXPECT_EQ(create, nullptr);
        EXPECT_TRUE(fail.Triggered());
    }
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
    ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"kept")), S_OK);
    {
        // The new text cannot be stored, and the earlier "kept" has to survive, as the last read
        // of this test shows.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"lost")), E_OUTOFMEMORY);
    }
    ComPtr<IErrorInfo> read;
    ASSERT_EQ(create.As(&read), S_OK);
    BSTR text = nullptr;
    {
        // Reading allocates as well, because the caller gets its own BSTR. On failure the out
        // pointer is null and the stored text stays for the retry.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(read->GetDescription(&text), E_OUTOFMEMORY);
        EXPECT_EQ(text, nullptr);
    }
    ASSERT_EQ(read->GetDescription(&text), S_OK);
    EXPECT_EQ(platform::com::BstrView(text), u"kept");
    SysFreeString(text);
}

}  // namespace
