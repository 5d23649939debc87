// The "Tools" pane (form 172).
#include "app/navi_pane.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdio>

#include "app/frame_strings.h"
#include "app/user_messages.h"
#include "res/resource_ids.h"

namespace dolv {
namespace {

// Discharge figures with four decimals, so a short discharge still shows its hours and ampere hours.
QString Fixed(double v) {
  // Four decimals make at least six characters ("0.5000"), so the width of 6 pads only inf and
  // nan. snprintf cuts a figure too long for the buffer and still ends the string.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%6.4f", v);
  return QString::fromLatin1(buf);
}

}  // namespace

// Each control gets its resource id as object name, which is how Control() finds it later. Push
// buttons and check boxes report through command(id); the slider, the axis radio buttons and the
// report button send messages straight to m_target.
CNaviDlg::CNaviDlg(QObject* target, QWidget* parent) : QWidget(parent), m_target(target) {
  setObjectName(ResName(IDD_NAVI));
  auto* top = new QVBoxLayout(this);

  // The id is captured by value because the click handler outlives this constructor. The button is
  // made without a parent; adding it to a layout of the pane gives it one.
  auto button = [this](int id, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(ResName(id));
    connect(b, &QPushButton::clicked, this, [this, id] { emit command(id); });
    return b;
  };
  auto check = [this](int id, unsigned textId) {
    auto* c = new QCheckBox(QText(textId));
    c->setObjectName(ResName(id));
    // clicked comes from the user, not from setChecked, so SetChecked() and UpdateControls() can
    // set a box without sending a command back.
    connect(c, &QCheckBox::clicked, this, [this, id] { emit command(id); });
    return c;
  };

  auto* pan = new QGroupBox(QText(IDS_NAVI_PAN));
  auto* pg = new QGridLayout(pan);
  // The four buttons form a cross in a 3 x 3 grid whose centre and corners stay empty.
  pg->addWidget(button(ID_PAN_UP, "^"), 0, 1);
  pg->addWidget(button(ID_PAN_LEFT, "<"), 1, 0);
  pg->addWidget(button(ID_PAN_RIGHT, ">"), 1, 2);
  pg->addWidget(button(ID_PAN_DOWN, "v"), 2, 1);
  top->addWidget(pan);

  auto* zoom = new QGroupBox(QText(IDS_NAVI_ZOOM));
  auto* zl = new QHBoxLayout(zoom);
  // A vertical slider has its maximum at the top, hence the reversed count: with a maximum of 10,
  // position 10 is level 0 and position 7 is level 3.
  m_slider = new QSlider(Qt::Vertical);
  m_slider->setObjectName(ResName(IDC_ZOOM_SLIDER));
  // The chart follows a released thumb or a key or page step, never a thumb being dragged.
  m_slider->setTracking(false);
  m_slider->setMinimumHeight(110);
  // Two signals cover all sends: actionTriggered for steps, sliderReleased for the end of a drag.
  connect(m_slider, &QSlider::actionTriggered, this, &CNaviDlg::OnSliderAction);
  connect(m_slider, &QSlider::sliderReleased, this, &CNaviDlg::SendZoomLevel);
  zl->addWidget(m_slider);
  auto* axes = new QVBoxLayout;
  const int radios[3] = {IDC_AXIS_TIME, IDC_AXIS_VALUE, IDC_AXIS_BOTH};
  const unsigned radioTexts[3] = {IDS_NAVI_TIME_AXIS, IDS_NAVI_VALUE_AXIS, IDS_NAVI_BOTH_AXIS};
  // The index i is the axis mode sent to the target: 0 time, 1 value, 2 both. The order of the two
  // arrays above therefore must not change alone. Sharing one parent makes the radio buttons
  // exclude each other.
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(QText(radioTexts[i]));
    r->setObjectName(ResName(radios[i]));
    connect(r, &QRadioButton::clicked, this, [this, i] {
      m_axisMode = i;
      SendUserMessage(m_target, WM_CHART_ZOOMAXES, uintptr_t(i), 0);
    });
    axes->addWidget(r);
  }
  axes->addWidget(button(ID_RESET_ZOOM, QText(IDS_NAVI_RESET)));
  axes->addStretch();
  zl->addLayout(axes);
  top->addWidget(zoom);

