/*
 * Draws the menu-bar glyph in five states on a light and a dark plate and writes ten PNG files.
 * For each one run() has plate() tint the glyph, lay it on an opaque ground and encode it in
 * memory, then passes the bytes to DumpFiles::replace(). A plate that fails is skipped and the
 * others still follow.
 */
#include "diagnostics/GlyphDump.hpp"

#include <cstdio>
#include <filesystem>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "diagnostics/DumpFiles.hpp"
#include "platform/SafeFolders.hpp"

namespace vesk::GlyphDump {

std::optional<QByteArray> plate(MenuBarGlyph::State state, bool dark) {
  constexpr int kPixels = 54;
  // 54 / 18 gives a scale of 3, used for the glyph and again for the resolution stored in the
  // file.
  constexpr qreal kScale = kPixels / 18.0;
  QImage bitmap(kPixels, kPixels, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  const QColor ink = dark ? Qt::white : Qt::black;
  bitmap.fill(dark ? Qt::black : Qt::white);

  // The glyph carries only coverage and alpha; give its shape the ink colour and keep the
  // rest transparent before laying it on the plate.
  QImage glyph = MenuBarGlyph::render(state, kScale);
  {
    QPainter p(&glyph);
    // SourceAtop keeps the glyph's alpha, so a half-covered edge pixel stays half transparent and
    // blends with the plate in the next step.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(glyph.rect(), ink);
  }
  {
    QPainter p(&bitmap);
    p.drawImage(0, 0, glyph);
  }
  QImage rgba = bitmap.convertToFormat(QImage::Format_RGBA8888);
  // 72 x 3 / 0.0254 rounds to 8504 dots per metre, or 216 per inch, so 54 pixels measure 18
  // points.
  rgba.setDotsPerMeterX(qRound(72.0 * kScale / 0.0254));
  rgba.setDotsPerMeterY(qRound(72.0 * kScale / 0.0254));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !rgba.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

void run(const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  platform::makeFolders(directory, 0755, ec);  // a failure shows up as failed writes below
  struct Row {
    const char* word;
    MenuBarGlyph::State state;
  };
  const Row rows[] = {
      {"armed", MenuBarGlyph::State::armed},   {"idle", MenuBarGlyph::State::idle},
      {"lost", MenuBarGlyph::State::lost},     {"blocked", MenuBarGlyph::State::blocked},
      {"firing", MenuBarGlyph::State::firing},
  };
  for (const Row& row : rows) {
    for (bool dark : {false, true}) {
      const auto bytes = plate(row.state, dark);
      if (!bytes) continue;
      const fs::path path = fs::path(directory) / (std::string("glyph-") + row.word + (dark ? "-dark" : "-light") + ".png");
      if (!DumpFiles::replace(path, *bytes)) continue;
      std::printf("wrote %s\n", path.string().c_str());
      std::fflush(stdout);
    }
  }
}

}  // namespace vesk::GlyphDump
