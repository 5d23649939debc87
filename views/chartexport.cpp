// The chart view's output: CSV files of the shown period, PNG pictures, the printout and report images.
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/dolv_app.h"
#include "app/string_table.h"
#include "chart/chartlegend.h"
#include "res/resource_ids.h"
#include "views/chartview.h"

namespace dolv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Command ids of the PNG popup.
constexpr int kCmdSaveChartPng = 32863;
constexpr int kCmdSaveAllPng = 32864;

// File suffix of each CSV kind (1..6), and the chart whose values it holds.
constexpr const char* kCsvSuffix[6] = {"_volt.", "_temp.", "_bypass.", "_resist.", "_ampere.", "_acampere."};
constexpr int kCsvChart[6] = {kChartVoltage, kChartTemperature, kChartEqualising, kChartResistance, kChartCurrent,
                              kChartACCurrent};

class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// "%*.*f" whatever the process locale: the files and the printout always use '.'.
void AppendFixed(std::string& out, double value, int width, int precision) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) {
    out += "n/a";
    return;
  }
  const size_t n = size_t(r.ptr - buf);
  if (n < size_t(width)) out.append(size_t(width) - n, ' ');
  out.append(buf, n);
}

std::string Fixed(double value, int precision) {
  std::string s;
  AppendFixed(s, value, 0, precision);
  return s;
}

// A figure of the cover with its unit; one not known (0, or no number) stays blank.
std::string CoverFigure(double value, const char* unit) {
  if (value == 0 || !std::isfinite(value)) return {};
  return Fixed(value, 2) + " " + unit;
}

// "dd.mm.yyyy hh:mm:ss" of the local time; false when the time has no local date.
bool AppendRowTime(std::string& out, int64_t time) {
  const std::time_t tt = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  out += buf;
  return true;
}

// Every field is followed by the delimiter; the line's last one becomes the newline.
void EndLine(std::string& line, const std::string& delimiter) {
  if (line.size() >= delimiter.size() &&
      line.compare(line.size() - delimiter.size(), delimiter.size(), delimiter) == 0)
    line.resize(line.size() - delimiter.size());
  line += '\n';
}

// Writes under a temporary name and puts the file in place only when every byte got there, so that a full disk
// or a failing device never leaves a shortened file that looks complete.
class CsvWriter {
 public:
  explicit CsvWriter(const std::string& path) : m_file(Q(path)) { m_file.setDirectWriteFallback(false); }
  bool Open() { return m_file.open(QIODevice::WriteOnly); }
  void Put(const std::string& line) {
    m_buffer += line;
    if (m_buffer.size() >= (1u << 16)) Flush();
  }
  bool Commit() {
    Flush();
    if (!m_ok) {
      m_file.cancelWriting();
      m_file.commit();
      return false;
    }
    return m_file.commit();
  }

 private:
  void Flush() {
    if (m_buffer.empty() || !m_ok) return;
    m_ok = m_file.write(m_buffer.data(), qint64(m_buffer.size())) == qint64(m_buffer.size());
    m_buffer.clear();
  }
  QSaveFile m_file;
  std::string m_buffer;
  bool m_ok = true;
};