  auto* actions = new QGroupBox(QText(IDS_NAVI_ACTIONS));
  auto* al = new QVBoxLayout(actions);
  al->addWidget(check(ID_FIXED_SCALING, IDS_NAVI_FIXED_SCALING));
  al->addWidget(check(ID_HIGHLIGHTED_ONLY, IDS_MENU_HIGHLIGHTED_ONLY));
  al->addWidget(button(ID_REMOVE_HIGHLIGHTS, QText(IDS_MENU_REMOVE_HIGHLIGHTS)));
  al->addWidget(button(ID_RESET_DISCHARGE_END, QText(IDS_MENU_RESET_DISCHARGE_END)));
  al->addWidget(button(ID_SEARCH_MODULE, QText(IDS_NAVI_SEARCH_MODULE)));
  top->addWidget(actions);

  auto* charts = new QGroupBox(QText(IDS_NAVI_CHARTS));
  auto* cl = new QVBoxLayout(charts);
  cl->addWidget(check(IDC_CHECK_VOLTAGE, IDS_NAVI_VOLTAGE));
  cl->addWidget(check(IDC_CHECK_TEMPERATURE, IDS_NAVI_TEMPERATURE));
  cl->addWidget(check(IDC_CHECK_CURRENT, IDS_NAVI_CURRENT));
  cl->addWidget(check(IDC_CHECK_EQUALISING, IDS_NAVI_EQUALISING));
  cl->addWidget(check(IDC_CHECK_DISCHARGE_END, IDS_NAVI_DISCHARGE_END));
  cl->addWidget(check(IDC_CHECK_RESISTANCE, IDS_NAVI_RESISTOR));
  cl->addWidget(check(ID_SUPPRESS_GAPS, IDS_NAVI_SUPPRESS_GAPS));
  cl->addWidget(check(IDC_CHECK_AC_CURRENT, IDS_NAVI_AC_CURRENT));
  top->addWidget(charts);

  auto* discharge = new QGroupBox(QText(IDS_NAVI_DISCHARGE));
  discharge->setObjectName(ResName(IDC_DISCHARGE_GROUP));
  auto* dg = new QGridLayout(discharge);
  auto label = [](int id, const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(ResName(id));
    return l;
  };
  dg->addWidget(label(IDC_DISCHARGE_CURRENT_LABEL, QText(IDS_NAVI_MEAN_CURRENT)), 0, 0);
  dg->addWidget(label(IDC_DISCHARGE_CURRENT, QString()), 0, 1);
  dg->addWidget(label(IDC_DISCHARGE_CURRENT_UNIT, "A"), 0, 2);
  dg->addWidget(label(IDC_DISCHARGE_TIME_LABEL, QText(IDS_NAVI_TIME)), 1, 0);
  dg->addWidget(label(IDC_DISCHARGE_TIME, QString()), 1, 1);
  dg->addWidget(label(IDC_DISCHARGE_TIME_UNIT, "h"), 1, 2);
  dg->addWidget(label(IDC_DISCHARGE_CAPACITY_LABEL, QText(IDS_NAVI_CAPACITY)), 2, 0);
  dg->addWidget(label(IDC_DISCHARGE_CAPACITY, QString()), 2, 1);
  dg->addWidget(label(IDC_DISCHARGE_CAPACITY_UNIT, "Ah"), 2, 2);
  top->addWidget(discharge);

  auto* report = new QPushButton(QText(IDS_NAVI_GENERATE_REPORT));
  report->setObjectName(ResName(ID_GENERATE_REPORT));
  connect(report, &QPushButton::clicked, this, [this] { SendUserMessage(m_target, WM_GENERATE_REPORT, 0, 0); });
  top->addWidget(report);
  top->addStretch();

  // Must stay last: it uses the slider and looks up the radio button and check box by name, which
  // works only once they are children of the pane.
  SetZoomRange(1);
}

// Searches all descendants, so controls inside the group boxes are found too. Returns null for an
// id without a control; the callers here test for that.
QWidget* CNaviDlg::Control(int id) const { return findChild<QWidget*>(ResName(id)); }

// Reads the thumb position, not value(): with tracking off, value() stays behind while the thumb
// is dragged.
int CNaviDlg::GetZoomLevel() const { return m_slider ? m_zoomMax - m_slider->sliderPosition() : 0; }

// With a maximum of 20, level 5 puts the thumb at 15. Qt bounds the position to the range, so
// level 25 ends at position 0, which reads back as level 20. Nothing is sent to the target.
void CNaviDlg::SetZoomLevel(int level) {
  QSignalBlocker block(m_slider);
  m_slider->setSliderPosition(m_zoomMax - level);
  // With tracking off the call above moves only the thumb; this brings the value into line with
  // it.
  m_slider->setValue(m_zoomMax - level);
}

void CNaviDlg::SetZoomRange(int max) {
  // Set before the reset below, which works out the thumb position from it.
  m_zoomMax = max;
  {
    QSignalBlocker block(m_slider);
    m_slider->setRange(0, max);
  }
  ResetZoomControls();
}

