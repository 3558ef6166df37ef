#include "settings/SettingsView.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "emit/VeskAction.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "platform/Numbers.hpp"
#include "settings/PanelModel.hpp"

namespace vesk {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont uiFont(int px, QFont::Weight weight = QFont::Normal) {
  QFont f;
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

QColor labelColor(bool dark, double alpha) { return dark ? QColor::fromRgbF(1, 1, 1, alpha) : QColor::fromRgbF(0, 0, 0, alpha); }
QColor windowBackground(bool dark) { return dark ? QColor(0x32, 0x32, 0x32) : QColor(0xEC, 0xEC, 0xEC); }
QColor primaryAt(bool dark, double opacity) { return labelColor(dark, opacity); }

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, bool wrap = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
  l->setWordWrap(wrap);
  return l;
}

// One sidebar row: the section's symbol and title on a rounded highlight while selected.
class SidebarRow : public QAbstractButton {
 public:
  SidebarRow(SettingsSection section, bool dark, QWidget* parent) : QAbstractButton(parent), section_(section), dark_(dark) {
    setObjectName(QStringLiteral("sidebar.row.") + q(SettingsSections::rawValue(section)));
    setText(q(SettingsSections::title(section)));
    setAccessibleName(text());
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  SettingsSection section() const { return section_; }
  QSize sizeHint() const override { return {SettingsView::sidebarWidth - 16, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The visible row is 30 pt high, centred in its 40 pt hit area.
    const QRectF row(0, (height() - 30) / 2.0, width(), 30);
    if (isChecked()) {
      QPainterPath path;
      path.addRoundedRect(row, 8, 8);
      p.fillPath(path, primaryAt(dark_, 0.09));
    }
    p.setPen(primaryAt(dark_, 0.85));
    p.setFont(uiFont(13, isChecked() ? QFont::DemiBold : QFont::Normal));
    const QRectF titleRect = row.adjusted(10 + 20 + 8, 0, -10, 0);
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  SettingsSection section_;
  bool dark_;
};

}  // namespace

SettingsView::SettingsView(AppSettings& settings, std::shared_ptr<Engine> engine, PanelModel& panel, QWidget* parent)
    : SettingsView(settings, std::move(engine), panel, Options{}, parent) {}

SettingsView::SettingsView(AppSettings& settings, std::shared_ptr<Engine> engine, PanelModel& panel, Options options,
                           QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      engine_(std::move(engine)),
      panel_(panel),
      options_(std::move(options)),
      showLapPairingDetail_(options_.showLapPairingDetail) {
  setObjectName(QStringLiteral("settingsView"));
  setFixedWidth(contentWidth);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(makeSidebar());
  row->addWidget(makePageColumn(), 1);

  connect(&panel_, &PanelModel::sectionChanged, this, [this](SettingsSection s) { showSection(s); });
  connect(&panel_, &PanelModel::showCalibrationChanged, this, [this](bool up) { syncSheet(up); });
  showSection(panel_.section());
  if (panel_.showCalibration()) syncSheet(true);
}

SettingsView::~SettingsView() {
  // The sheet's content may still end a calibration as it goes; it must go before the view.
  delete sheet_.data();
}

PermissionState SettingsView::permissions() const {
  if (options_.forcedPermissions) return *options_.forcedPermissions;
  return engine_->permissions();
}

void SettingsView::setShowLapPairingDetail(bool open) {
  if (open == showLapPairingDetail_) return;
  showLapPairingDetail_ = open;
  Q_EMIT showLapPairingDetailChanged(open);
}

void SettingsView::setTestResult(std::int64_t tapCount, std::string text) {
  testResults_[tapCount] = std::move(text);
  Q_EMIT testResultsChanged();
}

QString SettingsView::version() {
  const QString v = QCoreApplication::applicationVersion();
  return v.isEmpty() ? QStringLiteral("dev") : v;
}

std::string SettingsView::rowTitle(std::int64_t tapCount) {
  switch (tapCount) {
    case 1:
      return "Single tap";
    case 2:
      return "Double tap";
    case 3:
      return "Triple tap";
    default:
      return std::to_string(tapCount) + " taps";
  }
}

std::vector<std::string> SettingsView::nonDefaultParts(const DSPTuning& tuning) {
  const DSPTuning& shipped = DSPTuning::defaults();
  std::vector<std::string> parts;
  if (tuning.resonatorHz != shipped.resonatorHz || tuning.resonatorQ != shipped.resonatorQ) {
    parts.push_back("resonator " + platform::formatFixed(tuning.resonatorHz, 0) + " Hz Q " +
                    platform::formatFixed(tuning.resonatorQ, 1));
  }
  if (tuning.pairRescueEnabled != shipped.pairRescueEnabled) parts.emplace_back("lap pairing");
  return parts;
}

QWidget* SettingsView::makeSidebar() {
  const bool dark = options_.dark;
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("sidebar"));
  bar->setFixedWidth(sidebarWidth);
  bar->setAutoFillBackground(true);
  {
    // The window background with a faint veil of the primary colour over it.
    const QColor base = windowBackground(dark);
    const QColor veil = primaryAt(dark, 0.045);
    const double a = veil.alphaF();
    QColor mixed = QColor::fromRgbF(base.redF() * (1 - a) + veil.redF() * a, base.greenF() * (1 - a) + veil.greenF() * a,
                                    base.blueF() * (1 - a) + veil.blueF() * a);
    QPalette p = bar->palette();
    p.setColor(QPalette::Window, mixed);
    bar->setPalette(p);
  }
  auto* col = new QVBoxLayout(bar);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* titleBlock = new QVBoxLayout;
  titleBlock->setContentsMargins(14, 44, 14, 16);
  titleBlock->setSpacing(2);
  titleBlock->addWidget(textLabel(QStringLiteral("Vesk"), uiFont(15, QFont::Bold), labelColor(dark, 0.85)));
  titleBlock->addWidget(textLabel(QStringLiteral("Double tap. Do more."), uiFont(11), labelColor(dark, dark ? 0.55 : 0.50)));
  col->addLayout(titleBlock);

  auto* rows = new QVBoxLayout;
  rows->setContentsMargins(8, 0, 8, 0);
  rows->setSpacing(2);
  for (SettingsSection s : SettingsSections::all) {
    auto* r = new SidebarRow(s, dark, bar);
    r->setChecked(panel_.section() == s);
    connect(r, &QAbstractButton::clicked, this, [this, r, s] {
      r->setChecked(panel_.section() == s);  // the model decides; the row follows it
      panel_.setSection(s);
    });
    connect(&panel_, &PanelModel::sectionChanged, r, [r](SettingsSection now) { r->setChecked(now == r->section()); });
    rows->addWidget(r);
  }
  col->addLayout(rows);
  col->addSpacing(16);
  col->addStretch(1);

  auto* setupRow = new QHBoxLayout;
  setupRow->setContentsMargins(8, 0, 8, 6);
  auto* setup = new QPushButton(QString::fromUtf8("Set up Vesk\u2026"));
  setup->setObjectName(QStringLiteral("sidebar.setup"));
  connect(setup, &QPushButton::clicked, this, [this] {
    if (panel_.openSetup) panel_.openSetup();
  });
  setupRow->addWidget(setup);
  setupRow->addStretch(1);
  col->addLayout(setupRow);

  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(14, 0, 14, 14);
  footer->setSpacing(4);
  footer->addWidget(textLabel(QStringLiteral("Reads only the accelerometer. Nothing leaves your Mac."), uiFont(10),
                              labelColor(dark, dark ? 0.25 : 0.26), true));
  auto* versionLabel = textLabel(QStringLiteral("Vesk ") + version(), uiFont(10), labelColor(dark, dark ? 0.25 : 0.26));
  versionLabel->setObjectName(QStringLiteral("sidebar.version"));
  footer->addWidget(versionLabel);
  col->addLayout(footer);
  return bar;
}

QWidget* SettingsView::makePageColumn() {
  const bool dark = options_.dark;
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("pageColumn"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  {
    QPalette p = scroll_->palette();
    p.setColor(QPalette::Window, windowBackground(dark));
    scroll_->setPalette(p);
    scroll_->setBackgroundRole(QPalette::Window);
  }
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("pageContent"));
  content->setAutoFillBackground(true);
  {
    QPalette p = content->palette();
    p.setColor(QPalette::Window, windowBackground(dark));
    content->setPalette(p);
  }
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(16, 32, 16, 16);
  stack->setSpacing(12);

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("sectionHeader"));
  auto* headerCol = new QVBoxLayout(header);
  headerCol->setContentsMargins(2, 0, 2, 2);
  headerCol->setSpacing(2);
  headerTitle_ = textLabel({}, uiFont(17, QFont::Bold), labelColor(dark, 0.85));
  headerTitle_->setObjectName(QStringLiteral("sectionHeader.title"));
  headerSubtitle_ = textLabel({}, uiFont(11), labelColor(dark, dark ? 0.55 : 0.50), true);
  headerSubtitle_->setObjectName(QStringLiteral("sectionHeader.subtitle"));
  headerCol->addWidget(headerTitle_);
  headerCol->addWidget(headerSubtitle_);
  stack->addWidget(header);

  // The page's own cards sit in this column with the same 12 pt spacing as the header.
  pageSlot_ = new QVBoxLayout;
  pageSlot_->setContentsMargins(0, 0, 0, 0);
  pageSlot_->setSpacing(0);
  stack->addLayout(pageSlot_);
  stack->addStretch(1);
  scroll_->setWidget(content);
  return scroll_;
}

QWidget* SettingsView::page(SettingsSection section) {
  if (auto it = pages_.find(section); it != pages_.end()) return it->second;
  QWidget* made = nullptr;
  switch (section) {
    case SettingsSection::general:
      made = generalPage();
      break;
    case SettingsSection::actions:
      made = actionsPage();
      break;
    case SettingsSection::calibration:
      made = calibrationPage();
      break;
    case SettingsSection::advanced:
      made = advancedPage();
      break;
  }
  if (!made) made = new QWidget;
  made->setObjectName(QStringLiteral("page.") + q(SettingsSections::rawValue(section)));
  made->setVisible(false);
  pageSlot_->addWidget(made);
  pages_[section] = made;
  return made;
}

void SettingsView::showSection(SettingsSection section) {
  headerTitle_->setText(q(SettingsSections::title(section)));
  headerSubtitle_->setText(q(SettingsSections::subtitle(section)));
  QWidget* shown = page(section);
  for (auto& [s, w] : pages_) {
    if (w != shown) w->setVisible(false);
  }
  shown->setVisible(true);
  // A new page starts at its top.
  scroll_->verticalScrollBar()->setValue(0);
}

QWidget* SettingsView::actionsPage() {
  auto* pageWidget = new QWidget;
  auto* col = new QVBoxLayout(pageWidget);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  for (std::int64_t count : ActionBindings::wiredCounts()) {
    col->addWidget(actionCard(count, false));
  }
  return pageWidget;
}

void SettingsView::syncSheet(bool up) {
  if (up == !sheet_.isNull()) return;
  if (!up) {
    // Deleted from the event loop: this may run inside one of the sheet's own signals.
    QDialog* going = sheet_.data();
    sheet_.clear();
    going->hide();
    going->deleteLater();
    return;
  }
  auto* sheet = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
  sheet->setObjectName(QStringLiteral("calibrationSheet"));
  sheet->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(calibrationView([panel = &panel_] { panel->setShowCalibration(false); }));
  // Escape dismisses the sheet the way its own close action does.
  connect(sheet, &QDialog::rejected, this, [this] { panel_.setShowCalibration(false); });
  sheet_ = sheet;
  if (window()->isVisible()) sheet->show();
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  engine_->refreshShortcutCatalog();
  if (sheet_ && !sheet_->isVisible()) sheet_->show();
}

}  // namespace vesk
