#pragma once

// Puts the points of a file into a class of a solve context and locates them on its network: rows get the
// object ids 1, 2, ... in file order, every field of the file that the class has gets the row's value in the
// field's type, and the context's locating object writes each row's network location and snap fields. A
// field the class does not have is left out, with one warning; a value that the field's type cannot take
// ends the command with exit code 2, naming the file, the line and the field. A point that cannot be located
// stays unlocated: that is the solver's business (its Status field and messages).

#include <cstdio>
#include <string_view>

#include "host/interfaces/context.h"

#include "tools/PointTable.h"
#include "tools/StderrProgressor.h"

namespace meridane::tools {

struct LoadedPoints {
    long rows = 0;
    long located = 0;
};

LoadedPoints LoadPoints(ISolveContext* context,
                        std::u16string_view className,
                        const PointTable& points,
                        StderrProgressor* progress,
                        std::FILE* warnings);

}  // namespace meridane::tools
