// The main window: layout, pages and their switching, commands, the close protocol and Escape.
#include "app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <algorithm>

#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/dolv_app.h"
#include "app/elided_text.h"
#include "app/frame_strings.h"
#include "app/navi_pane.h"
#include "app/opening_geometry.h"
#include "app/start_view.h"
#include "app/task_pane.h"
#include "app/user_messages.h"
#include "res/resource_ids.h"
#include "support/path.h"

namespace dolv {
namespace {

// Caption title of each navigation command (0: none) and the page it shows.
struct ViewCommand {
  int command;
  int windowId;
  unsigned title;
};
constexpr ViewCommand kViewCommands[] = {
    {ID_VIEW_DEVICE, IDD_DEVICE, IDS_CAPTION_CURRENT_DEVICE},
    {ID_VIEW_VOLTAGE, IDD_STRINGS, IDS_VOLTAGE},
    {ID_VIEW_VOLTAGE_SUM, IDD_STRINGS, IDS_VOLTAGE_SUM},
    {ID_VIEW_TEMPERATURE, IDD_STRINGS, IDS_TEMPERATURE},
    {ID_VIEW_RESISTANCE, IDD_STRINGS, IDS_RESISTOR},
    {ID_VIEW_STATUS, IDD_STATUS, IDS_STATUS},
    {ID_VIEW_REPORT, IDD_STRINGS, IDS_REPORT},
    {ID_VIEW_ADVANCED, IDD_ADVANCED, IDS_ADVANCED_SETTINGS},
    {ID_VIEW_CURRENT, IDD_STRINGS, IDS_CURRENT},
    {ID_VIEW_EQUALISING, IDD_STRINGS, IDS_EQUALISING},
    {ID_VIEW_DOCUMENTS, IDD_DOCUMENTS, IDS_DOCUMENTS},
    {ID_VIEW_AC_CURRENT, IDD_STRINGS, IDS_ALTERNATING_CURRENT},
    {ID_VIEW_TIMERANGE, IDD_TIMERANGE, IDS_CAPTION_TIME_RANGE_CHART},
    {ID_VIEW_CHART, IDD_CHART, 0},
    {ID_VIEW_STATISTICS, IDD_STATISTICS, IDS_CAPTION_TIME_RANGE_REPORT},
};

const ViewCommand* FindViewCommand(int command) {
  for (const ViewCommand& v : kViewCommands)
    if (v.command == command) return &v;
  return nullptr;
}

// The chart kind of a navigation check box; -1 for other ids.
int ChartKindOfBox(int id) {
  for (size_t k = 0; k < CNaviDlg::kChartBoxes.size(); ++k)
    if (CNaviDlg::kChartBoxes[k] == id) return int(k);
  return -1;
}

// Where a form does not fit, it scrolls instead of spilling over its neighbours or out of the window. A pane's
// form scrolls up and down only and keeps its width, with room for the vertical scroll bar, so that no control is
// cut at its right edge; a page scrolls both ways and asks only for the room of its scroll bars, so the panes
// beside it keep theirs whatever the page holds.
class CScrolledForm : public QScrollArea {
 public:
  enum Kind { Pane, Page };
  CScrolledForm(QWidget* form, Kind kind) : m_kind(kind) {
    setWidget(form);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The area is no control of its own: the focus goes from control to control as before, and a control that
    // takes it is scrolled into view.
    setFocusPolicy(Qt::NoFocus);
    if (kind == Pane) {
      setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // The pane follows its form's width as controls show, hide or change their texts.
      form->installEventFilter(this);
    }
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == widget() && e->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, e);
  }
  QSize minimumSizeHint() const override {
    QSize s = QScrollArea::minimumSizeHint();
    if (m_kind == Pane && widget())
      s.setWidth(widget()->minimumSizeHint().expandedTo(widget()->minimumSize()).width() +
                 verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
    return s;
  }
  QSize sizeHint() const override { return QScrollArea::sizeHint().expandedTo(minimumSizeHint()); }

 private:
  Kind m_kind;
};

// The window's minimum tracking size; more where the docked panes need more (event()).
constexpr QSize kLeastSize(600, 400);

// The caption and status bars' texts hold device names and folders of any length.
using CElidedLabel = CElided<QLabel>;

}  // namespace

CMainFrame::CMainFrame(CDOLVViewApp* app, QWidget* parent) : QMainWindow(parent), m_app(app) { OnCreate(); }

CMainFrame::~CMainFrame() {
  // The panes go after this part of the frame: their hiding must not reach it.
  for (QDockWidget* dock : {m_taskDock, m_naviDock}) dock->disconnect(this);
  ClearLogSets();
}

void CMainFrame::OnCreate() {
  setObjectName(ResName(IDR_MAINFRAME));
  setWindowTitle("DOLVViewer");
  setMinimumSize(kLeastSize);
  resize(1100, 750);
  // The bars offer no customisation menu.
  setContextMenuPolicy(Qt::PreventContextMenu);
  setDockNestingEnabled(true);

  menuBar()->setObjectName(ResName(ID_MENU_BAR));
  BuildMenus();

  statusBar()->setObjectName(ResName(ID_STATUS_BAR));
  m_statusText = new CElidedLabel;
  m_statusText->setObjectName(ResName(ID_STATUS_TEXT_PANE));
  m_statusText->setTextFormat(Qt::PlainText);
  statusBar()->addWidget(m_statusText, 1);
  m_progress = new QProgressBar;
  m_progress->setObjectName(ResName(ID_PROGRESS_PANE));
  m_progress->setFixedWidth(400);
  m_progress->setTextVisible(false);
  statusBar()->addPermanentWidget(m_progress);
  m_progress->hide();

  m_tasks = new CTaskPane;
  m_tasks->setMinimumWidth(200);  // the pane's width as it is made, and its least
  m_taskDock = new QDockWidget(QText(IDS_PANE_TASKS), this);
  m_taskDock->setObjectName("taskDock");
  m_taskDock->setWidget(new CScrolledForm(m_tasks, CScrolledForm::Pane));
  m_taskDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  addDockWidget(Qt::LeftDockWidgetArea, m_taskDock);
  connect(m_tasks, &CTaskPane::command, this, &CMainFrame::OnSelectView);
  m_tasks->onClickTask = [this] { ShowDischargeGroup(false); };

  m_caption = new CElidedLabel;
  m_caption->setObjectName(ResName(ID_CAPTION_BAR));
  m_caption->setTextFormat(Qt::PlainText);
  m_caption->setFixedHeight(26);
  m_caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_caption->setContentsMargins(6, 0, 6, 0);
  m_caption->setAutoFillBackground(true);
  m_caption->setBackgroundRole(QPalette::Mid);
  QFont font = m_caption->font();
  font.setPixelSize(20);
  font.setBold(true);
  m_caption->setFont(font);
  // The caption bar spans the window above both panes: a page's title has the window's whole width.
  auto* captionBar = new QToolBar;
  captionBar->setObjectName("captionBar");
  captionBar->setMovable(false);
  captionBar->setFloatable(false);
  captionBar->layout()->setContentsMargins(0, 0, 0, 0);
  captionBar->layout()->setSpacing(0);
  captionBar->addWidget(m_caption);
  addToolBar(Qt::TopToolBarArea, captionBar);
  m_stack = new QStackedWidget;
  setCentralWidget(m_stack);

  m_navi = new CNaviDlg(this);
  m_naviDock = new QDockWidget(QText(IDS_PANE_TOOLS), this);
  m_naviDock->setObjectName(ResName(ID_NAVI_PANE));
  m_naviDock->setWidget(new CScrolledForm(m_navi, CScrolledForm::Pane));
  m_naviDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, m_naviDock);
  connect(m_navi, &CNaviDlg::command, this, &CMainFrame::OnCommand);
  // The View menu's checks follow a pane closed with its own x at once, not at the next idle refresh.
  for (QDockWidget* dock : {m_taskDock, m_naviDock})
    connect(dock, &QDockWidget::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
  m_navi->SetZoomRange(1);
  m_navi->ShowDischargeGroup(false);

  SetCaptionText(Text(IDS_CAPTION_CHOOSE_DEVICE));
  ShowTasks(false);

  // The idle refresh: device-page buttons, status hint and the enabling of the commands.
  m_idle = new QTimer(this);
  m_idle->setInterval(250);
  connect(m_idle, &QTimer::timeout, this, [this] {
    if (m_app) m_app->OnIdle();
    else OnIdleUpdate();
  });
  m_idle->start();
  UpdateCommandUI();
}

QAction* CMainFrame::AddAction(QMenu* menu, int id, unsigned textId, const QList<QKeySequence>& keys, bool checkable) {
  auto* a = new QAction(QText(textId), this);
  a->setObjectName(ResName(id));
  a->setShortcuts(keys);
  a->setCheckable(checkable);
  connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
  menu->addAction(a);
  m_actions[id] = a;
  return a;
}

void CMainFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QText(IDS_MENU_FILE));
  AddAction(file, ID_FILE_PRINT_SETUP, IDS_MENU_PRINT_SETUP);
  AddAction(file, ID_FILE_PRINT, IDS_MENU_PRINT, {QKeySequence(Qt::CTRL | Qt::Key_P)});
  AddAction(file, ID_FILE_PRINT_PREVIEW, IDS_MENU_PRINT_PREVIEW);
  AddAction(file, ID_PRINT_SETTINGS, IDS_MENU_PRINT_SETTINGS);
  file->addSeparator();
  AddAction(file, ID_EXPORT, IDS_MENU_EXPORT, {QKeySequence(Qt::CTRL | Qt::Key_E)});
  AddAction(file, ID_SETTINGS, IDS_MENU_SETTINGS, {QKeySequence(Qt::CTRL | Qt::Key_W)});
  file->addSeparator();
  AddAction(file, ID_APP_EXIT, IDS_MENU_EXIT);

  QMenu* view = menuBar()->addMenu(QText(IDS_MENU_VIEW));
  AddAction(view, ID_VIEW_STATUS_BAR, IDS_MENU_STATUS_BAR, {}, true)->setChecked(true);
  AddAction(view, ID_TOOLS_BAR, IDS_MENU_TOOLS_BAR, {}, true)->setChecked(true);
  // The tasks pane is the only way to most pages: once closed with its x, this brings it back.
  AddAction(view, ID_TASKS_BAR, IDS_MENU_TASKS_BAR, {}, true)->setChecked(true);

  QMenu* chart = menuBar()->addMenu(QText(IDS_MENU_CHART));
  AddAction(chart, ID_ZOOM_IN, IDS_MENU_ZOOM_IN,
            {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)});
  AddAction(chart, ID_ZOOM_OUT, IDS_MENU_ZOOM_OUT,
            {QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)});
  // Escape is shown but not bound: the frame passes it to the chart view, or to a running load.
  AddAction(chart, ID_RESET_ZOOM, IDS_MENU_RESET_ZOOM)->setText(QText(IDS_MENU_RESET_ZOOM) + "\tEsc");
  QMenu* pan = chart->addMenu(QText(IDS_MENU_PAN));
  // The cursor keys are the chart view's own shortcuts; the menu texts only name them.
  AddAction(pan, ID_PAN_LEFT, IDS_MENU_PAN_LEFT);
  AddAction(pan, ID_PAN_RIGHT, IDS_MENU_PAN_RIGHT);
  AddAction(pan, ID_PAN_UP, IDS_MENU_PAN_UP);
  AddAction(pan, ID_PAN_DOWN, IDS_MENU_PAN_DOWN);
  chart->addSeparator();
  AddAction(chart, ID_FIXED_SCALING, IDS_MENU_FIXED_SCALING, {}, true);
  AddAction(chart, ID_HIGHLIGHTED_ONLY_MENU, IDS_MENU_HIGHLIGHTED_ONLY, {}, true);
  AddAction(chart, ID_REMOVE_HIGHLIGHTS, IDS_MENU_REMOVE_HIGHLIGHTS);
  AddAction(chart, ID_RESET_DISCHARGE_END, IDS_MENU_RESET_DISCHARGE_END);
  AddAction(chart, ID_SEARCH_MODULE, IDS_MENU_SEARCH_MODULE, {QKeySequence(Qt::CTRL | Qt::Key_F)});

  QMenu* help = menuBar()->addMenu(QText(IDS_MENU_HELP));
  // F1, as the status bar's hint says.
  AddAction(help, ID_HELP, IDS_MENU_HELP_FILE, {QKeySequence(Qt::Key_F1)});
  AddAction(help, ID_APP_ABOUT, IDS_MENU_ABOUT);
}

