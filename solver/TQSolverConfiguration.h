#pragma once

#include <optional>
#include <string>

#include "host/interfaces/data.h"
#include "host/interfaces/schema.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/xml/dom.h"

#include "com/Unknown.h"

struct ITQSolverConfiguration : IUnknown {
    MERIDANE_INTERFACE(ITQSolverConfiguration, "{5B0C9E64-7A1D-4F3B-9C52-2E8D6A41F7B3}");
    // S_FALSE when the file holds no section, or no class, for the solver.
    virtual HRESULT ApplyConfiguration(BSTR solverName,
                                       INamedSet* classDefinitions,
                                       VARIANT path) noexcept = 0;
    // Replaces the solver's section; S_FALSE when no path can be formed.
    virtual HRESULT SaveConfiguration(BSTR solverName,
                                      INamedSet* classDefinitions,
                                      VARIANT path) noexcept = 0;
    // As ApplyConfiguration, but writes no default value and fills only match candidates that are empty.
    virtual HRESULT ApplyConfigurationKeepingValues(BSTR solverName,
                                                    INamedSet* classDefinitions,
                                                    VARIANT path) noexcept = 0;
};

namespace meridane {

// Ties the solvers' class definitions to the XML configuration file kept with the installation: applying it
// sets the default values and match candidates of a solver's editable input fields, saving writes them back
// as that solver's section. A path that is missing, empty or not text means the installation's
// Resources/Meridane/TQSolverConfiguration.xml. One thread at a time.
class TQSolverConfiguration : public Unknown,
                              public DelegatingInterface<TQSolverConfiguration, ITQSolverConfiguration> {
public:
    explicit TQSolverConfiguration(IUnknown* outer) noexcept : Unknown(outer) {}

    const OLECHAR* ClassName() const noexcept override { return u"TQSolverConfiguration"; }

    const OLECHAR* GetErrorSource() const noexcept override {
        return u"\"zantMeridane.TQSolverConfiguration\"";
    }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // ITQSolverConfiguration
    HRESULT ApplyConfiguration(BSTR solverName, INamedSet* classDefinitions, VARIANT path) noexcept override;
    HRESULT SaveConfiguration(BSTR solverName, INamedSet* classDefinitions, VARIANT path) noexcept override;
    HRESULT ApplyConfigurationKeepingValues(BSTR solverName,
                                            INamedSet* classDefinitions,
                                            VARIANT path) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // The path argument as text, or the default path; empty when neither can be formed. E_OUTOFMEMORY.
    HRESULT ConfigurationPath(const VARIANT& path, std::u16string* filePath);
    // A new document that keeps white space; E_OUTOFMEMORY, or E_UNEXPECTED when none can be made.
    HRESULT CreateConfigurationDocument(platform::xml::DocumentPtr* document) noexcept;
    HRESULT LoadConfigurationDocument(const std::u16string& path,
                                      platform::xml::DocumentPtr* document) noexcept;
    // The "TQConfiguration" document element, or the error 0x80045024 raised.
    HRESULT FindRoot(const platform::xml::Document& document, platform::xml::Node* root) noexcept;
    HRESULT Apply(BSTR solverName, INamedSet* classDefinitions, const VARIANT& path);
    HRESULT Save(BSTR solverName, INamedSet* classDefinitions, const VARIANT& path);
    // Apply and its steps answer the first failure that ends them: exhausted memory from any step, or a
    // failed write of a default or of candidates.
    HRESULT ApplyClassDefinitionNode(platform::xml::Node classNode, IClassDefinition* definition);
    HRESULT ApplyFieldNode(IClassDefinition* definition,
                           BSTR fieldName,
                           IField* field,
                           const std::optional<std::u16string>& defaultText,
                           const std::u16string& candidateText);

    std::u16string installFolder_;
    bool keepExistingValues_ = false;
};

}  // namespace meridane
