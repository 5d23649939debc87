// The device list dialog: the rows, the filter and the sort order, the commands on the selected device, and the
// reordering of devices by dragging rows.
#include "app/device_list_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/app_settings.h"
#include "app/device_conf_dialog.h"
#include "app/device_docs.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/msg_opt_dialog.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/directory.h"
#include "support/dirwalk.h"
#include "support/sysfiles.h"

namespace fs = std::filesystem;

namespace dolv {

namespace {

// Runs the dialog in which the user filters, sorts, edits and opens devices. m_order holds
// pointers to the store's records in the dialog's order; FillList builds the rows from it and the
// filter, and each row carries its record's address, which DeviceOfRow looks up in m_order before
// use. Adding and removing change the database first, then the store's list and m_order, then the
// rows, and last a row is selected, which refreshes the buttons. Sort, filter and a new device
// order are handed to the settings and the store on Open; Close drops them.
QString Q(const std::string& s) { return QString::fromStdString(s); }

QString YesNo(bool yes) { return QText(yes ? IDS_DEVLIST_YES : IDS_DEVLIST_NO); }

// Formats the time in the local zone. A date of 0 means none was recorded, and a value that cannot
// be converted or formatted gets the same text.
QString DateText(int64_t date) {
  if (date == 0) return QText(IDS_DEVLIST_NO_DATE);
  const time_t t = static_cast<time_t>(date);
  struct tm local {};
  char buf[128] = {};
  if (!localtime_r(&t, &local) || std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &local) == 0)
    return QText(IDS_DEVLIST_NO_DATE);
  return QString::fromLatin1(buf);
}

// Fills a row and ties it to its record by address. The record passed in must therefore be the one
// in the store's list, not a local copy, or DeviceOfRow would no longer find it in m_order.
void SetCells(QTreeWidgetItem* item, const CDolvDevice& d) {
  item->setText(kColName, Q(d.name));
  item->setText(kColDescription, Q(d.desc));
  // The columns cut long texts: the whole one shows when the pointer rests on it.
  item->setToolTip(kColName, Q(d.name));
  item->setToolTip(kColDescription, Q(d.desc));
  item->setText(kColSync, YesNo(d.sync != 0));
  item->setText(kColDocs, YesNo((d.flags & kDolvDocumentsFlag) != 0));
  item->setText(kColDate, DateText(d.date));
  item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&d)));
}

// The caller passes the filter already in lower case; just the device's texts are lowered here.
// The address counts too although no column shows it, so a row may stay for a reason that is not
// visible in it.
bool MatchesFilter(const CDolvDevice& d, const QString& lowered) {
  if (lowered.isEmpty()) return true;
  return Q(d.ip).toLower().contains(lowered) || Q(d.name).toLower().contains(lowered) ||
         Q(d.desc).toLower().contains(lowered);
}

template <typename T>
int CompareValues(T a, T b) {
  // Larger values first: with the ascending flag, Yes comes before No and the newest date first.
  return a < b ? 1 : (a > b ? -1 : 0);
}

// Negative means a goes first. For the documents column the flags are masked, so that other bits
// cannot separate two devices that show the same text; an unknown column makes all devices equal
// and leaves their order to the stable sort.
int CompareDevices(const CDolvDevice* a, const CDolvDevice* b, int column) {
  if (!a || !b) return 0;
  switch (column) {
    case kColName: return Q(a->name).compare(Q(b->name), Qt::CaseInsensitive);
    case kColDescription: return Q(a->desc).compare(Q(b->desc), Qt::CaseInsensitive);
    case kColSync: return CompareValues(a->sync, b->sync);
    case kColDocs: return CompareValues(a->flags & kDolvDocumentsFlag, b->flags & kDolvDocumentsFlag);
    case kColDate: return CompareValues(a->date, b->date);
    default: return 0;
  }
}

