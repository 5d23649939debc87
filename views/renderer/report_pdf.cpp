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
#include <QTextLayout>

#include <json/json.h>

#include "app/string_table.h"
#include "res/string_ids.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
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

// The renderer's own texts, from the program's string table in the language the document names.
QString T(unsigned id) { return QString::fromStdString(LoadString(id)); }
QString T(unsigned id, const QString& a) { return QString::fromStdString(FormatString(id, a.toStdString())); }
QString T(unsigned id, const QString& a, const QString& b) {
  return QString::fromStdString(FormatString(id, a.toStdString(), b.toStdString()));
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

// The document counts modules from 0; the report counts them from 1, as the screen and the alarm texts do.
QString ModuleNumber(const Json::Value& v) {
  if (!v.isNumeric()) return QStringLiteral("-");
  return QString::number(v.asInt64() + 1);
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

// A text broken into lines no wider than a width: between words, and inside a word only where the word alone is
// wider than a line. Nothing is clipped, so no letter is cut off and no text runs into its neighbour's space.
class Wrapped {
 public:
  Wrapped(const QString& text, const QFont& font, const QPaintDevice* device, int width,
          Qt::Alignment align = Qt::AlignLeft)
      : m_layout(text, font, device) {
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    m_layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
      line.setLineWidth(width);
      // Lines are placed here and the layout's own alignment is fixed to the left: left alone, it would move a
      // right-to-left text to the other side of its column.
      qreal x = 0;
      if (align & Qt::AlignRight) x = width - line.naturalTextWidth();
      else if (align & Qt::AlignHCenter) x = (width - line.naturalTextWidth()) / 2;
      line.setPosition(QPointF(std::max<qreal>(0, x), y));
      y += line.height();
    }
    m_layout.endLayout();
    m_height = int(std::ceil(y));
  }

  int Height() const { return m_height; }
  void Draw(QPainter& painter, int x, int y) const { m_layout.draw(&painter, QPointF(x, y)); }

 private:
  QTextLayout m_layout;
  int m_height = 0;
};

class Pages {
 public:
  // name and time make the left part of every page's foot line.
  Pages(QPdfWriter& writer, const QString& name, const QString& time)
      : m_name(name), m_time(time), m_writer(writer), m_painter(&writer) {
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
    const Wrapped lines(text, m_heading, &m_writer, m_area.width());
    Ensure(Mm(3) + lines.Height() + Mm(1.5) + (keep > 0 ? keep : LineHeight(m_body) * 3));
    m_y += Mm(3);
    m_painter.setPen(QColor(0, 0, 128));
    Block(m_heading, text, Mm(1.5));
    m_painter.setPen(Qt::black);
  }

  void Paragraph(const QString& text) { Block(m_body, text, Mm(1)); }

  // Label and value pairs in two columns; a long label or value takes as many lines as it needs.
  void Fields(const std::vector<std::pair<QString, QString>>& fields) {
    const int labelWidth = m_area.width() / 4;
    const int gap = Mm(2);
    for (const auto& [label, value] : fields) {
      const Wrapped l(label, m_bold, &m_writer, labelWidth - gap);
      const Wrapped v(value, m_body, &m_writer, m_area.width() - labelWidth);
      const int h = std::max({l.Height(), v.Height(), LineHeight(m_body)});
      Ensure(h);
      l.Draw(m_painter, m_area.left(), m_y);
      v.Draw(m_painter, m_area.left() + labelWidth, m_y);
      m_y += h;
    }
  }

  // A table whose header row is repeated on every page it runs over. A cell's text takes as many lines as it
  // needs within its column; the row is as high as its highest cell.
  void Table(const std::vector<Column>& columns, const std::vector<QStringList>& rows) {
    const int pad = Mm(1);
    int total = 0;
    for (const Column& c : columns) total += c.weight;
    std::vector<std::pair<int, int>> spans;  // left and width of each column
    int x = m_area.left();
    for (size_t i = 0; i < columns.size(); ++i) {
      const int w = i + 1 == columns.size() ? m_area.right() + 1 - x : m_area.width() * columns[i].weight / total;
      spans.emplace_back(x, w);
      x += w;
    }
    struct Row {
      std::vector<std::unique_ptr<Wrapped>> cells;
      int height = 0;
    };
    const auto lay = [&](const QStringList& texts, const QFont& font) {
      Row row;
      row.height = LineHeight(font);
      for (size_t i = 0; i < columns.size(); ++i) {
        const QString text = i < size_t(texts.size()) ? texts[qsizetype(i)] : QString();
        row.cells.push_back(std::make_unique<Wrapped>(text, font, &m_writer, spans[i].second - 2 * pad,
                                                      columns[i].align));
        row.height = std::max(row.height, row.cells.back()->Height());
      }
      row.height += pad;
      return row;
    };
    const auto draw = [&](const Row& row) {
      for (size_t i = 0; i < row.cells.size(); ++i) row.cells[i]->Draw(m_painter, spans[i].first + pad, m_y + pad / 2);
      m_y += row.height;
    };
    QStringList titles;
    for (const Column& c : columns) titles << c.title;
    const Row header = lay(titles, m_bold);
    const auto drawHeader = [&] {
      m_painter.fillRect(QRect(m_area.left(), m_y, m_area.width(), header.height), QColor(220, 226, 240));
      draw(header);
    };
    // Each row is laid out just before it is drawn: a long table holds one row's layout at a time.
    int n = 0;
    for (const QStringList& r : rows) {
      const Row row = lay(r, m_body);
      if (n == 0) {
        Ensure(header.height + row.height);
        drawHeader();
      } else if (m_y + row.height > m_area.bottom()) {
        NewPage();
        drawHeader();
      }
      if (n++ % 2) m_painter.fillRect(QRect(m_area.left(), m_y, m_area.width(), row.height), QColor(244, 244, 244));
      draw(row);
    }
    if (n == 0) {
      Ensure(header.height);
      drawHeader();
    }
    m_y += Mm(2);
  }

  // The height a picture takes with its caption.
  int PictureHeight(const QImage& image, const QString& caption) const {
    return Wrapped(caption, m_bold, &m_writer, m_area.width()).Height() + Mm(1) +
           image.height() * PictureWidth() / std::max(1, image.width());
  }

  // A picture with its caption above it, printed as wide as the viewer sized its texts for.
  void Picture(const QImage& image, const QString& caption) {
    const int w = PictureWidth();
    const int h = image.height() * w / std::max(1, image.width());
    Ensure(PictureHeight(image, caption));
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
    const Wrapped lines(text, font, &m_writer, m_area.width());
    Ensure(lines.Height());
    lines.Draw(m_painter, m_area.left(), m_y);
    m_y += lines.Height() + after;
  }

  // One line: the name and the time on the left, the page number on the right. The time and the page number
  // stay whole; a name too long for the rest of the line is shortened with an ellipsis.
  void Footer() {
    m_painter.setFont(m_small);
    m_painter.setPen(QColor(90, 90, 90));
    const QFontMetrics metrics(m_small, &m_writer);
    const QString page = T(IDS_RPT_PAGE, QString::number(m_page));
    const int gap = Mm(4);
    const int room = m_area.width() - metrics.horizontalAdvance(page) - metrics.horizontalAdvance(m_time) - 2 * gap;
    const QString name = metrics.elidedText(m_name, Qt::ElideRight, std::max(0, room));
    const QRect r(m_area.left(), m_area.bottom() + Mm(3), m_area.width(), Mm(5));
    constexpr int flags = Qt::AlignVCenter | Qt::TextDontClip;
    m_painter.drawText(r, flags | Qt::AlignLeft, name);
    // Drawn apart from the name: after a right-to-left name, the time would otherwise go before it.
    const int timeX = name.isEmpty() ? 0 : metrics.horizontalAdvance(name) + gap / 2;
    m_painter.drawText(r.adjusted(timeX, 0, 0, 0), flags | Qt::AlignLeft, m_time);
    m_painter.drawText(r, flags | Qt::AlignRight, page);
    m_painter.setPen(Qt::black);
  }

  QString m_name, m_time;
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
    if (n == QStringLiteral("all")) return T(IDS_RPT_CAPTION_ALL, what);
    bool ok = false;
    n.toInt(&ok);
    return ok ? T(IDS_RPT_CAPTION_STRING, what, n) : QString();
  };
  if (name == QStringLiteral("volt")) return T(IDS_RPT_CAPTION_VOLT);
  if (name == QStringLiteral("temp")) return T(IDS_RPT_CAPTION_TEMP);
  if (name == QStringLiteral("resist")) return T(IDS_RPT_CAPTION_RESIST);
  if (QString c = numbered(QStringLiteral("volt"), T(IDS_RPT_CAPTION_VOLT)); !c.isEmpty()) return c;
  if (QString c = numbered(QStringLiteral("disch"), T(IDS_RPT_CAPTION_DISCH)); !c.isEmpty()) return c;
  return name;
}

