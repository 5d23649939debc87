// The progress dialog (form 136).
#include "transfer/progress_dialog.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "app/elided_text.h"
#include "app/frame_strings.h"
#include "app/user_messages.h"
#include "transfer/transfer_resource_ids.h"

namespace dolv {

// Shows how far one file has come, and a whole download when its files are counted, while the work
// may run on another thread. UpdateProgress, SetTexts and UpdateFiles store their values under
// m_lock and then call Refresh, which copies them under the same lock and touches the widgets only
// in the dialog's own thread. Create fills, places and shows what Build laid out. Cancelling sends
// the owner a message and leaves the window open; DestroyWindow ends it.
CDlgFTPProgress::CDlgFTPProgress(bool deleteMode, const std::string& caption, QWidget* owner)
    : QDialog(owner), m_owner(owner), m_templateId(IDD_FTP_PROGRESS), m_deleteMode(deleteMode), m_caption(caption) {
  Build();
}

CDlgFTPProgress::CDlgFTPProgress(bool deleteMode, int templateId, QWidget* owner)
    : QDialog(owner), m_owner(owner), m_templateId(templateId), m_deleteMode(deleteMode) {
  Build();
}

void CDlgFTPProgress::Build() {
  setObjectName(ResName(m_templateId));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QText(IDS_PROGRESS_CAPTION));
  auto* grid = new QGridLayout(this);
  auto label = [](int id, const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(ResName(id));
    return l;
  };
  // A path is cut in its middle to the window's width, where the file's name still shows, the whole path in its
  // tooltip: a long one never widens the window past the screen.
  auto path = [](int id) {
    auto* l = new CElided<QLabel>;
    l->setObjectName(ResName(id));
    l->setTextFormat(Qt::PlainText);
    l->SetElideMode(Qt::ElideMiddle);
    l->setMinimumWidth(420);
    return l;
  };
  m_sourceLabel = label(IDC_PROGRESS_SOURCE_LABEL, QText(IDS_PROGRESS_SOURCE));
  m_source = path(IDC_PROGRESS_SOURCE);
  m_destinationLabel = label(IDC_PROGRESS_DESTINATION_LABEL, QText(IDS_PROGRESS_DESTINATION));
  m_destination = path(IDC_PROGRESS_DESTINATION);
  m_bar = new QProgressBar;
  m_bar->setObjectName(ResName(IDC_PROGRESS_BAR));
  // Qt draws a range of 0 to 0 as a busy bar; Refresh gives the same range for a total of 0 or
  // less.
  m_bar->setRange(0, 0);
  m_bar->setTextVisible(false);
  m_files = label(IDC_PROGRESS_FILES, QString());
  m_totalLabel = label(IDC_PROGRESS_TOTAL_LABEL, QText(IDS_PROGRESS_TOTAL));
  m_totalBar = new QProgressBar;
  m_totalBar->setObjectName(ResName(IDC_PROGRESS_TOTAL_BAR));
  m_totalBar->setRange(0, 0);
  m_totalBar->setTextVisible(false);
  // Only a download of files shows them, once it knows what it fetches.
  for (QWidget* w : std::initializer_list<QWidget*>{m_files, m_totalLabel, m_totalBar}) w->hide();
  m_cancel = new QPushButton(QText(IDS_CANCEL));
  m_cancel->setObjectName(ResName(IDC_PROGRESS_CANCEL));
  // Otherwise QDialog could make this its default button, and Enter would cancel the transfer.
  m_cancel->setAutoDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, &CDlgFTPProgress::reject);
  grid->addWidget(m_sourceLabel, 0, 0);
  grid->addWidget(m_source, 0, 1);
  grid->addWidget(m_destinationLabel, 1, 0);
  grid->addWidget(m_destination, 1, 1);
  grid->addWidget(m_bar, 2, 0, 1, 2);
  grid->addWidget(m_files, 3, 0, 1, 2);
  grid->addWidget(m_totalLabel, 4, 0);
  grid->addWidget(m_totalBar, 4, 1);
  grid->addWidget(m_cancel, 5, 1, Qt::AlignRight);
}

bool CDlgFTPProgress::Create() {
  if (!OnInitDialog()) return false;
  show();
  return true;
}

bool CDlgFTPProgress::OnInitDialog() {
  Refresh();
  // m_destination stays visible without its label and shows the text that each UpdateProgress call
  // passes in this mode.
  if (m_deleteMode) {
    setWindowTitle(QText(IDS_DELETING_FILES));
    m_sourceLabel->hide();
    m_source->hide();
    m_destinationLabel->hide();
    m_cancel->setEnabled(false);
  }
  // A caption from the caller wins over both standard titles, so it is set last.
  if (!m_caption.empty()) setWindowTitle(QString::fromStdString(m_caption));
  // The size must be final before the move, which centres by rect(). An owner window of 1000 x 800
  // at (100, 100) has its centre at (599, 499); a dialog of 500 x 200 then goes to (350, 400).
  adjustSize();
  const QWidget* over = m_owner ? m_owner->window() : nullptr;
  const QRect area = over ? over->geometry() : (screen() ? screen()->availableGeometry() : QRect());
  if (area.isValid()) move(area.center() - rect().center());
  return true;
}

