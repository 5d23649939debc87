// The settings sheet: a tabbed dialog over a copy of the user settings.
#include "app/options_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

#include "app/app_messages.h"
#include "app/frame_strings.h"
#include "res/resource_ids.h"

namespace dolv {
namespace {

// Tab order of the pages; Read() and the refusals use these indices.
enum PageIndex : int { kFtp, kExport, kEqualising, kGaps, kFiles, kTemperature, kCharts, kPageCount };

// The form id of each page, in the order of PageIndex; Page() searches it to turn a form id into a
// tab index.
constexpr int kPageForms[kPageCount] = {IDD_OPT_FTP,   IDD_OPT_EXPORT,      IDD_OPT_EQUALISING, IDD_OPT_GAPS,
                                        IDD_OPT_FILES, IDD_OPT_TEMPERATURE, IDD_OPT_CHARTS};

// Hands back the widget with its own type, so that making, naming and storing it fit into one
// expression.
template <class W>
W* Named(W* w, int id) {
  w->setObjectName(ResName(id));
  return w;
}

// Wrapping keeps a long text from setting the width of the sheet.
QLabel* Wrapped(unsigned textId) {
  auto* l = new QLabel(QText(textId));
  l->setWordWrap(true);
  return l;
}

// "Attention:" or "Hint:" in bold above its text.
void AddNotice(QVBoxLayout* to, unsigned headId, unsigned textId) {
  // The font is copied, changed and set again because font() gives no access for writing.
  auto* head = new QLabel(QText(headId));
  QFont f = head->font();
  f.setBold(true);
  head->setFont(f);
  to->addWidget(head);
  to->addWidget(Wrapped(textId));
}

// A whole number within lo..hi; anything else (blank, a fraction, trailing text, a grouped "60.000") is refused.
bool ParseInRange(const QString& text, int lo, int hi, int32_t& out) {
  // from_chars skips no leading blanks, hence the trimming: " 120 " is read as 120. "60.000" stops
  // at the dot, so p is not end; a number too large for int32_t sets ec; "-5" is read but fails
  // the range. On refusal out keeps its value.
  const std::string s = text.trimmed().toStdString();
  int32_t v = 0;
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || p != end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// A stored flag other than 0 or 1 is shown as checked and read back as 1, so OK then counts it as
// a change.
int32_t Flag(const QAbstractButton* b) { return b->isChecked() ? 1 : 0; }

// Only the members the sheet shows count: the others pass through untouched.
bool SheetValuesDiffer(const AppSettings& a, const AppSettings& b) {
  // A setting added to the sheet must be added here too; otherwise an edit of it alone does not
  // set changed, and Edit() drops it.
  return a.ScaleEqualising != b.ScaleEqualising || a.AutoSync != b.AutoSync || a.PassiveFtp != b.PassiveFtp ||
         a.FingerprintA != b.FingerprintA || a.FingerprintB != b.FingerprintB || a.Delimiter != b.Delimiter ||
         a.GapEnabled != b.GapEnabled || a.GapMinutes != b.GapMinutes || a.ShowOldData != b.ShowOldData ||
         a.LoadAllFiles != b.LoadAllFiles || a.DataFilesDays != b.DataFilesDays ||
         a.TemperatureUnit != b.TemperatureUnit || a.FastDraw != b.FastDraw;
}

}  // namespace

// m_given keeps the starting values for the comparison on OK, while m_values is what the sheet
// shows. Build() must run first, as Fill() writes into the widgets it makes.
COptionsSheet::COptionsSheet(const AppSettings& settings, QWidget* parent, int firstPage)
    : QDialog(parent), m_given(settings), m_values(settings) {
  Build(firstPage);
  Fill();
}

// Makes the widgets without any values. Layouts and tabs take over the widgets, so the member
// pointers own nothing.
void COptionsSheet::Build(int firstPage) {
  setWindowTitle(QText(IDS_SETTINGS));
  auto* top = new QVBoxLayout(this);
  m_tabs = new QTabWidget;
  // Wide enough for all seven tabs at once, in either language: no scrolling through hidden tabs.
  m_tabs->setUsesScrollButtons(false);
  // Tab texts are never shortened, so together they set the least width of the sheet.
  m_tabs->setElideMode(Qt::ElideNone);
  top->addWidget(m_tabs);
  // Must be called in the order of PageIndex: addTab appends, and Page() and Refuse() use the page
  // index as the tab position.
  auto page = [this](int index, unsigned tabText) {
    auto* w = Named(new QWidget, kPageForms[index]);
    m_tabs->addTab(w, QText(tabText));
    return new QVBoxLayout(w);
  };

  // FTP: the host-key switches of the newer adapters, then auto-sync and the FTP mode of the older ones.
  QVBoxLayout* ftp = page(kFtp, IDS_OPT_TAB_FTP);
  auto* security = new QGroupBox(QText(IDS_OPT_SECURITY));
  auto* sl = new QVBoxLayout(security);
  m_fingerprint = Named(new QCheckBox(QText(IDS_OPT_FINGERPRINT)), IDC_OPT_FINGERPRINT);
  sl->addWidget(m_fingerprint);
  auto* warnRow = new QHBoxLayout;
  auto* icon = Named(new QLabel, IDC_OPT_FINGERPRINT_ICON);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  warnRow->addWidget(icon);
  // The stretch of 1 gives the text all the width the icon leaves.
  warnRow->addWidget(Wrapped(IDS_OPT_FINGERPRINT_WARNING), 1);
  sl->addLayout(warnRow);
  m_fingerprintAutoSync = Named(new QCheckBox(QText(IDS_OPT_FINGERPRINT_AUTOSYNC)), IDC_OPT_FINGERPRINT_AUTOSYNC);
  sl->addWidget(m_fingerprintAutoSync);
  ftp->addWidget(security);
  auto* misc = new QGroupBox(QText(IDS_OPT_MISC));
  auto* ml = new QVBoxLayout(misc);
  m_autoSync = Named(new QCheckBox(QText(IDS_OPT_AUTOSYNC)), IDC_OPT_AUTOSYNC);
  m_activeFtp = Named(new QRadioButton(QText(IDS_OPT_ACTIVE_FTP)), IDC_OPT_ACTIVE_FTP);
  m_passiveFtp = Named(new QRadioButton(QText(IDS_OPT_PASSIVE_FTP)), IDC_OPT_PASSIVE_FTP);
  // The group makes the two modes exclude each other, so reading m_passiveFtp alone is enough in
  // Read(). It does not own the buttons; the sheet owns the group.
  auto* ftpMode = new QButtonGroup(this);
  ftpMode->addButton(m_activeFtp);
  ftpMode->addButton(m_passiveFtp);
  ml->addWidget(m_autoSync);
  ml->addWidget(m_activeFtp);
  ml->addWidget(m_passiveFtp);
  ftp->addWidget(misc);
  ftp->addStretch();

  QVBoxLayout* exp = page(kExport, IDS_OPT_TAB_EXPORT);
  auto* delimiterLabel = new QLabel(QText(IDS_OPT_DELIMITER));
  m_delimiter = Named(new QLineEdit, IDC_OPT_DELIMITER);
  // A shortcut letter in the label moves the focus to the field.
  delimiterLabel->setBuddy(m_delimiter);
  exp->addWidget(delimiterLabel);
  exp->addWidget(m_delimiter);
  exp->addStretch();

  QVBoxLayout* eq = page(kEqualising, IDS_OPT_TAB_EQUALISING);
  m_scaleEq = Named(new QCheckBox(QText(IDS_OPT_SCALE_EQ)), IDC_OPT_SCALE_EQ);
  eq->addWidget(m_scaleEq);
  eq->addStretch();

  QVBoxLayout* gaps = page(kGaps, IDS_OPT_TAB_GAPS);
  m_suppressGaps = Named(new QCheckBox(QText(IDS_OPT_SUPPRESS_GAPS)), IDC_OPT_SUPPRESS_GAPS);
  gaps->addWidget(m_suppressGaps);
  auto* gapRow = new QHBoxLayout;
  gapRow->addWidget(new QLabel(QText(IDS_OPT_GAPS_OF_MORE)));
  m_gapMinutes = Named(new QLineEdit, IDC_OPT_GAP_MINUTES);
  gapRow->addWidget(m_gapMinutes);
  gapRow->addWidget(new QLabel(QText(IDS_OPT_MINUTES)));
  gapRow->addStretch();
  gaps->addLayout(gapRow);
  m_oldData = Named(new QCheckBox(QText(IDS_OPT_OLD_DATA)), IDC_OPT_OLD_DATA);
  gaps->addWidget(m_oldData);
  gaps->addStretch();

  QVBoxLayout* files = page(kFiles, IDS_OPT_TAB_FILES);
  m_loadAll = Named(new QCheckBox(QText(IDS_OPT_LOAD_ALL)), IDC_OPT_LOAD_ALL);
  files->addWidget(m_loadAll);
  auto* daysRow = new QHBoxLayout;
  auto* daysLabel = new QLabel(QText(IDS_OPT_ONLY_LAST));
  m_days = Named(new QLineEdit, IDC_OPT_DAYS);
  daysLabel->setBuddy(m_days);
  daysRow->addWidget(daysLabel);
  daysRow->addWidget(m_days);
  daysRow->addWidget(new QLabel(QText(IDS_OPT_DAYS_RANGE)));
  daysRow->addStretch();
  files->addLayout(daysRow);
  AddNotice(files, IDS_OPT_ATTENTION, IDS_OPT_FILES_RELOAD);
  files->addStretch();
  // toggled also comes from setChecked, but only when the state changes. That is why Fill() calls
  // UpdateDaysEnabled() itself.
  connect(m_loadAll, &QCheckBox::toggled, this, &COptionsSheet::UpdateDaysEnabled);

  QVBoxLayout* temp = page(kTemperature, IDS_OPT_TAB_TEMPERATURE);
  auto* unit = new QGroupBox(QText(IDS_OPT_UNIT));
  auto* ul = new QVBoxLayout(unit);
  auto* unitGroup = new QButtonGroup(this);
  // The position in this array is the stored TemperatureUnit: 0 device, 1 Celsius, 2 Fahrenheit.
  const unsigned unitTexts[3] = {IDS_OPT_UNIT_DEVICE, IDS_OPT_UNIT_CELSIUS, IDS_OPT_UNIT_FAHRENHEIT};
  for (int i = 0; i < 3; ++i) {
    // Relies on the three control ids following one another, starting with the device's.
    m_unit[i] = Named(new QRadioButton(QText(unitTexts[i])), IDC_OPT_UNIT_DEVICE + i);
    unitGroup->addButton(m_unit[i], i);
    ul->addWidget(m_unit[i]);
  }
  temp->addWidget(unit);
  AddNotice(temp, IDS_OPT_ATTENTION, IDS_OPT_TEMP_RELOAD);
  temp->addStretch();

  QVBoxLayout* charts = page(kCharts, IDS_OPT_TAB_CHARTS);
  m_fastDraw = Named(new QCheckBox(QText(IDS_OPT_FAST_DRAW)), IDC_OPT_FAST_DRAW);
  charts->addWidget(m_fastDraw);
  AddNotice(charts, IDS_OPT_HINT, IDS_OPT_FAST_DRAW_HINT);
  charts->addStretch();

  // OK and Cancel only: nothing is applied while the sheet is open.
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QText(IDS_OK), QDialogButtonBox::AcceptRole);
  ok->setObjectName(ResName(IDOK_BUTTON));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QText(IDS_CANCEL), QDialogButtonBox::RejectRole);
  cancel->setObjectName(ResName(IDCANCEL_BUTTON));
  // Goes to the sheet's own accept(), which may refuse and keep the sheet open; Cancel goes
  // straight to QDialog.
  connect(buttons, &QDialogButtonBox::accepted, this, &COptionsSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttons);

