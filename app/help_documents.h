// The user manual and the acknowledgements that come with the program, and their copies in the data folder, where
// Help and the about box open them.
#pragma once
#include <string>

#include "app/string_table.h"

namespace dolv {

// "doc" beside the program's own file: one folder per language ("en", "de"), each with "dolvview.pdf" and
// "acknowledge.pdf".
std::string ShippedDocumentFolder();

// Copies the two documents of the language from shippedRoot/<language>/ into the data folder when the copy there
// is missing or differs, so Help finds them in the language the program speaks, also after an update or a change
// of language. A document the program does not ship leaves the data folder's file alone; anything but a regular
// file under a document's name counts as differing and is never read. Returns the number of files copied.
int InstallHelpDocuments(const std::string& shippedRoot, const std::string& dataFolder, Language language);

}  // namespace dolv
