// The legacy device-list conversion dialog (form 178).
#include "transfer/convert_db_dialog.h"

#include <QGridLayout>
#include <QLabel>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "app/busy_guard.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/user_messages.h"
#include "transfer/transfer_resource_ids.h"

namespace dolv {
namespace {

// Moves every item of the grid one row down, so a line can go on top of the progress form.
void ShiftGridDown(QGridLayout* grid) {
  struct Placed {
    QLayoutItem* item;
    int row, column, rows, columns;
  };
  std::vector<Placed> items;
  while (grid->count() > 0) {
    Placed p{};
    grid->getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
    p.item = grid->takeAt(0);
    items.push_back(p);
  }
  for (const Placed& p : items) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
}

}  // namespace

CConvertDB::CConvertDB(const CDolvDeviceList* devices, int count, CDolvDB* db, std::string dbPath, QWidget* parent)
    : CDlgFTPProgress(false, IDD_CONVERT_DB, parent),
      m_devices(devices),
      m_count(count),
      m_db(db),
      m_dbPath(std::move(dbPath)) {
  // Held on the caller's stack while it runs.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QText(IDS_CONVERTING_DATABASE));
  // The form shows its text, the bar and the two lines under it: no labels, and no Cancel.
  for (int id : {IDC_PROGRESS_SOURCE_LABEL, IDC_PROGRESS_DESTINATION_LABEL, IDC_PROGRESS_CANCEL})
    if (QWidget* w = findChild<QWidget*>(ResName(id))) w->hide();
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    ShiftGridDown(grid);
    auto* text = new QLabel(QText(IDS_CONVERT_STATIC));
    text->setObjectName(QStringLiteral("convertText"));
    grid->addWidget(text, 0, 0, 1, 2);
  }
}

int CConvertDB::DoModal() {
  m_result = 0;
  if (!OnInitDialog()) return m_result;
  exec();
  return m_result;
}

bool CConvertDB::OnInitDialog() {
  CDlgFTPProgress::OnInitDialog();
  setWindowTitle(QText(IDS_CONVERTING_DATABASE));
  if (!m_devices) {
    done(1);
    return false;
  }
  show();
  // The conversion starts once the window is on the screen.
  PostUserMessage(this, WM_START_CONVERSION);
  return true;
}

bool CConvertDB::event(QEvent* e) {
  if (e->type() == CUserMessageEvent::EventType()) {
    auto* msg = static_cast<CUserMessageEvent*>(e);
    if (msg->message == WM_START_CONVERSION) {
      msg->handled = true;
      OnConvert();
      return true;
    }
  }
  return CDlgFTPProgress::event(e);
}

void CConvertDB::done(int result) {
  m_result = result;
  CDlgFTPProgress::done(result);
}

void CConvertDB::reject() {}

void CConvertDB::OnConvert() {
  if (m_converted) return;
  m_converted = true;
  if (!m_devices) {
    done(2);
    return;
  }
  if (!m_db) {
    for (const CDolvDevice& d : *m_devices) m_convert.failed.push_back(d.name);
    done(2);
    return;
  }
  // Every device the list holds is written; the count only sizes the bar when it agrees.
  const int total = m_count == int(m_devices->size()) ? m_count : int(m_devices->size());
  m_convert = DolvConvertLegacyDevices(*m_db, m_dbPath, *m_devices, [this, total](int position, int) {
    UpdateProgress(std::string(), std::string(), total, position);
    if (position == 0) return;
    repaint();
    PumpOneMessage();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  done(2);
}

void UseConversionDialog() {
  SetLegacyConversionRunner([](const CDolvDeviceList& devices, int count) {
    CDOLVViewApp* app = GetDolvApp();
    CConvertDB dialog(&devices, count, app ? &app->Database : nullptr, app ? app->DatabasePath : std::string());
    dialog.DoModal();
    return dialog.Result();
  });
}

}  // namespace dolv