// Puts a chart into the state of a printed picture (print mode, white background, legend only when asked for,
// bars sized for the target) and back; the screen's picture is not redrawn meanwhile.
class OutputScope {
 public:
  OutputScope(CDOLVChartView& view, int index, bool legend, int logicalWidth)
      : m_view(view), m_chart(view.Chart(index)), m_index(index) {
    m_wasPending = m_chart.IsRefreshPending();
    m_wasOn = m_chart.SetRefreshEnabled(false, false);
    m_wasPrint = m_chart.IsPrintMode();
    m_back = m_chart.GetBackColor();
    CChartLegend* lg = m_chart.GetLegend();
    m_legendVisible = lg->IsVisible();
    m_legendDocked = lg->IsDocked();
    m_legendSide = lg->GetDocking();
    m_chart.SetPrintMode(true);
    if (legend) lg->SetDocking(DOCK_RIGHT);
    lg->SetVisible(legend);
    m_chart.SetBackColor(Qt::white);
    if (m_index == kChartBars) m_view.ResizeBars(logicalWidth);
  }
  ~OutputScope() {
    CChartLegend* lg = m_chart.GetLegend();
    if (m_legendDocked) lg->SetDocking(m_legendSide);
    lg->SetVisible(m_legendVisible);
    m_chart.SetBackColor(m_back);
    m_chart.SetPrintMode(m_wasPrint);
    if (m_index == kChartBars) m_view.ResizeBars(m_chart.width());
    // Only a refresh that was due before is made: the screen's picture did not change.
    if (m_wasOn) m_chart.SetRefreshEnabled(true, m_wasPending);
  }
  OutputScope(const OutputScope&) = delete;
  OutputScope& operator=(const OutputScope&) = delete;

 private:
  CDOLVChartView& m_view;
  CDOLVChartCtrl& m_chart;
  int m_index;
  bool m_wasPending = false, m_wasOn = true, m_wasPrint = false;
  QColor m_back;
  bool m_legendVisible = false, m_legendDocked = true;
  int m_legendSide = DOCK_RIGHT;
};

bool DrawForOutput(CDOLVChartView& view, int index, QPainter& painter, const QRect& rect, double dpi, bool legend) {
  if (index < 0 || index >= kChartCount || !painter.isActive() || rect.isEmpty()) return false;
  const double scale = dpi > 0 ? dpi / kChartLogicalDpi : 1.0;
  OutputScope scope(view, index, legend, int(rect.width() / scale));
  view.Chart(index).DrawOnDC(painter, rect, false, dpi);
  return true;
}

QFont CoverFont(int pixels, int weight) {
  QFont f = ChartFont(100, "Arial", weight);
  f.setPixelSize(std::max(1, pixels));
  return f;
}

// A PDF is complete only with its trailer.
bool PdfComplete(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 8) return false;
  const std::streamoff tail = std::min<std::streamoff>(size, 1024);
  std::string buf(size_t(tail), '\0');
  in.seekg(size - tail);
  in.read(buf.data(), tail);
  return in && buf.find("%%EOF") != std::string::npos;
}

}  // namespace

// ---- CSV -----------------------------------------------------------------------------------------------------

void CDOLVChartView::SetCsvDelimiter(const std::string& delimiter) {
  m_delimiter = delimiter;
  m_delimiterOverride = true;
}

std::string CDOLVChartView::CsvDelimiter() const {
  std::string d = ";";
  if (m_delimiterOverride) {
    d = m_delimiter;
  } else if (CDOLVViewApp* app = GetDolvApp()) {
    d = app->Settings.Delimiter;
  }
  // The line end test needs a delimiter to look for.
  return d.empty() ? ";" : d;
}

std::string CDOLVChartView::CsvFilePath(const std::string& path, int kind) {
  if (kind < 1 || kind > 6) return {};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string title = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  return folder + title + kCsvSuffix[kind - 1] + ext;
}

bool CDOLVChartView::GetExportPeriod(int64_t& from, int64_t& to) const {
  bool any = false;
  for (int i = 0; i < kChartCount; ++i) {
    if (!m_sel.GetSeriesFlag(i)) continue;
    any = true;
    // The bar chart's axis counts bars, not dates.
    if (i == kChartBars || !m_charts[size_t(i)]->m_bBuilt) continue;
    double a = 0, b = 0;
    m_charts[size_t(i)]->GetAxisRange(a, b, true);
    // In the hour the clocks run twice, an axis end stands for two times: the one within the view's period.
    from = OleDateToRowTime(a);
    if (from < m_sel.rangeStart) from = std::max(from, OleDateToRowTime(a, true));
    to = OleDateToRowTime(b, true);
    if (to > m_sel.rangeEnd) to = std::min(to, OleDateToRowTime(b));
    return from <= to;
  }
  if (!any) return false;
  // Only the bar chart: the period of the description.
  from = m_sel.rangeStart;
  to = m_sel.rangeEnd;
  return from <= to;
}

