// The tasks pane: one task per page, in groups, each sending its view command to the frame.
#pragma once
#include <functional>
#include <vector>

#include <QWidget>

class QPushButton;
class QToolButton;

namespace dolv {

template <class Widget>
class CElided;

class CTaskPane : public QWidget {
  Q_OBJECT
 public:
  explicit CTaskPane(QWidget* parent = nullptr);

  // Text of the device task (the current device's name), shown as far as the pane's width allows.
  void SetTaskNameById(const QString& text);
  // Shows or hides every task.
  void ShowTaskByCmdId(bool show);
  QPushButton* Task(int command) const;
  bool IsGroupCollapsed(unsigned groupStringId) const;

  // Run before a task's command is sent (the frame hides the discharge figures there).
  std::function<void()> onClickTask;

 signals:
  void command(int id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Group {
    unsigned stringId;
    QToolButton* header;
    std::vector<QPushButton*> tasks;
    bool collapsed;
  };
  void Apply(Group& g);

  std::vector<Group> m_groups;
  bool m_tasksShown = true;
  int m_deviceGroup = 0;
  int m_deviceTask = 0;
  int m_currentGroup = 2;
  CElided<QPushButton>* m_deviceTaskButton = nullptr;
};

}  // namespace dolv
