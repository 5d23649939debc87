// Lays out the report document on A4 pages: a cursor runs down the page, and text, tables and pictures move
// to a new page when they do not fit.
#include "views/renderer/report_pdf.h"
#include "views/renderer/report_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace dolv::renderer {

namespace {

constexpr int kDpi = 300;
constexpr double kMarginMm = 15.0;
const char* const kFontFamily = "Liberation Sans";  // Arial's metric twin

int Mm(double mm) { return int(std::lround(mm * kDpi / 25.4)); }

QString Text(const Json::Value& v) {
  if (v.isString()) return QString::fromStdString(v.asString());
  return {};
}

// Numbers as the document holds them, three decimals; anything else (null, a text) as a dash.
QString Number(const Json::Value& v, int decimals = 3) {
  if (!v.isNumeric()) return QStringLiteral("-");
  return QString::number(v.asDouble(), 'f', decimals);  // QString::number never uses the locale
}

QString Integer(const Json::Value& v) {
  if (!v.isNumeric()) return QStringLiteral("-");
  return QString::number(v.asInt64());
}

const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value null;
  return object.isObject() && object.isMember(key) ? object[key] : null;
}

const Json::Value& Item(const Json::Value& array, Json::ArrayIndex i) {
  static const Json::Value null;
  return array.isArray() && i < array.size() ? array[i] : null;
}

struct Column {
  QString title;
  int weight;  // share of the width
  Qt::Alignment align;
};

class Pages {
 public:
  Pages(QPdfWriter& writer, const QString& footer) : m_footer(footer), m_writer(writer), m_painter(&writer) {
    m_body = QFont(kFontFamily);
    m_body.setPointSizeF(9.5);
    m_bold = m_body;
    m_bold.setBold(true);
    m_heading = m_body;
    m_heading.setPointSizeF(13);
    m_heading.setBold(true);
    m_title = m_body;
    m_title.setPointSizeF(20);
    m_title.setBold(true);
    m_small = m_body;
    m_small.setPointSizeF(8);
    const QRect page = m_writer.pageLayout().paintRectPixels(kDpi);
    m_area = QRect(0, 0, page.width(), page.height() - Mm(8));  // the last lines carry the page number
    m_y = m_area.top();
    Footer();
  }

  bool Ok() const { return m_painter.isActive(); }
  bool Finish() { return m_painter.end(); }

  void Title(const QString& text) {
    Block(m_title, text, Mm(3));
    m_painter.setPen(QPen(QColor(0, 0, 128), Mm(0.5)));
    m_painter.drawLine(m_area.left(), m_y, m_area.right(), m_y);
    m_painter.setPen(Qt::black);
    m_y += Mm(4);
  }

  // keep: the height of what must follow on the same page (by default three lines), so that a heading never
  // stands alone at a page's foot.
  void Heading(const QString& text, int keep = 0) {
    Ensure(Mm(3) + LineHeight(m_heading) + Mm(1.5) + (keep > 0 ? keep : LineHeight(m_body) * 3));
    m_y += Mm(3);
    m_painter.setPen(QColor(0, 0, 128));
    Block(m_heading, text, Mm(1.5));
    m_painter.setPen(Qt::black);
  }

  void Paragraph(const QString& text) { Block(m_body, text, Mm(1)); }

  // Label and value pairs in two columns.
  void Fields(const std::vector<std::pair<QString, QString>>& fields) {
    const int h = LineHeight(m_body);
    const int labelWidth = m_area.width() / 4;
    for (const auto& [label, value] : fields) {
      Ensure(h);
      m_painter.setFont(m_bold);
      m_painter.drawText(QRect(m_area.left(), m_y, labelWidth, h), Qt::AlignLeft | Qt::AlignVCenter, label);
      m_painter.setFont(m_body);
      m_painter.drawText(QRect(m_area.left() + labelWidth, m_y, m_area.width() - labelWidth, h),
                         Qt::AlignLeft | Qt::AlignVCenter, value);
      m_y += h;
    }
  }

