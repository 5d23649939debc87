// The start view: greets the user before a device is open and offers the device choice.
#pragma once
#include "app/view_base.h"

namespace dolv {

class CStartConf : public CDOLVViewBase {
  Q_OBJECT
 public:
  explicit CStartConf(QWidget* parent = nullptr);
  // Button 1064: the device choice; a device chosen and loaded shows the tasks and the device page.
  void OnChooseDevice();
};

}  // namespace dolv
