// Turns one of the program's Markdown documents (user manual, acknowledgements) into an A4 PDF at build time.
// Called as: dolv_docpdf <input.md> <output.pdf> [version]. The text "{{version}}" becomes the version given;
// a paragraph holding only "{{contents}}" becomes a list of the document's sections with their page numbers.
// Exit code 0 only when the whole PDF was written.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QTextTableCell>

#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

// Fontconfig keeps its caches for the life of the process; they are not ours to free.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitWrite = 3;

constexpr int kDpi = 300;
constexpr double kMarginMm = 20.0;
const char* const kContentsMarker = "{{contents}}";

// The sections listed in the contents: headings of levels 2 and 3. A block handle belongs to one state of one
// document, so the headings are looked up again wherever they are measured.
struct Heading {
  QTextBlock block;
  int level;
  QString text;
};

std::vector<Heading> Headings(const QTextDocument& doc) {
  std::vector<Heading> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const int level = b.blockFormat().headingLevel();
    if (level == 2 || level == 3) out.push_back({b, level, b.text().trimmed()});
  }
  return out;
}

// Markdown passes HTML through, and Qt drops an unknown tag together with the text after it: a "<name>" meant as
// text must be written "\<name\>". Code spans and indented code lines may hold anything.
bool FindRawHtml(const QString& markdown, int& lineNumber) {
  const QStringList lines = markdown.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line.startsWith(QLatin1String("    "))) continue;
    bool code = false;
    for (int k = 0; k + 1 < line.size(); ++k) {
      const QChar c = line[k];
      if (c == QLatin1Char('`')) code = !code;
      if (code || c != QLatin1Char('<') || (k > 0 && line[k - 1] == QLatin1Char('\\'))) continue;
      const QChar next = line[k + 1];
      if (next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!')) {
        lineNumber = i + 1;
        return true;
      }
    }
  }
  return false;
}

QString DocumentTitle(const QTextDocument& doc) {
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (b.blockFormat().headingLevel() == 1) return b.text().trimmed();
  return {};
}

// Headings get air above them; code is set in Liberation Mono, the metric twin of the body font's family.
void StyleDocument(QTextDocument& doc) {
  std::vector<std::pair<int, int>> code;  // position and length; changed after the walk, which edits would upset
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().isValid() && it.fragment().charFormat().fontFixedPitch())
        code.emplace_back(it.fragment().position(), it.fragment().length());
  QTextCharFormat mono;
  mono.setFontFamilies({QStringLiteral("Liberation Mono")});
  for (const auto& [position, length] : code) {
    QTextCursor span(&doc);
    span.setPosition(position);
    span.setPosition(position + length, QTextCursor::KeepAnchor);
    span.mergeCharFormat(mono);
  }
  QTextCursor c(&doc);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const int level = b.blockFormat().headingLevel();
    if (level == 0) continue;
    QTextBlockFormat f = b.blockFormat();
    f.setTopMargin(level == 1 ? 0 : level == 2 ? 18 : 10);
    f.setBottomMargin(6);
    c.setPosition(b.position());
    c.setBlockFormat(f);
  }
}

// Tables get some air in their cells; the first row is the header, shaded and repeated on every page.
void StyleTables(QTextDocument& doc) {
  std::vector<QTextTable*> tables;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QTextCursor c(b);
    QTextTable* t = c.currentTable();
    if (t && (tables.empty() || tables.back() != t)) tables.push_back(t);
  }
  for (QTextTable* t : tables) {
    QTextTableFormat f = t->format();
    f.setCellPadding(3);
    f.setCellSpacing(0);
    f.setBorder(0);
    f.setHeaderRowCount(1);
    t->setFormat(f);
    for (int col = 0; col < t->columns(); ++col) {
      QTextTableCell cell = t->cellAt(0, col);
      QTextCharFormat cf = cell.format();
      cf.setBackground(QColor(230, 230, 230));
      cell.setFormat(cf);
    }
  }
}

// Replaces the marker paragraph by a borderless table of the sections; its page cells are filled later.
QTextTable* InsertContents(QTextDocument& doc, const std::vector<Heading>& headings) {
  QTextBlock marker;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (b.text().trimmed() == QLatin1String(kContentsMarker)) marker = b;
  if (!marker.isValid() || headings.empty()) return nullptr;
  QTextCursor c(marker);
  c.select(QTextCursor::BlockUnderCursor);
  c.movePosition(QTextCursor::StartOfBlock);
  c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  QTextTableFormat tf;
  tf.setBorder(0);
  tf.setCellPadding(1);
  tf.setCellSpacing(0);
  tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  tf.setColumnWidthConstraints(
      {QTextLength(QTextLength::PercentageLength, 90), QTextLength(QTextLength::PercentageLength, 10)});
  QTextTable* table = c.insertTable(int(headings.size()), 2, tf);
  for (size_t i = 0; i < headings.size(); ++i) {
    QTextCursor cell = table->cellAt(int(i), 0).firstCursorPosition();
    QTextBlockFormat bf;
    bf.setIndent(headings[i].level == 3 ? 1 : 0);
    cell.setBlockFormat(bf);
    QTextCharFormat cf;
    cf.setFontWeight(headings[i].level == 2 ? QFont::Bold : QFont::Normal);
    cell.insertText(headings[i].text, cf);
    QTextCursor page = table->cellAt(int(i), 1).firstCursorPosition();
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    page.setBlockFormat(right);
  }
  return table;
}