QAction* CMainFrame::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

bool CMainFrame::CreateViews() {
  m_views.clear();
  static const int kOrder[] = {IDD_START, IDD_DEVICE, IDD_STRINGS, IDD_TIMERANGE, IDD_CHART,
                               IDD_STATUS, IDD_STATISTICS, IDD_ADVANCED, IDD_DOCUMENTS};
  for (int id : kOrder)
    if (!CreateFormView(id)) return false;
  m_stack->setCurrentWidget(Holder(m_views.front()));
  // The pane's boxes show the new pages' states from the start, not from the first idle refresh.
  UpdateCommandUI();
  return true;
}

bool CMainFrame::CreateFormView(int windowId) {
  static const int kKnown[] = {IDD_START, IDD_TIMERANGE, IDD_DEVICE, IDD_STRINGS, IDD_CHART,
                               IDD_STATUS, IDD_ADVANCED, IDD_STATISTICS, IDD_DOCUMENTS};
  if (std::find(std::begin(kKnown), std::end(kKnown), windowId) == std::end(kKnown)) return false;
  CDOLVViewBase* view = windowId == IDD_START ? new CStartConf(m_stack) : MakeView(windowId, m_stack);
  if (!view) return false;
  m_stack->addWidget(new CScrolledForm(view, CScrolledForm::Page));
  m_views.push_back(view);
  return true;
}

