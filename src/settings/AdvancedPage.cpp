#include "settings/SettingsView.hpp"

namespace vesk {

QWidget* SettingsView::advancedPage() { return new QWidget; }

}  // namespace vesk