  // A table whose header row is repeated on every page it runs over.
  void Table(const std::vector<Column>& columns, const std::vector<QStringList>& rows) {
    const int h = LineHeight(m_body) + Mm(1);
    int total = 0;
    for (const Column& c : columns) total += c.weight;
    std::vector<QRect> cells;
    const auto layout = [&](int top) {
      cells.clear();
      int x = m_area.left();
      for (size_t i = 0; i < columns.size(); ++i) {
        const int w = i + 1 == columns.size() ? m_area.right() - x : m_area.width() * columns[i].weight / total;
        cells.emplace_back(x, top, w, h);
        x += w;
      }
    };
    const auto header = [&] {
      layout(m_y);
      m_painter.fillRect(QRect(m_area.left(), m_y, m_area.width(), h), QColor(220, 226, 240));
      m_painter.setFont(m_bold);
      for (size_t i = 0; i < columns.size(); ++i)
        m_painter.drawText(cells[i].adjusted(Mm(1), 0, -Mm(1), 0), columns[i].align | Qt::AlignVCenter,
                           columns[i].title);
      m_y += h;
    };
    Ensure(h * 2);
    header();
    int n = 0;
    for (const QStringList& row : rows) {
      if (m_y + h > m_area.bottom()) {
        NewPage();
        header();
      }
      layout(m_y);
      if (n++ % 2) m_painter.fillRect(QRect(m_area.left(), m_y, m_area.width(), h), QColor(244, 244, 244));
      m_painter.setFont(m_body);
      for (size_t i = 0; i < columns.size() && i < size_t(row.size()); ++i)
        m_painter.drawText(cells[i].adjusted(Mm(1), 0, -Mm(1), 0), columns[i].align | Qt::AlignVCenter,
                           row[qsizetype(i)]);
      m_y += h;
    }
    m_y += Mm(2);
  }

  // The height a picture takes with its caption.
  int PictureHeight(const QImage& image) const {
    return LineHeight(m_bold) + Mm(1) + image.height() * PictureWidth() / std::max(1, image.width());
  }

  // A picture with its caption above it, printed as wide as the viewer sized its texts for.
  void Picture(const QImage& image, const QString& caption) {
    const int w = PictureWidth();
    const int h = image.height() * w / std::max(1, image.width());
    Ensure(PictureHeight(image));
    Block(m_bold, caption, Mm(1));
    const int x = m_area.left() + (m_area.width() - w) / 2;
    m_painter.drawImage(QRect(x, m_y, w, h), image);
    m_painter.setPen(QColor(160, 160, 160));
    m_painter.drawRect(QRect(x, m_y, w - 1, h - 1));
    m_painter.setPen(Qt::black);
    m_y += h + Mm(4);
  }

  void NewPage() {
    m_writer.newPage();
    ++m_page;
    m_y = m_area.top();
    Footer();
  }

 private:
  int LineHeight(const QFont& f) const { return QFontMetrics(f, &m_writer).height(); }
  int PictureWidth() const { return std::min(m_area.width(), Mm(kReportChartWidthMm)); }

  void Ensure(int h) {
    if (m_y > m_area.top() && m_y + h > m_area.bottom()) NewPage();
  }

  // Wrapped text at the cursor.
  void Block(const QFont& font, const QString& text, int after) {
    m_painter.setFont(font);
    const QRect bounds = m_painter.boundingRect(QRect(m_area.left(), 0, m_area.width(), 1 << 20),
                                                Qt::TextWordWrap | Qt::AlignLeft, text);
    Ensure(bounds.height());
    m_painter.drawText(QRect(m_area.left(), m_y, m_area.width(), bounds.height()),
                       Qt::TextWordWrap | Qt::AlignLeft, text);
    m_y += bounds.height() + after;
  }

  void Footer() {
    m_painter.setFont(m_small);
    m_painter.setPen(QColor(90, 90, 90));
    const QRect r(m_area.left(), m_area.bottom() + Mm(3), m_area.width(), Mm(5));
    m_painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, m_footer);
    m_painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Page %1").arg(m_page));
    m_painter.setPen(Qt::black);
  }

  QString m_footer;  // the left part of every page's foot line
  QPdfWriter& m_writer;
  QPainter m_painter;
  QFont m_body, m_bold, m_heading, m_title, m_small;
  QRect m_area;
  int m_y = 0;
  int m_page = 1;
};

