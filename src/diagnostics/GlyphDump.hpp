#pragma once
// Writes the menu-bar glyph in each of its states to PNG files, light and dark.
#include <optional>
#include <string>

#include <QByteArray>

#include "ui/MenuBarGlyph.hpp"

namespace vesk::GlyphDump {

// Writes glyph-<state>-<light|dark>.png for armed, idle, lost, blocked and firing into
// `directory` (created when missing), printing "wrote <path>" for each file written.
void run(const std::string& directory);

// One 54 x 54 pixel plate: white with a black glyph, or black with a white glyph.
std::optional<QByteArray> plate(MenuBarGlyph::State state, bool dark);

}  // namespace vesk::GlyphDump
