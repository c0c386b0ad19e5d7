// The opener of the box-office database that the program and the settings tool
// share, so that `kelvo2-settings check` opens the database exactly as a transfer
// will: the engine that the setting `bdd` names.
#pragma once

#include <memory>

#include "boxoffice/database.h"

namespace kelvo {

std::unique_ptr<DatabaseOpener> MakeBoxOfficeOpener();

}  // namespace kelvo