// RemoveFolder appends ".removed" to the result: with a separator left on, "/d/dev1/" would give a
// name inside the folder instead of one beside it. A lone "/" is kept.
std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The character after the base has to be a separator: "/d/dev1/logs" is below "/d/dev1", but
// "/d/dev10" is not, as its character at index 7 is '0'. The root needs its own case because it
// ends in the separator already.
bool SameOrBelow(const std::string& path, const std::string& base) {
  if (path == base) return true;
  if (base == "/") return true;
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

// What a dragged row carries: the process it comes from, its row at the start of the drag and the
// device id, by which DropRow checks that the row still shows the same device.
struct RowPayload {
  qint64 pid = -1;
  int row = -1;
  std::string id;
};

// Three parts separated by line breaks, for example "4711", "2" and "abc" for row 2 of process
// 4711. The id comes last because the decoder takes all that follows the second break, whatever it
// contains.
QByteArray EncodePayload(int row, const std::string& id) {
  return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + QByteArray::number(row) + '\n' +
         QByteArray::fromStdString(id);
}

// For "4711", "2" and "abc" the breaks are at 4 and 6, so the row is the one character from 5 and
// the id starts at 7. False when a break is missing or a number does not parse; out may be partly
// filled then.
bool DecodePayload(const QByteArray& data, RowPayload& out) {
  const int a = data.indexOf('\n');
  const int b = a < 0 ? -1 : data.indexOf('\n', a + 1);
  if (a < 0 || b < 0) return false;
  bool okPid = false, okRow = false;
  out.pid = data.left(a).toLongLong(&okPid);
  out.row = data.mid(a + 1, b - a - 1).toInt(&okRow);
  out.id = data.mid(b + 1).toStdString();
  return okPid && okRow;
}

}  // namespace

// ---- the list control

CListViewBox::CListViewBox(CDolvList* owner, QWidget* parent) : QTreeWidget(parent), m_owner(owner) {
  setObjectName(ResName(IDC_DEVLIST_LIST));
  setColumnCount(kColCount);
  setHeaderLabels({QText(IDS_DEVLIST_COL_NAME), QText(IDS_DEVLIST_COL_DESCRIPTION), QText(IDS_DEVLIST_COL_SYNC),
                   QText(IDS_DEVLIST_COL_DOCS), QText(IDS_DEVLIST_COL_DATE)});
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // The view must not sort by itself: the order of the rows comes from m_order, and header clicks
  // go to OnColumnClick. This call also switches off the header's clicks and indicator, so the
  // header is set up after it.
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDropIndicatorShown(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

QStringList CListViewBox::mimeTypes() const { return {QString::fromLatin1(kDeviceRowMimeType)}; }

// Gives null when there is no row or no known device, and startDrag then starts no drag. The
// selection is a single row, so the first item is enough.
QMimeData* CListViewBox::mimeData(const QList<QTreeWidgetItem*>& items) const {
  if (items.isEmpty() || !m_owner) return nullptr;
  const int row = indexOfTopLevelItem(items.front());
  const CDolvDevice* device = m_owner->DeviceOfRow(row);
  if (!device) return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kDeviceRowMimeType), EncodePayload(row, device->id));
  return data;
}

bool CListViewBox::Acceptable(const QDropEvent* event) const {
  // Only rows of this very list: another window or program offering the type has no business here.
  return event && event->source() == this && event->mimeData() &&
         event->mimeData()->hasFormat(QString::fromLatin1(kDeviceRowMimeType));
}

