// Class definitions through their COM interface: stored values, usage flags and per-field entries by field
// name ignoring case, the switches derived from the input and output flags, and deep copies.

#include "host/solve/ClassDefinition.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;
using testing::FieldNames;
using testing::MakeDefinition;
using testing::MakeField;

// Every test gets a fresh fixture object and so a definition of its own; changes made by one test
// do not reach the next.
class ClassDefinitionTest : public testing::HostTest {
protected:
    // MakeDefinition puts ObjectID and Shape in front of the fields given here, so the order is
    // ObjectID at 0, Shape at 1 and Name at 2. Tests below rely on these positions.
    ComPtr<IClassDefinition> definition_ = MakeDefinition(
        u"Stops", CLSID_PointLocationFeature, ShapeType::kPoint, {{u"Name", FieldType::kString}});
};

TEST_F(ClassDefinitionTest, StoresItsValues) {
    // The input flag is set and the output flag is left alone, so the test also shows that setting
    // one does not touch the other and that output is off by default.
    ASSERT_EQ(definition_->put_IsInput(VARIANT_TRUE), S_OK);
    ASSERT_EQ(definition_->put_MinCount(2), S_OK);
    ASSERT_EQ(definition_->put_MaxCount(7), S_OK);
    HxCore::BString name;
    ASSERT_EQ(definition_->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Stops");
    ComPtr<IUID> classId;
    ASSERT_EQ(definition_->get_ClassID(classId.GetAddressOf()), S_OK);
    HxCore::BString text;
    ASSERT_EQ(classId->get_Value(&text), S_OK);
    EXPECT_EQ(platform::com::GuidFromString(text.View()), CLSID_PointLocationFeature);
    // The variables start at values that differ from the expected ones, so a getter that succeeds
    // without writing its result is caught.
    VARIANT_BOOL input = VARIANT_FALSE;
    VARIANT_BOOL output = VARIANT_TRUE;
    LONG minCount = 0;
    LONG maxCount = 0;
    ASSERT_EQ(definition_->get_IsInput(&input), S_OK);
    ASSERT_EQ(definition_->get_IsOutput(&output), S_OK);
    ASSERT_EQ(definition_->get_MinCount(&minCount), S_OK);
    ASSERT_EQ(definition_->get_MaxCount(&maxCount), S_OK);
    EXPECT_EQ(input, VARIANT_TRUE);
    EXPECT_EQ(output, VARIANT_FALSE);
    EXPECT_EQ(minCount, 2);
    EXPECT_EQ(maxCount, 7);
    ComPtr<IFields> fields;
    ASSERT_EQ(definition_->get_Fields(fields.GetAddressOf()), S_OK);
    // The comparison covers the order as well as the names.
    EXPECT_EQ(FieldNames(fields.Get()), (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name"}));

    // The class identifier is a copy: changing the caller's object leaves the definition alone, and a null
    // one clears it.
    ComPtr<IUID> given = testing::MakeUid(CLSID_Row);
    // The object is changed after it was handed over; reading CLSID_Row below and not
    // CLSID_Feature shows that the definition kept the value from the time of the call.
    ASSERT_EQ(definition_->putref_ClassID(given.Get()), S_OK);
    ASSERT_EQ(given->put_Value(HxCore::BString(platform::com::GuidToWideString(CLSID_Feature))), S_OK);
    // classId still holds the object from the first read, so its reference is released before the
    // getter writes a new pointer into it.
    ASSERT_EQ(definition_->get_ClassID(classId.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(classId->get_Value(&text), S_OK);
    EXPECT_EQ(platform::com::GuidFromString(text.View()), CLSID_Row);
    ASSERT_EQ(definition_->putref_ClassID(nullptr), S_OK);
    ASSERT_EQ(definition_->get_ClassID(classId.ReleaseAndGetAddressOf()), S_OK);
    // A cleared identifier is reported as success with a null pointer, so a reader has to test the
    // pointer and not just the result code.
    EXPECT_FALSE(classId);
}

// The two switches are not set here at all; they are read after each change of the flags. The rows
// run on one definition, so each row has to replace the state of the row before, such as input
// going off again between the last two.
TEST_F(ClassDefinitionTest, ResetAndClearSwitchesFollowTheInputAndOutputFlags) {
    struct Case {
        const char* name;
        bool input;
        bool output;
        VARIANT_BOOL reset;
        VARIANT_BOOL clear;
    };

    static constexpr Case kCases[] = {
        {"neither", false, false, VARIANT_FALSE, VARIANT_FALSE},
        // Input classes keep their rows and have their outputs reset, whether or not they are outputs too.
        {"input only", true, false, VARIANT_TRUE, VARIANT_FALSE},
        {"input and output", true, true, VARIANT_TRUE, VARIANT_FALSE},
        // Pure output classes are emptied before a solve.
        {"output only", false, true, VARIANT_FALSE, VARIANT_TRUE},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(definition_->put_IsInput(row.input ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(definition_->put_IsOutput(row.output ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0. A getter that
        // leaves its output untouched therefore fails in every row.
        VARIANT_BOOL reset = 1;
        VARIANT_BOOL clear = 1;
        ASSERT_EQ(definition_->get_ResetOutputs(&reset), S_OK);
        ASSERT_EQ(definition_->get_ClearOnSolve(&clear), S_OK);
        EXPECT_EQ(reset, row.reset);
        EXPECT_EQ(clear, row.clear);
    }
}

TEST_F(ClassDefinitionTest, PerFieldEntriesAreFoundIgnoringCase) {
    // The second call below uses another spelling of the same name. It must replace these flags
    // rather than add to them or make a second entry, so kHidden is gone when the usage is read
    // back.
    ASSERT_EQ(definition_->put_FieldUsage(HxCore::BString(u"Name"), FieldUsage::kInput | FieldUsage::kHidden),
              S_OK);
    ASSERT_EQ(
        definition_->put_FieldUsage(HxCore::BString(u"NAME"), FieldUsage::kInput | FieldUsage::kReserved32),
        S_OK);
    LONG usage = 0;
    ASSERT_EQ(definition_->get_FieldUsage(HxCore::BString(u"name"), &usage), S_OK);
    EXPECT_EQ(usage, FieldUsage::kInput | FieldUsage::kReserved32);
    // A field without flags, even one the fields lack, answers 0.
    ASSERT_EQ(definition_->get_FieldUsage(HxCore::BString(u"Missing"), &usage), S_OK);
    // usage still holds the flags of the read before, so 0 proves that the getter wrote its
    // answer.
    EXPECT_EQ(usage, 0);

    ComPtr<IStringArray> candidates = Create<IStringArray>(CLSID_StringArray);
    ASSERT_EQ(candidates->Add(HxCore::BString(u"Label")), S_OK);
    ComPtr<IUnknown> object = Create<IUnknown>(CLSID_PropertySet);
    ASSERT_EQ(definition_->putref_MatchCandidates(HxCore::BString(u"Name"), candidates.Get()), S_OK);
    ASSERT_EQ(definition_->putref_FieldObject(HxCore::BString(u"Name"), object.Get()), S_OK);
    ComPtr<IStringArray> readCandidates;
    ComPtr<IUnknown> readObject;
    ASSERT_EQ(definition_->get_MatchCandidates(HxCore::BString(u"nAmE"), readCandidates.GetAddressOf()),
              S_OK);
    ASSERT_EQ(definition_->get_FieldObject(HxCore::BString(u"nAmE"), readObject.GetAddressOf()), S_OK);
    // Equal pointers show that the definition hands back the very objects it was given, unlike the
    // class identifier, which it copies.
    EXPECT_EQ(readCandidates.Get(), candidates.Get());
    EXPECT_EQ(readObject.Get(), object.Get());
    // Shape exists as a field but was given no candidates. The answer is success with a null
    // pointer, not an error.
    ASSERT_EQ(
        definition_->get_MatchCandidates(HxCore::BString(u"Shape"), readCandidates.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_FALSE(readCandidates);
}

TEST_F(ClassDefinitionTest, RefusesBadArguments) {
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to this plain function pointer
        // and receive the definition as their argument.
        HRESULT (*call)(IClassDefinition*);
        HRESULT expected;
        const char16_t* description;
    };

    // The limits are tested just outside the valid range: -1 for the minimum, whose lowest value
    // is 0, and -2 for the maximum, where -1 still means no bound. A missing field name is tried
    // both as a null string and as an empty one.
    static const Case kCases[] = {
        {"usage without a field name", [](IClassDefinition* d) { return d->put_FieldUsage(nullptr, 1); },
         E_INVALIDARG, u"A field usage needs a field name."},
        {"candidates without a field name",
         [](IClassDefinition* d) { return d->putref_MatchCandidates(HxCore::BString(u""), nullptr); },
         E_INVALIDARG, u"Match candidates need a field name."},
        {"negative minimum", [](IClassDefinition* d) { return d->put_MinCount(-1); }, E_INVALIDARG,
         u"The minimum count cannot be negative."},
        {"maximum below -1", [](IClassDefinition* d) { return d->put_MaxCount(-2); }, E_INVALIDARG,
         u"The maximum count must be -1 (no bound) or at least 0."},
        {"null usage out",
         [](IClassDefinition* d) { return d->get_FieldUsage(HxCore::BString(u"Name"), nullptr); }, E_POINTER,
         u"Null pointer."},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(definition_.Get()), row.expected);
        // The error is fetched right after the failing call, before another call on this thread
        // could replace it.
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(error.description, row.description);
    }
}

TEST_F(ClassDefinitionTest, CloneCopiesFieldsDeeply) {
    // Usage flags and match candidates are entries kept beside the fields, so the clone has to
    // carry them over separately from the field collection.
    ASSERT_EQ(definition_->put_FieldUsage(HxCore::BString(u"Name"), FieldUsage::kOutput), S_OK);
    ComPtr<IStringArray> candidates = Create<IStringArray>(CLSID_StringArray);
    ASSERT_EQ(candidates->Add(HxCore::BString(u"Label")), S_OK);
    ASSERT_EQ(definition_->putref_MatchCandidates(HxCore::BString(u"Name"), candidates.Get()), S_OK);

    ComPtr<IClone> source = QueryAs<IClone>(definition_.Get());
    ComPtr<IClone> clone;
    ASSERT_EQ(source->Clone(clone.GetAddressOf()), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    // Equality is checked before anything changes, which gives the later inequality its meaning.
    ASSERT_EQ(source->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    ComPtr<IClassDefinition> copy = QueryAs<IClassDefinition>(clone.Get());

    // The copy holds field objects of its own, with the same properties, geometry definition included.
    ComPtr<IFields> original;
    ComPtr<IFields> copied;
    ASSERT_EQ(definition_->get_Fields(original.GetAddressOf()), S_OK);
    ASSERT_EQ(copy->get_Fields(copied.GetAddressOf()), S_OK);
    EXPECT_NE(original.Get(), copied.Get());
    EXPECT_EQ(FieldNames(copied.Get()), FieldNames(original.Get()));
    ComPtr<IField> originalShape;
    ComPtr<IField> copiedShape;
    // Index 1 is the Shape field, the one that owns a geometry definition and so shows whether the
    // copy goes down to nested objects.
    ASSERT_EQ(original->get_Field(1, originalShape.GetAddressOf()), S_OK);
    ASSERT_EQ(copied->get_Field(1, copiedShape.GetAddressOf()), S_OK);
    EXPECT_NE(originalShape.Get(), copiedShape.Get());
    ComPtr<IGeometryDef> geometry;
    ASSERT_EQ(copiedShape->get_GeometryDef(geometry.GetAddressOf()), S_OK);
    ASSERT_TRUE(geometry);
    LONG geometryType = 0;
    ASSERT_EQ(geometry->get_GeometryType(&geometryType), S_OK);
    EXPECT_EQ(geometryType, ShapeType::kPoint);

    // Changes to the original reach neither the copy's fields nor its entries.
    ASSERT_EQ(original->AddField(MakeField(u"Extra", FieldType::kDouble).Get()), S_OK);
    ASSERT_EQ(candidates->Add(HxCore::BString(u"Title")), S_OK);
    ASSERT_EQ(definition_->put_FieldUsage(HxCore::BString(u"Name"), FieldUsage::kInput), S_OK);
    EXPECT_EQ(FieldNames(copied.Get()), (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name"}));
    ComPtr<IStringArray> copiedCandidates;
    ASSERT_EQ(copy->get_MatchCandidates(HxCore::BString(u"Name"), copiedCandidates.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(copiedCandidates->get_Count(&count), S_OK);
    // The caller's list now holds Label and Title. A count of 1 shows that the clone has a list of
    // its own, made before Title was added.
    EXPECT_EQ(count, 1);
    LONG usage = 0;
    ASSERT_EQ(copy->get_FieldUsage(HxCore::BString(u"Name"), &usage), S_OK);
    EXPECT_EQ(usage, FieldUsage::kOutput);
    ASSERT_EQ(source->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);

    // Assign makes the copy equal again; identity stays apart.
    ASSERT_EQ(clone->Assign(source.Get()), S_OK);
    ASSERT_EQ(source->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    VARIANT_BOOL same = VARIANT_TRUE;
    // IsIdentical asks whether both are one object, while IsEqual compares content; the two
    // therefore differ for a clone.
    ASSERT_EQ(source->IsIdentical(clone.Get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);
    // Another kind of object is neither equal nor assignable.
    ComPtr<IClone> other = QueryAs<IClone>(candidates.Get());
    ASSERT_EQ(source->IsEqual(other.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    // Comparing with a foreign kind succeeds and answers false, whereas assigning from it is an
    // error.
    EXPECT_EQ(source->Assign(other.Get()), E_INVALIDARG);
}

TEST_F(ClassDefinitionTest, CloneFailsCleanlyWhenMemoryRunsOut) {
    ComPtr<IClone> source = QueryAs<IClone>(definition_.Get());
    // One clone first, so the host's one-time allocations (operation counters) are behind us.
    ComPtr<IClone> warmUp;
    ASSERT_EQ(source->Clone(warmUp.GetAddressOf()), S_OK);
    // Lets the k-th allocation of a clone fail, with k growing by one each round, until a clone
    // needs fewer than k allocations. If a clone makes 10, rounds 1 to 10 each refuse one, and
    // round 11 runs undisturbed and ends the loop.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        ComPtr<IClone> clone;
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The inner block limits the failure to the Clone call. The checks after it allocate
            // memory themselves and must not be hit, so the outcome is stored in variables
            // declared outside.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = source->Clone(clone.GetAddressOf());
            triggered = failure.Triggered();
        }
        if (!triggered) {
            EXPECT_EQ(hr, S_OK);
            // Guards against a loop that ends too early: k above 3 means that at least the first
            // three allocations were really refused.
            EXPECT_GT(k, 3u);
            break;
        }
        // A refused allocation that only served a check (the field collection's duplicate-name test)
        // may leave the clone complete; anything else fails the whole clone.
        if (SUCCEEDED(hr)) {
            // A clone reported as successful must be a full copy even though an allocation was
            // refused, so success is not accepted without comparing the content.
            VARIANT_BOOL equal = VARIANT_FALSE;
            ASSERT_EQ(source->IsEqual(clone.Get(), &equal), S_OK);
            EXPECT_EQ(equal, VARIANT_TRUE);
            continue;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        // After a failure the output pointer must be null, so the caller does not receive a
        // half-built copy.
        EXPECT_FALSE(clone);
    }
}

}  // namespace
}  // namespace host
