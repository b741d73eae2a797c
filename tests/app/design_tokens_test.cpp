/*
 * Checks the design layer from plain colour lookups up to the live application palette, fonts and
 * animations. Colours are read in two ways: resolveColor takes the accent as an argument, while
 * veltaColor uses the accent the process currently holds, which AppearanceStore::setAccent
 * changes. That shared accent makes order matter, as the violet default can only be seen before a
 * store has set another. The theme tests then follow a mode or desktop reading through
 * ThemeApplier into QApplication's palette.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QStyle>
#include <QVariantAnimation>

#include <QDBusVariant>

#include "model/persistence.h"
#include "state/appearance_store.h"
#include "support/test_support.h"
#include "ui/design/desktop_scheme_portal.h"
#include "ui/design/theme_applier.h"
#include "ui/design/velta_color.h"
#include "ui/design/velta_style.h"

namespace velta::testing {
namespace design_tokens_test {
namespace {

// QColor::name gives lower case with a leading #, so "#7a5af0" becomes "7A5AF0", the form used in
// the tables below. Alpha is dropped, so a difference in opacity alone would go unnoticed.
std::string hex(const QColor& color) { return color.name(QColor::HexRgb).mid(1).toUpper().toStdString(); }

// Runs first in this file: the process has not set an accent yet.
TEST(DesignTokens, AccentIsVioletBeforeAnyIsSet) {
  EXPECT_EQ(hex(veltaColor(ColorToken::accent, false)), "7A5AF0");
  EXPECT_EQ(hex(veltaColor(ColorToken::accent, true)), "9B82F6");
}

TEST(DesignTokens, FixedColoursInLightAndDark) {
  struct Case {
    ColorToken token;
    const char* light;
    const char* dark;
  } cases[] = {
      {ColorToken::background, "FBFAFD", "161420"},   {ColorToken::surface, "FFFFFF", "1E1B2A"},
      {ColorToken::surfaceSecondary, "F4F2F8", "262233"}, {ColorToken::textPrimary, "1B1A20", "EAE8F0"},
      {ColorToken::textSecondary, "6E6B78", "9C98AA"}, {ColorToken::textTertiary, "A09DAC", "6B6878"},
      {ColorToken::border, "E7E4EE", "2E2A3A"},       {ColorToken::success, "2FA36B", "43BD83"},
      {ColorToken::warning, "D9822B", "E59A4D"},      {ColorToken::danger, "D64545", "E36363"},
  };
  for (const auto& c : cases) {
    // Going through every accent proves that these tokens stay the same whichever accent is
    // chosen.
    for (auto accent : enumCases<AccentChoice>()) {
      EXPECT_EQ(hex(resolveColor(c.token, false, accent)), c.light) << colorTokenName(c.token);
      EXPECT_EQ(hex(resolveColor(c.token, true, accent)), c.dark) << colorTokenName(c.token);
    }
  }
}

TEST(DesignTokens, AccentTableMatchesTheStore) {
  struct Case {
    AccentChoice accent;
    const char* subtleLight;
    const char* subtleDark;
  } cases[] = {
      {AccentChoice::violet, "EFEBFD", "2E2749"},  {AccentChoice::graphite, "EEF0F4", "2A2E3A"},
      {AccentChoice::sky, "EBEFFD", "28304C"},     {AccentChoice::emerald, "E6F6EF", "1F3A2F"},
      {AccentChoice::amber, "FBF1E3", "3D3222"},
  };
  for (const auto& c : cases) {
    for (bool dark : {false, true}) {
      // rgb() carries alpha in its top byte, and the mask removes it so that the 24-bit value can
      // be compared: 0xFF7A5AF0 becomes 0x7A5AF0.
      EXPECT_EQ(resolveColor(ColorToken::accent, dark, c.accent).rgb() & 0xFFFFFFu,
                accentColor(c.accent).resolved(dark));
      EXPECT_EQ(hex(resolveColor(ColorToken::accentSubtle, dark, c.accent)), dark ? c.subtleDark : c.subtleLight);
    }
  }
}

TEST(DesignTokens, CurrentAccentFollowsTheStoreAtEveryRead) {
  PersistenceService root(makeTempFolder("tokens") / "VeltaAgent");
  AppearanceStore store(root);
  store.setAccent(AccentChoice::amber);
  EXPECT_EQ(hex(veltaColor(ColorToken::accent, false)), "C77D1D");
  EXPECT_EQ(hex(veltaColor(ColorToken::accent, true)), "DD9B45");
  EXPECT_EQ(hex(veltaColor(ColorToken::accentSubtle, false)), "FBF1E3");
  EXPECT_EQ(hex(veltaColor(ColorToken::accentSubtle, true)), "3D3222");
  // Setting a second accent shows that the first read was not cached. It also leaves the process
  // on violet, whose dark shade 9B82F6 the palette test below expects as its highlight.
  store.setAccent(AccentChoice::violet);
  EXPECT_EQ(hex(veltaColor(ColorToken::accent, false)), "7A5AF0");
  EXPECT_EQ(hex(veltaColor(ColorToken::accentSubtle, true)), "2E2749");
}

TEST(ThemeApplier, ForcedModesAndTheDesktopScheme) {
  ThemeApplier applier;
  QSignalSpy changes(&applier, &ThemeApplier::changed);
  applier.setMode(ThemeMode::dark);
  EXPECT_TRUE(applier.isDark());
  EXPECT_EQ(hex(QApplication::palette().color(QPalette::Window)), "161420");
  EXPECT_EQ(hex(QApplication::palette().color(QPalette::Highlight)), "9B82F6");
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  EXPECT_EQ(changes.count(), 1);

  applier.setMode(ThemeMode::light);
  EXPECT_EQ(hex(QApplication::palette().color(QPalette::Window)), "FBFAFD");
  applier.setDesktopScheme(1);  // a forced mode ignores the desktop
  EXPECT_FALSE(applier.isDark());

  // The reading of 1 that arrived under the forced light mode was kept, so switching to system
  // turns dark without a new reading.
  applier.setMode(ThemeMode::system);
  EXPECT_TRUE(applier.isDark());
  struct Case {
    std::optional<uint32_t> reading;
    // Only 1 means dark; 0, 2 and the unlisted 7 all give light. Each row needs a value, because
    // the failure message dereferences the optional.
    bool dark;
  } readings[] = {{2, false}, {1, true}, {0, false}, {7, false}};
  for (const auto& c : readings) {
    const auto before = changes.count();
    applier.setDesktopScheme(c.reading);
    EXPECT_EQ(applier.isDark(), c.dark) << *c.reading;
    EXPECT_EQ(hex(QApplication::palette().color(QPalette::Window)), c.dark ? "161420" : "FBFAFD");
    // The signal fires once per new reading, even when the look stays the same: going from 0 to 7
    // is light to light and still counts.
    EXPECT_EQ(changes.count(), before + 1);
  }
}

// The number must be found at any of the tested depths, and a value that holds none must give
// nullopt rather than 0, which would pass for a real reading.
TEST(ThemeApplier, ReadsThePortalValueThroughItsWrappings) {
  struct Case {
    const char* name;
    QVariant value;
    std::optional<uint32_t> scheme;
  } cases[] = {
      {"bare", QVariant(uint(1)), 1},
      {"once wrapped", QVariant::fromValue(QDBusVariant(uint(2))), 2},
      {"twice wrapped", QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1))))), 1},
      {"not a number", QVariant(QStringLiteral("dark")), std::nullopt},
      {"empty", QVariant(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(colorSchemeFromPortal(c.value), c.scheme) << c.name;
}

TEST(DesignStyle, FontSizesArePixelsAtScaleOne) {
  struct Case {
    double points;
    int pixels;
  } cases[] = {{13, 13}, {20, 20}, {11, 11}};
  for (const auto& c : cases) EXPECT_EQ(QFontInfo(veltaFont(FontFamily::system, c.points)).pixelSize(), c.pixels);
  // Sizes are meant as pixels at 96 dpi, so 13.5 is stored as 10.125 points, and 10.125 * 96 / 72
  // is 13.5 again. Keeping points preserves the half, which an integer pixel size would lose.
  EXPECT_NEAR(veltaFont(FontFamily::system, 13.5).pointSizeF() * 96 / 72, 13.5, 1e-6);
  EXPECT_TRUE(QFontInfo(veltaFont(FontFamily::fixedPitch, 12)).fixedPitch());
  EXPECT_EQ(VeltaFont::title().weight(), QFont::DemiBold);
}

TEST(DesignStyle, MotionJumpsToItsEndWhenAnimationsAreOff) {
  // Without this setting an animation would still be at its start value right after start(), and
  // the loop below would fail for an unrelated reason.
  ASSERT_TRUE(animationsJumpToEnd());
  for (Motion motion : {Motion::hover, Motion::appear, Motion::picker, Motion::pulse}) {
    QVariantAnimation animation;
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    applyMotion(animation, motion);
    animation.start();
    // Pulse is the telling case: its curve is back at 0 at full progress, as checked below, so
    // merely finishing on that curve would give 0.0 instead of 1.0.
    EXPECT_EQ(animation.currentValue().toDouble(), 1.0);
  }
  EXPECT_EQ(motionSpec(Motion::hover).durationMs, 80);
  EXPECT_EQ(motionSpec(Motion::appear).durationMs, 150);
  EXPECT_EQ(motionSpec(Motion::pulse).curve.valueForProgress(0.5), 1.0);
  EXPECT_EQ(motionSpec(Motion::pulse).curve.valueForProgress(1.0), 0.0);
  EXPECT_NEAR(motionSpec(Motion::picker).curve.valueForProgress(1.0), 1.0, 1e-9);
}

// Code lines up in columns with whatever fonts the machine has: ctest runs this once more over
// the machine's own fonts instead of the tests' fixed set.
TEST(CodeFont, SetsEveryCharacterInOneWidth) {
  bool anyFixedPitchFamily = false;
  for (const QString& family : QFontDatabase::families())
    anyFixedPitchFamily = anyFixedPitchFamily || QFontDatabase::isFixedPitch(family);
  for (double points : {9.5, 12.0, 14.5}) {
    const QFont font = veltaFont(FontFamily::fixedPitch, points);
    const QFontMetricsF metrics(font);
    // Ten of a narrow letter set the reference width. Every sample is also ten characters long,
    // and a new one must be too, since whole runs are compared.
    const qreal width = metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii"));
    for (const char* sample : {"WWWWWWWWWW", "..........", "mmmmmmmmmm", "0123456789", "__________", "{[(<|>)]}~"})
      EXPECT_NEAR(metrics.horizontalAdvance(QString::fromLatin1(sample)), width, 0.01)
          << sample << " at " << points << " in " << QFontInfo(font).family().toStdString();
    // Where the machine has a family Qt knows as fixed pitch, code is set in one.
    if (anyFixedPitchFamily) {
      EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
    }
  }
}

}  // namespace
}  // namespace design_tokens_test
}  // namespace velta::testing