  // An index outside the pages goes to the nearest one: -1 opens page 0 and 9 opens page 6.
  m_shownPage = std::clamp(firstPage, 0, kPageCount - 1);
  m_tabs->setCurrentIndex(m_shownPage);
  // Connected only after the first page is chosen. Otherwise that choice would run OnPageChanged()
  // while the fields are still empty, and opening on the export page would be refused for its
  // blank delimiter.
  connect(m_tabs, &QTabWidget::currentChanged, this, &COptionsSheet::OnPageChanged);
}

// Copies m_values into the widgets. Numbers are shown as stored, even outside their range; Read()
// refuses such a number later, for example 5 gap minutes where at least 10 are needed.
void COptionsSheet::Fill() {
  const AppSettings& s = m_values;
  m_autoSync->setChecked(s.AutoSync != 0);
  (s.PassiveFtp ? m_passiveFtp : m_activeFtp)->setChecked(true);
  m_fingerprint->setChecked(s.FingerprintA != 0);
  m_fingerprintAutoSync->setChecked(s.FingerprintB != 0);
  m_delimiter->setText(QString::fromStdString(s.Delimiter));
  m_scaleEq->setChecked(s.ScaleEqualising != 0);
  m_suppressGaps->setChecked(s.GapEnabled != 0);
  // QString::number writes no group separators, so 60000 appears in the form ParseInRange()
  // accepts.
  m_gapMinutes->setText(QString::number(s.GapMinutes));
  m_oldData->setChecked(s.ShowOldData != 0);
  m_loadAll->setChecked(s.LoadAllFiles != 0);
  m_days->setText(QString::number(s.DataFilesDays));
  // A unit the program does not know (an edited file) is shown as the device's own, and OK saves it so.
  const int unit = s.TemperatureUnit >= 0 && s.TemperatureUnit <= 2 ? s.TemperatureUnit : 0;
  m_unit[unit]->setChecked(true);
  m_fastDraw->setChecked(s.FastDraw != 0);
  // Needed when the box ends up unchecked: a new box is unchecked already, so no toggled signal
  // comes.
  UpdateDaysEnabled();
}

