// The toolkit's own texts in French (standard context menus, dialog buttons,
// network errors), whatever the locale of the session: every text the staff see is
// French. The catalogue comes with the system's Qt translations.
#pragma once

namespace kelvo {

// Installs the catalogue into the running application object; false when the
// catalogue is not installed on this machine (the texts then stay in English).
bool InstallQtFrenchTranslations();

}  // namespace kelvo
