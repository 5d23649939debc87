// The tasks pane: groups with collapsible headers and one button per task.
#include "app/task_pane.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

#include "app/elided_text.h"
#include "app/frame_strings.h"
#include "res/resource_ids.h"

namespace dolv {
namespace {

// The task icons, drawn here: a coloured badge with a symbol per icon index of the task table.
QIcon TaskIcon(int index) {
  struct Look {
    QColor color;
    const char* glyph;
  };
  // The position in this array is the icon index used by the task definitions, 0 to 10, so new
  // looks belong at the end.
  static const Look looks[] = {
      {QColor(0x2e, 0x7d, 0x32), "V"},  {QColor(0x6d, 0x4c, 0x41), "D"}, {QColor(0x15, 0x65, 0xc0), "\u25A3"},
      {QColor(0x2e, 0x7d, 0x32), "\u03A3"}, {QColor(0x75, 0x75, 0x75), "!"}, {QColor(0x45, 0x5a, 0x64), "R"},
      {QColor(0xc6, 0x28, 0x28), "T"},  {QColor(0x8e, 0x24, 0xaa), "\u03A9"}, {QColor(0, 0, 0), ""},
      {QColor(0xef, 0x6c, 0x00), "A"},  {QColor(0x00, 0x83, 0x8f), "E"}};
  // The cast turns a negative index into a huge one, so a single comparison sends everything out
  // of range to look 0.
  const Look& look = looks[size_t(index) < std::size(looks) ? size_t(index) : 0];
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.color);
  p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
  QFont f = p.font();
  f.setPixelSize(14);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QString::fromUtf8(look.glyph));
  return QIcon(pm);
}

}  // namespace

