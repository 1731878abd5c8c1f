// libFuzzer target: configuration files applied to a class definition with a coded-value field, then the
// solver's section saved into the same file and applied again.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "solver/TQSolverConfiguration.h"
#include "tests/support/CreateObject.h"
#include "tests/support/SchemaBuilder.h"

namespace {

// Applies each input as a configuration file to one class definition, first plainly and then
// keeping values, and after a save applies the saved file once more. Definitions holds what the
// runs share: the definition, the named set that carries it, and the path of the file. It is built
// once per process, so whatever a configuration changes in the definition is still there for the
// next input.
struct Definitions {
    Definitions() {
        (void)host::RegisterClasses();
        // The fields differ in type, so the configured values meet string, integer and date
        // fields.
        stops = host::testing::MakeDefinition(u"Stops", CLSID_Row, host::ShapeType::kNull,
                                              {{u"Name", host::FieldType::kString},
                                               {u"CurbApproach", host::FieldType::kInteger},
                                               {u"Arrive", host::FieldType::kDate},
                                               {u"Sequence", host::FieldType::kInteger, 0, false}});
        for (const auto* name : {u"Name", u"CurbApproach", u"Arrive", u"Sequence"}) {
            const HxCore::BString field(name);
            (void)stops->put_FieldUsage(field, host::FieldUsage::kInput);
        }
        ComPtr<ICodedValueDomain> codes;
        ComPtr<IDomain> domain;
        ComPtr<IFields> fields;
        ComPtr<IField> curb;
        const HxCore::BString curbName(u"CurbApproach");
        LONG index = -1;
        // Each step needs the result of an earlier one: the field's index must be found before the
        // field can be fetched. If one fails, the field stays without a domain and the fuzzing
        // goes on.
        if (SUCCEEDED(host::testing::CreateObject(CLSID_CodedValueDomain, &codes)) &&
            SUCCEEDED(codes.As(&domain)) && SUCCEEDED(stops->get_Fields(fields.GetAddressOf())) &&
            SUCCEEDED(fields->FindField(curbName, &index)) &&
            SUCCEEDED(fields->get_Field(index, curb.GetAddressOf()))) {
            // Code 1 is the only one added, so other values find no match in the domain.
            const HxCore::BString right(u"Right side of vehicle");
            (void)codes->AddCode(HxCore::Variant(int32_t{1}), right);
            (void)domain->put_FieldType(host::FieldType::kInteger);
            (void)curb->putref_Domain(domain.Get());
        }
        (void)host::testing::CreateObject(CLSID_NamedSet, &set);
        const HxCore::BString name(u"Stops");
        (void)set->Add(name, stops.Get());
        // The process id gives each parallel fuzzer its own file.
        path = "/tmp/meridane-config-fuzz-" + std::to_string(::getpid()) + ".xml";
    }

    ComPtr<IClassDefinition> stops;
    ComPtr<INamedSet> set;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Definitions definitions;
    // Opening truncates the file, which also removes what the previous input's save left there.
    // The temporary closes before the configuration is read.
    std::ofstream(definitions.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto* object = new meridane::TQSolverConfiguration(nullptr);
    ComPtr<ITQSolverConfiguration> configuration;
    (void)object->InnerUnknown()->QueryInterface(ITQSolverConfiguration::kIid,
                                                 reinterpret_cast<void**>(configuration.GetAddressOf()));
    // Drops the reference held since construction, so the smart pointer alone keeps the object
    // alive.
    object->InnerUnknown()->Release();
    const HxCore::Variant path(std::u16string_view(platform::text::FromUtf8(definitions.path)));
    const HxCore::BString solver(u"Route");
    (void)configuration->ApplyConfiguration(solver, definitions.set.Get(), path);
    (void)configuration->ApplyConfigurationKeepingValues(solver, definitions.set.Get(), path);
    // Compares with S_OK, so another success code such as S_FALSE skips the last apply.
    if (configuration->SaveConfiguration(solver, definitions.set.Get(), path) == S_OK) {
        (void)configuration->ApplyConfiguration(solver, definitions.set.Get(), path);
    }
    return 0;
}
