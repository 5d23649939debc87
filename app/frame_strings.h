// Texts of the window shell: the program's string table, completed by the main window's own texts.
#pragma once
#include <string>
#include <vector>

#include <QString>

#include "app/string_table.h"
#include "res/frame_string_ids.h"

namespace dolv {

// The text of an id in the current language: the program's string table first, then the main window's own
// table (res/frame_strings_*.inc); empty when neither holds it.
std::string Text(unsigned id);
std::string Text(unsigned id, Language language);
QString QText(unsigned id);
// printf-style "%s" / "%d" replacement as FormatString does, over Text.
std::string TextF(unsigned id, const std::string& arg);

// Ids of the main window's own table in one language, ascending.
std::vector<unsigned> FrameStringIds(Language language);

}  // namespace dolv
