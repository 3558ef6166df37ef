// The strip chart's live frames offscreen: the window's pixels are its backing store.
#include "settings/monitor/TraceLiveCases.hpp"

namespace {
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtEnvironment);
}  // namespace