void CNaviDlg::ResetZoomControls() {
  ResetZoomLevel();
  SetChecked(ID_HIGHLIGHTED_ONLY, false);
}

// Checking "both" releases the other two radio buttons. The mode is stored directly because
// SetAxisMode() would also send a message.
void CNaviDlg::ResetZoomLevel() {
  SetChecked(IDC_AXIS_BOTH, true);
  m_axisMode = 2;
  SetZoomLevel(0);
}

// 12.5 A for 5400 s gives 1.5 h and shows "12.5000", "1.5000" and "18.7500". The capacity is
// worked out from the unrounded hours. A null record leaves the former texts in place.
int CNaviDlg::SetDischargeFigures(const DischargeFigures* f) {
  if (!f) return 0;
  const double hours = double(f->duration) / 3600.0;
  m_meanText = Fixed(f->meanCurrent);
  m_durationText = Fixed(hours);
  m_capacityText = Fixed(hours * f->meanCurrent);
  if (auto* l = qobject_cast<QLabel*>(Control(IDC_DISCHARGE_CURRENT))) l->setText(m_meanText);
  if (auto* l = qobject_cast<QLabel*>(Control(IDC_DISCHARGE_TIME))) l->setText(m_durationText);
  if (auto* l = qobject_cast<QLabel*>(Control(IDC_DISCHARGE_CAPACITY))) l->setText(m_capacityText);
  return 1;
}

// Only stores the value; the box follows at the next UpdateControls().
void CNaviDlg::SetChartCheck(int kind, int value) {
  if (kind >= 0 && kind < 7) m_checks[size_t(kind)] = value;
}

void CNaviDlg::UpdateControls() {
  // The index k is the chart kind in both arrays, so kChartBoxes must keep the order of the kinds.
  for (size_t k = 0; k < kChartBoxes.size(); ++k) SetChecked(kChartBoxes[k], m_checks[k] != 0);
}

void CNaviDlg::ShowControl(int id, bool show) {
  if (QWidget* w = Control(id)) w->setVisible(show);
}

// The labels are switched one by one as well as the group, so a label hidden earlier through
// ShowControl() comes back with the group.
void CNaviDlg::ShowDischargeGroup(bool show) {
  for (int id : std::initializer_list<int>{IDC_DISCHARGE_GROUP, IDC_DISCHARGE_CURRENT_LABEL, IDC_DISCHARGE_CURRENT, IDC_DISCHARGE_CURRENT_UNIT,
                 IDC_DISCHARGE_TIME_LABEL, IDC_DISCHARGE_TIME, IDC_DISCHARGE_TIME_UNIT, IDC_DISCHARGE_CAPACITY_LABEL,
                 IDC_DISCHARGE_CAPACITY, IDC_DISCHARGE_CAPACITY_UNIT})
    ShowControl(id, show);
}

void CNaviDlg::SetAxisMode(int mode) {
  // Stored before the message goes out, so a receiver that asks AxisMode() reads the new mode.
  m_axisMode = mode;
  SendUserMessage(m_target, WM_CHART_ZOOMAXES, uintptr_t(mode), 0);
}

void CNaviDlg::EnableControl(int id, bool enable) {
  if (QWidget* w = Control(id)) w->setEnabled(enable);
}

// Buttons and labels share no base class with setText, hence the two casts. A control of another
// kind, or an unknown id, is left alone.
void CNaviDlg::SetControlText(int id, unsigned stringId) {
  if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) b->setText(QText(stringId));
  else if (auto* l = qobject_cast<QLabel*>(Control(id))) l->setText(QText(stringId));
}

// False also for an unknown id or a control that is not a button.
bool CNaviDlg::IsChecked(int id) const {
  auto* b = qobject_cast<QAbstractButton*>(Control(id));
  return b && b->isChecked();
}

// Qt ignores unchecking the checked radio button of an exclusive set; to clear one, check another.
void CNaviDlg::SetChecked(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) b->setChecked(checked);
}

void CNaviDlg::OnSliderAction(int action) {
  if (action == QAbstractSlider::SliderMove) return;  // the thumb is being dragged
  SendZoomLevel();
}

// When actionTriggered arrives the position has already moved but the value has not. After one
// step down from the top of 0..10 the position is 9 and level 1 is sent, while value() would still
// give 10.
void CNaviDlg::SendZoomLevel() {
  SendUserMessage(m_target, WM_CHART_SETZOOMLEVEL, uintptr_t(m_zoomMax - m_slider->sliderPosition()), 0);
}

}  // namespace dolv