void CListViewBox::dragEnterEvent(QDragEnterEvent* event) {
  if (!Acceptable(event)) {
    event->ignore();
    return;
  }
  // The action is set instead of taking the proposed one, so a drag with the copy key held is a
  // move as well.
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void CListViewBox::dragMoveEvent(QDragMoveEvent* event) {
  if (!Acceptable(event)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void CListViewBox::dropEvent(QDropEvent* event) {
  if (!Acceptable(event) || !m_owner) {
    event->ignore();
    return;
  }
  // A position below the last row has no index; it is passed on as -1, which DropRow takes as the
  // end of the list.
  const QModelIndex at = indexAt(event->position().toPoint());
  if (!m_owner->DropRow(event->mimeData(), at.isValid() ? at.row() : -1)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void CListViewBox::keyPressEvent(QKeyEvent* event) {
  // The item view would copy a cell's text; in this list the keys copy and paste devices.
  if (m_owner && event->matches(QKeySequence::Copy)) {
    m_owner->OnCopy();
    return;
  }
  if (m_owner && event->matches(QKeySequence::Paste)) {
    m_owner->OnPaste();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void CListViewBox::startDrag(Qt::DropActions) {
  const QList<QTreeWidgetItem*> items = selectedItems();
  if (items.isEmpty()) return;
  QMimeData* data = mimeData(items);
  if (!data) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // The drop rebuilds the rows itself; unlike the item view's own drag, nothing is removed afterwards.
  drag->exec(Qt::MoveAction);
}

// ---- the dialog

CDolvList::CDolvList(DeviceStore* store, const CDolvDevice& currentDevice, bool startWithNew, QWidget* parent,
                     AppSettings* settings)
    : QDialog(parent), current(currentDevice), m_startWithNew(startWithNew) {
  CDOLVViewApp* app = GetDolvApp();
  // A store or settings object handed in wins over the application's. Without either the pointers
  // stay null, so the methods below check them before use.
  m_store = store ? store : (app ? &app->Store : nullptr);
  m_settings = settings ? settings : (app ? &app->Settings : nullptr);
  setObjectName(ResName(IDD_DEVICE_LIST));
  setWindowTitle(QText(IDS_DEVLIST_CAPTION));

  m_list = new CListViewBox(this);
  m_filter = new QLineEdit;
  m_filter->setObjectName(ResName(IDC_DEVLIST_FILTER));
  auto* filterLabel = new QLabel(QText(IDS_DEVLIST_FILTER));
  filterLabel->setBuddy(m_filter);
  auto makeButton = [](unsigned text, int id) {
    auto* b = new QPushButton(QText(text));
    b->setObjectName(ResName(id));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // whichever has the focus. With this off, Enter stays with Open, the default button set below.
    b->setAutoDefault(false);
    return b;
  };
  m_clear = makeButton(IDS_DEVLIST_CLEAR_FILTER, IDC_DEVLIST_CLEAR_FILTER);
  m_open = makeButton(IDS_DEVLIST_OPEN, IDOK_BUTTON);
  m_open->setDefault(true);
  m_close = makeButton(IDS_DEVLIST_CLOSE, IDCANCEL_BUTTON);
  m_new = makeButton(IDS_DEVLIST_NEW, IDC_DEVLIST_NEW);
  m_edit = makeButton(IDS_DEVLIST_EDIT, IDC_DEVLIST_EDIT);
  m_remove = makeButton(IDS_DEVLIST_REMOVE, IDC_DEVLIST_REMOVE);

  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(filterLabel);
  filterRow->addWidget(m_filter, 1);
  filterRow->addWidget(m_clear);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_new);
  buttons->addWidget(m_edit);
  buttons->addWidget(m_remove);
  buttons->addStretch(1);
  buttons->addWidget(m_open);
  buttons->addWidget(m_close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filterRow);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);
  resize(720, 420);

  // The commands of the context menu, reachable by their keys while the dialog is active.
  m_menu = new QMenu(this);
  // Each action belongs to its menu and, through addAction, to the dialog as well, so its keys
  // work while the menu is closed. The id is kept beside it for UpdateContextMenu, which decides
  // by id what to enable.
  auto addCommand = [this](QMenu* menu, unsigned text, int id, QList<QKeySequence> keys, void (CDolvList::*fn)()) {
    QAction* a = menu->addAction(QText(text));
    a->setObjectName(ResName(id));
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    connect(a, &QAction::triggered, this, fn);
    m_actions.emplace_back(id, a);
  };
  addCommand(m_menu, IDS_DEVLIST_NEW, IDC_DEVLIST_NEW, {QKeySequence(Qt::CTRL | Qt::Key_N)}, &CDolvList::OnNew);
  addCommand(m_menu, IDS_DEVLIST_MENU_OPEN, IDOK_BUTTON, {}, &CDolvList::OnOpen);
  addCommand(m_menu, IDS_DEVLIST_EDIT, IDC_DEVLIST_EDIT, {QKeySequence(Qt::CTRL | Qt::Key_E)}, &CDolvList::OnEdit);
  addCommand(m_menu, IDS_DEVLIST_REMOVE, IDC_DEVLIST_REMOVE, {QKeySequence(Qt::Key_Delete)}, &CDolvList::OnRemove);
  m_menu->addSeparator();
  addCommand(m_menu, IDS_DEVLIST_MENU_COPY, ID_DEVLIST_COPY,
             {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}, &CDolvList::OnCopy);
  addCommand(m_menu, IDS_DEVLIST_MENU_PASTE, ID_DEVLIST_PASTE,
             {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}, &CDolvList::OnPaste);
  m_menu->addSeparator();
  QMenu* import = m_menu->addMenu(QText(IDS_DEVLIST_MENU_IMPORT));
  addCommand(import, IDS_DEVLIST_IMPORT_FOLDER, ID_DEVLIST_IMPORT_FOLDER, {QKeySequence(Qt::CTRL | Qt::Key_I)},
             &CDolvList::OnImportFolder);
  addCommand(import, IDS_DEVLIST_IMPORT_ARCHIVE, ID_DEVLIST_IMPORT_ARCHIVE, {QKeySequence(Qt::CTRL | Qt::Key_J)},
             &CDolvList::OnImportArchive);
  addCommand(m_menu, IDS_DEVLIST_EXPORT, ID_DEVLIST_EXPORT, {QKeySequence(Qt::CTRL | Qt::Key_S)},
             &CDolvList::OnExportLogfiles);
  addCommand(m_menu, IDS_DEVLIST_DOCUMENTS, ID_DEVLIST_DOCUMENTS, {QKeySequence(Qt::CTRL | Qt::Key_D)},
             &CDolvList::OnDocuments);

  connect(m_new, &QPushButton::clicked, this, &CDolvList::OnNew);
  connect(m_edit, &QPushButton::clicked, this, &CDolvList::OnEdit);
  connect(m_remove, &QPushButton::clicked, this, &CDolvList::OnRemove);
  connect(m_open, &QPushButton::clicked, this, &CDolvList::OnOpen);
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_clear, &QPushButton::clicked, this, &CDolvList::OnClearFilter);
  connect(m_filter, &QLineEdit::textChanged, this, &CDolvList::OnChangeFilter);
  m_filter->installEventFilter(this);
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CDolvList::UpdateButtons);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnOpen(); });
  connect(m_list->header(), &QHeaderView::sectionClicked, this, &CDolvList::OnColumnClick);
  connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    UpdateContextMenu();
    m_menu->popup(m_list->viewport()->mapToGlobal(at));
  });
}