CDOLVViewBase* CMainFrame::FindView(int windowId) const {
  for (CDOLVViewBase* v : m_views)
    if (v->WindowId() == windowId) return v;
  return nullptr;
}

CDOLVViewBase* CMainFrame::ActiveView() const {
  auto* holder = qobject_cast<QScrollArea*>(m_stack->currentWidget());
  return holder ? qobject_cast<CDOLVViewBase*>(holder->widget()) : nullptr;
}

QWidget* CMainFrame::Holder(CDOLVViewBase* view) const {
  for (int i = 0; i < m_stack->count(); ++i)
    if (auto* holder = qobject_cast<QScrollArea*>(m_stack->widget(i)); holder && holder->widget() == view)
      return holder;
  return nullptr;
}

void CMainFrame::OnSelectView(int command) {
  const ViewCommand* vc = FindViewCommand(command);
  if (!vc) return;
  CDOLVViewBase* view = FindView(vc->windowId);
  CDOLVViewBase* active = ActiveView();
  if (!view || !active) return;

  view->SetCommandIds(command, m_lastCommand);
  m_lastCommand = command;
  m_busy = true;
  const CDolvDevice* device = m_app ? &m_app->CurrentDevice : nullptr;
  if (view == active) {
    view->SetDolvData(device, &m_logSets, &m_selection);
  } else {
    m_stack->setCurrentWidget(Holder(view));
    view->SetDolvData(device, &m_logSets, &m_selection);
  }
  m_busy = false;

  if (command == ID_VIEW_DEVICE && m_app) m_tasks->SetTaskNameById(QString::fromStdString(m_app->CurrentDevice.name));

  std::string caption;
  if (m_app && !m_app->CurrentDevice.name.empty()) caption = m_app->CurrentDevice.name + " - ";
  if (command == ID_VIEW_CHART) {
    if (CDolvData* set = m_selection.GetCurSet())
      caption += set->GetDescription(m_selection.stringIndex, m_logSets.size() >= 2 ? m_selection.configIndex : -1);
  } else {
    caption += Text(vc->title);
  }
  SetCaptionText(caption);
  m_caption->repaint();
  UpdateCommandUI();
}

