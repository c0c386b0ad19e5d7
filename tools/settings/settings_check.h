// `kelvo2-settings check`: tries what the program will need, and says in French
// what is wrong: the keyring (or, inside a service, its credentials folder) answers
// and holds the portal password, the login and the venue are set, the addresses are
// well formed (https, or http on this machine), the box-office database opens with
// both tables and every column of the two statements (on a server: whether the link
// is encrypted and the server's certificate verified), the portal's home address
// answers.
#pragma once

#include <ostream>
#include <string>

#include "boxoffice/database.h"
#include "platform/qt_settings_backend.h"
#include "platform/service_credentials.h"

namespace kelvo {

// One line per check on `out` (UTF-8), "ok : ..." or "à corriger : ...". The exit
// status: done when every check passed, a store failure when the keyring cannot be
// reached, "not set" for anything else to put right.
int CheckSettings(QtSettingsBackend& plain, ProgramSecrets& secrets, DatabaseOpener& opener,
                  std::ostream& out);

// Where `show` and `check` read the passwords (UTF-8): the credentials folder, or the
// keyring, whose answers say nothing of a service's credentials.
std::string SecretsSourceLine(const ProgramSecrets& secrets);

}  // namespace kelvo
