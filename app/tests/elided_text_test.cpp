// A wrapped text of the user's own in a window: all its lines show at whatever width the window is given, up to the
// most lines, beyond which it is cut in its middle with the whole text in its tooltip.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/elided_text.h"
#include "app/tests/qt_test_env.h"

namespace {

using namespace dolv;

TEST(ElidedLines, AllLinesShowAtAnyWidthOfTheWindowAndALongerTextIsCutInItsMiddle) {
  EnsureQtApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* label = new CElidedLines(4);
  auto* below = new QPushButton("OK");
  layout->addWidget(label);
  layout->addWidget(below);
  const QString folder = "/srv/service/Customers/Substation North/Battery Room 2/UPS East/Logs 2024/10.0.0.7";
  const QString deeper = QString(folder + "/").repeated(6) + "end";
  // In order: each case starts from the window the one before left.
  struct Case {
    const char* what;
    QString text;
    int width;
    bool cut;
  } cases[] = {{"short", "/srv/dolv/10.0.0.7", 400, false},
               {"deep", folder, 400, false},
               {"deep, window narrowed", folder, 200, false},
               {"deeper", deeper, 200, true},
               {"deeper, window widened", deeper, 500, true},
               {"short again", "/srv/dolv/10.0.0.7", 500, false}};
  label->SetWholeText(cases[0].text);
  window.resize(cases[0].width, 50);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const int line = label->fontMetrics().lineSpacing();
  int narrowLines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    label->SetWholeText(c.text);
    window.resize(c.width, window.height());
    // What the label draws, as it draws it.
    auto drawn = [label] {
      return label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 20),
                                               Qt::TextWordWrap, label->text());
    };
    // The window takes the height the lines ask of it.
    ASSERT_TRUE(RunEventsUntil([&] {
      return window.width() == c.width && label->height() >= drawn().height() &&
             !label->geometry().intersects(below->geometry());
    })) << label->height() << " for " << drawn().height() << ": " << label->text().toStdString();
    EXPECT_LE(drawn().width(), label->contentsRect().width());
    EXPECT_LE(drawn().height(), 4 * line);
    EXPECT_EQ(label->WholeText(), c.text);
    if (c.cut) {
      ASSERT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
      const QStringList ends = label->text().split(QChar(0x2026));
      EXPECT_TRUE(c.text.startsWith(ends.front()) && c.text.endsWith(ends.back())) << label->text().toStdString();
      EXPECT_EQ(label->toolTip(), c.text);
    } else {
      EXPECT_EQ(label->text(), c.text);
      EXPECT_EQ(label->toolTip(), "");
    }
    if (c.width == 200 && !c.cut) narrowLines = drawn().height() / line;
  }
  // The narrow window wrapped the deep folder to more lines than the first could.
  EXPECT_GT(narrowLines, 1);
}

}  // namespace