// The caption of a chart image by its name in the document.
QString ChartCaption(const QString& name) {
  const auto numbered = [&](const QString& prefix, const QString& what) -> QString {
    if (!name.startsWith(prefix)) return {};
    const QString n = name.mid(prefix.size());
    if (n == QStringLiteral("all")) return what + QStringLiteral(", all strings");
    bool ok = false;
    n.toInt(&ok);
    return ok ? what + QStringLiteral(", string ") + n : QString();
  };
  if (name == QStringLiteral("volt")) return QStringLiteral("Module voltages");
  if (name == QStringLiteral("temp")) return QStringLiteral("Module temperatures");
  if (name == QStringLiteral("resist")) return QStringLiteral("Module resistances");
  if (QString c = numbered(QStringLiteral("volt"), QStringLiteral("Module voltages")); !c.isEmpty()) return c;
  if (QString c = numbered(QStringLiteral("disch"), QStringLiteral("Module voltages at the end of the discharge"));
      !c.isEmpty())
    return c;
  return name;
}

void DeviceSection(Pages& pages, const Json::Value& report) {
  const Json::Value& dolv = Member(report, "dolv");
  const Json::Value& customer = Member(report, "customer");
  pages.Heading(QStringLiteral("Battery system"));
  pages.Fields({
      {QStringLiteral("Name"), Text(Member(dolv, "name"))},
      {QStringLiteral("Firmware"), Text(Member(dolv, "fw"))},
      {QStringLiteral("Manufacturer"), Text(Member(dolv, "manu"))},
      {QStringLiteral("Battery type"), Text(Member(dolv, "typ"))},
      {QStringLiteral("Installed"), Text(Member(dolv, "instdate"))},
      {QStringLiteral("Strings / modules"),
       Integer(Member(dolv, "strings")) + QStringLiteral(" / ") + Integer(Member(dolv, "modules"))},
      {QStringLiteral("Customer"), Text(Member(customer, "name"))},
      {QStringLiteral("Room"), Text(Member(customer, "room"))},
      {QStringLiteral("Technician"), Text(Member(customer, "tech"))},
  });
  pages.Heading(QStringLiteral("Period"));
  const Json::Value& days = Member(report, "days");
  QString duration = Text(Member(report, "duration"));
  if (days.isNumeric() && days.asInt64() > 0) duration = Integer(days) + QStringLiteral(" d ") + duration;
  pages.Fields({
      {QStringLiteral("From"), Text(Member(report, "startTime"))},
      {QStringLiteral("To"), Text(Member(report, "endTime"))},
      {QStringLiteral("Duration"),
       duration + QStringLiteral(" (") + Number(Member(report, "durationhours"), 2) + QStringLiteral(" h)")},
      {QStringLiteral("Report made"), Text(Member(report, "time"))},
  });
}

void Charts(Pages& pages, const Json::Value& report) {
  const Json::Value& charts = Member(report, "charts");
  if (!charts.isArray() || charts.empty()) return;
  bool first = true;
  for (const Json::Value& c : charts) {
    const QString path = Text(Member(c, "val"));
    QImage image;
    if (path.isEmpty() || !image.load(path)) {
      std::fprintf(stderr, "chart image not readable: %s\n", path.toLocal8Bit().constData());
      continue;
    }
    if (first) pages.Heading(QStringLiteral("Charts"), pages.PictureHeight(image));
    first = false;
    pages.Picture(image, ChartCaption(Text(Member(c, "name"))));
  }
}