CDolvList::~CDolvList() = default;

// Down in the filter goes on to the rows it left: to the selected device, or to the first row when none is.
bool CDolvList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_filter && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Arrow keys may arrive with the keypad modifier set, so that one is ignored; with any other
    // modifier the key stays with the filter field.
    if (key->key() == Qt::Key_Down && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        m_list->topLevelItemCount() > 0) {
      if (SelectedRow() < 0) SelectRow(0);
      m_list->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

QPushButton* CDolvList::Button(int id) const {
  switch (id) {
    case IDOK_BUTTON: return m_open;
    case IDCANCEL_BUTTON: return m_close;
    case IDC_DEVLIST_NEW: return m_new;
    case IDC_DEVLIST_EDIT: return m_edit;
    case IDC_DEVLIST_REMOVE: return m_remove;
    case IDC_DEVLIST_CLEAR_FILTER: return m_clear;
    default: return nullptr;
  }
}

// The enabled states are refreshed first, so the caller gets the menu in the state a right click
// would show.
QMenu* CDolvList::ContextMenu() {
  UpdateContextMenu();
  return m_menu;
}

bool CDolvList::OnInitDialog() {
  m_initialised = true;
  m_transfer.owner = this;
  // The dialog reorders these pointers and leaves the store's list alone until Open. They stay
  // valid while devices are added or moved, because the store keeps its records in a linked list.
  m_order.clear();
  if (m_store)
    for (CDolvDevice& d : m_store->Devices()) m_order.push_back(&d);
  if (m_settings) {
    filter = m_settings->DeviceFilter;
    sortColumn = m_settings->SortColumn;
    sortAscending = m_settings->SortAscending;
  }
  {
    // Without the blocker, setting the text would run OnChangeFilter and fill the rows before the
    // devices are sorted.
    const QSignalBlocker quiet(m_filter);
    m_filter->setText(Q(filter));
  }
  m_clear->setEnabled(!filter.empty());
  SortDevices();
  FillList();
  SelectDevice(current.id);
  UpdateButtons();
  // New opens over the freshly shown list.
  if (m_startWithNew) QTimer::singleShot(0, this, &CDolvList::OnNew);
  return true;
}

// A caller may have run OnInitDialog already; running it again would throw away the filter, order
// and selection set since then.
int CDolvList::exec() {
  if (!m_initialised) OnInitDialog();
  return QDialog::exec();
}

// The address from the row is compared with those in m_order before anything reads through it, so
// a row whose record has been removed gives null. A row out of range, such as the -1 of an empty
// selection, gives null too.
CDolvDevice* CDolvList::DeviceOfRow(int row) const {
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  if (!item) return nullptr;
  auto* device = reinterpret_cast<CDolvDevice*>(item->data(0, Qt::UserRole).value<quintptr>());
  // Only records of this dialog's list are acted on.
  return std::find(m_order.begin(), m_order.end(), device) != m_order.end() ? device : nullptr;
}

int CDolvList::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.front());
}

CDolvDevice* CDolvList::SelectedDevice() const { return DeviceOfRow(SelectedRow()); }

