#include "QtTestApp.hpp"
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diagnostics/GlyphDump.hpp"
#include "ui/MenuBarGlyph.hpp"

using vesk::MenuBarGlyph::State;

namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

QImage plate(State s, bool dark) {
  auto bytes = vesk::GlyphDump::plate(s, dark);
  EXPECT_TRUE(bytes.has_value());
  QImage img;
  img.loadFromData(*bytes, "PNG");
  return img;
}

// Pixel at a point of the upward 18-point layout, on a 54-pixel plate.
QColor at(const QImage& img, double x, double y) {
  return img.pixelColor(static_cast<int>(x * 3), static_cast<int>((18.0 - y) * 3));
}

}  // namespace

TEST(MenuBarGlyph, DescriptionsPerState) {
  struct Case {
    State state;
    const char* text;
  } cases[] = {
      {State::armed, "Vesk, listening for a double-tap"},
      {State::idle, "Vesk, detection off"},
      {State::lost, "Vesk, accelerometer unavailable"},
      {State::blocked, "Vesk, blocked until permissions are granted"},
      {State::actionBroken, "Vesk, listening, but a bound Shortcut is missing"},
      {State::firing, "Vesk, tap detected"},
  };
  for (const auto& c : cases) {
    const auto image = vesk::MenuBarGlyph::image(c.state);
    EXPECT_EQ(image.accessibilityDescription.toStdString(), c.text);
    EXPECT_TRUE(image.isTemplate);
    EXPECT_TRUE(image.icon.isMask());
    EXPECT_FALSE(image.icon.pixmap(18, 18).isNull());
  }
}

TEST(MenuBarGlyph, PlatesTellTheStatesApart) {
  const QImage armed = plate(State::armed, false);
  ASSERT_EQ(armed.width(), 54);
  ASSERT_EQ(armed.height(), 54);
  // Solid black dot at the centre, white plate in the corner.
  EXPECT_LT(at(armed, 9.0, 12.1).red(), 10);
  EXPECT_EQ(at(armed, 0.3, 17.7).red(), 255);

  // Idle: the dot is a hollow ring, dimmed to 45 %.
  const QImage idle = plate(State::idle, false);
  EXPECT_GT(at(idle, 9.0, 12.1).red(), 245);
  const int ring = at(idle, 9.0, 12.1 + 1.6).red();  // on the ring's outline (radius 1.6)
  EXPECT_NEAR(ring, 255 * (1 - 0.45), 25);

  // Firing is 14 % larger: its dot reaches further out than the armed one.
  const QImage firing = plate(State::firing, false);
  EXPECT_LT(at(firing, 9.0 + 2.35, 12.1).red(), 128);
  EXPECT_GT(at(armed, 9.0 + 2.35, 12.1).red(), 128);

  // Lost and blocked are the same picture, crossed out through the dot's lower left.
  const QImage lost = plate(State::lost, false);
  EXPECT_EQ(lost, plate(State::blocked, false));
  EXPECT_NE(lost, armed);

  // Dark plates invert the colours.
  const QImage dark = plate(State::armed, true);
  EXPECT_GT(at(dark, 9.0, 12.1).red(), 245);
  EXPECT_EQ(at(dark, 0.3, 17.7).red(), 0);

  // Drawing is deterministic.
  EXPECT_EQ(plate(State::idle, true), plate(State::idle, true));
}

TEST(GlyphDump, WritesTenFilesAndReplacesThem) {
  char tmpl[] = "/tmp/vesk-glyphs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = std::filesystem::path(tmpl) / "nested";
  testing::internal::CaptureStdout();
  vesk::GlyphDump::run(dir.string());
  vesk::GlyphDump::run(dir.string());
  const std::string out = testing::internal::GetCapturedStdout();
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".png");
  }
  EXPECT_EQ(files, 10);
  EXPECT_NE(out.find("wrote " + (dir / "glyph-armed-light.png").string() + "\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "glyph-actionBroken-light.png"));
  std::filesystem::remove_all(tmpl);
}
