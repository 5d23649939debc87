// The report renderer's pages: the report document and its chart images laid out on A4 pages of a PDF.
#pragma once
#include <QString>

namespace dolv::renderer {

enum class Form { Normal, Discharge };

// Exit codes of the renderer; 0 is success, every other code a failure.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;     // wrong arguments, or the folder does not exist
inline constexpr int kExitDocument = 2;  // "report.json" missing, unreadable or without a "report" object
inline constexpr int kExitWrite = 3;     // "report.pdf" could not be written whole

// The form a script name asks for: its file name "dischreport.js" (any folder, any case) the discharge report.
Form FormOfScript(const QString& script);

// Reads folder/report.json and writes folder/report.pdf through a temporary name, so a failed run leaves no
// partial file under that name. Images named in "charts" that cannot be read are left out.
int RenderReport(Form form, const QString& folder);

}  // namespace dolv::renderer