void CMainFrame::SetStatusText(unsigned stringId) {
  const std::string text = Text(stringId);
  if (!text.empty()) SetStatusText(text);
}

void CMainFrame::SetStatusText(const std::string& text, const std::string& aboutFile) {
  m_statusFileText = aboutFile.empty() ? std::string() : text;
  m_statusFile = aboutFile;
  m_statusText->SetWholeText(QString::fromStdString(text));
}

void CMainFrame::FollowStatusFile() {
  if (m_statusFile.empty()) return;
  // A text that names a file deleted by hand, or with its whole folder, would send the user to nothing.
  const QString shown = QString::fromStdString(qstd::PathFileExists(m_statusFile) ? m_statusFileText
                                                                                   : Text(IDS_STATUS_READY));
  if (m_statusText->WholeText() != shown) m_statusText->SetWholeText(shown);
}

QString CMainFrame::StatusText() const { return m_statusText->WholeText(); }

void CMainFrame::SetCaptionText(const std::string& text) { m_caption->SetWholeText(QString::fromStdString(text)); }

QString CMainFrame::CaptionText() const { return m_caption->WholeText(); }

void CMainFrame::ShowTasks(bool show) { m_tasks->ShowTaskByCmdId(show); }

void CMainFrame::ShowDischargeGroup(bool show) { m_navi->ShowDischargeGroup(show); }

