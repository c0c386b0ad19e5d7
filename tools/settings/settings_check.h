// `kelvo2-settings check`: tries what the program will need, and says in French
// what is wrong: the keyring answers and holds the portal password, the login and
// the venue are set, the addresses are well formed (https, or http on this machine),
// the box-office database opens with both tables and every column of the two
// statements (on a server: whether the link is encrypted and the server's certificate
// verified), the portal's home address answers.
#pragma once

#include <ostream>

#include "boxoffice/database.h"
#include "platform/keyring_secret_backend.h"
#include "platform/qt_settings_backend.h"

namespace kelvo {

// One line per check on `out` (UTF-8), "ok : ..." or "à corriger : ...". The exit
// status: done when every check passed, a store failure when the keyring cannot be
// reached, "not set" for anything else to put right.
int CheckSettings(QtSettingsBackend& plain, KeyringSecretBackend& secrets, DatabaseOpener& opener,
                  std::ostream& out);

}  // namespace kelvo
