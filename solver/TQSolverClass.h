#pragma once

// TQSolverClass<Solver>: the frame of a concrete solver, between TQSolver and the solver class. It answers
// the slots every solver fills the same way (class name, CLSID, error source, name, display name, context
// creation, binding, building and schema update) from what the solver states about itself, so a new solver
// derives from it and writes only its settings, its Solve body and its persistence. The solver declares, as
// public static members:
//     static constexpr const OLECHAR* kClassName = u"TQExampleSolver";  // also gives the error source
//     static constexpr const CLSID& kClsid = CLSID_TQExampleSolver;
//     static constexpr const OLECHAR* kName = u"Example Solver";
//     static constexpr uint16_t kDisplayNameMessage = kMsgExampleDisplayName;  // none: the name
//     static const SchemaDescriptor& Schema() noexcept;
// and, where it has one, the output class whose storage follows the registry's AlwaysUseMemory:
//     static constexpr ConstantBstr kOutputClass{u"ExampleLines"};
//     static constexpr bool kOutputClassOnBuild = false;  // a context built anew keeps it in memory
// A solver whose slot behaves otherwise overrides that slot alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

#include "com/error_helpers.h"
#include "com/registration.h"
#include "resources/messages.h"
#include "solver/SchemaTables.h"
#include "solver/TQSolver.h"
#include "solver/class_definitions.h"

namespace meridane {

namespace detail {

// "\"zantMeridane.<className>\"" with its terminator, made at compile time; length is the class name's.
template <size_t Length>
constexpr auto QuotedProgIdOf(std::u16string_view className) noexcept {
    constexpr std::u16string_view prefix = kProgIdPrefix;
    std::array<OLECHAR, prefix.size() + Length + 4> text{};
    size_t at = 0;
    text[at++] = u'"';
    for (const OLECHAR c : prefix) {
        text[at++] = c;
    }
    text[at++] = u'.';
    for (const OLECHAR c : className) {
        text[at++] = c;
    }
    text[at++] = u'"';
    return text;
}

}  // namespace detail

template <typename Solver>
class TQSolverClass : public TQSolver {
public:
    // The solver behind its public interface.
    static Solver* From(ITQSolver* solver) noexcept {
        return static_cast<Solver*>(static_cast<DelegatingInterface<TQSolver, ITQSolver>*>(solver));
    }

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return Solver::kClassName; }

    HRESULT GetClassID(CLSID* clsid) noexcept override { return Answer(clsid, Solver::kClsid); }

    // UnknownErrorBase: the quoted ProgID, without the allocation the base's answer needs.
    const OLECHAR* GetErrorSource() const noexcept override {
        static constexpr auto kSource =
            detail::QuotedProgIdOf<std::char_traits<OLECHAR>::length(Solver::kClassName)>(Solver::kClassName);
        return kSource.data();
    }

    // ITQSolver
    HRESULT get_Name(BSTR* name) noexcept override { return AnswerName(Solver::kName, name); }

    HRESULT get_DisplayName(BSTR* name) noexcept override {
        if constexpr (requires { Solver::kDisplayNameMessage; }) {
            return AnswerName(LoadMessageText(Solver::kDisplayNameMessage), name);
        } else {
            return AnswerName(Solver::kName, name);
        }
    }

    HRESULT CreateContext(INamedSet** definitions) noexcept override {
        return CreateContextDefinitions(Solver::Schema(), definitions);
    }

    // The base's binding; with an output class, its storage then follows AlwaysUseMemory and a bound
    // context answers S_FALSE.
    HRESULT Bind(ISolveContext* context, INetworkDataset* network, IGPMessages* messages) noexcept override {
        if constexpr (HasOutputClass()) {
            return BindContextWithOutputClass(context, Solver::Schema(), network, messages,
                                              Solver::kOutputClass);
        } else {
            return BindContextToNetwork(context, Solver::Schema(), network, messages);
        }
    }

    // ITQSolverImpl
    // The context at the caller's version; its output class then goes to the scratch workspace unless
    // AlwaysUseMemory is set or the solver keeps it in memory until Bind.
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         LONG version,
                         VARIANT_BOOL hierarchyFlag,
                         ISolveContext** context) noexcept override {
        HRESULT hr = TQSolver::BuildContext(Solver::Schema(), version, network, contextName, nullptr,
                                            hierarchyFlag, nullptr, context);
        if constexpr (HasOutputClass() && OutputClassOnBuild()) {
            if (SUCCEEDED(hr)) {
                hr = SetOutputClassStorage(*context, Solver::kOutputClass, false);
            }
        }
        return FAILED(hr) ? hr : S_OK;
    }

    // E_INVALIDARG with "Invalid argument." for a null context; a context of another solver is refused.
    HRESULT UpdateContextSchema(ISolveContext* context,
                                INetworkDataset* network,
                                LONG version,
                                IGPMessages* /*messages*/) noexcept override {
        if (!context) {
            return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolverImpl);
        }
        HRESULT hr = ValidateContextOwner(context);
        if (SUCCEEDED(hr)) {
            hr = TQSolver::UpdateContextSchema(context, Solver::Schema(), version, network);
        }
        return FAILED(hr) ? hr : S_OK;
    }

    // The context at the current schema version, over the classes of existing where it has them.
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         IWorkspace* workspace,
                         ISolveContext* existing,
                         ISolveContext** context) noexcept override {
        const HRESULT hr = TQSolver::BuildContext(Solver::Schema(), kCurrentSchemaVersion, network,
                                                  contextName, workspace, VARIANT_FALSE, existing, context);
        return FAILED(hr) ? hr : S_OK;
    }

protected:
    // outer: the aggregating object, or null. Throws std::bad_alloc like the base.
    explicit TQSolverClass(IUnknown* outer) : TQSolver(outer) {}

    ~TQSolverClass() override = default;

private:
    static constexpr bool HasOutputClass() noexcept {
        return requires {
            Solver::kOutputClass;
        };
    }

    static constexpr bool OutputClassOnBuild() noexcept {
        if constexpr (requires { Solver::kOutputClassOnBuild; }) {
            return Solver::kOutputClassOnBuild;
        } else {
            return true;
        }
    }
};

}  // namespace meridane
