// Qt's own texts (standard buttons, file, print and preview dialogs) in the program's language.
#pragma once

#include "app/string_table.h"

namespace dolv {

// Installs Qt's catalogue of the language from Qt's translations folder (Debian's package
// qt6-translations-l10n), replacing the one an earlier call installed; English needs none and removes it.
// False when the language's catalogue is not there: Qt's texts then stay English.
bool InstallQtTranslations(Language language);

}  // namespace dolv
