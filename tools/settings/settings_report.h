// `kelvo2-settings show`: every setting, whether it is set, and the value the
// program will read (its own or the default). The passwords only as set or absent.
#pragma once

#include <ostream>

#include "platform/keyring_secret_backend.h"
#include "platform/qt_settings_backend.h"

namespace kelvo {

// Writes the listing (UTF-8) to `out`; a keyring that cannot be reached is said on
// `out` too. The exit status: done, or a store failure when the keyring is out.
int ShowSettings(QtSettingsBackend& plain, KeyringSecretBackend& secrets, std::ostream& out);

}  // namespace kelvo
