// `kelvo2-settings show`: every setting, whether it is set, and the value the
// program will read (its own or the default). The passwords only as set or absent,
// from the service's credentials inside a service, from the keyring elsewhere.
#pragma once

#include <ostream>

#include "platform/qt_settings_backend.h"
#include "platform/service_credentials.h"

namespace kelvo {

// Writes the listing (UTF-8) to `out`; a keyring or credentials folder that cannot be
// read is said on `out` too. The exit status: done, or a store failure when the
// secrets cannot be read.
int ShowSettings(QtSettingsBackend& plain, ProgramSecrets& secrets, std::ostream& out);

}  // namespace kelvo