bool CDOLVChartView::WriteCSVFiles(const std::string& path, int kind, int64_t from, int64_t to) {
  const CDolvData* set = m_sel.GetCurSet();
  if (!set || kind < 1 || kind > 6) return false;
  const std::string file = CsvFilePath(path, kind);
  const std::string d = CsvDelimiter();
  const CDolvHeader& header = set->Header();
  const bool currentKind = kind >= 5;
  const bool fromCurrents = currentKind && (kind == 5 ? set->validCurrents : set->validACCurrents) != 0;

  std::vector<int> columns;
  if (fromCurrents) {
    for (int s = 0; s < header.strings; ++s)
      if (kind == 5 ? m_sel.IsCurrentSelected(s) : m_sel.IsACCurrentSelected(s)) columns.push_back(s);
  } else if (!currentKind) {
    for (int m = 0; m < header.modules; ++m) {
      const bool on = kind == 1   ? m_sel.IsVoltageSelected(m)
                      : kind == 2 ? m_sel.IsTemperatureSelected(m)
                      : kind == 3 ? m_sel.IsBypassSelected(m)
                                  : m_sel.IsResistanceSelected(m);
      if (on) columns.push_back(m);
    }
  }
  // A header the charts refuse (no strings, or more strings than modules) puts every module in string 1.
  const ModuleRange all = GetModuleRange(header, -1);
  const int perString = all.valid && all.perString > 0 ? all.perString : std::max(1, int(header.modules));
  // Temperatures in the unit the charts show, whatever unit the set's readings are in.
  const bool showFahrenheit = TemperaturesInFahrenheit(m_settings.temperatureUnit, m_config);
  const bool readingsFahrenheit = ReadingsInFahrenheit(header);
  const bool showOld = m_sel.showOldData != 0;

  CsvWriter out(file);
  if (!out.Open()) return false;
  std::string line = "Date/Time" + d;
  // Each column says its unit, as the chart's axis does: a spreadsheet tells Celsius from Fahrenheit by it.
  const std::string unit = " [" + ChartUnit(kCsvChart[kind - 1]) + "]";
  for (int c : columns)
    line += (fromCurrents ? GetChannelLabel(c + 1, 0, kind, "") : GetChannelLabel(c / perString + 1, c + 1, kind, "")) +
            unit + d;
  EndLine(line, d);
  out.Put(line);

  if (fromCurrents) {
    for (const CDolvCurrentRecord& row : set->Currents()) {
      if (!IsInTimeWindow(row.time, from, to, showOld)) continue;
      line.clear();
      if (!AppendRowTime(line, row.time)) continue;
      line += d;
      for (int s : columns) {
        const double a = size_t(s) < row.values.size()
                             ? (kind == 5 ? row.values[size_t(s)].current : row.values[size_t(s)].acCurrent)
                             : CDolvCurrent::Missing().current;
        // The sensor's mark of no reading is no current of -1 A.
        if (CDolvCurrent::IsValue(a)) AppendFixed(line, a, 6, 2);
        else line += "n/a";
        line += d;
      }
      EndLine(line, d);
      out.Put(line);
    }
    return out.Commit();
  }

  for (const CDolvRecord& row : set->Samples()) {
    if (!IsInTimeWindow(row.time, from, to, showOld)) continue;
    line.clear();
    if (!AppendRowTime(line, row.time)) continue;
    line += d;
    for (int m : columns) {
      if (size_t(m) >= row.values.size()) {
        line += "n/a";
      } else {
        const CDolvSample& s = row.values[size_t(m)];
        switch (kind) {
          case kKindVoltage:
            if (s.voltage < kVoltageLimit) AppendFixed(line, s.voltage, 7, 3);
            else line += "n/a";
            break;
          case kKindTemperature: {
            double t;
            if (TemperatureReadingInUnit(s.temperature, readingsFahrenheit, showFahrenheit, &t))
              AppendFixed(line, t, 6, 2);
            else
              line += "n/a";
            break;
          }
          case kKindEqualising:
            // 255 is the logger's mark of no reading, as in the chart.
            if (s.bypass != DOLV_MISSING_BYPASS) line += std::to_string(int(s.bypass));
            else line += "n/a";
            break;
          default:
            if (!IsMissingResistance(s.impedance)) AppendFixed(line, s.impedance, 6, 2);
            else line += "n/a";
            break;
        }
      }
      line += d;
    }
    EndLine(line, d);
    out.Put(line);
  }
  return out.Commit();
}