// Builds the pane in two passes: the first creates the headers and task buttons from the
// definitions, the second sets the opening state and connects the headers once m_groups has its
// final size.
CTaskPane::CTaskPane(QWidget* parent) : QWidget(parent) {
  setObjectName(ResName(ID_TASK_PANE));
  auto* top = new QVBoxLayout(this);
  struct TaskDef {
    unsigned text;
    int command;
    int icon;
  };
  struct GroupDef {
    unsigned text;
    bool collapsed;
    std::vector<TaskDef> tasks;
  };
  // Groups and tasks appear in this order. A text id of 0 marks the device's task, whose caption
  // is set later through SetTaskNameById; exactly one entry may have it, as one member keeps that
  // button.
  const std::vector<GroupDef> defs = {
      {IDS_GROUP_DEVICE, false, {{0, ID_VIEW_DEVICE, 2}}},
      {IDS_GROUP_VOLTAGE, false, {{IDS_TASK_VIEW_CELL_VOLTAGE, ID_VIEW_VOLTAGE, 0}, {IDS_TASK_VIEW_SUM_VOLTAGE, ID_VIEW_VOLTAGE_SUM, 3}}},
      {IDS_GROUP_CURRENT, false, {{IDS_TASK_VIEW_CURRENT, ID_VIEW_CURRENT, 9}, {IDS_TASK_VIEW_AC_CURRENT, ID_VIEW_AC_CURRENT, 9}}},
      {IDS_GROUP_TEMPERATURE, false, {{IDS_TASK_VIEW_TEMPERATURE, ID_VIEW_TEMPERATURE, 6}}},
      {IDS_GROUP_RI, false, {{IDS_TASK_VIEW_RI, ID_VIEW_RESISTANCE, 7}}},
      {IDS_GROUP_EQUALISING, false, {{IDS_TASK_VIEW_EQUALISING, ID_VIEW_EQUALISING, 10}}},
      {IDS_GROUP_STATUS, true, {{IDS_TASK_VIEW_STATUS, ID_VIEW_STATUS, 4}}},
      {IDS_GROUP_REPORT, true, {{IDS_TASK_VIEW_REPORT, ID_VIEW_REPORT, 5}}},
      {IDS_GROUP_DOCUMENTS, true, {{IDS_TASK_VIEW_DOCUMENTS, ID_VIEW_DOCUMENTS, 1}}},
  };
  for (const GroupDef& d : defs) {
    Group g{d.text, new QToolButton, {}, d.collapsed};
    g.header->setText(QText(d.text));
    g.header->setCheckable(true);
    g.header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    g.header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = g.header->font();
    f.setBold(true);
    g.header->setFont(f);
    top->addWidget(g.header);
    for (const TaskDef& t : d.tasks) {
      // The device's task shows the device's name, which can be of any length: cut to the pane's width.
      QPushButton* b = t.text ? new QPushButton(QText(t.text)) : m_deviceTaskButton = new CElided<QPushButton>;
      // Task finds a button by this name, so a command should appear only once in the definitions.
      b->setObjectName(ResName(t.command));
      b->setFlat(true);
      b->setIcon(TaskIcon(t.icon));
      b->setIconSize(QSize(20, 20));
      b->setCursor(Qt::PointingHandCursor);
      b->setStyleSheet("QPushButton { text-align: left; padding: 3px 3px 3px 14px; }");
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      const int cmd = t.command;
      // The optional onClickTask hook runs before the signal, so it has finished by the time
      // receivers of command act.
      connect(b, &QPushButton::clicked, this, [this, cmd] {
        if (onClickTask) onClickTask();
        emit command(cmd);
      });
      // Key presses on the button pass through this pane's eventFilter first.
      b->installEventFilter(this);
      top->addWidget(b);
      g.tasks.push_back(b);
    }
    // The copy shares the same widgets; the layout has made them children of the pane, which
    // deletes them.
    m_groups.push_back(g);
  }
  top->addStretch();
  for (size_t i = 0; i < m_groups.size(); ++i) {
    Group& g = m_groups[i];
    // The checked state means "open". It is set before toggled is connected, so the slot does not
    // run during construction.
    g.header->setChecked(!g.collapsed);
    g.header->setArrowType(g.collapsed ? Qt::RightArrow : Qt::DownArrow);
    // The slot keeps the index, not a reference to the group, and looks the group up anew on each
    // toggle.
    connect(g.header, &QToolButton::toggled, this, [this, i](bool open) {
      m_groups[i].collapsed = !open;
      m_groups[i].header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      Apply(m_groups[i]);
    });
    Apply(g);
  }
}

// A push button outside a dialog answers Space only; a task opens with Return and Enter too, as a link would.
bool CTaskPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the numeric keypad carries the keypad modifier, which must not count; with Ctrl,
    // Shift or Alt held the key is left to normal handling.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    auto* task = qobject_cast<QPushButton*>(watched);
    if (task && mods == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      // click() takes the same route as the mouse, hook and signal included; returning true keeps
      // the key from being handled a second time.
      task->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CTaskPane::Apply(Group& g) {
  // A task shows only when the pane's tasks are switched on and its group is open. As the two
  // conditions are stored apart, hiding all tasks and showing them again brings back each group as
  // the user left it.
  for (QPushButton* t : g.tasks) t->setVisible(m_tasksShown && !g.collapsed);
}

// Null when no task has the command. The group headers are tool buttons, so this search cannot
// return one.
QPushButton* CTaskPane::Task(int command) const { return findChild<QPushButton*>(ResName(command)); }

bool CTaskPane::IsGroupCollapsed(unsigned groupStringId) const {
  for (const Group& g : m_groups)
    if (g.stringId == groupStringId) return g.collapsed;
  // An id that names no group reads as open.
  return false;
}

// The button exists from the constructor on; the whole text is handed over and the button does the
// cutting.
void CTaskPane::SetTaskNameById(const QString& text) { m_deviceTaskButton->SetWholeText(text); }

// Despite its name this takes no command id: it switches the tasks of all groups together, and the
// headers stay visible.
void CTaskPane::ShowTaskByCmdId(bool show) {
  m_tasksShown = show;
  for (Group& g : m_groups) Apply(g);
}

}  // namespace dolv
