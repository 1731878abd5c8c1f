#pragma once

// Reads the ".hnet" text format: UTF-8, one record per line, blank lines and lines whose first non-blank
// character is "#" ignored, tokens separated by blanks, "key=value" options, "a/b" for along/against values.
// Names and text values may carry %XX escapes (hexadecimal bytes) for blanks and the separators = , ; : / %
// #.
//
//   network [name=N] [kind=2] [sr=projected:9|geographic|unknown:0] [resolution=0.001] [attributeids=1]
//           [end=0|1]
//   source <id> <name> edge|junction|turn|system [locatable=1]
//   attribute <name> cost|descriptor|restriction|hierarchy|timezone [units=0] [default=0|1]
//             [levels=L max=v1,v2..] [param=<name>:<value>[:<usage>]]...
//             (value: a number, true, false, 'text' or nothing; without a usage, a restriction's
//             RestrictionUsage is its usage factor (1) and any other parameter general (0))
//   zone <index> offset=<minutes> [dst=<month>,<week>,<weekday>,<minute>;<month>,...;<shift>]
//   evaluator <attribute> junctions|edges|turns [source=<id>] [dir=1|2]
//             field|constant=<v>|threshold=<descriptor>:<parameter>
//   turndefault <attribute> constant=<v>|angles=<straight>,<left>,<right>,<reverse>
//   junction <id> <x> <y> [<z>] [source=<id>] [feature=<oid>] [<attribute>=<v>]...
//   edge <id> <from> <to> [source=<id>] [feature=<oid>] [from=0] [to=1] [<attribute>=<v>[/<v>]]...
//        [geom=x,y[,z];...] [skip=1] [shapeless=1] [companion=<eid>:<from>:<to>] [map=<f>,<p>;...]
//   turn <id> edges=<eid>:<dir>,... [source=<id>] [feature=<oid>] [<attribute>=<v>]...
//   profile <attribute> junctions|edges|turns [elements=<eid>,...] slice=<minutes> factors=<f>,...
//   travelmode <JSON object up to the end of the line>
//   end junctions=<count> edges=<count> turns=<count>
//
// The end record, when present, is the last record and its counts are those of the element records before
// it. A network record with end=1 promises it (WriteHnet writes both), so a file cut short is refused; files
// without the promise load without an end record, as files written before it did.
//
// Hierarchy levels are a column: the hierarchy attribute's record gives the level count and the largest value
// of levels 1 .. L - 1 ("attribute RoadClass hierarchy levels=3 max=1,2"), and each edge its level in that
// attribute's column ("RoadClass=2", or "RoadClass=1/2" by direction), 1 the most important; an edge without
// a value reads 0, which the searches take as level 1.
//
// The network record comes first. Source ids, zone indexes and element ids run 1, 2, 3 ... in the order of
// their records; attributes are declared before their values are given. Elements may name junctions and
// edges that come later. Restriction values are 0, 1, true or false. Any error stops the reading and names
// the line and column: a missing junction or edge, a negative length (descriptor value), a duplicate id, a
// truncated record, an unknown keyword or attribute, a value that is not a number, or anything Build()
// refuses; no network is returned then.

#include <filesystem>
#include <string_view>

#include "host/model/NetworkModel.h"
#include "host/model/text_file.h"

namespace host {

// progress (may be empty) hears of the bytes read.
NetworkResult ParseHnet(std::string_view text, const ReadProgress& progress = {});

// Reads the whole file; a file that cannot be read is an error with line 0.
NetworkResult LoadHnetFile(const std::filesystem::path& path, const ReadProgress& progress = {});

}  // namespace host