// The unit of a kind of figure as the document names it ("volt", "temp", "resist"), else the usual one.
QString Unit(const Json::Value& report, const char* kind) {
  const QString unit = Text(Member(Member(report, "units"), kind));
  if (!unit.isEmpty()) return unit;
  if (QLatin1String(kind) == QLatin1String("temp")) return QString::fromUtf8("\u00B0C");
  if (QLatin1String(kind) == QLatin1String("resist")) return QStringLiteral("mOhm");
  return QStringLiteral("V");
}

void DeviceSection(Pages& pages, const Json::Value& report) {
  const Json::Value& dolv = Member(report, "dolv");
  const Json::Value& customer = Member(report, "customer");
  pages.Heading(T(IDS_RPT_SYSTEM));
  pages.Fields({
      {T(IDS_RPT_NAME), Text(Member(dolv, "name"))},
      {T(IDS_RPT_FIRMWARE), Text(Member(dolv, "fw"))},
      {T(IDS_RPT_MANUFACTURER), Text(Member(dolv, "manu"))},
      {T(IDS_RPT_BATTERY_TYPE), Text(Member(dolv, "typ"))},
      {T(IDS_RPT_INSTALLED), Text(Member(dolv, "instdate"))},
      {T(IDS_RPT_STRINGS_MODULES),
       Integer(Member(dolv, "strings")) + QStringLiteral(" / ") + Integer(Member(dolv, "modules"))},
      {T(IDS_RPT_CUSTOMER), Text(Member(customer, "name"))},
      {T(IDS_RPT_ROOM), Text(Member(customer, "room"))},
      {T(IDS_RPT_TECHNICIAN), Text(Member(customer, "tech"))},
  });
  pages.Heading(T(IDS_RPT_PERIOD));
  const Json::Value& days = Member(report, "days");
  QString duration = Text(Member(report, "duration"));
  if (days.isNumeric() && days.asInt64() > 0) duration = T(IDS_RPT_DAYS_DURATION, Integer(days), duration);
  pages.Fields({
      {T(IDS_RPT_FROM), Text(Member(report, "startTime"))},
      {T(IDS_RPT_TO), Text(Member(report, "endTime"))},
      {T(IDS_RPT_DURATION), T(IDS_RPT_DURATION_HOURS, duration, Number(Member(report, "durationhours"), 2))},
      {T(IDS_RPT_MADE), Text(Member(report, "time"))},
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
    const QString caption = ChartCaption(Text(Member(c, "name")));
    if (first) pages.Heading(T(IDS_RPT_CHARTS), pages.PictureHeight(image, caption));
    first = false;
    pages.Picture(image, caption);
  }
}

void NormalReport(Pages& pages, const Json::Value& report) {
  pages.Title(T(IDS_RPT_TITLE));
  DeviceSection(pages, report);

  const Json::Value& summary = Member(report, "batterysummary");
  // Each kind with its unit, as the viewer shows it.
  const struct {
    const char* key;
    QString title;
  } kinds[] = {{"volt", T(IDS_RPT_VOLTAGE, Unit(report, "volt"))},
               {"temp", T(IDS_RPT_TEMPERATURE, Unit(report, "temp"))},
               {"resist", T(IDS_RPT_RESISTANCE, Unit(report, "resist"))}};
  std::vector<QStringList> rows;
  for (const auto& k : kinds) {
    const Json::Value& t = Member(summary, k.key);
    if (!t.isArray()) continue;
    rows.push_back({k.title, Number(Item(t, 0)), Number(Item(t, 1)), Number(Item(t, 2))});
  }
  pages.Heading(T(IDS_RPT_SUMMARY));
  if (rows.empty()) {
    pages.Paragraph(T(IDS_RPT_NO_VALUES));
  } else {
    pages.Table({{T(IDS_RPT_VALUE), 4, Qt::AlignLeft},
                 {T(IDS_RPT_MINIMUM), 2, Qt::AlignRight},
                 {T(IDS_RPT_AVERAGE), 2, Qt::AlignRight},
                 {T(IDS_RPT_MAXIMUM), 2, Qt::AlignRight}},
                rows);
  }
  const Json::Value& states = Member(summary, "states");
  if (states.isArray() && !states.empty()) {
    rows.clear();
    for (const Json::Value& s : states) rows.push_back({Text(Member(s, "name")), Integer(Member(s, "val"))});
    pages.Heading(T(IDS_RPT_SYSTEM_STATES));
    pages.Table({{T(IDS_RPT_STATE), 6, Qt::AlignLeft}, {T(IDS_RPT_TIMES_ENTERED), 2, Qt::AlignRight}}, rows);
  }

  Charts(pages, report);

  const Json::Value& data = Member(report, "data");
  for (const auto& k : kinds) {
    const Json::Value& list = Member(data, k.key);
    if (!list.isArray() || list.empty()) continue;
    rows.clear();
    for (const Json::Value& e : list)
      rows.push_back({Integer(Item(e, 3)), ModuleNumber(Item(e, 4)), Number(Item(e, 0)), Number(Item(e, 1)),
                      Number(Item(e, 2)), Text(Item(e, 5))});
    pages.Heading(T(IDS_RPT_PER_MODULE, k.title));
    pages.Table({{T(IDS_RPT_STRING), 1, Qt::AlignRight},
                 {T(IDS_RPT_MODULE), 1, Qt::AlignRight},
                 {T(IDS_RPT_MINIMUM), 2, Qt::AlignRight},
                 {T(IDS_RPT_AVERAGE), 2, Qt::AlignRight},
                 {T(IDS_RPT_MAXIMUM), 2, Qt::AlignRight},
                 {T(IDS_RPT_LAST_READING), 4, Qt::AlignRight}},
                rows);
  }

  const Json::Value& events = Member(report, "states");
  pages.Heading(T(IDS_RPT_ALARMS));
  if (!events.isArray() || events.empty()) {
    pages.Paragraph(T(IDS_RPT_NO_ALARMS));
    return;
  }
  rows.clear();
  for (const Json::Value& e : events) rows.push_back({Text(Member(e, "time")), Text(Member(e, "val"))});
  pages.Table({{T(IDS_RPT_TIME), 3, Qt::AlignLeft}, {T(IDS_RPT_MODULES), 9, Qt::AlignLeft}}, rows);
}

void DischargeReport(Pages& pages, const Json::Value& report) {
  pages.Title(T(IDS_RPT_TITLE_DISCHARGE));
  DeviceSection(pages, report);

  const Json::Value& modules = Member(report, "modules");
  const Json::Value& thres = Member(modules, "thres");
  const QString volt = Unit(report, "volt");
  const auto limits = [&](const char* low, const char* high) {
    return Number(Member(thres, low)) + QLatin1Char(' ') + volt + QStringLiteral(" / ") + Number(Member(thres, high)) +
           QLatin1Char(' ') + volt;
  };
  pages.Heading(T(IDS_RPT_LIMITS));
  pages.Fields({
      {T(IDS_RPT_ALARM_LIMITS), limits("errBottom", "errTop")},
      {T(IDS_RPT_WARNING_LIMITS), limits("warnBottom", "warnTop")},
      {T(IDS_RPT_STRINGS_REPORTED), Integer(Member(modules, "stringsused"))},
      {T(IDS_RPT_ALARM_MODULES), Integer(Member(report, "numbattalarm"))},
      {T(IDS_RPT_WARNING_MODULES), Integer(Member(report, "numbattwarn"))},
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
      rows.push_back({Integer(Member(m, "string")), ModuleNumber(Member(m, "module")), Number(first), Number(last),
                      Number(low),
                      l >= 2 ? T(IDS_RPT_LEVEL_ALARM) : l == 1 ? T(IDS_RPT_LEVEL_WARNING) : T(IDS_RPT_LEVEL_OK)});
    }
    pages.Heading(T(IDS_RPT_MODULE_VOLTAGES, volt));
    pages.Table({{T(IDS_RPT_STRING), 1, Qt::AlignRight},
                 {T(IDS_RPT_MODULE), 1, Qt::AlignRight},
                 {T(IDS_RPT_AT_START), 2, Qt::AlignRight},
                 {T(IDS_RPT_AT_END), 2, Qt::AlignRight},
                 {T(IDS_RPT_LOWEST), 2, Qt::AlignRight},
                 {T(IDS_RPT_LEVEL), 2, Qt::AlignLeft}},
                rows);
  }

  const struct {
    const char* key;
    QString title;
  } currents[] = {{"strings", T(IDS_RPT_CURRENTS_DC)}, {"acstrings", T(IDS_RPT_CURRENTS_AC)}};
  for (const auto& c : currents) {
    const Json::Value& list = Member(Member(report, c.key), "values");
    if (!list.isArray() || list.empty()) continue;
    rows.clear();
    for (const Json::Value& s : list) {
      const Json::Value& curr = Member(s, "curr");
      rows.push_back({Integer(Member(s, "string")), Number(Member(s, "avgcurr")),
                      curr.isArray() ? QString::number(curr.size()) : QStringLiteral("-")});
    }
    pages.Heading(c.title);
    pages.Table({{T(IDS_RPT_STRING), 1, Qt::AlignRight},
                 {T(IDS_RPT_MEAN_AMOUNT), 3, Qt::AlignRight},
                 {T(IDS_RPT_READINGS), 2, Qt::AlignRight}},
                rows);
  }

  const Json::Value& footer = Member(modules, "footer");
  if (footer.isArray() && !footer.empty()) {
    rows.clear();
    for (const Json::Value& f : footer)
      rows.push_back({Text(Item(f, 3)), Integer(Item(f, 4)), Number(Item(f, 0)), Number(Item(f, 2)),
                      Number(Item(f, 1))});
    pages.Heading(T(IDS_RPT_STRING_VOLTAGES, volt));
    pages.Table({{T(IDS_RPT_TIME), 3, Qt::AlignLeft},
                 {T(IDS_RPT_STRING), 1, Qt::AlignRight},
                 {T(IDS_RPT_LOWEST_MODULE), 2, Qt::AlignRight},
                 {T(IDS_RPT_HIGHEST_MODULE), 2, Qt::AlignRight},
                 {T(IDS_RPT_STRING_VOLTAGE), 2, Qt::AlignRight}},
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
  // The viewer's interface language, else the desktop's.
  SetLanguage(ChooseLanguage(Text(Member(report, "language")).toStdString()));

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
    writer.setTitle(form == Form::Discharge ? T(IDS_RPT_TITLE_DISCHARGE) : T(IDS_RPT_TITLE));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
    Pages pages(writer, Text(Member(Member(report, "dolv"), "name")), Text(Member(report, "time")));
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
