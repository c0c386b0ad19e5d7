// Writes the demo box-office database: a SQLite file with the tables `show` and
// `reserve` as the box-office program keeps them, holding the demo performances and
// the box office's own reservations.
#pragma once

#include <string>

#include "tools/demo/demo_data.h"

namespace kelvo::demo {

// Creates the file at `path`, whole or not at all: it is written beside `path` under
// a temporary name and moved into place at the end. An existing file is replaced only
// with `replace`. Returns an error text (French), empty on success.
std::string CreateDemoDatabase(const std::string& path, const DemoData& data, bool replace);

}  // namespace kelvo::demo
