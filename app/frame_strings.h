// Short names for the window shell's texts, over the program's string table.
#pragma once
#include <string>

#include <QString>

#include "app/string_table.h"
#include "res/frame_string_ids.h"

namespace dolv {

// The text of an id in the current (or given) language; empty when the table lacks it.
inline std::string Text(unsigned id) { return LoadString(id); }
inline std::string Text(unsigned id, Language language) { return LoadString(id, language); }
inline QString QText(unsigned id) { return QString::fromStdString(LoadString(id)); }
// The text with its first "%s" / "%d" replaced by arg.
inline std::string TextF(unsigned id, const std::string& arg) { return FormatString(id, arg); }

}  // namespace dolv
