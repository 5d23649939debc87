// The "Search module" dialog (form 173).
#include "app/find_module_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

#include "app/frame_strings.h"
#include "logdata/dolvData.h"
#include "res/resource_ids.h"

namespace dolv {

// Lets the user pick a string and one of its modules from a log set. exec fills the string combo
// through OnInitDialog and gives up with Rejected when that fails; each later change of string
// refills the modules through FillModules. accept stores the selected rows for the caller. The set
// and the numbering flag are only pointed to, so both must outlive the dialog.
CFindModDlg::CFindModDlg(const CDolvData* set, const bool* numbering, int stringIndex, QWidget* parent)
    : QDialog(parent), m_set(set), m_numbering(numbering), m_stringIndex(stringIndex) {
  setObjectName(ResName(IDD_FIND_MODULE));
  setWindowTitle(QText(IDS_FIND_MODULE_CAPTION));
  auto* form = new QFormLayout(this);
  m_strings = new QComboBox;
  m_strings->setObjectName(ResName(IDC_FIND_STRINGS));
  m_modules = new QComboBox;
  m_modules->setObjectName(ResName(IDC_FIND_MODULES));
  form->addRow(QText(IDS_FIND_MODULE_STRING), m_strings);
  form->addRow(QText(IDS_FIND_MODULE_MODULE), m_modules);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QText(IDS_OK), QDialogButtonBox::AcceptRole)->setObjectName(ResName(IDOK_BUTTON));
  buttons->addButton(QText(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(ResName(IDCANCEL_BUTTON));
  connect(buttons, &QDialogButtonBox::accepted, this, &CFindModDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
  connect(m_strings, &QComboBox::currentIndexChanged, this, [this] { FillModules(); });
}

bool CFindModDlg::OnInitDialog() {
  // A set without strings has no modules per string to list (and nothing to divide by).
  if (!m_set || !m_numbering || m_set->Header().strings == 0) return false;
  const int strings = m_set->Header().strings;
  // The first addItem into an empty combo changes its current index, which would run FillModules
  // midway; it is called once below instead.
  QSignalBlocker block(m_strings);
  m_strings->clear();
  for (int s = 0; s < strings; ++s)
    if (m_stringIndex == -1 || m_stringIndex == s)
      m_strings->addItem(QString::fromStdString(TextF(IDS_FIND_MODULE_STRING_ENTRY, std::to_string(s + 1))));
  m_strings->setCurrentIndex(0);
  FillModules();
  // A string index beyond the set's strings matches no row, so the combo stays empty and exec ends
  // with Rejected.
  return m_strings->count() > 0;
}

void CFindModDlg::FillModules() {
  m_modules->clear();
  const int entry = m_strings->currentIndex();
  if (entry < 0 || !m_set || m_set->Header().strings == 0) return;
  // Whole division: 60 modules in 3 strings give 20 each, and a remainder is not listed. Fewer
  // modules than strings give 0, an empty combo and chosenModule -1.
  const int m = m_set->Header().modules / m_set->Header().strings;
  // With a fixed string the combo has a single row 0, so the string's own index must supply the
  // offset.
  const int first = m * (m_stringIndex == -1 ? entry : m_stringIndex);
  // With 20 modules per string, the second string has first = 20: its entries read 1 to 20 when
  // numbered within the string, else 21 to 40.
  for (int i = 1; i <= m; ++i)
    m_modules->addItem(
        QString::fromStdString(TextF(IDS_FIND_MODULE_MODULE_ENTRY, std::to_string(*m_numbering ? i : first + i))));
  m_modules->setCurrentIndex(0);
}

int CFindModDlg::exec() {
  if (!OnInitDialog()) {
    setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  return QDialog::exec();
}

void CFindModDlg::accept() {
  // Both results are zero-based rows, not the numbers shown. For a fixed string the row is 0, and
  // the caller has to use the index it passed in.
  chosenString = m_strings->currentIndex();
  chosenModule = m_modules->currentIndex();
  QDialog::accept();
}

}  // namespace dolv
