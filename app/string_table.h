// The program's string table: English and German texts by string id, in the language the user chose.
#pragma once
#include <string>
#include <vector>

#include "res/string_ids.h"

namespace dolv {

enum class Language { English, German };

// Language of a locale name such as "de_DE.UTF-8", "de-AT" or "en_US": German for "de", else English.
Language LanguageFromLocaleName(const std::string& name);
// The language setting ("en", "de"; case ignored) when it names one, else the system locale's language
// (through Qt, which reads LC_ALL, LC_MESSAGES and LANG).
Language ChooseLanguage(const std::string& setting);

// The table in force for the process; English until SetLanguage. Reads are safe from any thread, but the
// language is set once at start-up before other threads exist.
void SetLanguage(Language language);
Language CurrentLanguage();

// The text of an id in the current language; empty for an id the table does not hold.
std::string LoadString(unsigned id);
// The text in a given language; empty for an unknown id.
std::string LoadString(unsigned id, Language language);
// printf-style format from the table with one or two text arguments ("%s", "%d" as the table holds).
std::string FormatString(unsigned id, const std::string& arg);
std::string FormatString(unsigned id, const std::string& arg1, const std::string& arg2);
// The same with any number of text arguments, in order.
std::string FormatStringArgs(unsigned id, const std::vector<std::string>& args);

// Every id of one language's table, ascending (for checks that both tables hold the same ids).
std::vector<unsigned> StringIds(Language language);

}  // namespace dolv
