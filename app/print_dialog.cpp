// The print settings dialog (form 165).
#include "app/print_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "app/frame_strings.h"
#include "res/resource_ids.h"

namespace dolv {
namespace {

// A figure not known (never worked out, nor in the header file) shows as an empty edit, not as 0.0000.
QString Figure(double value) {
  // Zero stands for "not known", so a true zero cannot be told from a missing figure and is left
  // blank too. Infinity and NaN are treated alike.
  if (value == 0 || !std::isfinite(value)) return {};
  char buf[64];
  // Rounds for display only: 12.34567 shows as "12.3457".
  std::snprintf(buf, sizeof buf, "%.4f", value);
  return QString::fromLatin1(buf);
}

// The object name is the resource id, so the edit can be found by name.
QLineEdit* MakeEdit(int id) {
  auto* e = new QLineEdit;
  e->setObjectName(ResName(id));
  return e;
}

// A figure with its unit after it. The figures are the discharge end chart's (or the header file's): the dialog
// never takes them back, so nobody may type into them; they can still be selected and copied.
QWidget* WithUnit(QLineEdit* edit, const QString& unit) {
  edit->setReadOnly(true);
  // Leaves the field out of the Tab order, while a click still puts the cursor there for
  // selecting.
  edit->setFocusPolicy(Qt::ClickFocus);
  QPalette shown = edit->palette();
  // The field takes the window's background colour, so it does not look like one that can be typed
  // into.
  shown.setColor(QPalette::Base, shown.color(QPalette::Window));
  edit->setPalette(shown);
  // The edit and its unit go into one widget because a form row takes a single field. The zero
  // margins below keep it in line with the plain edits of the other rows.
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(edit);
  h->addWidget(new QLabel(unit));
  return w;
}

}  // namespace

// Works on its own copy of the header; the caller's record is not touched. The two switches must
// be set before Fill(), which reads them.
CDOLVPrintDlg::CDOLVPrintDlg(const ReportHeader& h, bool enableFigures, bool showPrintOptions, QWidget* parent)
    : QDialog(parent), header(h), m_enableFigures(enableFigures), m_showPrintOptions(showPrintOptions) {
  Build();
  Fill();
}

// Without arguments the dialog shows the header and switches as the class initialises them.
CDOLVPrintDlg::CDOLVPrintDlg(QWidget* parent) : QDialog(parent) {
  Build();
  Fill();
}

// Only makes the widgets and connects the buttons; Fill() sets values, visibility and enabling.
void CDOLVPrintDlg::Build() {
  setObjectName(ResName(IDD_PRINT_SETTINGS));
  setWindowTitle(QText(IDS_PRINT_CAPTION));
  auto* top = new QVBoxLayout(this);

  auto* customer = new QGroupBox(QText(IDS_PRINT_CUSTOMER));
  auto* cf = new QFormLayout(customer);
  // The assignment inside the call keeps a pointer for Fill() and accept(), while the form takes
  // over the edit.
  cf->addRow(QText(IDS_PRINT_NAME), m_custname = MakeEdit(IDC_CUSTNAME));
  cf->addRow(QText(IDS_PRINT_ROOM), m_custroom = MakeEdit(IDC_CUSTROOM));
  m_custdate = new QDateTimeEdit;
  m_custdate->setObjectName(ResName(IDC_CUSTDATE));
  m_custdate->setCalendarPopup(true);
  m_custdate->setDisplayFormat("dd.MM.yyyy");
  cf->addRow(QText(IDS_PRINT_DATE), m_custdate);
  cf->addRow(QText(IDS_PRINT_TECHNICIAN), m_technician = MakeEdit(IDC_TECHNICIAN));
  top->addWidget(customer);

  auto* ups = new QGroupBox(QText(IDS_PRINT_UPS));
  auto* uf = new QFormLayout(ups);
  uf->addRow(QText(IDS_PRINT_NAME), m_upsname = MakeEdit(IDC_UPSNAME));
  uf->addRow(QText(IDS_PRINT_TYPE), m_upstype = MakeEdit(IDC_UPSTYPE));
  // The member points to the edit itself, while the row holds the widget that wraps edit and unit.
  uf->addRow(QText(IDS_PRINT_DISCHARGE_CURRENT), WithUnit(m_dischcurr = MakeEdit(IDC_DISCHCURR), "A"));
  uf->addRow(QText(IDS_PRINT_RATED_LOAD), WithUnit(m_ratedload = MakeEdit(IDC_RATEDLOAD), "kVA"));
  uf->addRow(QText(IDS_PRINT_DISCHARGE_TIME), WithUnit(m_dischtime = MakeEdit(IDC_DISCHTIME), QText(IDS_UNIT_MINUTES)));
  top->addWidget(ups);

  auto* notes = new QGroupBox(QText(IDS_PRINT_NOTES));
  auto* nl = new QVBoxLayout(notes);
  m_notes = new QPlainTextEdit;
  m_notes->setObjectName(ResName(IDC_NOTES));
  nl->addWidget(m_notes);
  top->addWidget(notes);

  m_showlegend = new QCheckBox(QText(IDS_PRINT_LEGEND));
  m_showlegend->setObjectName(ResName(IDC_SHOWLEGEND));
  m_titleportrait = new QCheckBox(QText(IDS_PRINT_TITLE_PORTRAIT));
  m_titleportrait->setObjectName(ResName(IDC_TITLEPORTRAIT));
  top->addWidget(m_showlegend);
  top->addWidget(m_titleportrait);

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QText(IDS_OK), QDialogButtonBox::AcceptRole);
  ok->setObjectName(ResName(IDOK_BUTTON));
  // Enter presses OK from the single-line fields; in the notes it starts a new line.
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QText(IDS_CANCEL), QDialogButtonBox::RejectRole);
  cancel->setObjectName(ResName(IDCANCEL_BUTTON));
  // Runs the dialog's own accept(), which copies the fields back before closing.
  connect(buttons, &QDialogButtonBox::accepted, this, &CDOLVPrintDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttons);
}