void NormalReport(Pages& pages, const Json::Value& report) {
  pages.Title(QStringLiteral("Battery report"));
  DeviceSection(pages, report);

  const Json::Value& summary = Member(report, "batterysummary");
  const struct {
    const char* key;
    const char* title;
  } kinds[] = {{"volt", "Voltage (V)"}, {"temp", "Temperature"}, {"resist", "Resistance"}};
  std::vector<QStringList> rows;
  for (const auto& k : kinds) {
    const Json::Value& t = Member(summary, k.key);
    if (!t.isArray()) continue;
    rows.push_back({QString::fromLatin1(k.title), Number(Item(t, 0)), Number(Item(t, 1)), Number(Item(t, 2))});
  }
  pages.Heading(QStringLiteral("Summary"));
  if (rows.empty()) {
    pages.Paragraph(QStringLiteral("No values in this period."));
  } else {
    pages.Table({{QStringLiteral("Value"), 4, Qt::AlignLeft},
                 {QStringLiteral("Minimum"), 2, Qt::AlignRight},
                 {QStringLiteral("Average"), 2, Qt::AlignRight},
                 {QStringLiteral("Maximum"), 2, Qt::AlignRight}},
                rows);
  }
  const Json::Value& states = Member(summary, "states");
  if (states.isArray() && !states.empty()) {
    rows.clear();
    for (const Json::Value& s : states) rows.push_back({Text(Member(s, "name")), Integer(Member(s, "val"))});
    pages.Heading(QStringLiteral("System states"));
    pages.Table({{QStringLiteral("State"), 6, Qt::AlignLeft}, {QStringLiteral("Times entered"), 2, Qt::AlignRight}},
                rows);
  }

  Charts(pages, report);

  const Json::Value& data = Member(report, "data");
  for (const auto& k : kinds) {
    const Json::Value& list = Member(data, k.key);
    if (!list.isArray() || list.empty()) continue;
    rows.clear();
    for (const Json::Value& e : list)
      rows.push_back({Integer(Item(e, 3)), Integer(Item(e, 4)), Number(Item(e, 0)), Number(Item(e, 1)),
                      Number(Item(e, 2)), Text(Item(e, 5))});
    pages.Heading(QString::fromLatin1(k.title) + QStringLiteral(" per module"));
    pages.Table({{QStringLiteral("String"), 1, Qt::AlignRight},
                 {QStringLiteral("Module"), 1, Qt::AlignRight},
                 {QStringLiteral("Minimum"), 2, Qt::AlignRight},
                 {QStringLiteral("Average"), 2, Qt::AlignRight},
                 {QStringLiteral("Maximum"), 2, Qt::AlignRight},
                 {QStringLiteral("Last reading"), 4, Qt::AlignRight}},
                rows);
  }

  const Json::Value& events = Member(report, "states");
  pages.Heading(QStringLiteral("Alarms and warnings"));
  if (!events.isArray() || events.empty()) {
    pages.Paragraph(QStringLiteral("No module alarms or warnings in this period."));
    return;
  }
  rows.clear();
  for (const Json::Value& e : events) rows.push_back({Text(Member(e, "time")), Text(Member(e, "val"))});
  pages.Table({{QStringLiteral("Time"), 3, Qt::AlignLeft}, {QStringLiteral("Modules"), 9, Qt::AlignLeft}}, rows);
}