// Rebuilds all rows, which drops the selection. The list's signals are blocked meanwhile, so the
// buttons do not follow by themselves: a caller has to end with SelectRow, SelectDevice or
// UpdateButtons.
void CDolvList::FillList() {
  const QSignalBlocker quiet(m_list);
  m_list->clear();
  const QString lowered = Q(filter).toLower();
  for (CDolvDevice* d : m_order) {
    if (!MatchesFilter(*d, lowered)) continue;
    SetCells(new QTreeWidgetItem(m_list), *d);
  }
  // The widths are set while the first column is narrower than 60, so a wider one the user has
  // dragged survives a refill. A viewport of 600 gives the two text columns 200 each; one of 240
  // gives them the minimum of 100.
  if (m_list->header()->count() == kColCount && m_list->columnWidth(0) < 60) {
    const int third = std::max(100, m_list->viewport()->width() / 3);
    m_list->setColumnWidth(kColName, third);
    m_list->setColumnWidth(kColDescription, third);
    m_list->setColumnWidth(kColSync, 48);
    m_list->setColumnWidth(kColDocs, 48);
    m_list->setColumnWidth(kColDate, 140);
  }
}

// Sorts m_order, not the rows, so FillList has to follow. A column out of range, such as the -1
// that DropRow sets, means an order made by hand: it is left as it is and the header shows no
// arrow.
void CDolvList::SortDevices() {
  QHeaderView* header = m_list->header();
  if (sortColumn < 0 || sortColumn >= kColCount) {
    header->setSortIndicatorShown(false);
    return;
  }
  const int column = sortColumn;
  const bool ascending = sortAscending != 0;
  // For descending order the arguments are swapped rather than the result negated, so equal
  // devices still compare as equal. As the sort is stable they keep their earlier order: sorting
  // by name and then by sync leaves the names in order within each group.
  std::stable_sort(m_order.begin(), m_order.end(), [column, ascending](const CDolvDevice* x, const CDolvDevice* y) {
    return ascending ? CompareDevices(x, y, column) < 0 : CompareDevices(y, x, column) < 0;
  });
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// A row that does not exist, as in an empty list, changes no selection but still refreshes the
// buttons.
void CDolvList::SelectRow(int row) {
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  if (!item) {
    UpdateButtons();
    return;
  }
  m_list->setCurrentItem(item);
  item->setSelected(true);
  m_list->scrollToItem(item);
  UpdateButtons();
}

// Falls back to the first row when the id is unknown or filtered out. Callers that must not end up
// on another device, such as OnChangeFilter, look for the row themselves.
void CDolvList::SelectDevice(const std::string& id) {
  for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
    const CDolvDevice* d = DeviceOfRow(row);
    if (d && d->id == id) {
      SelectRow(row);
      return;
    }
  }
  SelectRow(0);
}

void CDolvList::UpdateButtons() {
  const bool selected = SelectedDevice() != nullptr;
  m_edit->setEnabled(selected);
  m_remove->setEnabled(selected);
  m_open->setEnabled(selected);
}

void CDolvList::UpdateContextMenu() {
  const bool selected = SelectedDevice() != nullptr;
  // The same test as in OnPaste: a copy counts once any of these four fields is filled.
  const bool haveCopy = !(copied.name.empty() && copied.ip.empty() && copied.user.empty() && copied.pwd.empty());
  for (auto& [id, action] : m_actions) {
    switch (id) {
      case IDOK_BUTTON:
      case IDC_DEVLIST_EDIT:
      case IDC_DEVLIST_REMOVE:
      case ID_DEVLIST_COPY:
      case ID_DEVLIST_IMPORT_FOLDER:
      case ID_DEVLIST_DOCUMENTS: action->setEnabled(selected); break;
      case ID_DEVLIST_PASTE: action->setEnabled(haveCopy); break;
      default: break;
    }
  }
}

void CDolvList::OnColumnClick(int column) {
  const CDolvDevice* selected = SelectedDevice();
  // The id is copied before the refill, which deletes the rows and with them the selection.
  const std::string keep = selected ? selected->id : std::string();
  // A new column starts ascending and a repeated click turns the direction round: 1, then 0, then
  // 1 again. This has to be worked out before sortColumn is overwritten. After a reordering by
  // hand sortColumn is -1, so the next click on any column starts ascending.
  sortAscending = column != sortColumn ? 1 : (sortAscending ? 0 : 1);
  sortColumn = column;
  SortDevices();
  FillList();
  SelectDevice(keep);
}

void CDolvList::OnChangeFilter() {
  // The selected device stays selected while it passes the new filter; once it is filtered out none is, so that
  // Open never opens a device the user did not pick.
  const CDolvDevice* selected = SelectedDevice();
  filter = m_filter->text().toStdString();
  FillList();
  m_clear->setEnabled(!filter.empty());
  // The pointer is still good because a filter change alters neither m_order nor the records.
  // SelectDevice is not used, as it would fall back to the first row.
  for (int row = 0; selected && row < m_list->topLevelItemCount(); ++row)
    if (DeviceOfRow(row) == selected) {
      SelectRow(row);
      return;
    }
  UpdateButtons();
}

