// The strings view (form 158).
#include "views/stringsview.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

#include "app/app_helpers.h"
#include "app/frame_strings.h"
#include "app/user_messages.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "views/chartseries.h"

namespace dolv {

namespace {

// Geometry of one column, in pixels.
constexpr int kColumnWidth = 160;
// Only the difference to kColumnWidth is used: 10 pixels stay free between columns, however wide
// they grow.
constexpr int kColumnStep = 170;
constexpr int kTextHeight = 80;
constexpr int kAllStringsTop = 65;
constexpr int kButtonHeight = 35;
constexpr int kStringStep = 45;

// The ids of the strings view were made for at most eleven configurations of at most twenty strings.
constexpr int kIdConfigurations = 11;
constexpr int kIdStrings = 20;

}  // namespace

CStrings::CStrings(QWidget* parent) : CDOLVViewBase(kWindowId, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* hint = new QLabel(QText(IDS_STRINGS_PROMPT));
  hint->setObjectName(ResName(IDC_STRINGS_HINT));
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  m_canvas = new QWidget;
  scroll->setWidget(m_canvas);
  // The canvas has no layout: its children are placed by pixel, so its size is set by hand after
  // each refill and the scroll area must not change it.
  scroll->setWidgetResizable(false);
  layout->addWidget(scroll, 1);
  m_status = new QLabel(m_canvas);
  m_status->setObjectName(ResName(IDC_STRINGS_STATUS));
  m_status->setGeometry(0, 0, 400, 24);
  m_canvas->resize(420, 40);
}

CStrings::~CStrings() { DestroyControls(); }

// Empties both lists but leaves m_status alone, which is made once in the constructor and reused
// for every message.
void CStrings::DestroyControls() {
  // Detached at once so a later search finds only the new controls; deleted once the event that may have
  // come from one of them has returned.
  for (QPushButton* b : m_buttons) {
    b->hide();
    b->setParent(nullptr);
    b->deleteLater();
  }
  for (QLabel* t : m_texts) {
    t->hide();
    t->setParent(nullptr);
    t->deleteLater();
  }
  m_buttons.clear();
  m_texts.clear();
}

// Puts a message in place of the columns. The canvas shrinks back to its first size, or the scroll
// range of the earlier columns would remain.
void CStrings::ShowStatus(unsigned stringId) {
  DestroyControls();
  m_status->setText(QText(stringId));
  m_status->show();
  m_canvas->resize(420, 40);
}

// Works in two passes: the first picks the configurations that suit the current command and writes
// their descriptions, the second places the controls, since all columns share measures known only
// once every text exists.
void CStrings::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  CDOLVViewBase::SetDolvData(device, sets, selection);
  // The pixel size tells whether the fonts were made already, so later refills keep them.
  if (m_normalFont.pixelSize() != 14) {
    m_normalFont = font();
    m_normalFont.setPixelSize(14);
    m_boldFont = m_normalFont;
    m_boldFont.setWeight(QFont::Bold);
  }
  m_status->setFont(m_boldFont);

  const int kind = CommandId();
  if (!sets || sets->empty()) {
    ShowStatus(IDS_NO_DATA_AVAILABLE);
    return;
  }
  bool anyCurrent = false, anyAC = false;
  for (const auto& set : *sets) {
    anyCurrent = anyCurrent || set->validCurrents > 0;
    anyAC = anyAC || set->validACCurrents > 0;
  }
  // Tested over all sets before any column is made, so a device without such currents gets this
  // message instead of the general one for no data.
  if ((kind == ID_VIEW_CURRENT && !anyCurrent) || (kind == ID_VIEW_AC_CURRENT && !anyAC)) {
    ShowStatus(IDS_NO_CURRENT_VALUES);
    return;
  }

  // Columns start 10 pixels below the top of the status label, which keeps its geometry while
  // hidden.
  const QRect base = QRect(m_status->x(), m_status->y() + 10, kColumnWidth, m_status->height());
  m_status->hide();
  DestroyControls();
  const bool currents = IsCurrentView(kind);
  // The columns to make: configuration position and description text.
  std::vector<std::pair<size_t, std::string>> columns;
  // The position i is kept with the text because sets may be skipped: if the second of three is
  // left out, the third still gets number 3 in its text, its ids and its clicks.
  for (size_t i = 0; i < sets->size(); ++i) {
    const int k = int(i) + 1;
    const CDolvData& set = *(*sets)[i];
    const int64_t t = set.GetFirstTime(currents ? 1 : 0);
    const int64_t u = set.GetLastTime(currents ? 1 : 0);
    const size_t rows = currents ? set.Currents().size() : set.Samples().size();
    const int type = set.Header().moduleType;
    // A set with fewer than two rows, or whose first and last times are equal, spans no time and
    // gets no column.
    if (t == u || rows <= 1) continue;
    if (kind == ID_VIEW_CURRENT && set.validCurrents <= 0) continue;
    if (kind == ID_VIEW_AC_CURRENT && set.validACCurrents <= 0) continue;
    // Type 22 is left out for resistance only; the equalising view below still lists it.
    if (kind == ID_VIEW_RESISTANCE && (type == 255 || type == 22 || type == 2)) continue;
    if (kind == ID_VIEW_EQUALISING && (type == 255 || type == 2)) continue;

    const int strings = set.Header().strings;
    const int modules = set.Header().modules;
    const std::string typeName = set.Services().GetModuleTypeName(uint16_t(type));
    const std::string plural = modules >= 2 ? Text(IDS_PLURAL_S) : std::string();
    // The two texts take different arguments: the one for several strings has the string count
    // before the module count. Translations must keep the order and kinds.
    std::string text = strings < 2
        ? Printf(Text(IDS_CONFIG_ONE_STRING), k, set.GetTypeName().c_str(), typeName.c_str(), modules, plural.c_str())
        : Printf(Text(IDS_CONFIG_STRINGS), k, set.GetTypeName().c_str(), typeName.c_str(), strings, modules,
                 plural.c_str());
    text += "\n" + FormatLocalTime(t, "%d.%m.%Y") + Text(IDS_TITLE_TO) + FormatLocalTime(u, "%d.%m.%Y");
    columns.emplace_back(i, std::move(text));
  }

