/*
 * Drives one solve through any SolverSession and reports how it went. RunSolve builds the context,
 * sets the search tolerance, loads the points, applies the settings, solves, prints the messages
 * and hands over to WriteOutput, which commits the folder. Failures leave as exceptions, with
 * their text taken from the calling thread's error information where there is some. That
 * information belongs to the most recent failure, so it has to be read before further COM calls
 * are made.
 */
#include "tools/SolverSession.h"

#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "platform/com/classregistry.h"
#include "platform/com/errorinfo.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "tools/InterruptibleCancelTracker.h"
#include "tools/PointLoader.h"
#include "tools/SolverLibrary.h"
#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

// Reading the description also removes it from the thread, so a second call for the same failure
// would give just the HRESULT's text. Callers keep the string if they need it twice, as RunSolve
// does with its reason.
std::string Because(HRESULT hr) {
    const std::string description = TakeErrorDescription();
    return description.empty() ? DescribeHResult(hr) : description;
}

// The thresholds are tested from the most severe down, so a type above kError still reads as an
// error.
const char* MessageTypeName(LONG type) {
    if (type >= host::MessageType::kError) {
        return "error";
    }
    if (type >= host::MessageType::kWarning) {
        return "warning";
    }
    return "info";
}

// Each message of the list on one line: its type, its code when there is one, and its text.
void PrintMessages(IGPMessages* messages, std::FILE* stream) {
    // Printing is best effort: an unreadable count prints nothing, and a message with an
    // unreadable part is skipped while the rest are still shown.
    LONG count = 0;
    if (FAILED(messages->get_Count(&count))) {
        return;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IGPMessage> message;
        LONG type = 0;
        LONG code = 0;
        HxCore::BString text;
        if (FAILED(messages->get_Message(i, message.GetAddressOf())) || FAILED(message->get_Type(&type)) ||
            FAILED(message->get_ErrorCode(&code)) || FAILED(message->get_Description(&text))) {
            continue;
        }
        const std::string line = platform::text::ToUtf8(text.View());
        // Failure HRESULTs are negative as a LONG: -2147467259 is printed as 0x80004005. A
        // positive code is printed in decimal, and 0 means no code, so it is left out.
        if (code < 0) {
            // An HRESULT, as it is written everywhere else.
            std::fprintf(stream, "%s 0x%08X: %s\n", MessageTypeName(type), static_cast<unsigned>(code),
                         line.c_str());
        } else if (code != 0) {
            std::fprintf(stream, "%s %ld: %s\n", MessageTypeName(type), static_cast<long>(code),
                         line.c_str());
        } else {
            std::fprintf(stream, "%s: %s\n", MessageTypeName(type), line.c_str());
        }
    }
}

// The context's location settings and its locator both take the tolerance, so that the points are located
// with it whichever of the two the locator follows.
void SetSearchTolerance(ISolveContext* context, double tolerance) {
    // The calls are chained, so the first refusal or null interface stops the rest and is reported
    // as bad input.
    ComPtr<ILocationSettings> settings;
    ComPtr<ILocator> locator;
    if (FAILED(context->get_LocationSettings(settings.GetAddressOf())) || !settings ||
        FAILED(settings->put_SearchTolerance(tolerance)) ||
        FAILED(context->get_Locating(locator.GetAddressOf())) || !locator ||
        FAILED(locator->put_SearchTolerance(tolerance))) {
        ThrowBadInput("--search-tolerance: the host refuses the tolerance " + std::to_string(tolerance));
    }
}

// Writes the output classes (and the traversal's, when asked), commits the folder and lists what it holds.
void WriteOutput(SolverSession& session,
                 ISolveContext* context,
                 const SolveInputs& inputs,
                 OutputFolder& output,
                 std::FILE* out) {
    // The rows are gathered in writing order: the context's classes, the session's own, then the
    // traversal's. Commit comes after all the writers and before the summary, so a writer that
    // throws leaves the folder uncommitted and nothing is listed.
    std::vector<WrittenClass> written;
    if (session.WritesContextOutput()) {
        written = WriteOutputClasses(context, inputs.format, output);
    }
    for (WrittenClass& entry : session.WriteOwnOutput(context, inputs.format, output)) {
        written.push_back(std::move(entry));
    }
    if (inputs.writeTraversal) {
        for (WrittenClass& entry : WriteTraversalClasses(context, inputs.format, output)) {
            written.push_back(std::move(entry));
        }
    }
    output.Commit();
    std::fprintf(out, "Output written to %s\n", output.Target().c_str());
    for (const WrittenClass& entry : written) {
        std::fprintf(out, "  %-24s %8ld rows\n", entry.fileName.c_str(), entry.rows);
    }
}

}  // namespace

