/*
 * Checks small widgets, the logo and the icons by drawing them into images and reading pixels
 * back, alongside their reported sizes and scales. The two tests that compare theme colours first
 * put a ThemeApplier in light mode, because their hex values hold only there. Hover and press
 * events are delivered directly and nothing waits afterwards, so a widget has to reach its new
 * state while handling the event. Logo geometry is tested first on the bare paths, then on
 * antialiased pixels, since strokes that are apart as paths can still share a pixel.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

#include "model/task_template.h"
#include "model/template_library.h"
#include "ui/controls/logo_glyph.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/theme_applier.h"
#include "ui/icons/velta_icons.h"

namespace velta::testing {
namespace controls_test {
namespace {

TEST(StyledControls, EmptyBadgeIsSixteenWiderAndFourTallerThanItsText) {
  for (const char* text : {"", "Guarded"}) {
    VeltaBadge badge(text, Qt::black);
    EXPECT_EQ(badge.sizeHint(), badge.textSize() + QSize(16, 4)) << text;
    // The equality above would still hold if textSize() had no height, so this asks for more than
    // the 4 px of padding alone.
    EXPECT_GT(badge.sizeHint().height(), 4) << text;
  }
}

// The colour at the centre of a widget rendered on its own.
QColor centreColour(QWidget& widget) {
  // The grabbed image is measured in its own pixels, not the widget's, so the centre is right at
  // any device pixel ratio.
  const QImage image = widget.grab().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(StyledControls, StatusDotsAndHairlineDrawTheirTokens) {
  ThemeApplier applier;
  applier.setMode(ThemeMode::light);
  struct Case {
    StatusDot::Status status;
    const char* light;
  } cases[] = {{StatusDot::Status::verified, "#2fa36b"}, {StatusDot::Status::unset, "#a09dac"},
               {StatusDot::Status::failed, "#d64545"}};
  for (const auto& c : cases) {
    StatusDot dot(c.status);
    EXPECT_EQ(dot.size(), QSize(8, 8));
    EXPECT_EQ(centreColour(dot).name().toStdString(), c.light);
  }
  VeltaHairline hairline;
  // Only the width is chosen here; the height stays the hairline's own, which the next check
  // needs. At 1 px high the centre row is 1 / 2 = 0, the only row there is.
  hairline.resize(50, hairline.height());
  EXPECT_EQ(hairline.height(), 1);
  EXPECT_EQ(centreColour(hairline).name().toStdString(), "#e7e4ee");
}

TEST(StyledControls, HoverHighlightFillsOnlyWhileHovered) {
  ThemeApplier applier;
  applier.setMode(ThemeMode::light);
  QWidget row;
  row.resize(40, 20);
  row.setAutoFillBackground(false);
  HoverHighlight highlight(&row, 0);
  // Drawn without the window background, so only the highlight can colour the corner.
  auto corner = [&] {
    QImage image(row.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(0, 0);
  };
  EXPECT_EQ(corner().alpha(), 0);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&row, &enter);
  EXPECT_TRUE(highlight.hovering());
  // Read straight after the event, with no turn of the event loop between, so a fill that faded in
  // over time would fail here.
  EXPECT_EQ(highlight.fill(), 1.0);
  EXPECT_EQ(corner().name().toStdString(), "#f4f2f8");  // radius 0: a plain rectangle
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&row, &leave);
  EXPECT_EQ(highlight.fill(), 0.0);
  EXPECT_EQ(corner().alpha(), 0);
}

TEST(StyledControls, PressedButtonShrinksAndReturns) {
  PressableButton button("Run");
  button.resize(button.sizeHint());
  EXPECT_EQ(button.contentScale(), 1.0);
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(button.contentScale(), 0.97);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(button.contentScale(), 1.0);
}

TEST(LogoGlyph, PathsScaleWithTheRectangle) {
  struct Case {
    QRectF rect;
    // Expected scale: the shorter side over 100. The 50 × 200 rectangle gives 0.5, and the drawing
    // stays at its top left rather than being centred: the chevron's tip (84, 78) lands at (10 +
    // 42, 20 + 39) = (52, 59).
    double s;
  } cases[] = {{QRectF(0, 0, 100, 100), 1}, {QRectF(0, 0, 28, 28), 0.28}, {QRectF(10, 20, 50, 200), 0.5}};
  for (const auto& c : cases) {
    const LogoPaths paths = logoPaths(c.rect);
    EXPECT_DOUBLE_EQ(paths.lineWidth, 14 * c.s);
    ASSERT_EQ(paths.chevron.elementCount(), 3);
    const QPointF expected[] = {{70, 64}, {84, 78}, {70, 92}};
    for (int i = 0; i < 3; ++i) {
      const QPointF point = paths.chevron.elementAt(i);
      EXPECT_NEAR(point.x(), c.rect.left() + expected[i].x() * c.s, 1e-9);
      EXPECT_NEAR(point.y(), c.rect.top() + expected[i].y() * c.s, 1e-9);
    }
    // The letter stays within its band, its ink clear of the chevron's.
    const QRectF band = paths.letter.boundingRect().translated(-c.rect.topLeft());
    // These bounds are of the path alone, without the pen. At scale 1 a stroke 14 wide inks up to
    // 7 beyond them.
    EXPECT_GE(band.left(), 18 * c.s - 1e-9);
    EXPECT_LE(band.right(), 82 * c.s + 1e-9);
    EXPECT_GE(band.top(), 22 * c.s - 1e-9);
    EXPECT_LE(band.bottom(), 78 * c.s + 1e-9);
    // Compares about a hundred points along each path with each other. A stroke reaches half a
    // line width from its path, so two strokes stay apart only if the paths are more than one
    // whole line width apart.
    double nearest = 1e9;
    for (double t = 0; t <= 1; t += 0.01)
      for (double u = 0; u <= 1; u += 0.01) {
        const QPointF d = paths.letter.pointAtPercent(t) - paths.chevron.pointAtPercent(u);
        nearest = std::min(nearest, std::hypot(d.x(), d.y()));
      }
    EXPECT_GT(nearest, paths.lineWidth);
  }
}

// Drawn apart at the sizes the app uses, wherever the square falls on the pixel grid, the two
// strokes never ink the same pixel.
TEST(LogoGlyph, StrokesNeverTouchAtTheSizesDrawn) {
  // Each stroke gets its own transparent image; drawn into one, an overlap could not be told from
  // plain ink.
  auto ink = [](const QPainterPath& path, double lineWidth, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    return image;
  };
  for (double size : {22.0, 24.0, 26.0, 28.0}) {
    for (double offset : {0.0, 0.25, 0.5}) {
      const LogoPaths paths = logoPaths(QRectF(offset, offset, size, size));
      // Two spare pixels keep the shifted square inside the image: 0.5 + 28 = 28.5, within 30.
      const QSize canvas(int(size) + 2, int(size) + 2);
      const QImage letter = ink(paths.letter, paths.lineWidth, canvas);
      const QImage chevron = ink(paths.chevron, paths.lineWidth, canvas);
      int shared = 0;
      // Even the faintest antialiased edge counts as ink, so a pixel is shared as soon as both
      // alphas are above zero.
      for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) shared += letter.pixelColor(x, y).alpha() > 0 && chevron.pixelColor(x, y).alpha() > 0;
      EXPECT_EQ(shared, 0) << "size " << size << " offset " << offset;
    }
  }
}

TEST(LogoGlyph, DrawsTheChevronFainterThanTheLetter) {
  AgentVGlyph glyph(100, Qt::black);
  EXPECT_EQ(glyph.size(), QSize(100, 100));
  EXPECT_TRUE(glyph.accessibleName().isEmpty());
  QImage image(100, 100, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintLogo(painter, QRectF(0, 0, 100, 100), Qt::black);
  painter.end();
  EXPECT_EQ(image.pixelColor(46, 74).alpha(), 255);           // on the letter
  // The image stores alpha in 255 steps, so 0.55 comes back as about 140 / 255 = 0.549; the
  // tolerance absorbs that rounding.
  EXPECT_NEAR(image.pixelColor(84, 78).alphaF(), 0.55, 0.02);  // on the chevron
  EXPECT_EQ(image.pixelColor(95, 50).alpha(), 0);
}

TEST(Icons, EveryNamedSymbolHasAnSvg) {
  // Gathered from the providers, categories and built-in templates themselves, so one added later
  // with a symbol that has no icon fails here. The names listed by hand have no such source and
  // must be kept up to date.
  std::vector<std::string> wanted;
  for (ProviderID provider : allProviders()) wanted.emplace_back(providerSymbolName(provider));
  for (TemplateCategory category : enumCases<TemplateCategory>()) wanted.emplace_back(defaultSymbol(category));
  for (const auto& made : TaskTemplateLibrary::builtIn()) wanted.push_back(made.displaySymbol());
  for (const char* name : {"magnifyingglass", "plus", "gearshape", "pin.fill", "pin.slash", "trash", "pencil",
                           "sidebar.right", "square.and.arrow.up", "command", "checkmark", "chevron.down",
                           "hand.raised.fill", "exclamationmark.triangle.fill", "star.fill", "doc.text"})
    wanted.emplace_back(name);
  for (const auto& name : wanted) {
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(hasIcon(QString::fromStdString(name))) << name;
  }
}

// Drawn icons are kept: asked again in another tint, size or scale, each comes as asked.
TEST(Icons, TintingAndTheNeutralFallback) {
  struct Case {
    const char* tint;
    QSize size;
    double scale;
  };
  // Each later case changes one thing from the first or repeats its pixels differently: 16 × 16 at
  // scale 2 has the same 32 × 32 pixels as the third case, so icons kept by pixel size alone would
  // return the wrong ratio.
  for (const Case& wanted : {Case{"#7a5af0", QSize(24, 24), 1}, Case{"#e5484d", QSize(24, 24), 1},
                             Case{"#7a5af0", QSize(32, 32), 1}, Case{"#7a5af0", QSize(16, 16), 2}})
    for (const char* name : {"folder", "no.such.symbol", ""}) {
      const QPixmap pixmap = tintedIcon(name, QColor(wanted.tint), wanted.size, wanted.scale);
      EXPECT_EQ(pixmap.size(), wanted.size * wanted.scale) << name;
      EXPECT_EQ(pixmap.devicePixelRatio(), wanted.scale) << name;
      const QImage image = pixmap.toImage();
      ASSERT_FALSE(image.isNull()) << name;
      int inked = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QColor pixel = image.pixelColor(x, y);
          if (pixel.alpha() < 255) continue;  // edges carry premultiplied rounding
          ++inked;
          EXPECT_EQ(pixel.name().toStdString(), wanted.tint) << name;
        }
      // Without this a blank pixmap would pass, as the colour check skips pixels that are not
      // opaque.
      EXPECT_GT(inked, 10) << name;
    }
  EXPECT_FALSE(iconNames().contains("neutral"));
  EXPECT_GE(iconNames().size(), 13);
}

}  // namespace
}  // namespace controls_test
}  // namespace velta::testing