bool CDOLVChartView::ExportCSV() {
  if (OutputCommandState(ID_EXPORT) != 1) return false;
  const std::string path = ChooseSavePath("csv", LoadString(IDS_EXPORT_CSV_FILTER));
  if (path.empty()) return false;
  return ExportCSV(path);
}

bool CDOLVChartView::ExportCSV(const std::string& path) {
  int64_t from = 0, to = 0;
  if (!GetExportPeriod(from, to)) return false;
  int written = 0;
  std::string failed, names;
  {
    WaitCursor wait;
    for (int kind = 1; kind <= 6; ++kind) {
      const std::string file = CsvFilePath(path, kind);
      if (WriteCSVFiles(path, kind, from, to)) {
        ++written;
        names += file.substr(file.rfind('/') + 1) + "\n";
      } else {
        failed += file + "\n";
      }
    }
  }
  // One name becomes six files: the user is told which.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
  const std::string done = written ? FormatString(IDS_EXPORT_WRITTEN, folder, names) : std::string();
  if (written == 0)
    ShowMessage(MessageIcon::Exclamation, LoadString(IDS_UNABLE_OPEN_FILE));
  else if (!failed.empty())
    ShowMessage(MessageIcon::Exclamation, FormatString(IDS_EXPORT_NOT_WRITTEN, failed) + "\n" + done);
  else
    ShowMessage(MessageIcon::Information, done);
  return written == 6;
}

std::string CDOLVChartView::ChooseSavePath(const std::string& suffix, const std::string& filter) {
  if (m_savePathChooser) return m_savePathChooser(suffix, filter);
  QFileDialog dlg(this);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setDefaultSuffix(Q(suffix));
  dlg.setNameFilter(Q(filter));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front().toStdString();
}

// ---- PNG -----------------------------------------------------------------------------------------------------

void CDOLVChartView::OnChartContextMenu(int controlId) {
  if (m_building > 0) return;
  int shown = 0;
  for (int i = 0; i < kChartCount; ++i) shown += m_sel.GetSeriesFlag(i) ? 1 : 0;
  QMenu menu(this);
  QAction* one = menu.addAction(Q(LoadString(IDS_MENU_SAVE_CHART_PNG)));
  one->setData(kCmdSaveChartPng);
  QAction* all = menu.addAction(Q(LoadString(IDS_MENU_SAVE_ALL_PNG)));
  all->setData(kCmdSaveAllPng);
  all->setEnabled(shown > 1);
  int command = 0;
  if (m_menuChooser) {
    command = m_menuChooser(menu);
  } else if (QAction* chosen = menu.exec(QCursor::pos())) {
    command = chosen->data().toInt();
  }
  if (command != kCmdSaveChartPng && !(command == kCmdSaveAllPng && all->isEnabled())) return;
  const std::string path = ChooseSavePath("png", "PNG (*.png)");
  if (path.empty()) return;
  SaveChartAsPNG(path, controlId, command == kCmdSaveAllPng);
}

QImage CDOLVChartView::RenderChartImage(int index) {
  if (index < 0 || index >= kChartCount) return {};
  CDOLVChartCtrl& ch = Chart(index);
  if (ch.width() <= 0 || ch.height() <= 0) return {};
  QImage img(ch.size(), QImage::Format_RGB32);
  QPainter painter(&img);
  ch.DrawOnDC(painter, img.rect());
  return img;
}