std::string TakeErrorDescription() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE, which is a success code, when the thread has no error
    // information; hence the comparison with S_OK and not FAILED.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) {
        return {};
    }
    HxCore::BString text;
    if (FAILED(info->GetDescription(&text))) {
        return {};
    }
    return platform::text::ToUtf8(text.View());
}

void RunSolve(SolverSession& session,
              INetworkDataset* dataset,
              const SolveInputs& inputs,
              OutputFolder& output,
              StderrProgressor* progress,
              const SolveStreams& streams) {
    ComPtr<ISolveContext> context;
    if (const HRESULT hr = session.CreateContext(dataset, context.GetAddressOf()); FAILED(hr) || !context) {
        ThrowSolveFailed("the solver could not build its solve context: " + Because(hr));
    }
    // The tolerance has to be in place before the loop below, because LoadPoints locates the
    // points as it loads them.
    if (inputs.searchTolerance) {
        SetSearchTolerance(context.Get(), *inputs.searchTolerance);
    }
    for (const auto& [className, points] : inputs.points) {
        InterruptibleCancelTracker::ThrowIfInterrupted();
        const LoadedPoints loaded = LoadPoints(context.Get(), className, points, progress, streams.err);
        // Points off the network do not end the run here. With 97 of 100 located, the line reads
        // "3 of 100 points are not on the network".
        if (loaded.located < loaded.rows) {
            std::fprintf(streams.err, "%s: %ld of %ld %s not on the network\n", points.path.c_str(),
                         loaded.rows - loaded.located, loaded.rows,
                         points.kind == ShapeKind::Point ? "points are" : "lines or polygons are");
        }
    }
    if (const HRESULT hr = session.ApplySettings(inputs.settings); FAILED(hr)) {
        ThrowBadInput("the solver refuses the settings: " + Because(hr));
    }
    ComPtr<IGPMessages> messages;
    ComPtr<InterruptibleCancelTracker> cancel = InterruptibleCancelTracker::Create();
    if (FAILED(platform::com::CreateRunning(CLSID_GPMessages, &messages)) || !cancel ||
        FAILED(cancel->putref_Progressor(progress))) {
        ThrowSolveFailed("the host could not make a message list and a cancel tracker");
    }
    // The progressor may be null, so it is tested before Begin and again before End.
    if (progress) {
        progress->Begin("Solving", 100);
    }
    VARIANT_BOOL partial = VARIANT_FALSE;
    const HRESULT solved = session.Solve(context.Get(), messages.Get(), cancel.Get(), &partial);
    // The reason is taken at once, because the calls made while printing the messages could
    // replace or clear the thread's error information.
    const std::string reason = FAILED(solved) ? Because(solved) : std::string();
    if (progress) {
        progress->End();
    }
    // The messages come out before any of the checks below can throw, so the user sees them for an
    // interrupted or failed solve too. The interrupt is checked ahead of the result, so a solve
    // that failed because it was cancelled is reported as interrupted.
    PrintMessages(messages.Get(), streams.err);
    InterruptibleCancelTracker::ThrowIfInterrupted();
    if (FAILED(solved) && !session.KeepsOutputOf(solved)) {
        ThrowSolveFailed("the solve failed: " + reason);
    }
    if (partial != VARIANT_FALSE) {
        std::fprintf(streams.err, "warning: the solution is partial\n");
    }
    WriteOutput(session, context.Get(), inputs, output, streams.out);
    // Output kept from a failed solve is already committed at this point; throwing now still makes
    // the command fail.
    if (FAILED(solved)) {
        ThrowSolveFailed("the solve failed: " + reason + " (the output is written as the solver left it)");
    }
}

}  // namespace meridane::tools
