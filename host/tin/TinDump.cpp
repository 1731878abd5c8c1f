/*
 * Turns a triangulation into line-oriented text, writes that text to a file and works out the
 * file's path from a name given by the user. The text is built whole in memory before the file is
 * opened, so running out of memory while building it leaves an existing dump as it was. Nodes and
 * triangles are written in index order, which lets the node numbers in later sections refer back
 * to the node lines.
 */
#include "host/tin/TinDump.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/os/paths.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

namespace host {

namespace {

using platform::text::AppendValueText;

// The longest int64_t takes 20 characters with its sign, so the conversion can't run out of buffer
// and its error code needs no check.
void AppendInteger(std::string* text, int64_t value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text->append(buffer, result.ptr);
}

}  // namespace

std::string TinDumpText(const Cdt& cdt) {
    std::string text = "tin 1\nextent ";
    AppendValueText(text, cdt.XMin());
    text.push_back(' ');
    AppendValueText(text, cdt.YMin());
    text.push_back(' ');
    AppendValueText(text, cdt.XMax());
    text.push_back(' ');
    AppendValueText(text, cdt.YMax());
    text.append("\nnodes ");
    AppendInteger(&text, cdt.NodeCount());
    text.push_back('\n');
    for (int32_t n = 0; n < cdt.NodeCount(); ++n) {
        const CdtNode& node = cdt.Node(n);
        AppendInteger(&text, n);
        for (const double value : {node.x, node.y, node.hidden ? std::nan("") : node.z}) {
            text.push_back(' ');
            AppendValueText(text, value);
        }
        text.append(node.hidden ? " 1\n" : " 0\n");
    }
    text.append("triangles ");
    AppendInteger(&text, cdt.TriangleCount());
    text.push_back('\n');
    for (int32_t t = 0; t < cdt.TriangleCount(); ++t) {
        AppendInteger(&text, t);
        for (int k = 0; k < 3; ++k) {
            text.push_back(' ');
            AppendInteger(&text, cdt.TriangleNode(t, k));
        }
        text.append(cdt.IsEmptyTriangle(t) ? " 1\n" : " 0\n");
    }
    // Gathered apart from the main text because the count has to stand before the lines and is
    // known only after the loop.
    std::string constraints;
    int64_t count = 0;
    for (int32_t e = 0; e < cdt.EdgeCount(); ++e) {
        const int32_t twin = cdt.Twin(e);
        // An inner edge is met twice, once from each side, and is written from the half-edge with
        // the lower index: of the twins 4 and 9, only 4 gives a line. A border edge has no twin
        // and is written when met.
        if (cdt.EdgeType(e) == 0 || (twin != Cdt::kNone && twin < e)) {
            continue;
        }
        AppendInteger(&constraints, cdt.EdgeFrom(e));
        constraints.push_back(' ');
        AppendInteger(&constraints, cdt.EdgeTo(e));
        constraints.push_back(' ');
        AppendInteger(&constraints, cdt.EdgeType(e));
        constraints.push_back('\n');
        ++count;
    }
    text.append("constraints ");
    AppendInteger(&text, count);
    text.push_back('\n');
    text.append(constraints);
    return text;
}

bool WriteTinDump(const Cdt& cdt, const std::filesystem::path& file) {
    const std::string text = TinDumpText(cdt);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered data, so a write that fails only then, as on a full disk, still
    // shows in the state tested next.
    out.close();
    return !out.fail();
}

std::filesystem::path TinDumpFile(std::u16string_view path) {
    // Either separator counts, whichever comes last. For "dumps\site" the folder becomes "dumps/"
    // and the file name is made from "site"; "site" alone and "dumps/" both give an empty path.
    const size_t split = path.find_last_of(u"/\\");
    if (split == std::u16string_view::npos || split + 1 >= path.size()) {
        return {};
    }
    std::string folder = platform::text::ToUtf8(path.substr(0, split + 1));
    for (char& c : folder) {
        if (c == '\\') {
            c = '/';
        }
    }
    const std::string name = platform::os::SafeFileName(path.substr(split + 1)) + ".tin.txt";
    std::optional<std::filesystem::path> file = platform::os::JoinUnder(folder, name);
    // When the join yields no path, the caller gets an empty one, the same answer as for a name
    // without a folder.
    return file ? *file : std::filesystem::path();
}

}  // namespace host