void DischargeReport(Pages& pages, const Json::Value& report) {
  pages.Title(QStringLiteral("Discharge report"));
  DeviceSection(pages, report);

  const Json::Value& modules = Member(report, "modules");
  const Json::Value& thres = Member(modules, "thres");
  pages.Heading(QStringLiteral("Module limits"));
  pages.Fields({
      {QStringLiteral("Alarm below / above"),
       Number(Member(thres, "errBottom")) + QStringLiteral(" V / ") + Number(Member(thres, "errTop")) +
           QStringLiteral(" V")},
      {QStringLiteral("Warning below / above"),
       Number(Member(thres, "warnBottom")) + QStringLiteral(" V / ") + Number(Member(thres, "warnTop")) +
           QStringLiteral(" V")},
      {QStringLiteral("Strings reported"), Integer(Member(modules, "stringsused"))},
      {QStringLiteral("Modules at alarm level"), Integer(Member(report, "numbattalarm"))},
      {QStringLiteral("Modules at warning level"), Integer(Member(report, "numbattwarn"))},
  });

  Charts(pages, report);

  std::vector<QStringList> rows;
  const Json::Value& values = Member(modules, "values");
  if (values.isArray() && !values.empty()) {
    for (const Json::Value& m : values) {
      const Json::Value& volt = Member(m, "volt");
      Json::Value first, last, low;
      if (volt.isArray()) {
        for (const Json::Value& v : volt) {
          if (!v.isNumeric()) continue;  // a row without a reading of this module
          if (first.isNull()) first = v;
          last = v;
          if (low.isNull() || v.asDouble() < low.asDouble()) low = v;
        }
      }
      const Json::Value& level = Member(m, "errlevel");
      const int l = level.isNumeric() ? level.asInt() : 0;
      rows.push_back({Integer(Member(m, "string")), Integer(Member(m, "module")), Number(first), Number(last),
                      Number(low),
                      l >= 2 ? QStringLiteral("Alarm") : l == 1 ? QStringLiteral("Warning") : QStringLiteral("OK")});
    }
    pages.Heading(QStringLiteral("Module voltages (V)"));
    pages.Table({{QStringLiteral("String"), 1, Qt::AlignRight},
                 {QStringLiteral("Module"), 1, Qt::AlignRight},
                 {QStringLiteral("At start"), 2, Qt::AlignRight},
                 {QStringLiteral("At end"), 2, Qt::AlignRight},
                 {QStringLiteral("Lowest"), 2, Qt::AlignRight},
                 {QStringLiteral("Level"), 2, Qt::AlignLeft}},
                rows);
  }

  const struct {
    const char* key;
    const char* title;
  } currents[] = {{"strings", "String currents, DC (A)"}, {"acstrings", "String currents, AC (A)"}};
  for (const auto& c : currents) {
    const Json::Value& list = Member(Member(report, c.key), "values");
    if (!list.isArray() || list.empty()) continue;
    rows.clear();
    for (const Json::Value& s : list) {
      const Json::Value& curr = Member(s, "curr");
      rows.push_back({Integer(Member(s, "string")), Number(Member(s, "avgcurr")),
                      curr.isArray() ? QString::number(curr.size()) : QStringLiteral("-")});
    }
    pages.Heading(QString::fromLatin1(c.title));
    pages.Table({{QStringLiteral("String"), 1, Qt::AlignRight},
                 {QStringLiteral("Average of the amounts"), 3, Qt::AlignRight},
                 {QStringLiteral("Readings"), 2, Qt::AlignRight}},
                rows);
  }

  const Json::Value& footer = Member(modules, "footer");
  if (footer.isArray() && !footer.empty()) {
    rows.clear();
    for (const Json::Value& f : footer)
      rows.push_back({Text(Item(f, 3)), Integer(Item(f, 4)), Number(Item(f, 0)), Number(Item(f, 2)),
                      Number(Item(f, 1))});
    pages.Heading(QStringLiteral("String voltages per reading (V)"));
    pages.Table({{QStringLiteral("Time"), 3, Qt::AlignLeft},
                 {QStringLiteral("String"), 1, Qt::AlignRight},
                 {QStringLiteral("Lowest module"), 2, Qt::AlignRight},
                 {QStringLiteral("Highest module"), 2, Qt::AlignRight},
                 {QStringLiteral("String voltage"), 2, Qt::AlignRight}},
                rows);
  }
}

}  // namespace

Form FormOfScript(const QString& script) {
  const QString name = QFileInfo(QString(script).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
  return name.compare(QStringLiteral("dischreport.js"), Qt::CaseInsensitive) == 0 ? Form::Discharge : Form::Normal;
}

int RenderReport(Form form, const QString& folder) {
  const QDir dir(folder);
  if (folder.isEmpty() || !dir.exists()) {
    std::fprintf(stderr, "no such folder: %s\n", folder.toLocal8Bit().constData());
    return kExitUsage;
  }
  Json::Value doc;
  {
    std::ifstream in(dir.filePath(QStringLiteral("report.json")).toStdString(), std::ios::binary);
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &doc, &errors)) {
      std::fprintf(stderr, "report.json not readable: %s\n", errors.c_str());
      return kExitDocument;
    }
  }
  const Json::Value& report = Member(doc, "report");
  if (!report.isObject()) {
    std::fprintf(stderr, "report.json holds no report\n");
    return kExitDocument;
  }

  QSaveFile file(dir.filePath(QStringLiteral("report.pdf")));
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "report.pdf cannot be written: %s\n", file.errorString().toLocal8Bit().constData());
    return kExitWrite;
  }
  bool ok = false;
  {
    QPdfWriter writer(&file);
    writer.setResolution(kDpi);
    writer.setCreator(QStringLiteral("dolvview"));
    writer.setTitle(form == Form::Discharge ? QStringLiteral("Discharge report") : QStringLiteral("Battery report"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
    Pages pages(writer, Text(Member(Member(report, "dolv"), "name")) + QStringLiteral("  ") +
                            Text(Member(report, "time")));
    if (pages.Ok()) {
      if (form == Form::Discharge) DischargeReport(pages, report);
      else NormalReport(pages, report);
      ok = pages.Finish();
    }
  }
  if (!ok || !file.commit()) {
    std::fprintf(stderr, "report.pdf not written\n");
    return kExitWrite;
  }
  return kExitOk;
}

}  // namespace dolv::renderer