void CMainFrame::OnIdleUpdate() {
  if (CDOLVViewBase* device = FindView(IDD_DEVICE)) {
    const bool anySync = m_app && m_app->Store.AnyDeviceAutoSync();
    if (QWidget* b = device->findChild<QWidget*>(ResName(IDC_DEVICE_AUTOSYNC))) b->setEnabled(anySync);
    // Deleting logs needs their local copies: never while the device's folder is missing.
    if (QWidget* b = device->findChild<QWidget*>(ResName(IDC_DEVICE_DELETE_LOGS)))
      b->setEnabled(!m_logSets.empty() && !device->DeviceFolderMissing());
    device->FollowDeviceFolder();
  }
  // "Customize report ..." edits the header that Print Settings edits, kept in the device's folder: both follow
  // that folder, also when it is deleted or restored by hand while the page is shown.
  if (CDOLVViewBase* report = FindView(IDD_STATISTICS)) {
    if (QWidget* b = report->findChild<QWidget*>(ResName(IDC_REPORT_CUSTOMIZE)))
      b->setEnabled(report->IsCommandEnabled(ID_PRINT_SETTINGS));
    report->FollowDeviceFolder();
  }
  FollowStatusFile();
  if (CDOLVViewBase* active = ActiveView()) {
    std::string hint;
    if (active->GetStatusHint(hint)) SetStatusText(hint);
  }
  UpdateCommandUI();
}

bool CMainFrame::ChartVisible() const {
  CDOLVViewBase* chart = ChartView();
  return chart && chart == ActiveView() && isVisible();
}

void CMainFrame::UpdateCommandUI() {
  const bool chart = ChartVisible();
  for (int id : std::initializer_list<int>{ID_RESET_ZOOM, ID_SEARCH_MODULE, ID_ZOOM_IN, ID_ZOOM_OUT, ID_PAN_LEFT,
                 ID_PAN_RIGHT, ID_PAN_UP, ID_PAN_DOWN})
    if (QAction* a = Action(id)) a->setEnabled(chart);
  for (int id : std::initializer_list<int>{IDC_ZOOM_SLIDER, IDC_AXIS_TIME, IDC_AXIS_VALUE, IDC_AXIS_BOTH, ID_RESET_ZOOM, ID_SEARCH_MODULE,
                 IDC_CHECK_VOLTAGE, IDC_CHECK_TEMPERATURE, IDC_CHECK_CURRENT, IDC_CHECK_RESISTANCE,
                 IDC_CHECK_EQUALISING, IDC_CHECK_DISCHARGE_END, IDC_CHECK_AC_CURRENT, ID_HIGHLIGHTED_ONLY,
                 ID_SUPPRESS_GAPS, ID_PAN_LEFT, ID_PAN_RIGHT, ID_PAN_UP, ID_PAN_DOWN})
    m_navi->EnableControl(id, chart);
  // Fixed scaling shows the chart view's state, which a new period sets back to its default; it cannot change
  // while the charts are zoomed.
  CDOLVViewBase* chartView = ChartView();
  const bool fixedEnabled = chart && chartView->IsCommandEnabled(ID_FIXED_SCALING);
  QAction* fixedAction = Action(ID_FIXED_SCALING);
  if (chartView) {
    const bool fixed = chartView->CommandCheck(ID_FIXED_SCALING) == 1;
    if (fixedAction) fixedAction->setChecked(fixed);
    m_navi->SetChecked(ID_FIXED_SCALING, fixed);
  }
  if (fixedAction) fixedAction->setEnabled(fixedEnabled);
  m_navi->EnableControl(ID_FIXED_SCALING, fixedEnabled);
  const bool highlightOnly = m_navi->IsChecked(ID_HIGHLIGHTED_ONLY);
  if (QAction* a = Action(ID_HIGHLIGHTED_ONLY_MENU)) {
    a->setEnabled(chart);
    a->setChecked(highlightOnly);
  }
  if (QAction* a = Action(ID_REMOVE_HIGHLIGHTS)) a->setEnabled(chart && !highlightOnly);
  m_navi->EnableControl(ID_REMOVE_HIGHLIGHTS, chart && !highlightOnly);
  const bool endMode = chart && m_selection.mode == 2;
  if (QAction* a = Action(ID_RESET_DISCHARGE_END)) a->setEnabled(endMode);
  m_navi->EnableControl(ID_RESET_DISCHARGE_END, endMode);
  m_navi->EnableControl(ID_GENERATE_REPORT, chart && m_navi->GetZoomLevel() == 0);
  if (chart) m_navi->SetChecked(ID_SUPPRESS_GAPS, m_gap);
  if (QAction* a = Action(ID_TOOLS_BAR)) a->setChecked(m_naviDock->isVisible() || !isVisible());
  if (QAction* a = Action(ID_TASKS_BAR)) a->setChecked(!m_taskDock->isHidden());
  if (QAction* a = Action(ID_VIEW_STATUS_BAR)) a->setChecked(!statusBar()->isHidden());
  CDOLVViewBase* active = ActiveView();
  for (int id : std::initializer_list<int>{ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_PRINT_SETTINGS, ID_EXPORT})
    if (QAction* a = Action(id)) a->setEnabled(active && active->IsCommandEnabled(id));
}

