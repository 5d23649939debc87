// Documents of a device: linking, copying, unlinking and opening, the documents dialog and the documents page.
#include "app/device_docs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/dolv_app.h"
#include "app/elided_text.h"
#include "app/frame_strings.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/sysfiles.h"

namespace fs = std::filesystem;

namespace dolv {

namespace {

DocumentOpener& Opener() {
  static DocumentOpener opener;
  return opener;
}

DocumentChooser& Chooser() {
  static DocumentChooser chooser;
  return chooser;
}

DeviceStore* AppStore() {
  CDOLVViewApp* app = GetDolvApp();
  return app ? &app->Store : nullptr;
}

QString FromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToLocal(const QString& path) { return QFile::encodeName(path).toStdString(); }

class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The folders on the way resolved, the last component kept as it is: a symbolic link in the documents folder
// is the link itself, not where it points.
fs::path ResolvedParent(const fs::path& path) {
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return {};
  return parent / path.filename();
}

// A name in the folder that no file has yet: "name.ext", then "name (2).ext", "name (3).ext" ...
fs::path CandidateName(const fs::path& folder, const fs::path& name, int n) {
  if (n < 2) return folder / name;
  return folder / (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
}

// Copies the file into the folder under a free name; the copy's path, or empty on failure. The copy never
// replaces a file that is there: an existing name is skipped, not overwritten.
std::string CopyUnderFreeName(const std::string& from, const fs::path& folder) {
  const fs::path name = fs::path(from).filename();
  if (name.empty() || name == "." || name == "..") return {};
  for (int n = 1; n < 10000; ++n) {
    const fs::path target = CandidateName(folder, name, n);
    errno = 0;
    if (qstd::SysCopyFile(from, target.string(), false)) return target.string();
    if (errno != EEXIST) return {};
  }
  return {};
}

void SetupList(QTreeWidget* list) {
  list->setObjectName(ResName(IDC_DOCS_LIST));
  list->setColumnCount(1);
  list->setHeaderLabels({QText(IDS_DOCS_COLUMN_PATH)});
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAllColumnsShowFocus(true);
  list->header()->setStretchLastSection(true);
}

// One row per link; a row's data is the index of its link.
void AddRow(QTreeWidget* list, const CDolvLink& link, int index) {
  auto* item = new QTreeWidgetItem(list, {FromLocal(link.path)});
  item->setData(0, Qt::UserRole, index);
}

void SelectRow(QTreeWidget* list, int row) {
  if (QTreeWidgetItem* item = list->topLevelItem(row)) {
    list->setCurrentItem(item);
    item->setSelected(true);
    list->scrollToItem(item);
  }
}

const CDolvLink* LinkOfRow(const QTreeWidget* list, const std::vector<CDolvLink>& links) {
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return nullptr;
  bool ok = false;
  const int index = selected.front()->data(0, Qt::UserRole).toInt(&ok);
  if (!ok || index < 0 || index >= static_cast<int>(links.size())) return nullptr;
  return &links[static_cast<size_t>(index)];
}

// Fills the list with the device's links; the links read replace the previous ones.
void ListLinks(DeviceStore* store, const std::string& deviceId, QTreeWidget* list, std::vector<CDolvLink>& links) {
  list->clear();
  links.clear();
  if (!store) return;
  // An unreadable database must not look like a device without documents: one row that cannot be chosen says
  // so (no message box on each visit of the page).
  if (!store->ReadLinks(deviceId, links)) {
    links.clear();
    QString text = QString::fromStdString(DatabaseFailureText(IDS_DOCS_NOT_READ, store));
    auto* item = new QTreeWidgetItem(list, {text.replace(QStringLiteral("\n\n"), QStringLiteral(" "))});
    item->setFlags(Qt::NoItemFlags);
    return;
  }
  for (size_t i = 0; i < links.size(); ++i) AddRow(list, links[i], static_cast<int>(i));
  SelectRow(list, 0);
}

}  // namespace

void SetDocumentOpener(DocumentOpener opener) { Opener() = std::move(opener); }
void SetDocumentChooser(DocumentChooser chooser) { Chooser() = std::move(chooser); }

std::string DocumentsFolder(const CDolvDevice& device) {
  if (device.dst.empty()) return {};
  const fs::path dst(device.dst);
  if (!dst.is_absolute()) return {};
  return (dst / kDocumentsFolderName).lexically_normal().string();
}

bool IsInDocumentsFolder(const CDolvDevice& device, const std::string& path) {
  const std::string docs = DocumentsFolder(device);
  if (docs.empty() || path.empty()) return false;
  const fs::path file(path);
  if (!file.is_absolute()) return false;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::path(docs), ec);
  if (ec) return false;
  const fs::path resolved = ResolvedParent(file.lexically_normal());
  if (resolved.empty() || resolved.filename().empty()) return false;
  const fs::path rel = resolved.lexically_relative(folder);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

AddDocumentResult AddDocument(DeviceStore& store, const CDolvDevice& device, const std::string& chosen, bool copy,
                              CDolvLink& link) {
  // A link without a device id would belong to no device, or to every device without one.
  if (device.id.empty() || chosen.empty()) return AddDocumentResult::NoDevice;
  link = CDolvLink();
  link.dolvid = device.id;
  if (CreateGuidString(link.id) != kResultOk || link.id.empty()) return AddDocumentResult::DatabaseFailed;

  bool copied = false;
  link.path = chosen;
  if (copy && !IsInDocumentsFolder(device, chosen)) {
    const std::string folder = DocumentsFolder(device);
    if (folder.empty()) return AddDocumentResult::CopyFailed;
    EnsureDirectory(folder);
    link.path = CopyUnderFreeName(chosen, fs::path(folder));
    if (link.path.empty()) return AddDocumentResult::CopyFailed;
    copied = true;
  }
  if (!store.AddLink(link)) {
    // The copy was made for this link only; without the row nothing would ever find or remove it.
    if (copied) {
      std::error_code ec;
      fs::remove(link.path, ec);
    }
    return AddDocumentResult::DatabaseFailed;
  }
  return AddDocumentResult::Added;
}

bool RemoveDocument(DeviceStore& store, const CDolvDevice& device, const CDolvLink& link, bool* fileDeleted,
                    const DeleteCopyQuestion& deleteCopy) {
  if (fileDeleted) *fileDeleted = false;
  if (!store.DeleteLink(link)) return false;
  // Only copies kept in the device's documents folder are the program's to delete, and only once no other link
  // (of this or another device) names the same file; a count that cannot be made keeps the file.
  if (!IsInDocumentsFolder(device, link.path)) return true;
  if (store.CountLinksToPath(link.path) != 0) return true;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(link.path, ec);
  if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) return true;
  if (deleteCopy && !deleteCopy(link.path)) return true;
  const bool removed = fs::remove(link.path, ec);
  if (fileDeleted) *fileDeleted = removed && !ec;
  return true;
}

bool OpenDocument(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  bool opened = fs::exists(fs::path(path), ec) && !ec;
  if (opened) {
    opened = Opener() ? Opener()(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(FromLocal(path)));
  }
  if (!opened) ShowMessage(MessageIcon::Exclamation, Text(IDS_UNABLE_OPEN_FILE));
  return opened;
}

// ---- the documents dialog

CDolvDocs::CDolvDocs(CDolvDevice* device, QWidget* parent, DeviceStore* store)
    : QDialog(parent), m_device(device), m_store(store ? store : AppStore()) {
  setObjectName(ResName(IDD_DOCUMENTS_DIALOG));
  setWindowTitle(QText(IDS_DOCS_CAPTION));

  m_label = new CElided<QLabel>;
  m_label->setObjectName(ResName(IDC_DOCS_LABEL));
  m_list = new QTreeWidget;
  SetupList(m_list);
  m_copy = new QCheckBox(QText(IDS_DOCS_COPY));
  m_copy->setObjectName(ResName(IDC_DOCS_COPY));
  m_copy->setChecked(true);
  m_add = new QPushButton(QText(IDS_DOCS_ADD));
  m_add->setObjectName(ResName(IDC_DOCS_ADD));
  m_remove = new QPushButton(QText(IDS_DOCS_REMOVE));
  m_remove->setObjectName(ResName(IDC_DOCS_REMOVE));
  m_open = new QPushButton(QText(IDS_DOCS_OPEN));
  m_open->setObjectName(ResName(IDC_DOCS_OPEN));
  for (QPushButton* b : {m_add, m_remove, m_open}) b->setAutoDefault(false);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addWidget(m_open);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_label);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_copy);
  layout->addLayout(buttons);
  layout->addWidget(box);
  resize(520, 340);

  connect(m_add, &QPushButton::clicked, this, &CDolvDocs::OnAdd);
  connect(m_remove, &QPushButton::clicked, this, &CDolvDocs::OnRemove);
  connect(m_open, &QPushButton::clicked, this, &CDolvDocs::OnOpen);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnOpen(); });
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CDolvDocs::UpdateButtons);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CDolvDocs::~CDolvDocs() = default;

