// One reservation as one line of JSON: the ten fields under the store's column names,
// in the store's order, texts converted from Windows-1252 to UTF-8.
#pragma once

#include <string>

#include "extraction/reservation_record.h"

namespace kelvo {

// The object and no line end. Quotes, backslashes and control bytes are escaped
// (control bytes as \u00xx), so that a field holding CR or LF stays on its line.
std::string ReservationToJson(const ReservationRecord& record);

}  // namespace kelvo
