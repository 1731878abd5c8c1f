/*
 * Drives the hooks that count calls of host methods and make a chosen call fail. A method is
 * addressed by a text such as "IGPMessages.get_Count": FailAt plans a failure for it, later calls
 * move towards that plan, and CallCount tells how many were seen. Counts and plans belong to the
 * name, not to one object, so a test has to know what ran before it; Reset clears both. The tests
 * on the HostTest fixture find counting already switched on, while the last one uses no fixture
 * and shows what switches it on and off.
 */
#include "host/core/operations.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/schema.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;

// Adds nothing to HostTest, but the tests rely on it for counting that runs from their first call:
// the first test finds a call made before its plan in the total.
class OperationsTest : public testing::HostTest {};

// Starts from -1 so that a call that fails without writing cannot pass for an empty list. The read
// is itself a call of IGPMessages.get_Count: it raises that count and moves a pending plan
// forward.
LONG CountOf(IGPMessages* list) {
    LONG count = -1;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    return count;
}

// Places the failure by counting from the moment of planning, then checks that the calls around it
// succeed and that all of them are in the total.
TEST_F(OperationsTest, FailAtMakesOnlyTheKthCallFromNowFail) {
    ComPtr<IGPMessages> list = Create<IGPMessages>(CLSID_GPMessages);
    ASSERT_TRUE(list);
    LONG count = 0;
    ASSERT_EQ(list->get_Count(&count), S_OK);  // counted before the plan: not part of k

    // One call has been made already, so k = 2 means the third call overall: the next one succeeds
    // and the one after it fails.
    testing::FailAt("IGPMessages.get_Count", 2, E_ABORT);
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(list->get_Count(&count), E_ABORT);
    // Taken straight after the failing call, before another call can put a different error on the
    // thread. The description carries the operation's name, which tells an injected failure from
    // one the method raised itself.
    const ThreadError error = TakeThreadError();
    EXPECT_EQ(error.source, u"MeridaneHost");
    EXPECT_EQ(error.description, u"Injected failure of IGPMessages.get_Count.");
    // A plan is spent once it has fired, so the method works again without a Reset.
    EXPECT_EQ(list->get_Count(&count), S_OK);
    // Four calls: one before the plan, one that passed, the one that failed and one after it. A
    // call that is made to fail counts like the others.
    EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 4u);
    EXPECT_EQ(testing::CallCount("IGPMessages.Add"), 0u);
    // A name that belongs to no operation reads as zero and is not an error, so a misspelt name in
    // a CallCount check goes unnoticed when zero is expected.
    EXPECT_EQ(testing::CallCount("No.SuchOperation"), 0u);
}

// Uses a different error code for the second plan, so the result shows which plan was in force.
TEST_F(OperationsTest, PlansAreReplacedRemovedAndReset) {
    ComPtr<IGPMessages> list = Create<IGPMessages>(CLSID_GPMessages);
    LONG count = 0;

    // The second plan takes the place of the first. Were both kept, the next call would return
    // E_ABORT instead of S_OK.
    testing::FailAt("IGPMessages.get_Count", 1, E_ABORT);
    testing::FailAt("IGPMessages.get_Count", 2, E_ACCESSDENIED);
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(list->get_Count(&count), E_ACCESSDENIED);

    // A k of 0 withdraws the plan for that name. Without the second line the next call would be
    // the first after planning and would fail.
    testing::FailAt("IGPMessages.get_Count", 1, E_ABORT);
    testing::FailAt("IGPMessages.get_Count", 0, E_ABORT);
    EXPECT_EQ(list->get_Count(&count), S_OK);

    // A plan made before the operation was ever called waits for it.
    testing::FailAt("IGPMessages.RemoveAll", 1, E_ABORT);
    // Reset drops the waiting RemoveAll plan together with the three get_Count calls counted so
    // far.
    testing::Reset();
    EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 0u);
    EXPECT_EQ(list->RemoveAll(), S_OK);
    // The same plan made again does fire, so the success just above came from the Reset and not
    // from a plan that could not reach RemoveAll.
    testing::FailAt("IGPMessages.RemoveAll", 1, E_ABORT);
    EXPECT_EQ(list->RemoveAll(), E_ABORT);
    // Nothing was ever added, so 0 says no more than that the list still answers after the
    // injected failure.
    EXPECT_EQ(CountOf(list.Get()), 0);
}