bool CDolvDocs::OnInitDialog() {
  if (!m_device || !m_store) return false;
  m_label->SetWholeText(QString::fromStdString(TextF(IDS_DOCS_FOR, m_device->name)));
  // Copies need a folder of the device to go to.
  m_copy->setEnabled(!DocumentsFolder(*m_device).empty());
  if (!m_copy->isEnabled()) m_copy->setChecked(false);
  FillList();
  return true;
}

int CDolvDocs::exec() {
  if (!OnInitDialog()) {
    setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  return QDialog::exec();
}

void CDolvDocs::FillList() {
  ListLinks(m_store, m_device->id, m_list, m_links);
  UpdateButtons();
}

void CDolvDocs::UpdateButtons() {
  const bool selected = !m_list->selectedItems().isEmpty();
  m_remove->setEnabled(selected);
  m_open->setEnabled(selected);
}

const CDolvLink* CDolvDocs::SelectedLink() const { return LinkOfRow(m_list, m_links); }

void CDolvDocs::OnAdd() {
  if (!m_device || !m_store) return;
  const std::string chosen =
      Chooser() ? Chooser()(this)
                : ToLocal(QFileDialog::getOpenFileName(this, QText(IDS_DOCS_CHOOSE), QString(), QString()));
  if (chosen.empty()) return;
  CDolvLink link;
  switch (AddDocument(*m_store, *m_device, chosen, m_copy->isChecked(), link)) {
    case AddDocumentResult::Added:
      m_links.push_back(link);
      AddRow(m_list, link, static_cast<int>(m_links.size() - 1));
      m_list->setFocus();
      m_list->clearSelection();
      SelectRow(m_list, m_list->topLevelItemCount() - 1);
      break;
    case AddDocumentResult::CopyFailed:
      ShowMessage(MessageIcon::Exclamation, TextF(IDS_DOCS_COPY_FAILED, chosen));
      break;
    case AddDocumentResult::DatabaseFailed:
      ShowMessage(MessageIcon::Exclamation, DatabaseFailureText(IDS_DOCS_ADD_FAILED, m_store));
      break;
    case AddDocumentResult::NoDevice:
      break;
  }
  UpdateButtons();
}

void CDolvDocs::OnRemove() {
  const CDolvLink* link = SelectedLink();
  if (!link || !m_store) return;
  // The link goes in any case; the copy only when the user says so, as it may be the only one (a plan copied
  // from a stick that is gone since).
  const auto askDelete = [this](const std::string& path) {
    QMessageBox box(QMessageBox::Question, QText(IDS_MSGBOX_CAPTION),
                    QString::fromStdString(TextF(IDS_DOCS_DELETE_COPY, path)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  if (!RemoveDocument(*m_store, *m_device, *link, nullptr, askDelete)) {
    ShowMessage(MessageIcon::Exclamation, DatabaseFailureText(IDS_DOCS_REMOVE_FAILED, m_store));
    return;
  }
  QTreeWidgetItem* item = m_list->selectedItems().front();
  const int row = m_list->indexOfTopLevelItem(item);
  delete item;
  const int rows = m_list->topLevelItemCount();
  if (rows > 0) SelectRow(m_list, row < rows ? row : rows - 1);
  UpdateButtons();
}

void CDolvDocs::OnOpen() {
  if (const CDolvLink* link = SelectedLink()) OpenDocument(link->path);
}

int EditDeviceDocuments(CDolvDevice& device, QWidget* parent, DeviceStore* store) {
  DeviceStore* s = store ? store : AppStore();
  CDolvDocs dlg(&device, parent, s);
  const int result = dlg.exec();
  if (s) s->UpdateDocumentsFlag(&device, kFlagHasDocuments);
  return result;
}

// ---- the documents page

CDocs::CDocs(QWidget* parent) : CDOLVViewBase(kWindowId, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 20);
  m_list = new QTreeWidget;
  SetupList(m_list);
  m_open = new QPushButton(QText(IDS_DOCS_OPEN_SELECTED));
  m_open->setObjectName(ResName(IDC_DOCS_OPEN));
  m_open->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_open);
  buttons->addStretch(1);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);

  connect(m_open, &QPushButton::clicked, this, &CDocs::OnOpen);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnOpen(); });
  connect(m_list, &QTreeWidget::itemSelectionChanged, this,
          [this] { m_open->setEnabled(!m_list->selectedItems().isEmpty()); });
}

CDocs::~CDocs() = default;

DeviceStore* CDocs::Store() const { return m_store ? m_store : AppStore(); }

void CDocs::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  CDOLVViewBase::SetDolvData(device, sets, selection);
  WaitCursor wait;
  m_list->setUpdatesEnabled(false);
  // Without a device (nothing opened yet) there is nothing to list; an empty id must not select the links
  // that carry no device id.
  if (device && !device->id.empty()) {
    ListLinks(Store(), device->id, m_list, m_links);
  } else {
    m_list->clear();
    m_links.clear();
  }
  m_list->setUpdatesEnabled(true);
  m_open->setEnabled(!m_list->selectedItems().isEmpty());
}

void CDocs::OnOpen() {
  if (const CDolvLink* link = LinkOfRow(m_list, m_links)) OpenDocument(link->path);
}

void RegisterDocumentsView() {
  RegisterViewFactory(CDocs::kWindowId, [](QWidget* parent) { return new CDocs(parent); });
}

}  // namespace dolv
