// The strip chart's live frames on a real X server: after every frame the pixels are read back
// from the server, so what the view sends it itself is what is checked, and where something
// lies over the chart, that Qt's own flush still shows it.
#include "settings/X11TestSupport.hpp"
#include "settings/monitor/TraceLiveCases.hpp"

namespace {
const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new vesk::testing::XvfbEnvironment);
}  // namespace