// Lays a document out on pages of the writer's size, in the writer's pixels, so point sizes come out right.
void LayOut(QTextDocument& doc, QPagedPaintDevice& writer, const QSizeF& page) {
  doc.documentLayout()->setPaintDevice(&writer);
  doc.setPageSize(page);
  doc.pageCount();  // the whole layout now, not bit by bit while it is read
}

// The page numbers come from a laid-out copy, so the document itself is only edited before its one layout (Qt's
// layout does not always recover from edits made after it). A number with more digits could move a line, so the
// copy is measured again until the numbers hold.
void FillContentsPages(QTextDocument& doc, QTextTable* table, QPagedPaintDevice& writer, const QSizeF& page) {
  for (int pass = 0; pass < 3; ++pass) {
    std::unique_ptr<QTextDocument> probe(doc.clone());
    LayOut(*probe, writer, page);
    const std::vector<Heading> headings = Headings(*probe);
    if (int(headings.size()) != table->rows()) return;
    bool changed = false;
    for (size_t i = 0; i < headings.size(); ++i) {
      const QRectF r = probe->documentLayout()->blockBoundingRect(headings[i].block);
      const QString number = QString::number(int(r.top() / page.height()) + 1);
      QTextTableCell cell = table->cellAt(int(i), 1);
      QTextCursor c = cell.firstCursorPosition();
      c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
      if (c.selectedText() == number) continue;
      c.insertText(number);
      changed = true;
    }
    if (!changed) return;
  }
}

// Lays the document out on A4 pages with the title and the page number in each page's foot.
bool WritePdf(QIODevice& out, const QString& markdown) {
  QPdfWriter writer(&out);
  writer.setResolution(kDpi);
  writer.setCreator(QStringLiteral("dolvview"));
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));

  QTextDocument doc;
  QFont body(QStringLiteral("Liberation Sans"));
  body.setPointSizeF(10);
  doc.setDefaultFont(body);
  doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  StyleDocument(doc);
  StyleTables(doc);
  const QString title = DocumentTitle(doc);
  writer.setTitle(title);
  QTextTable* contents = InsertContents(doc, Headings(doc));

  QFont small = body;
  small.setPointSizeF(8);
  const QFontMetricsF footerMetrics(small, &writer);
  const double footerHeight = footerMetrics.height() * 2.5;
  const QSizeF page(writer.width(), writer.height() - footerHeight);
  if (contents) FillContentsPages(doc, contents, writer, page);
  LayOut(doc, writer, page);

  QPainter painter;
  if (!painter.begin(&writer)) return false;
  const int pages = doc.pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0 && !writer.newPage()) return false;
    painter.save();
    painter.translate(0, -i * page.height());
    const QRectF clip(0, i * page.height(), page.width(), page.height());
    painter.setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    doc.documentLayout()->draw(&painter, ctx);
    painter.restore();
    painter.setFont(small);
    painter.setPen(Qt::darkGray);
    const QRectF footer(0, writer.height() - footerMetrics.height(), writer.width(), footerMetrics.height());
    painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1 / %2").arg(i + 1).arg(pages));
  }
  return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <input.md> <output.pdf> [version]\n", argc > 0 ? argv[0] : "dolv_docpdf");
    return kExitUsage;
  }
  // A build step draws on no screen: the offscreen platform serves with or without a display.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  std::setlocale(LC_NUMERIC, "C");

  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "dolv_docpdf: cannot read %s\n", argv[1]);
    return kExitInput;
  }
  QString text = QString::fromUtf8(in.readAll());
  if (int line = 0; FindRawHtml(text, line)) {
    std::fprintf(stderr, "%s:%d: a '<' starts HTML, which would swallow text; write \\< for a plain '<'\n", argv[1],
                 line);
    return kExitInput;
  }
  text.replace(QLatin1String("{{version}}"), argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());

  QSaveFile out(QString::fromLocal8Bit(argv[2]));
  out.setDirectWriteFallback(false);
  if (!out.open(QIODevice::WriteOnly) || !WritePdf(out, text) || !out.commit()) {
    std::fprintf(stderr, "dolv_docpdf: cannot write %s\n", argv[2]);
    return kExitWrite;
  }
  return kExitOk;
}