// Returns null for a form id that is not one of the sheet's pages.
QWidget* COptionsSheet::Page(int formId) const {
  for (int i = 0; i < kPageCount; ++i)
    if (kPageForms[i] == formId) return m_tabs->widget(i);
  return nullptr;
}

void COptionsSheet::UpdateDaysEnabled() {
  // The day count stays (and is saved) while all files are loaded; it is only not editable then.
  m_days->setEnabled(!m_loadAll->isChecked());
}

// Goes through the pages in tab order and stops at the first bad entry. By then out may hold the
// values of earlier pages, so callers pass a copy and drop it on refusal.
bool COptionsSheet::Read(int page, AppSettings& out, Refusal& refusal) const {
  // Any negative page stands for all pages.
  auto wanted = [page](int p) { return page < 0 || page == p; };
  if (wanted(kFtp)) {
    out.AutoSync = Flag(m_autoSync);
    out.PassiveFtp = Flag(m_passiveFtp);
    out.FingerprintA = Flag(m_fingerprint);
    out.FingerprintB = Flag(m_fingerprintAutoSync);
  }
  if (wanted(kExport)) {
    // Surrounding blanks do not survive the settings file, and a delimiter of blanks alone would come back
    // as the default: refuse it rather than save something other than what the user sees.
    const QString d = m_delimiter->text().trimmed();
    if (d.isEmpty()) {
      // Names the page and field as well as the text, so that Refuse() can lead the user back
      // there.
      refusal = {Text(IDS_OPT_BAD_DELIMITER), kExport, m_delimiter};
      return false;
    }
    // Stored without its surrounding blanks: " ; " becomes ";". A tab counts as a blank here, so a
    // tab alone is refused above.
    out.Delimiter = d.toStdString();
  }
  if (wanted(kEqualising)) out.ScaleEqualising = Flag(m_scaleEq);
  if (wanted(kGaps)) {
    // Checked even when gap suppression is off, because the number is saved either way. 10 and
    // 60000 are both allowed.
    if (!ParseInRange(m_gapMinutes->text(), kGapMinutesMin, kGapMinutesMax, out.GapMinutes)) {
      refusal = {FormatString(IDS_OPT_BAD_INTEGER, std::to_string(kGapMinutesMin), std::to_string(kGapMinutesMax)),
                 kGaps, m_gapMinutes};
      return false;
    }
    out.GapEnabled = Flag(m_suppressGaps);
    out.ShowOldData = Flag(m_oldData);
  }
  if (wanted(kFiles)) {
    // The day count is checked whether or not all files are loaded: 90 to 365 pass, 30 is refused.
    if (!ParseInRange(m_days->text(), kDataDaysMin, kDataDaysMax, out.DataFilesDays)) {
      refusal = {FormatString(IDS_OPT_BAD_INTEGER, std::to_string(kDataDaysMin), std::to_string(kDataDaysMax)),
                 kFiles, m_days};
      return false;
    }
    out.LoadAllFiles = Flag(m_loadAll);
  }
  if (wanted(kTemperature)) {
    // Fill() checks one button and the group keeps it at one, so exactly one index is taken.
    for (int i = 0; i < 3; ++i)
      if (m_unit[i]->isChecked()) out.TemperatureUnit = i;
  }
  if (wanted(kCharts)) out.FastDraw = Flag(m_fastDraw);
  return true;
}

