#include "settings/SettingsView.hpp"

namespace vesk {

QWidget* SettingsView::generalPage() { return new QWidget; }

}  // namespace vesk