QImage CDOLVChartView::RenderViewImage() {
  if (width() <= 0 || height() <= 0) return {};
  QImage img(size(), QImage::Format_RGB32);
  img.fill(palette().color(QPalette::Window));
  QPainter painter(&img);
  // Each chart as the screen shows it, its plot area lined up with the others'.
  for (int i = 0; i < kChartCount; ++i) {
    CDOLVChartCtrl& ch = Chart(i);
    if (!m_sel.GetSeriesFlag(i) || ch.width() <= 0 || ch.height() <= 0) continue;
    ch.DrawAsShown(painter, ch.pos());
  }
  return img;
}

bool CDOLVChartView::SaveChartAsPNG(const std::string& path, int controlId, bool wholeView) {
  QImage img;
  if (wholeView) {
    img = RenderViewImage();
  } else {
    const auto it = std::find(kControlIds.begin(), kControlIds.end(), controlId);
    if (it == kControlIds.end()) return false;
    img = RenderChartImage(int(it - kControlIds.begin()));
  }
  if (img.isNull()) return false;
  QSaveFile file(Q(path));
  file.setDirectWriteFallback(false);
  const bool ok = file.open(QIODevice::WriteOnly) &&
                  img.convertToFormat(QImage::Format_RGB888).save(&file, "PNG") && file.commit();
  if (!ok) {
    ShowMessage(MessageIcon::Exclamation, LoadString(IDS_FAILED_SAVE_PICTURE));
    return false;
  }
  return true;
}

bool CDOLVChartView::DrawChartToDC(int index, QPainter& painter, const QRect& rect, double dpi) {
  return DrawForOutput(*this, index, painter, rect, dpi, false);
}

// ---- printing ------------------------------------------------------------------------------------------------

int CDOLVChartView::OnPreparePrinting() {
  m_printList.clear();
  for (int i = 0; i < kChartCount; ++i)
    if (m_sel.GetSeriesFlag(i)) m_printList.push_back(&Chart(i));
  return 1 + int(m_printList.size());
}

void CDOLVChartView::OnBeginPrinting(const QPrinter& printer) {
  m_printOrientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 2 : 1;
}

void CDOLVChartView::OnPrint(QPainter& painter, int page, const QRect& rect, double dpi) {
  if (page == 1) {
    PrintCoverPage(painter, rect, dpi);
    return;
  }
  if (page < 2 || size_t(page - 2) >= m_printList.size() || !painter.isActive()) return;
  CDOLVChartCtrl* ch = m_printList[size_t(page - 2)];
  int index = -1;
  for (int i = 0; i < kChartCount; ++i)
    if (m_charts[size_t(i)].get() == ch) index = i;
  const bool updates = ch->updatesEnabled();
  ch->setUpdatesEnabled(false);
  DrawForOutput(*this, index, painter, rect, dpi, m_header.showlegend != 0);
  ch->setUpdatesEnabled(updates);
}

void CDOLVChartView::OnEndPrinting() {
  m_printList.clear();
  LayoutCharts();
}