int CMainFrame::ZoomTop() const {
  const int levels = ChartView() ? ChartView()->ZoomLevelCount() : 0;
  return std::max(levels - 1, 1);
}

void CMainFrame::ZoomTo(int level) {
  if (level == m_navi->GetZoomLevel()) return;
  m_navi->SetZoomLevel(level);
  SendUserMessage(ChartView(), WM_CHART_SETZOOMLEVEL, uintptr_t(level), 0);
}

void CMainFrame::ShowChartKind(int kind, int boxId) {
  CDOLVViewBase* chart = ChartView();
  if (!chart) return;
  const bool checked = m_navi->IsChecked(boxId);
  m_selection.SetSeriesFlag(kind, checked ? 1 : 0);
  m_navi->SetChartCheck(kind, checked ? 1 : 0);
  m_navi->UpdateControls();
  SendUserMessage(chart, WM_CHART_SHOWKIND, uintptr_t(kind), checked ? 1 : 0);
}

void CMainFrame::OnCommand(int id) {
  if (id >= ID_VIEW_DEVICE && id <= ID_VIEW_AC_CURRENT) {
    OnSelectView(id);
    return;
  }
  const int kind = ChartKindOfBox(id);
  if (kind >= 0) {
    ShowChartKind(kind, id);
    return;
  }
  switch (id) {
    case ID_SETTINGS:
      OnSettings();
      break;
    case ID_FIXED_SCALING:
      SendUserMessage(ChartView(), WM_CHART_FIXEDSCALE, 0, 0);
      break;
    case ID_TOOLS_BAR:
      m_naviDock->setVisible(!m_naviDock->isVisible());
      break;
    case ID_TASKS_BAR:
      m_taskDock->setVisible(m_taskDock->isHidden());
      break;
    case ID_ZOOM_IN:
      ZoomTo(std::min(m_navi->GetZoomLevel() + 1, ZoomTop()));
      break;
    case ID_ZOOM_OUT:
      ZoomTo(std::max(m_navi->GetZoomLevel() - 1, 0));
      break;
    case ID_RESET_ZOOM:
      SendUserMessage(ChartView(), WM_CHART_RESETZOOM, 0, 0);
      m_navi->ResetZoomLevel();
      break;
    case ID_REMOVE_HIGHLIGHTS:
      if (!m_navi->IsChecked(ID_HIGHLIGHTED_ONLY)) SendUserMessage(ChartView(), WM_CHART_CLEARHIGHLIGHTS, 0, 0);
      break;
    case ID_SUPPRESS_GAPS: {
      const bool checked = m_navi->IsChecked(ID_SUPPRESS_GAPS);
      SendUserMessage(ChartView(), WM_CHART_SUPPRESSGAPS, checked ? 1 : 0, 0);
      m_gap = checked;
      break;
    }
    case ID_HIGHLIGHTED_ONLY_MENU:
      m_navi->SetChecked(ID_HIGHLIGHTED_ONLY, !m_navi->IsChecked(ID_HIGHLIGHTED_ONLY));
      [[fallthrough]];
    case ID_HIGHLIGHTED_ONLY:
      SendUserMessage(ChartView(), WM_CHART_HIGHLIGHTONLY, m_navi->IsChecked(ID_HIGHLIGHTED_ONLY) ? 1 : 0, 0);
      break;
    case ID_FILE_PRINT_SETUP:
      if (m_app) m_app->OnFilePrintSetup();
      break;
    case ID_APP_EXIT:
      close();
      break;
    case ID_VIEW_STATUS_BAR:
      statusBar()->setVisible(statusBar()->isHidden());
      break;
    case ID_APP_ABOUT:
      if (m_app) m_app->OnAppAbout();
      break;
    case ID_HELP:
      if (m_app) m_app->OnHelp();
      break;
    default:
      // Print, export and the chart view's own commands go to the page that is shown.
      if (CDOLVViewBase* active = ActiveView()) active->OnCommand(id);
      break;
  }
  UpdateCommandUI();
}