// Leads the user to the bad entry. On OK this can be a page other than the one shown, for example
// when a stored number was out of range and its page was never opened.
void COptionsSheet::Refuse(const Refusal& refusal) {
  {
    // Without the block, turning the page would run OnPageChanged(), which reads the bad page
    // again and shows a second message.
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(refusal.page);
  }
  // The blocked handler could not record the page, so it is done here.
  m_shownPage = refusal.page;
  ShowMessage(MessageIcon::Exclamation, refusal.text);
  // Only after the message, which takes the focus while it is open. With the text selected, typing
  // replaces the bad entry.
  refusal.field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(refusal.field)) edit->selectAll();
}

// When this runs the tabs already show the page at index, while m_shownPage is still the page just
// left; that one is tested.
void COptionsSheet::OnPageChanged(int index) {
  // A page with a bad entry cannot be left: the user is told and taken back to the field.
  AppSettings scratch = m_values;
  Refusal refusal;
  // Only the verdict counts here: scratch is thrown away, and the values are gathered afresh on
  // OK.
  if (!Read(m_shownPage, scratch, refusal)) {
    Refuse(refusal);
    return;
  }
  m_shownPage = index;
}

// Reads all pages into a copy, so a refusal leaves m_values as it was and the sheet open. Starting
// from m_values keeps the settings that the sheet does not show.
void COptionsSheet::accept() {
  AppSettings edited = m_values;
  Refusal refusal;
  if (!Read(-1, edited, refusal)) {
    Refuse(refusal);
    return;
  }
  // Compares with the starting values, not with single edits: 90 days changed to 120 and back to
  // 90 is no change.
  changed = SheetValuesDiffer(m_given, edited);
  m_values = edited;
  QDialog::accept();
}

// OK without a change returns false just as Cancel does, so a caller can save or reload on true
// alone. In both cases settings is not written.
bool COptionsSheet::Edit(AppSettings& settings, QWidget* parent) {
  COptionsSheet sheet(settings, parent);
  if (sheet.exec() != QDialog::Accepted || !sheet.changed) return false;
  settings = sheet.Values();
  return true;
}

}  // namespace dolv