void CDOLVChartView::PrintCoverPage(QPainter& painter, const QRect& rect, double dpi) {
  if (!painter.isActive() || rect.isEmpty()) return;
  painter.save();
  const double u = dpi > 0 ? dpi / kChartLogicalDpi : 1.0;  // the layout's fixed steps are screen pixels
  int w = rect.width(), h = rect.height();
  if (m_printOrientation == 2 && m_header.titleportrait != 0) {
    // A portrait cover on a landscape sheet: turned a quarter to the left.
    painter.translate(rect.left(), rect.top() + h);
    painter.rotate(-90);
    std::swap(w, h);
  } else {
    painter.translate(rect.topLeft());
  }
  const QRect r = QRect(0, 0, w, h).adjusted(w / 15, h / 15, -(w / 15), -(h / 15));
  const QFont titleFont = CoverFont(h / 25, 700);
  const QFont headFont = CoverFont(h / 35, 600);
  const auto lineHeight = [&](const QFont& f) { return QFontMetrics(f, painter.device()).height(); };
  const auto drawLine = [&](int x, int top, const std::string& text, int flags) {
    QRect bounds;
    const QString t = text.empty() ? QStringLiteral(" ") : Q(text);
    painter.drawText(QRect(x, top, std::max(1, r.right() + 1 - x), lineHeight(painter.font())),
                     flags | Qt::AlignTop | Qt::TextSingleLine, t, &bounds);
    return bounds;
  };

  int top = r.top();
  painter.setPen(QColor(0, 0, 128));
  painter.setFont(titleFont);
  drawLine(r.left(), top, LoadString(IDS_COVER_TITLE), Qt::AlignHCenter);
  top += int(1.5 * lineHeight(titleFont)) + int(20 * u);

  painter.setFont(headFont);
  const int headLine = int(1.5 * lineHeight(headFont));
  const int rowGap = headLine - lineHeight(headFont);
  // The values start right of the discharge current's heading, the longest beside them.
  const int valueX =
      painter.boundingRect(QRect(r.left(), 0, r.width(), headLine), Qt::AlignLeft | Qt::TextSingleLine,
                           Q(LoadString(IDS_COVER_DISCHARGE_CURRENT)))
          .right() +
      1 + int(40 * u);
  const ReportHeader& hd = m_header;
  // The header keeps the discharge time in hours; the cover says minutes.
  const std::pair<unsigned, std::string> rows[] = {
      {IDS_COVER_CUSTOMER, hd.custname},
      {IDS_COVER_DATE, FormatLocalTime(hd.custdate, "%d.%m.%Y")},
      {IDS_COVER_ROOM, hd.custroom},
      {IDS_COVER_UPS, hd.upsname},
      {IDS_COVER_UPS_TYPE, hd.upstype},
      {IDS_COVER_DISCHARGE_CURRENT, CoverFigure(hd.dischcurr, "A")},
      {IDS_COVER_RATED_LOAD, CoverFigure(hd.ratedload, "kVA")},
      {IDS_COVER_DISCHARGE_TIME, CoverFigure(hd.dischtime * 60.0, "Min.")},
      {IDS_COVER_TECHNICIAN, hd.technician}};
  // A value wider than its column goes on over more lines (a word longer than the column is broken), and
  // the rows below move down: a long customer name is printed whole, not cut at the margin.
  const int valueWidth = std::max(1, r.right() + 1 - valueX);
  for (const auto& [id, v] : rows) {
    painter.setPen(QColor(0, 0, 128));
    drawLine(r.left(), top, LoadString(id), Qt::AlignLeft);
    painter.setPen(Qt::black);
    QTextLayout layout(v.empty() ? QStringLiteral(" ") : Q(v), headFont, painter.device());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(valueWidth);
      line.setPosition(QPointF(0, height));
      height += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(valueX, top));
    top += std::max(headLine, int(std::ceil(height)) + rowGap);
  }
  painter.setPen(QColor(0, 0, 128));
  drawLine(r.left(), top, LoadString(IDS_COVER_NOTES), Qt::AlignLeft);
  top += headLine;

  // The notes take the room left above the bottom margin; notes longer than that are set smaller.
  painter.setPen(Qt::black);
  const QRect notesRect(r.left(), top, r.width(), std::max(1, r.bottom() + 1 - top));
  const QString notes = Q(hd.notes);
  const int notesFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
  int notesPixels = h / 50;
  const int smallest = std::max(1, h / 120);
  QFont notesFont = CoverFont(notesPixels, 400);
  while (notesPixels > smallest) {
    const QRect need = QFontMetrics(notesFont, painter.device()).boundingRect(notesRect, notesFlags, notes);
    if (need.height() <= notesRect.height() && need.width() <= notesRect.width()) break;
    notesPixels = std::max(smallest, notesPixels * 9 / 10);
    notesFont = CoverFont(notesPixels, 400);
  }
  painter.setFont(notesFont);
  painter.setClipRect(notesRect);
  painter.drawText(notesRect, notesFlags, notes);
  painter.restore();
}

