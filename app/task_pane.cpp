// The tasks pane: groups with collapsible headers and one button per task.
#include "app/task_pane.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/frame_strings.h"
#include "res/resource_ids.h"

namespace dolv {

CTaskPane::CTaskPane(QWidget* parent) : QWidget(parent) {
  setObjectName(ResName(ID_TASK_PANE));
  auto* top = new QVBoxLayout(this);
  struct TaskDef {
    unsigned text;
    int command;
  };
  struct GroupDef {
    unsigned text;
    bool collapsed;
    std::vector<TaskDef> tasks;
  };
  const std::vector<GroupDef> defs = {
      {IDS_GROUP_DEVICE, false, {{0, ID_VIEW_DEVICE}}},
      {IDS_GROUP_VOLTAGE, false, {{IDS_TASK_VIEW_CELL_VOLTAGE, ID_VIEW_VOLTAGE}, {IDS_TASK_VIEW_SUM_VOLTAGE, ID_VIEW_VOLTAGE_SUM}}},
      {IDS_GROUP_CURRENT, false, {{IDS_TASK_VIEW_CURRENT, ID_VIEW_CURRENT}, {IDS_TASK_VIEW_AC_CURRENT, ID_VIEW_AC_CURRENT}}},
      {IDS_GROUP_TEMPERATURE, false, {{IDS_TASK_VIEW_TEMPERATURE, ID_VIEW_TEMPERATURE}}},
      {IDS_GROUP_RI, false, {{IDS_TASK_VIEW_RI, ID_VIEW_RESISTANCE}}},
      {IDS_GROUP_EQUALISING, false, {{IDS_TASK_VIEW_EQUALISING, ID_VIEW_EQUALISING}}},
      {IDS_GROUP_STATUS, true, {{IDS_TASK_VIEW_STATUS, ID_VIEW_STATUS}}},
      {IDS_GROUP_REPORT, true, {{IDS_TASK_VIEW_REPORT, ID_VIEW_REPORT}}},
      {IDS_GROUP_DOCUMENTS, true, {{IDS_TASK_VIEW_DOCUMENTS, ID_VIEW_DOCUMENTS}}},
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
      auto* b = new QPushButton;
      b->setObjectName(ResName(t.command));
      b->setText(t.text ? QText(t.text) : QString());
      b->setFlat(true);
      b->setCursor(Qt::PointingHandCursor);
      b->setStyleSheet("QPushButton { text-align: left; padding: 3px 3px 3px 22px; }");
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      const int cmd = t.command;
      connect(b, &QPushButton::clicked, this, [this, cmd] {
        if (onClickTask) onClickTask();
        emit command(cmd);
      });
      top->addWidget(b);
      g.tasks.push_back(b);
    }
    m_groups.push_back(g);
  }
  top->addStretch();
  for (size_t i = 0; i < m_groups.size(); ++i) {
    Group& g = m_groups[i];
    g.header->setChecked(!g.collapsed);
    g.header->setArrowType(g.collapsed ? Qt::RightArrow : Qt::DownArrow);
    connect(g.header, &QToolButton::toggled, this, [this, i](bool open) {
      m_groups[i].collapsed = !open;
      m_groups[i].header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      Apply(m_groups[i]);
    });
    Apply(g);
  }
}

void CTaskPane::Apply(Group& g) {
  for (QPushButton* t : g.tasks) t->setVisible(m_tasksShown && !g.collapsed);
}

QPushButton* CTaskPane::Task(int command) const { return findChild<QPushButton*>(ResName(command)); }

bool CTaskPane::IsGroupCollapsed(unsigned groupStringId) const {
  for (const Group& g : m_groups)
    if (g.stringId == groupStringId) return g.collapsed;
  return false;
}

void CTaskPane::SetTaskNameById(const QString& text) {
  m_groups[size_t(m_deviceGroup)].tasks[size_t(m_deviceTask)]->setText(text);
}

void CTaskPane::ShowTaskByCmdId(bool show) {
  m_tasksShown = show;
  for (Group& g : m_groups) Apply(g);
}

}  // namespace dolv