void CDOLVPrintDlg::Fill() {
  // Shown read-only in every case; greyed where the page does not print them (the statistics report).
  m_dischcurr->setEnabled(m_enableFigures);
  m_ratedload->setEnabled(m_enableFigures);
  m_dischtime->setEnabled(m_enableFigures);
  // Hidden options keep their values: the dialog reads back what it was given.
  m_showlegend->setVisible(m_showPrintOptions);
  m_titleportrait->setVisible(m_showPrintOptions);

  m_custname->setText(QString::fromStdString(header.custname));
  m_custroom->setText(QString::fromStdString(header.custroom));
  // The header holds the date as seconds since the epoch; it is shown in local time, and accept()
  // turns it back into seconds.
  m_custdate->setDateTime(QDateTime::fromSecsSinceEpoch(header.custdate));
  m_technician->setText(QString::fromStdString(header.technician));
  m_upsname->setText(QString::fromStdString(header.upsname));
  m_upstype->setText(QString::fromStdString(header.upstype));
  m_dischcurr->setText(Figure(header.dischcurr));
  m_ratedload->setText(Figure(header.ratedload));
  // The header holds hours and the field shows minutes: 1.5 becomes "90.0000". An unknown time of
  // 0 stays 0 and shows as blank.
  m_dischtime->setText(Figure(header.dischtime * 60.0));
  m_notes->setPlainText(QString::fromStdString(header.notes));
  m_showlegend->setChecked(header.showlegend != 0);
  m_titleportrait->setChecked(header.titleportrait != 0);
}

// The three discharge and load figures are left out on purpose of this copy: the header keeps them
// at full precision, so 1.23456 is not replaced by the "1.2346" on show. Nothing is checked, so OK
// always closes the dialog.
void CDOLVPrintDlg::accept() {
  header.custname = m_custname->text().toStdString();
  header.custroom = m_custroom->text().toStdString();
  header.custdate = m_custdate->dateTime().toSecsSinceEpoch();
  header.technician = m_technician->text().toStdString();
  header.upsname = m_upsname->text().toStdString();
  header.upstype = m_upstype->text().toStdString();
  header.notes = m_notes->toPlainText().toStdString();
  // Read even when the boxes are hidden, since Fill() has set them from the header. A flag that
  // was any value but 0 comes back as 1.
  header.showlegend = m_showlegend->isChecked() ? 1 : 0;
  header.titleportrait = m_titleportrait->isChecked() ? 1 : 0;
  // Comes last, so the header is complete by the time exec() returns to Edit().
  QDialog::accept();
}

// True means OK was pressed, whether or not anything was changed. On Cancel h stays as it was; on
// OK the whole header is copied back, including the figures that cannot be edited.
bool CDOLVPrintDlg::Edit(ReportHeader& h, bool enableFigures, bool showPrintOptions, QWidget* parent) {
  CDOLVPrintDlg dlg(h, enableFigures, showPrintOptions, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  h = dlg.header;
  return true;
}

}  // namespace dolv
