#pragma once

// Writes a network in the ".hnet" text format that HnetParser reads, so that generated networks go through
// the same parser as hand-written ones: ParseHnet(WriteHnet(n)) holds the same model as n (up to the build
// hash and time), and writing it again gives the same text. Two things the format does not carry: a
// parameter's default value (read back as its value) and the z-awareness of an edge geometry whose vertices
// all lack z. Geometry that is the straight segment between an edge's junctions, values that are 0 and
// positions 0 .. 1 are left out; everything else is written.

#include <filesystem>
#include <string>

#include "host/model/NetworkModel.h"

namespace host {

std::string WriteHnet(const NetworkModel& network);

// False with a message when the file cannot be written.
bool SaveHnetFile(const NetworkModel& network, const std::filesystem::path& path, std::string* error);

}  // namespace host