void CMainFrame::OnSettings() {
  if (!m_app || !m_app->optionsEditor) return;
  if (CBusyGuard::Active()) {
    CBusyGuard::Defer([this] { OnSettings(); });
    return;
  }
  AppSettings edited = m_app->Settings;
  if (!m_app->optionsEditor(edited)) return;
  AppSettings& s = m_app->Settings;
  const bool gapChanged = edited.GapEnabled != s.GapEnabled || edited.GapMinutes != s.GapMinutes;
  const bool unitChanged = edited.TemperatureUnit != s.TemperatureUnit;
  const bool scaleChanged = edited.ScaleEqualising != s.ScaleEqualising;
  const bool filesChanged = edited.LoadAllFiles != s.LoadAllFiles || edited.DataFilesDays != s.DataFilesDays;
  s = edited;
  // The new settings hold for this run either way; the user must know they will not be there next time.
  if (!s.Save(m_app->DataFolder))
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_SETTINGS_NOT_SAVED, SettingsFilePath(m_app->DataFolder)));
  // Any loaded device is read again, also one kept only as a folder without a host name.
  const CDolvDevice& current = m_app->CurrentDevice;
  if ((unitChanged || filesChanged) && (!current.id.empty() || !current.dst.empty())) {
    LoadDevice(current);
    OnSelectView(ID_VIEW_DEVICE);
  }
  if (scaleChanged) SendUserMessage(ChartView(), WM_CHART_SCALEEQ, 0, 0);
  if (gapChanged) {
    SendUserMessage(ChartView(), WM_CHART_SUPPRESSGAPS, s.GapEnabled ? 1 : 0, 0);
    m_gap = s.GapEnabled != 0;
  }
}

void CMainFrame::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (m_placed || e->spontaneous()) return;
  m_placed = true;
  if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  // The size the window is made with is more than a small screen holds: there the panes and the status bar would
  // lie off the screen until the window is maximised. Shown, but not yet on the screen, the window still moves
  // without being seen to.
  const QWindow* window = windowHandle();
  const QScreen* on = screen();
  if (!on) return;
  const OpeningGeometry g = FitOpeningGeometry(size(), minimumSize(), on->availableGeometry(),
                                               window ? window->frameMargins() : QMargins());
  if (!g.moved) return;
  resize(g.size);
  move(g.framePos);
}