bool CDOLVChartView::PrintDocument(QPrinter& printer) {
  if (m_building) return false;
  const int pages = OnPreparePrinting();
  OnBeginPrinting(printer);
  const int first = std::max(1, printer.fromPage());
  const int last = printer.toPage() > 0 ? std::min(pages, printer.toPage()) : pages;

  // A PDF file is written under a temporary name and takes its name only when complete.
  const QString target = printer.outputFileName();
  const bool toFile = printer.outputFormat() == QPrinter::PdfFormat && !target.isEmpty();
  const QString part = target + ".part";
  if (toFile) printer.setOutputFileName(part);

  bool ok = true;
  {
    QPainter painter;
    ok = painter.begin(&printer);
    if (ok) {
      const QRect rect(QPoint(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
      for (int page = first; page <= last && ok; ++page) {
        if (page > first && !printer.newPage()) ok = false;
        else OnPrint(painter, page, rect, printer.resolution());
      }
      ok = painter.end() && ok;
    }
  }
  OnEndPrinting();

  if (toFile) {
    printer.setOutputFileName(target);
    std::error_code ec;
    const std::filesystem::path partPath = part.toStdString();
    ok = ok && PdfComplete(partPath.string());
    if (ok) std::filesystem::rename(partPath, target.toStdString(), ec);
    if (!ok || ec) {
      std::filesystem::remove(partPath, ec);
      ok = false;
    }
  }
  if (!ok) ShowMessage(MessageIcon::Exclamation, LoadString(IDS_PRINT_FAILED));
  return ok;
}

bool CDOLVChartView::OnFilePrint(bool preview) {
  if (OutputCommandState(ID_FILE_PRINT) != 1) return false;
  // The program's printer, as Print Setup and earlier print dialogs left it; a view without the program has
  // one of its own.
  std::unique_ptr<QPrinter> own;
  CDOLVViewApp* app = GetDolvApp();
  if (!app) own = std::make_unique<QPrinter>(QPrinter::HighResolution);
  QPrinter& printer = app ? app->Printer() : *own;
  // Page choices of an earlier print dialog are that job's only.
  printer.setPrintRange(QPrinter::AllPages);
  printer.setFromTo(0, 0);
  if (m_printerSetup) {
    if (!m_printerSetup(printer, preview)) return false;
    return PrintDocument(printer);
  }
  if (preview) {
    QPrintPreviewDialog dlg(&printer, this);
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintDocument(*p); });
    dlg.exec();
    return true;
  }
  QPrintDialog dlg(&printer, this);
  dlg.setMinMax(1, OnPreparePrinting());
  m_printList.clear();
  if (dlg.exec() != QDialog::Accepted) return false;
  return PrintDocument(printer);
}

// ---- commands ------------------------------------------------------------------------------------------------

int CDOLVChartView::OutputCommandState(int id) const {
  if (id != ID_EXPORT && id != ID_FILE_PRINT && id != ID_FILE_PRINT_DIRECT && id != ID_FILE_PRINT_PREVIEW)
    return -1;
  if (m_building > 0) return 0;
  for (int i = 0; i < kChartCount; ++i)
    if (m_sel.GetSeriesFlag(i)) return 1;
  return 0;
}

bool CDOLVChartView::OnOutputCommand(int id) {
  switch (id) {
    case ID_EXPORT:
      ExportCSV();
      return true;
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
      OnFilePrint(false);
      return true;
    case ID_FILE_PRINT_PREVIEW:
      OnFilePrint(true);
      return true;
    default:
      return false;
  }
}

}  // namespace dolv
