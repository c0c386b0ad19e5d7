// The demo data set and what the importer must make of it, as one JSON document, for
// the end-to-end tests and the demo's summary (which are not written in C++).
#pragma once

#include <string>

#include "tools/demo/demo_data.h"

namespace kelvo::demo {

// {"today", "venue", "pages", "per_page",
//  "reservations": [{"number", "page", "venue", "title", "show_date", "show_time",
//     "customer", "quantities", "unit_prices", "booking_date", "booking_time",
//     "outcome", "error": text or null,
//     "row": {"showid", "firstname", "lastname", "date", "counts": [14]} or null}],
//  "shows": [{"showid", "title", "date", "deleted", "dirty", "dirty_after"}],
//  "existing_reserves": [{"showid", "firstname", "lastname", "date", "counts"}]}
// Texts in UTF-8; record fields exactly as the page parser yields them; dates as
// automation dates printed so that they read back as the same double.
std::string DemoDataJson(const DemoData& data, Day today);

}  // namespace kelvo::demo