bool CMainFrame::event(QEvent* e) {
  if (e->type() == CUserMessageEvent::EventType()) {
    auto* msg = static_cast<CUserMessageEvent*>(e);
    msg->handled = OnUserMessage(*msg);
    msg->setAccepted(msg->handled);
    return true;
  }
  if (e->type() == QEvent::LayoutRequest) {
    const bool done = QMainWindow::event(e);
    // Never smaller than the bars, the docked panes and the least of a page need: a page that does not fit
    // scrolls, and nothing lies over anything else or outside the window. At least the window's usual least.
    if (const QSize least = layout()->minimumSize().expandedTo(kLeastSize); least != minimumSize())
      setMinimumSize(least);
    return done;
  }
  return QMainWindow::event(e);
}

bool CMainFrame::OnUserMessage(CUserMessageEvent& msg) {
  const bool busy = CBusyGuard::Active();
  switch (msg.message) {
    case WM_STRING_SELECTED: {
      if (busy) {
        // A new selection waits until the load has finished filling the sets it points into.
        const uintptr_t w = msg.wParam;
        const intptr_t l = msg.lParam;
        CBusyGuard::Defer([this, w, l] { OnStringSelected(w, l); });
        msg.result = 0;
        return true;
      }
      msg.result = OnStringSelected(msg.wParam, msg.lParam);
      return true;
    }
    case WM_TIMERANGE_SELECTED: {
      const auto* choice = reinterpret_cast<const TimeRangeChoice*>(msg.lParam);
      if (busy && choice) {
        const uintptr_t kind = msg.wParam;
        TimeRangeChoice copy = *choice;
        CBusyGuard::Defer([this, kind, copy] { OnTimeRangeSelected(kind, &copy); });
        msg.result = 0;
        return true;
      }
      msg.result = OnTimeRangeSelected(msg.wParam, choice);
      return true;
    }
    case WM_GENERATE_REPORT:
      if (busy) {
        CBusyGuard::Defer([this] { OnGenerateReport(); });
        msg.result = 0;
        return true;
      }
      msg.result = OnGenerateReport();
      return true;
    case WM_CHART_ZOOMRECT:
      SendUserMessage(ChartView(), WM_CHART_ZOOMRECT, uintptr_t(m_navi->GetZoomLevel()), msg.lParam);
      msg.result = 1;
      return true;
    case WM_CHART_ZOOMIN: {
      // The request begins with its 32-bit key: 109 or 189 (the minus keys) zoom out, anything else in.
      const int key = msg.lParam ? *reinterpret_cast<const int*>(msg.lParam) : 0;
      const int level = m_navi->GetZoomLevel();
      const int next = (key == 109 || key == 189) ? std::max(level - 1, 0) : std::min(level + 1, ZoomTop());
      if (next != level) {
        m_navi->SetZoomLevel(next);
        SendUserMessage(ChartView(), WM_CHART_ZOOMIN, uintptr_t(next), msg.lParam);
      }
      msg.result = 1;
      return true;
    }
    case WM_CHART_SETZOOMLEVEL:
    case WM_CHART_ZOOMAXES:
    case WM_CHART_RBUTTONUP:
    case WM_CHART_PANKEY:
      SendUserMessage(ChartView(), msg.message, msg.wParam, msg.lParam);
      msg.result = 1;
      return true;
    case WM_CHART_ZOOMSLIDER:
      m_navi->SetZoomLevel(int(msg.wParam));
      msg.result = 1;
      return true;
    case WM_DISCHARGE_FIGURES:
      msg.result = m_navi->SetDischargeFigures(reinterpret_cast<const DischargeFigures*>(msg.wParam));
      return true;
    default:
      return false;
  }
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  if (CDOLVViewBase* chart = ChartView()) {
    bool handled = false;
    const intptr_t r = SendUserMessage(chart, WM_CHART_ABORTDRAW, 0, 0, &handled);
    if (handled && r == 0) {
      // A chart is still drawing: ask again in half a second without blocking the window.
      e->ignore();
      QTimer::singleShot(500, this, &QWidget::close);
      return;
    }
  }
  e->accept();
}

void CMainFrame::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Escape) {
    QMainWindow::keyReleaseEvent(e);
    return;
  }
  if (m_run) {
    m_run = false;
  } else {
    const intptr_t flags = (intptr_t(e->nativeScanCode() & 0xFF) << 16) | 1;  // repeat count 1
    SendUserMessage(ChartView(), WM_KEYUP, kVkEscape, flags);
  }
  e->accept();
}

}  // namespace dolv
