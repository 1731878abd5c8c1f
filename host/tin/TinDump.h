#pragma once

// The TIN's text dump: a plain, line-oriented picture of a triangulation for looking at by hand or with a
// script. Numbers are written in the shortest form that reads back to the same double ("nan" for a hidden
// node's z), independent of the locale:
//
//   tin 1
//   extent <xmin> <ymin> <xmax> <ymax>
//   nodes <count>, then per node: <index> <x> <y> <z> <hidden 0|1>
//   triangles <count>, then per triangle: <index> <node0> <node1> <node2> <empty 0|1>
//   constraints <count>, then per constraint edge (each once): <from> <to> <type>

#include <filesystem>
#include <string>

#include "host/tin/Cdt.h"

namespace host {

// The dump as text. Throws std::bad_alloc only.
std::string TinDumpText(const Cdt& cdt);

// Writes the dump to the file (replaced when it exists); false when the file cannot be written.
[[nodiscard]] bool WriteTinDump(const Cdt& cdt, const std::filesystem::path& file);

// The file a dump named by path goes to: the last component of path (after "/" or "\") made a safe file
// name with ".tin.txt" appended, inside the folder before it. Empty when path names no folder or no name.
std::filesystem::path TinDumpFile(std::u16string_view path);

}  // namespace host