  // The columns' measures grow where this desktop's fonts need more room than the classic 160 x 80 pixels.
  const QFontMetrics metrics(m_boldFont);
  int width = kColumnWidth, textHeight = kTextHeight;
  for (const auto& [i, text] : columns) {
    // The large rectangle lets the text break only at its own line ends, so this is its natural
    // size.
    const QRect r = metrics.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop,
                                         QString::fromStdString(text));
    width = std::max(width, r.width() + 4);
    textHeight = std::max(textHeight, r.height() + 4);
  }
  // With the least text height of 80 the first button stands 85 below the column's top; a text of
  // 96 pixels makes textHeight 100 and moves it to 105.
  const int allTop = std::max(kAllStringsTop, textHeight + 5);
  const int step = width + (kColumnStep - kColumnWidth);

  int x = 0, bottom = 0;
  for (const auto& [i, text] : columns) {
    const int k = int(i) + 1;
    const int strings = (*sets)[i]->Header().strings;
    const QRect column(base.x() + x, base.y(), width, textHeight);
    auto* label = new QLabel(QString::fromStdString(text), m_canvas);
    label->setObjectName(ResName(IDC_STRINGS_DESCRIPTION));
    label->setGeometry(column);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(m_boldFont);
    label->show();
    m_texts.push_back(label);

    const QRect all(column.x(), column.y() + allTop, width, kButtonHeight);
    auto addButton = [&](const QRect& r, int id, const QString& caption, int s) {
      auto* b = new QPushButton(caption, m_canvas);
      b->setObjectName(ResName(id));
      b->setGeometry(r);
      b->setFont(m_normalFont);
      b->setFocusPolicy(Qt::StrongFocus);
      const int c = k - 1;
      // c, s and strings are captured by value, as the click comes long after this loop has ended.
      connect(b, &QPushButton::clicked, this, [this, c, s, strings] { OnStringClicked(c, s, strings); });
      b->show();
      m_buttons.push_back(b);
      // Configurations may differ in their string count, so the lowest button of all columns sets
      // the canvas height.
      bottom = std::max(bottom, r.bottom());
    };
    // Here -1 stands for all strings. In the loop below n counts from 1 for ids and captions,
    // while the click gets n - 1.
    addButton(all, AllStringsId(k), QText(IDS_ALL_STRINGS), -1);
    for (int n = 1; n <= strings; ++n)
      addButton(all.translated(0, kStringStep * n), StringId(k, n),
                QString::fromStdString(Printf(Text(IDS_STRING_N), n)), n - 1);
    x += step;
  }
  // Each column has at least its button for all strings, so no buttons means that every set was
  // skipped.
  if (m_buttons.empty()) {
    ShowStatus(IDS_NO_DATA_AVAILABLE);
    return;
  }
  m_canvas->resize(base.x() + x + 10, bottom + 10);
}

// c and s count from 0, the ids from 1: c = 0 and s = 2 send StringId(1, 3). The string count is
// tested rather than s, so with 21 strings even the first one goes as a pair. The last argument
// tells the frame which of the three forms it gets.
void CStrings::OnStringClicked(int c, int s, int stringCount) {
  // The numbered ids collide beyond eleven configurations or twenty strings: such choices go as the pair.
  if (c >= kIdConfigurations || stringCount > kIdStrings) {
    SendToFrame(WM_STRING_SELECTED, EncodeStringChoice(c, s), kStringChoicePair);
  } else if (s < 0) {
    SendToFrame(WM_STRING_SELECTED, uintptr_t(AllStringsId(c + 1)), kStringChoiceAll);
  } else {
    SendToFrame(WM_STRING_SELECTED, uintptr_t(StringId(c + 1, s + 1)), kStringChoiceOne);
  }
}

void RegisterStringsView() {
  RegisterViewFactory(CStrings::kWindowId, [](QWidget* parent) { return new CStrings(parent); });
}

}  // namespace dolv