void CDolvList::OnClearFilter() {
  if (filter.empty()) return;
  m_filter->clear();  // refills through OnChangeFilter
}

// Serves both New, where start is null, and Paste, where it is the copied device. The conf dialog
// gets a pointer to a local copy, so nothing it does there can alter the record start points to.
void CDolvList::AddDeviceWithDialog(const CDolvDevice* start, bool paste) {
  if (!m_store) return;
  CDolvDevice from = start ? *start : CDolvDevice();
  CDolvConf dialog(start ? &from : nullptr, current.ip, !paste && m_startWithNew, paste, this, &m_store->Devices());
  if (dialog.exec() != QDialog::Accepted) return;
  // The database first: a device it does not hold would be gone at the next start.
  if (!m_store->AddDevice(dialog.resultDevice)) {
    ShowMessage(MessageIcon::Exclamation, DatabaseFailureText(IDS_DEVLIST_ADD_FAILED, m_store));
    return;
  }
  m_store->Devices().push_back(dialog.resultDevice);
  // The pointer has to be to the element in the store's list, not to the dialog's result, which
  // ends with this method while m_order keeps the address.
  CDolvDevice* added = &m_store->Devices().back();
  m_order.push_back(added);
  current = *added;
  EnsureDirectory(added->dst);
  // The new device is shown and selected: a filter it does not pass would hide it and leave another device
  // selected for Open, so that filter goes.
  if (!MatchesFilter(*added, Q(filter).toLower())) {
    // With the signal blocked OnChangeFilter does not run, so the filter text and the Clear button
    // are reset by hand; the one refill comes after the sort below.
    const QSignalBlocker quiet(m_filter);
    m_filter->clear();
    filter.clear();
    m_clear->setEnabled(false);
  }
  SortDevices();
  FillList();
  SelectDevice(added->id);
}

void CDolvList::OnNew() { AddDeviceWithDialog(nullptr, false); }

// Copies the whole record by value, so a paste still works after the copied device was edited or
// removed.
void CDolvList::OnCopy() {
  if (const CDolvDevice* d = SelectedDevice()) copied = *d;
}

void CDolvList::OnPaste() {
  if (copied.name.empty() && copied.ip.empty() && copied.user.empty() && copied.pwd.empty()) return;
  AddDeviceWithDialog(&copied, true);
}

void CDolvList::OnEdit() {
  CDolvDevice* d = SelectedDevice();
  if (!d || !m_store) return;
  // The dialog works on a copy: the listed record keeps its old values until the database has
  // accepted the new ones.
  CDolvDevice edited = *d;
  const int row = SelectedRow();
  if (!EditDeviceWithDialog(edited, this, &m_store->Devices())) {
    // Cancelled; documents changed meanwhile are stored already and show in the list.
    d->flags = edited.flags;
    if (QTreeWidgetItem* item = m_list->topLevelItem(row)) SetCells(item, *d);
    return;
  }
  if (!m_store->UpdateDevice(edited)) {
    ShowMessage(MessageIcon::Exclamation, DatabaseFailureText(IDS_DEVLIST_UPDATE_FAILED, m_store));
    return;
  }
  *d = edited;
  // The cells are rewritten in place; the row keeps its position until the next sort and stays
  // shown until the next refill, even if it no longer passes the filter.
  if (QTreeWidgetItem* item = m_list->topLevelItem(row)) SetCells(item, *d);
}