void CDlgFTPProgress::DestroyWindow() {
  // Gone from the screen at once, but deleted only when control is back in the event loop, so one
  // of the dialog's own handlers may be running. The caller must drop its pointer.
  hide();
  deleteLater();
}

// Empty so that QDialog's accept cannot hide the window while the transfer runs.
void CDlgFTPProgress::accept() {}

void CDlgFTPProgress::reject() {
  // The owner stops the transfer and then ends this window; closing here would leave it a dangling pointer.
  if (m_deleteMode || !m_owner) return;
  SendUserMessage(m_owner, WM_PROGRESS_CANCEL);
}

void CDlgFTPProgress::keyPressEvent(QKeyEvent* event) {
  // Swallowed before QDialog can look for a button to press; other keys, Escape included, go on to
  // it, and Escape ends in reject.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDlgFTPProgress::UpdateProgress(const std::string& source, const std::string& destination, int64_t total,
                                     int64_t position) {
  {
    // The inner block frees m_lock before Refresh, which locks it again; a std::mutex taken twice
    // by one thread would hang.
    std::lock_guard<std::mutex> hold(m_lock);
    // Position 0 starts a new file. Later calls move the bar only, so a total passed with them is
    // ignored; delete mode also takes the new destination text.
    if (position == 0) {
      m_sourceText = source;
      m_destinationText = destination;
      m_total = total;
    } else if (m_deleteMode) {
      m_destinationText = destination;
    }
    m_position = position;
  }
  Refresh();
}

void CDlgFTPProgress::SetTexts(const std::string& source, const std::string& destination, int64_t position) {
  {
    // m_total is left alone: the position counts against the total of the last UpdateProgress call
    // at position 0.
    std::lock_guard<std::mutex> hold(m_lock);
    m_sourceText = source;
    m_destinationText = destination;
    m_position = position;
  }
  Refresh();
}

// bytesBefore is what the files ahead of the current one add up to; Refresh adds the current
// position to it for the total bar.
void CDlgFTPProgress::UpdateFiles(int fileNumber, int fileCount, int64_t bytesBefore, int64_t bytesTotal) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_fileNumber = fileNumber;
    m_fileCount = fileCount;
    m_bytesBefore = bytesBefore;
    m_bytesTotal = bytesTotal;
  }
  Refresh();
}

void CDlgFTPProgress::OnFileReceived(const std::string&, int64_t) {}

void CDlgFTPProgress::Refresh() {
  if (QThread::currentThread() != thread()) {
    // A download thread never touches the widgets: one queued refresh at a time shows the latest values.
    std::lock_guard<std::mutex> hold(m_lock);
    // The refresh already waiting reads the members when it runs, so it will show these values
    // too.
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
    return;
  }
  std::string source, destination;
  int64_t total, position, before, whole;
  int number, count;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Cleared under the same lock as the copy: an update that comes after it queues a new refresh
    // and is not lost.
    m_refreshQueued = false;
    source = m_sourceText;
    destination = m_destinationText;
    total = m_total;
    position = m_position;
    number = m_fileNumber;
    count = m_fileCount;
    before = m_bytesBefore;
    whole = m_bytesTotal;
  }
  // A bar counts in int: large totals are scaled down alike.
  auto show = [](QProgressBar* bar, int64_t max64, int64_t value) {
    // Maximum and value lose the same number of bits, which keeps their ratio. 5,000,000,000 needs
    // a shift of 2 and becomes 1,250,000,000; a value of 2,500,000,000 becomes 625,000,000, still
    // half.
    int shift = 0;
    while ((max64 >> shift) > INT_MAX) ++shift;
    const int max = int(std::max<int64_t>(max64, 0) >> shift);
    bar->setRange(0, max);
    bar->setValue(int(std::clamp<int64_t>(value >> shift, 0, max)));
  };
  show(m_bar, total, position);
  m_source->SetWholeText(QString::fromStdString(source));
  m_destination->SetWholeText(QString::fromStdString(destination));
  const bool files = count > 0 && !m_deleteMode;
  if (files) {
    // The number is held within 1 and count, so 0 of 5 reads as 1 of 5; std::clamp needs the count
    // of at least 1 that files ensures.
    m_files->setText(QString::fromStdString(
        FormatString(IDS_PROGRESS_FILE_OF, std::to_string(std::clamp(number, 1, count)), std::to_string(count))));
    // The file now fetched moves the whole download's bar on; a file longer than listed counts as listed.
    show(m_totalBar, whole, before + std::clamp<int64_t>(position, 0, std::max<int64_t>(total, 0)));
  }
  // isVisibleTo tells whether a widget would show with the dialog, so the test also holds before
  // Create calls show(), when isVisible is false for all of them.
  for (QWidget* w : std::initializer_list<QWidget*>{m_files, m_totalLabel, m_totalBar})
    if (w->isVisibleTo(this) != files) w->setVisible(files);
}

}  // namespace dolv