// Each host method passes its own name, so a plan for that name reaches exactly that method.
TEST_F(OperationsTest, FailAtReachesEveryMethod) {
    // The cases below share these objects and run in table order, so what one case leaves behind
    // is the input of the next.
    ComPtr<IGPMessages> list = Create<IGPMessages>(CLSID_GPMessages);
    ComPtr<IGPMessage> message = Create<IGPMessage>(CLSID_GPMessage);
    ComPtr<ITrackCancel> tracker = Create<ITrackCancel>(CLSID_CancelTracker);
    ComPtr<IStepProgressor> progressor = Create<IStepProgressor>(CLSID_StepProgressor);
    ComPtr<IPropertySet> properties = Create<IPropertySet>(CLSID_PropertySet);
    ComPtr<IStringArray> strings = Create<IStringArray>(CLSID_StringArray);
    ComPtr<ILongArray> longs = Create<ILongArray>(CLSID_LongArray);
    ComPtr<IDoubleArray> doubles = Create<IDoubleArray>(CLSID_DoubleArray);
    ComPtr<IObjectArray> objects = Create<IObjectArray>(CLSID_ObjectArray);
    ComPtr<INamedSet> named = Create<INamedSet>(CLSID_NamedSet);
    ComPtr<IUID> uid = Create<IUID>(CLSID_UID);
    ComPtr<IOidSet> oids = Create<IOidSet>(CLSID_OidSet);
    // The clone, stream, XML and JSON pointers are further interfaces of the string array, not
    // objects of their own, so reading through them works on the same array.
    ComPtr<IClone> clone;
    ASSERT_EQ(strings.As(&clone), S_OK);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(strings.As(&persist), S_OK);
    ComPtr<IXMLSerialize> xml;
    ASSERT_EQ(strings.As(&xml), S_OK);
    ComPtr<IJSONObjectSerialize> jsonObject;
    ASSERT_EQ(strings.As(&jsonObject), S_OK);
    ComPtr<IJSONArraySerialize> jsonArray;
    ASSERT_EQ(strings.As(&jsonArray), S_OK);

    HxCore::BString text(u"text");
    HxCore::BString name(u"name");
    HxCore::BString guidText(u"{0ED77D98-5916-402E-8CB6-7F769730189B}");
    HxCore::Variant value(int32_t{7});
    LONG number = 0;
    double real = 0.0;
    VARIANT_BOOL flag = VARIANT_FALSE;

    using Call = std::function<HRESULT()>;

    // Pairs an operation's name with a call that reaches it. Each call is run twice, first to fail
    // and then to succeed, so it must be repeatable and its second run needs valid input. Order
    // supplies some of that input: the second run of ILongArray.Add stores one element,
    // get_Element then reads it at index 0, and Remove takes it away before RemoveAll runs.
    struct Case {
        const char* operation;
        Call call;
    };

    // clang-format off
    const Case cases[] = {
        // messages
        {"IGPMessage.put_Type", [&] { return message->put_Type(50); }},
        {"IGPMessage.get_Type", [&] { return message->get_Type(&number); }},
        {"IGPMessage.put_ErrorCode", [&] { return message->put_ErrorCode(3); }},
        {"IGPMessage.get_ErrorCode", [&] { return message->get_ErrorCode(&number); }},
        {"IGPMessage.put_Description", [&] { return message->put_Description(text); }},
        {"IGPMessage.get_Description", [&] { HxCore::BString out; return message->get_Description(&out); }},
        {"IGPMessages.AddText", [&] { return list->AddText(text); }},
        {"IGPMessages.Add", [&] { return list->Add(message.Get()); }},
        {"IGPMessages.AddMessages", [&] { return list->AddMessages(list.Get()); }},
        {"IGPMessages.get_Count", [&] { return list->get_Count(&number); }},
        {"IGPMessages.get_Message", [&] { ComPtr<IGPMessage> out; return list->get_Message(0, out.GetAddressOf()); }},
        {"IGPMessages.RemoveAll", [&] { return list->RemoveAll(); }},
        {"ITrackCancel.Continue", [&] { return tracker->Continue(&flag); }},
        {"ITrackCancel.get_Progressor", [&] { ComPtr<IStepProgressor> out; return tracker->get_Progressor(out.GetAddressOf()); }},
        {"ITrackCancel.putref_Progressor", [&] { return tracker->putref_Progressor(progressor.Get()); }},
        {"ITrackCancel.Cancel", [&] { return tracker->Cancel(); }},
        {"ITrackCancel.Reset", [&] { return tracker->Reset(); }},
        {"IStepProgressor.put_MinRange", [&] { return progressor->put_MinRange(0); }},
        {"IStepProgressor.get_MinRange", [&] { return progressor->get_MinRange(&number); }},
        {"IStepProgressor.put_MaxRange", [&] { return progressor->put_MaxRange(10); }},
        {"IStepProgressor.get_MaxRange", [&] { return progressor->get_MaxRange(&number); }},
        {"IStepProgressor.put_StepValue", [&] { return progressor->put_StepValue(1); }},
        {"IStepProgressor.get_StepValue", [&] { return progressor->get_StepValue(&number); }},
        {"IStepProgressor.put_Position", [&] { return progressor->put_Position(1); }},
        {"IStepProgressor.get_Position", [&] { return progressor->get_Position(&number); }},
        {"IStepProgressor.put_Message", [&] { return progressor->put_Message(text); }},
        {"IStepProgressor.get_Message", [&] { HxCore::BString out; return progressor->get_Message(&out); }},
        {"IStepProgressor.Step", [&] { return progressor->Step(); }},
        {"IStepProgressor.Show", [&] { return progressor->Show(); }},
        {"IStepProgressor.Hide", [&] { return progressor->Hide(); }},
        {"IStepProgressor.get_IsVisible", [&] { return progressor->get_IsVisible(&flag); }},
        {"IStepProgressor.get_StepCount", [&] { return progressor->get_StepCount(&number); }},
        {"IStepProgressor.get_MessageCount", [&] { return progressor->get_MessageCount(&number); }},
        {"IStepProgressor.GetMessageAt", [&] { HxCore::BString out; return progressor->GetMessageAt(0, &out); }},
        // property sets
        {"IPropertySet.SetProperty", [&] { return properties->SetProperty(name, value); }},
        {"IPropertySet.GetProperty", [&] { HxCore::Variant out; return properties->GetProperty(name, &out); }},
        {"IPropertySet.get_Count", [&] { return properties->get_Count(&number); }},
        {"IPropertySet.GetAllProperties", [&] { HxCore::Variant a, b; return properties->GetAllProperties(&a, &b); }},
        {"IPropertySet.RemoveProperty", [&] { return properties->RemoveProperty(name); }},
        // arrays
        {"IStringArray.Add", [&] { return strings->Add(text); }},
        {"IStringArray.Insert", [&] { return strings->Insert(0, text); }},
        {"IStringArray.get_Count", [&] { return strings->get_Count(&number); }},
        {"IStringArray.get_Element", [&] { HxCore::BString out; return strings->get_Element(0, &out); }},
        {"IStringArray.Remove", [&] { return strings->Remove(0); }},
        {"IStringArray.RemoveAll", [&] { return strings->RemoveAll(); }},
        {"ILongArray.Add", [&] { return longs->Add(4); }},
        {"ILongArray.get_Count", [&] { return longs->get_Count(&number); }},
        {"ILongArray.get_Element", [&] { return longs->get_Element(0, &number); }},
        {"ILongArray.Remove", [&] { return longs->Remove(0); }},
        {"ILongArray.RemoveAll", [&] { return longs->RemoveAll(); }},
        {"IDoubleArray.Add", [&] { return doubles->Add(0.5); }},
        {"IDoubleArray.put_Element", [&] { return doubles->put_Element(0, 1.5); }},
        {"IDoubleArray.get_Count", [&] { return doubles->get_Count(&number); }},
        {"IDoubleArray.get_Element", [&] { return doubles->get_Element(0, &real); }},
        {"IDoubleArray.Remove", [&] { return doubles->Remove(0); }},
        {"IDoubleArray.RemoveAll", [&] { return doubles->RemoveAll(); }},
        {"IObjectArray.Add", [&] { return objects->Add(message.Get()); }},
        {"IObjectArray.Insert", [&] { return objects->Insert(0, nullptr); }},
        {"IObjectArray.get_Count", [&] { return objects->get_Count(&number); }},
        {"IObjectArray.get_Element", [&] { ComPtr<IUnknown> out; return objects->get_Element(0, out.GetAddressOf()); }},
        {"IObjectArray.Remove", [&] { return objects->Remove(0); }},
        {"IObjectArray.RemoveAll", [&] { return objects->RemoveAll(); }},
        {"INamedSet.Add", [&] { return named->Add(name, message.Get()); }},
        {"INamedSet.get_Count", [&] { return named->get_Count(&number); }},
        {"INamedSet.GetItem", [&] { HxCore::BString out; return named->GetItem(0, &out, nullptr); }},
        {"INamedSet.get_ItemByName", [&] { ComPtr<IUnknown> out; return named->get_ItemByName(name, out.GetAddressOf()); }},
        {"INamedSet.Remove", [&] { return named->Remove(name); }},
        {"IUID.put_Value", [&] { return uid->put_Value(guidText); }},
        {"IUID.get_Value", [&] { HxCore::BString out; return uid->get_Value(&out); }},
        {"IUID.Generate", [&] { return uid->Generate(); }},
        {"IOidSet.Add", [&] { return oids->Add(3); }},
        {"IOidSet.Find", [&] { return oids->Find(3, &flag); }},
        {"IOidSet.get_Count", [&] { return oids->get_Count(&number); }},
        {"IOidSet.Reset", [&] { return oids->Reset(); }},
        {"IOidSet.Next", [&] { return oids->Next(&number); }},
        // the shared interfaces, through the string array
        {"IClone.Clone", [&] { ComPtr<IClone> out; return clone->Clone(out.GetAddressOf()); }},
        {"IClone.Assign", [&] { return clone->Assign(clone.Get()); }},
        {"IClone.IsEqual", [&] { return clone->IsEqual(clone.Get(), &flag); }},
        {"IClone.IsIdentical", [&] { return clone->IsIdentical(clone.Get(), &flag); }},
        {"IPersist.GetClassID", [&] { CLSID clsid{}; return persist->GetClassID(&clsid); }},
        {"IPersistStream.IsDirty", [&] { const HRESULT hr = persist->IsDirty(); return hr == S_FALSE ? S_OK : hr; }},
        {"IPersistStream.GetSizeMax", [&] { ULARGE_INTEGER size{}; return persist->GetSizeMax(&size); }},
        {"IPersistStream.Save", [&] {
             // The stream is made inside the call, so the second run does not write behind
             // anything the first one left.
             ComPtr<IStream> stream;
             platform::stream::CreateStream(stream.GetAddressOf());
             return persist->Save(stream.Get(), TRUE);
         }},
        {"IPersistStream.Load", [&] {
             ComPtr<IStream> stream;
             platform::stream::CreateStream(stream.GetAddressOf());
             // Gives Load valid bytes to read. Save goes by a name of its own, so the plan for
             // Load does not touch it.
             persist->Save(stream.Get(), TRUE);
             LARGE_INTEGER start{};
             // Saving leaves the position behind the written bytes; without going back to the
             // start, Load would find nothing to read.
             stream->Seek(start, STREAM_SEEK_SET, nullptr);
             return persist->Load(stream.Get());
         }},
        {"IXMLSerialize.Serialize", [&] { std::string out; return platform::xml::SerializeToText(xml.Get(), u"Root", 11, &out); }},
        {"IXMLSerialize.Deserialize", [&] {
             // An element without children is enough for the second run to succeed.
             return platform::xml::DeserializeFromText(R"(<Root type="ArrayOfString"/>)", xml.Get());
         }},
        {"IJSONObjectSerialize.Serialize", [&] {
             ComPtr<IJSONObjectWriter> writer;
             platform::json::CreateWriter(writer.GetAddressOf());
             return jsonObject->Serialize(nullptr, writer.Get());
         }},
        {"IJSONObjectSerialize.Deserialize", [&] {
             // Parsed anew in each run, so whatever the failed attempt did to its reader cannot
             // affect the next.
             ComPtr<IJSONObjectReader> reader;
             platform::json::Parse(std::string_view(R"({"values":[]})"), reader.GetAddressOf());
             return jsonObject->Deserialize(nullptr, reader.Get());
         }},
        {"IJSONArraySerialize.Serialize", [&] {
             ComPtr<IJSONArrayWriter> writer;
             platform::json::CreateArrayWriter(writer.GetAddressOf());
             return jsonArray->Serialize(nullptr, writer.Get());
         }},
        {"IJSONArraySerialize.Deserialize", [&] {
             ComPtr<IJSONArrayReader> reader;
             // An empty array is valid input, so the second run can return S_OK.
             platform::json::ParseArray("[]", reader.GetAddressOf());
             return jsonArray->Deserialize(nullptr, reader.Get());
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Clears the counts of earlier cases. The check for exactly one call depends on it, as
        // some operations also run inside other cases: Save is called by the Load case.
        testing::Reset();
        testing::FailAt(c.operation, 1, E_ABORT);
        // Where the call goes through an XML helper, this also shows that the helper hands the
        // method's error on unchanged.
        EXPECT_EQ(c.call(), E_ABORT);
        // One call under exactly this name: the method reported itself correctly and was not tried
        // again after failing.
        EXPECT_EQ(testing::CallCount(c.operation), 1u);
        // The plan is spent, so the failure above was the injected one and not caused by the
        // arguments. IsDirty answers S_FALSE for an unchanged object, which is why its case turns
        // that into S_OK.
        EXPECT_EQ(c.call(), S_OK);
    }
}

// Outside a test's watch the operations count nothing, so that searches on many threads share no counter;
// a guard or a plan arms the counting, and Reset ends what a plan armed.
TEST(OperationCounting, CountsOnlyWhileWatchedOrPlanned) {
    // There is no fixture here to clear what earlier tests in the process counted or planned.
    testing::Reset();
    ComPtr<IGPMessages> list = Create<IGPMessages>(CLSID_GPMessages);
    ASSERT_TRUE(list);
    LONG count = 0;
    ASSERT_EQ(list->get_Count(&count), S_OK);
    // The call succeeded but left no trace, since neither a guard nor a plan was in force.
    EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 0u);
    {
        testing::ScopedHooks hooks;
        ASSERT_EQ(list->get_Count(&count), S_OK);
        {
            testing::ScopedHooks nested;
            ASSERT_EQ(list->get_Count(&count), S_OK);
            // 1 and not 2: opening the inner guard dropped the call that the outer one had
            // counted.
            EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 1u);
        }
        // The inner guard reset the counts; the outer one still watches.
        ASSERT_EQ(list->get_Count(&count), S_OK);
        // Again 1 and not 2, so closing the inner guard cleared its count but did not end the
        // outer guard's watch.
        EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 1u);
    }
    ASSERT_EQ(list->get_Count(&count), S_OK);
    // Closing the last guard cleared the count and stopped the counting, so the call just made is
    // missing too.
    EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 0u);

    // A plan made without a guard still finds its k-th call.
    testing::FailAt("IGPMessages.get_Count", 2, E_ABORT);
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(list->get_Count(&count), E_ABORT);
    // The plan alone switched counting on, and both the passing and the failing call are in the
    // total.
    EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 2u);
    testing::Reset();
    ASSERT_EQ(list->get_Count(&count), S_OK);
    // After the Reset, calls go uncounted again, as at the start of the test.
    EXPECT_EQ(testing::CallCount("IGPMessages.get_Count"), 0u);
    // The injected failure left an error object on this thread that nothing has taken; cleared
    // here, it cannot show up in a later test on the same thread.
    SetErrorInfo(0, nullptr);
}

}  // namespace
}  // namespace host