// Deletes the device's folder or, without deleteFiles, renames it out of the way. It runs after
// the database row is gone but while the device is still in the store's list, hence the test that
// skips the device itself in the loop below.
void CDolvList::RemoveFolder(const CDolvDevice& device, bool deleteFiles) {
  const std::string dst = StripTrailingSeparators(device.dst);
  if (dst.empty() || !qwin::CQDirectory::DirectoryExists(dst)) return;
  // A folder that another device also uses (the same, one above or one below) belongs to that device too.
  const std::string mine = ResolvedPath(dst);
  // A relative path depends on the current folder, so it never counts as the device's own and its
  // files are kept.
  bool own = fs::path(dst).is_absolute();
  if (m_store)
    for (const CDolvDevice& other : m_store->Devices()) {
      if (&other == &device || other.id == device.id || other.dst.empty()) continue;
      const std::string theirs = ResolvedPath(other.dst);
      // Both directions matter: with this device on "/d/a" and another on "/d/a/b", removing the
      // first would take the second's files along, and the reverse would take part of a folder the
      // other device uses.
      if (SameOrBelow(mine, theirs) || SameOrBelow(theirs, mine)) own = false;
    }
  // Recursive deletes stay below the program's own folders, never the data folder itself or the home folder.
  if (!own || (deleteFiles && !qwin::DirMayDeleteTree(dst))) {
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_DEVLIST_FILES_KEPT, dst));
    return;
  }
  std::error_code ec;
  if (deleteFiles) {
    qwin::CQDirectory dir;
    dir.RemoveDir(dst, "*.*", 1);
  } else {
    // Files kept at an earlier removal may already bear the name: they stay, and these take the next free one.
    const std::string removed = dst + ".removed";
    std::string kept;
    // For "/d/dev1" the names tried are "/d/dev1.removed", "/d/dev1.removed.2",
    // "/d/dev1.removed.3" and so on. Just a name already taken leads to the next one; any other
    // error would meet each name alike and ends the loop.
    for (int n = 1; n <= 9999 && kept.empty(); ++n) {
      const std::string name = n == 1 ? removed : removed + "." + std::to_string(n);
      if (qstd::SysMoveFile(dst, name, 0)) kept = name;
      else if (errno != EEXIST && errno != ENOTEMPTY) break;
    }
    // The plain ".removed" name passes without a message; the user is told when a numbered one had
    // to be used.
    if (!kept.empty() && kept != removed)
      ShowMessage(MessageIcon::Information, FormatString(IDS_DEVLIST_FILES_KEPT_AS, kept, removed));
  }
  // One check covers both ways: if the folder is still there, the delete or the rename did not
  // succeed. The status is that of the path itself, so a symbolic link left behind counts even
  // when its target is gone.
  if (fs::exists(fs::symlink_status(fs::path(dst), ec)))
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_DEVLIST_FILES_FAILED, dst));
}

void CDolvList::OnRemove() {
  const int row = SelectedRow();
  CDolvDevice* selected = SelectedDevice();
  if (!selected || !m_store) return;
  CMsgOpt ask(TextF(IDS_DEVLIST_REMOVE_ASK, selected->name), Text(IDS_DEVLIST_REMOVE_FILES), 1, this);
  if (ask.exec() != QDialog::Accepted) return;
  CDolvDeviceList& devices = m_store->Devices();
  auto it = std::find_if(devices.begin(), devices.end(), [&](const CDolvDevice& d) { return d.id == selected->id; });
  if (it == devices.end()) return;
  // The row goes first: files deleted for a device that then stays in the database would be lost for good.
  if (!m_store->DeleteDevice(*it)) {
    ShowMessage(MessageIcon::Exclamation, DatabaseFailureText(IDS_DEVLIST_DELETE_FAILED, m_store));
    return;
  }
  // Must come before the erase below, since it reads the record through this iterator.
  RemoveFolder(*it, ask.check != 0);
  CDolvDevice* gone = &*it;
  // The pointer leaves m_order before the record is destroyed; FillList reads through every
  // pointer in m_order and would otherwise use a dead one.
  m_order.erase(std::remove(m_order.begin(), m_order.end(), gone), m_order.end());
  devices.erase(it);
  FillList();
  const int rows = m_list->topLevelItemCount();
  // The row that moved up into the gap is selected, or the new last one: after removing row 4 of
  // five, four rows are left and min(4, 3) selects row 3.
  if (rows > 0) SelectRow(std::min(row, rows - 1));
  UpdateButtons();
}

// Takes the selected device as the dialog's result. With none selected the dialog ends as if
// closed, and the settings and the order stay as they were.
void CDolvList::OnOpen() {
  const CDolvDevice* selected = SelectedDevice();
  if (!selected) {
    reject();
    return;
  }
  current = *selected;
  if (m_settings) {
    m_settings->SortColumn = sortColumn;
    m_settings->SortAscending = sortAscending;
    m_settings->DeviceFilter = filter;
  }
  if (m_store) {
    CDolvDeviceList& devices = m_store->Devices();
    std::vector<const CDolvDevice*> now;
    for (const CDolvDevice& d : devices) now.push_back(&d);
    // Compares addresses, not contents, so an edited device does not count as a change of order.
    // The form with both ends also copes with lists of different length.
    const bool reordered = !std::equal(now.begin(), now.end(), m_order.begin(), m_order.end());
    if (reordered) {
      std::vector<std::string> ids;
      for (const CDolvDevice* d : m_order) ids.push_back(d->id);
      // The order is kept where the list is kept; a list whose order was not written keeps the old one.
      if (m_store->WriteOrder(ids)) {
        // Moving each device to the end in the wanted order leaves the list in that order: from A
        // B C with C A B wanted, the steps give A B C, then B C A, then C A B. Splicing relinks
        // the records without copying them, so the pointers in m_order stay valid during the loop.
        for (CDolvDevice* d : m_order) {
          auto it = std::find_if(devices.begin(), devices.end(), [d](const CDolvDevice& x) { return &x == d; });
          if (it != devices.end()) devices.splice(devices.end(), devices, it);
        }
      } else {
        ShowMessage(MessageIcon::Exclamation, DatabaseFailureText(IDS_DEVLIST_ORDER_FAILED, m_store));
      }
    }
  }
  // The dialog is accepted even when the order could not be written; the device was chosen all the
  // same.
  accept();
}

// The record itself is passed, not a copy as in OnEdit: the documents dialog writes its changes at
// once, and the documents flag is updated in the record. The cells are set again afterwards so the
// Docs column follows it.
void CDolvList::OnDocuments() {
  CDolvDevice* d = SelectedDevice();
  if (!d) return;
  EditDeviceDocuments(*d, this, m_store);
  if (QTreeWidgetItem* item = m_list->topLevelItem(SelectedRow())) SetCells(item, *d);
}

void CDolvList::OnExportLogfiles() {
  // The transfer object outlives a single command, so its device is set anew each time; otherwise
  // it would work on the one selected before. It is null when no row is selected.
  m_transfer.device = SelectedDevice();
  m_transfer.owner = this;
  m_transfer.ExportLogfiles();
}

void CDolvList::OnImportFolder() {
  m_transfer.device = SelectedDevice();
  m_transfer.owner = this;
  m_transfer.ImportFromFolder();
}

void CDolvList::OnImportArchive() {
  m_transfer.device = SelectedDevice();
  m_transfer.owner = this;
  m_transfer.ImportFromArchive();
}

// Moves a dragged row to targetRow, or to the end when that is negative. Nothing is changed unless
// the data comes from this process and the row still shows the device whose id was dragged.
bool CDolvList::DropRow(const QMimeData* data, int targetRow) {
  if (!data) return false;
  RowPayload payload;
  if (!DecodePayload(data->data(QString::fromLatin1(kDeviceRowMimeType)), payload)) return false;
  if (payload.pid != QCoreApplication::applicationPid()) return false;
  const int rows = m_list->topLevelItemCount();
  if (payload.row < 0 || payload.row >= rows) return false;
  CDolvDevice* moved = DeviceOfRow(payload.row);
  if (!moved || moved->id != payload.id) return false;

  std::vector<CDolvDevice*> visible;
  for (int r = 0; r < rows; ++r) visible.push_back(DeviceOfRow(r));
  // The moved row is taken out before it is put back, so it ends at targetRow whichever way it
  // went: in A B C D, dragging A onto row 2 gives B C A D, and dragging D onto row 1 gives A D B
  // C.
  visible.erase(visible.begin() + payload.row);
  const int at = targetRow < 0 || targetRow > int(visible.size()) ? int(visible.size()) : targetRow;
  visible.insert(visible.begin() + at, moved);
  // The rows take the places the shown devices had in the whole order; filtered-out devices stay where they are.
  size_t next = 0;
  // With the order A X B C and X filtered out, dragging C to the top makes the shown rows C A B
  // and the whole order C X A B. The slots found are as many as the shown rows, so next stays in
  // range.
  for (CDolvDevice*& slot : m_order)
    if (std::find(visible.begin(), visible.end(), slot) != visible.end()) slot = visible[next++];
  // An order made by hand is no sort order any more.
  sortColumn = -1;
  // With the column at -1 this sorts nothing; it is called to take the sort arrow off the header.
  SortDevices();
  FillList();
  SelectDevice(moved->id);
  return true;
}

// Shows the dialog on the application's own store and settings. False when it was closed without a
// choice or could not be shown; chosen is left untouched then.
bool RunDeviceListDialog(CDolvDevice& chosen, const CDolvDevice& currentDevice, QWidget* parent, bool startWithNew) {
  // A list that another program kept from being read is never shown as empty: a device added to it would
  // look like the only one.
  if (CDOLVViewApp* app = GetDolvApp(); app && !app->DeviceListReady()) return false;
  CDolvList dialog(nullptr, currentDevice, startWithNew, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  chosen = dialog.current;
  return true;
}

}  // namespace dolv
