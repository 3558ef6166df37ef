#include "settings/SettingsView.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "emit/VeskAction.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "platform/Numbers.hpp"
#include "settings/PanelModel.hpp"
#include "settings/actions/ActionTesting.hpp"
#include "settings/calibration/CalibrationView.hpp"
#include "ui/Motion.hpp"
#include "ui/OverlayScroller.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

ThemedLabel* textLabel(const QString& text, const QFont& font, Tone tone, bool wrap = false) {
  auto* l = new ThemedLabel(text, font, tone);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(wrap);
  return l;
}

// The sidebar's column: the window background with a faint veil of the primary colour.
class SidebarBackground : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    const Appearance a = Theme::appearanceOf(this);
    QPainter p(this);
    p.fillRect(rect(), Theme::palette(a).windowBackground);
    p.fillRect(rect(), Theme::primary(a, 0.045));
  }
};

// One sidebar row: the section's symbol and title, on a rounded highlight while selected.
class SidebarRow : public QAbstractButton {
 public:
  SidebarRow(SettingsSection section, QWidget* parent) : QAbstractButton(parent), section_(section) {
    setObjectName(QStringLiteral("sidebar.row.") + q(SettingsSections::rawValue(section)));
    setText(q(SettingsSections::title(section)));
    setAccessibleName(text());
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A click takes the focus as Tab does, so the focus ring follows the row the user chose
    // rather than staying on one they left by the mouse.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&selection_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
      if (!isVisible()) {
        selection_.set(on ? 1.0 : 0.0);
        return;
      }
      selection_.animateTo(on ? 1.0 : 0.0, pressSpring(), Theme::machineReduceMotion());
    });
  }

  SettingsSection section() const { return section_; }
  QSize sizeHint() const override { return {SettingsView::sidebarWidth - 16, 40}; }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) update();
    return QAbstractButton::event(e);
  }

  void paintEvent(QPaintEvent*) override {
    const Appearance a = Theme::appearanceOf(this);
    const bool selected = isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The visible row is 30 pt high, centred in its 40 pt hit area.
    const QRectF row(0, (height() - 30) / 2.0, width(), 30);
    const double shown = std::clamp(selection_.value(), 0.0, 1.0);
    if (shown > 0) p.fillPath(Theme::continuousRect(row, 8), Theme::primary(a, 0.09 * shown));
    const QRectF icon(row.left() + 10, row.top(), 20, row.height());
    Symbols::draw(p, q(SettingsSections::symbol(section_)), QRectF(icon.center().x() - 7.5, icon.center().y() - 7.5, 15, 15),
                  selected ? Theme::veskAmber() : Theme::color(Tone::secondary, a), Theme::medium);
    p.setPen(Theme::color(Tone::primary, a));
    p.setFont(Theme::font(13, selected ? Theme::semibold : Theme::regular));
    p.drawText(QRectF(icon.right() + 8, row.top(), row.width() - icon.right() - 18, row.height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
    if (Theme::showsFocusRing(this)) {
      p.setPen(QPen(Theme::withOpacity(Theme::veskAmber(), 0.6), 2));
      p.setBrush(Qt::NoBrush);
      p.drawPath(Theme::continuousRect(row.adjusted(1, 1, -1, -1), 7));
    }
  }

 private:
  SettingsSection section_;
  AnimatedValue selection_{0.0};
};

// The veil over the window while the calibration sheet is up: the window behind a sheet is
// dimmed, so the sheet stands apart from it in either appearance.
class SheetVeil : public QWidget {
 public:
  explicit SheetVeil(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("calibrationSheetVeil"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    if (e->type() == QEvent::ChildAdded) raise();
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(SettingsView::sheetVeilOpacity(Theme::appearanceOf(this)))));
  }
};

}  // namespace

double SettingsView::sheetVeilOpacity(Appearance look) { return look == Appearance::dark ? 0.5 : 0.18; }

SettingsView::SettingsView(AppSettings& settings, std::shared_ptr<Engine> engine, PanelModel& panel, QWidget* parent)
    : SettingsView(settings, std::move(engine), panel, Options{}, parent) {}

SettingsView::SettingsView(AppSettings& settings, std::shared_ptr<Engine> engine, PanelModel& panel, Options options,
                           QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      engine_(std::move(engine)),
      panel_(panel),
      options_(std::move(options)),
      showLapPairingDetail_(options_.showLapPairingDetail),
      testResults_(new ActionTestResults(this)) {
  setObjectName(QStringLiteral("settingsView"));
  connect(testResults_, &ActionTestResults::changed, this, &SettingsView::testResultsChanged);
  setFixedWidth(contentWidth);
  Theme::apply(this, options_.dark ? Appearance::dark : Appearance::light);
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

void SettingsView::setAppearance(Appearance appearance) {
  options_.dark = appearance == Appearance::dark;
  Theme::apply(this, appearance);
  if (sheet_) Theme::apply(sheet_.data(), appearance);
  update();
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

const std::map<std::int64_t, std::string>& SettingsView::testResults() const { return testResults_->all(); }

void SettingsView::setTestResult(std::int64_t tapCount, std::string text) { testResults_->set(tapCount, std::move(text)); }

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

// The content of the settings window's calibration sheet.
QWidget* SettingsView::calibrationView(std::function<void()> onClose) {
  return new CalibrationView(engine_, std::move(onClose));
}

QWidget* SettingsView::makeSidebar() {
  auto* bar = new SidebarBackground;
  bar->setObjectName(QStringLiteral("sidebar"));
  bar->setFixedWidth(sidebarWidth);
  auto* col = new QVBoxLayout(bar);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* titleBlock = new QVBoxLayout;
  titleBlock->setContentsMargins(14, 44, 14, 16);
  titleBlock->setSpacing(2);
  titleBlock->addWidget(textLabel(QStringLiteral("Vesk"), Theme::font(15, Theme::bold), Tone::primary));
  titleBlock->addWidget(textLabel(QStringLiteral("Double tap. Do more."), Theme::font(11), Tone::secondary));
  col->addLayout(titleBlock);

  auto* rows = new QVBoxLayout;
  rows->setContentsMargins(8, 0, 8, 0);
  rows->setSpacing(2);
  for (SettingsSection s : SettingsSections::all) {
    auto* r = new SidebarRow(s, bar);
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
  auto* setup = new VeskButton(QString::fromUtf8("Set up Vesk\u2026"), VeskButtonStyle{.prominent = false});
  setup->setObjectName(QStringLiteral("sidebar.setup"));
  connect(setup, &QAbstractButton::clicked, this, [this] {
    if (panel_.openSetup) panel_.openSetup();
  });
  setupRow->addWidget(setup);
  setupRow->addStretch(1);
  col->addLayout(setupRow);

  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(14, 0, 14, 14);
  footer->setSpacing(4);
  footer->addWidget(textLabel(QStringLiteral("Reads only the accelerometer. Nothing leaves your Mac."), Theme::font(10),
                              Tone::tertiary, true));
  auto* versionLabel = textLabel(QStringLiteral("Vesk ") + version(), Theme::font(10, Theme::regular, true), Tone::tertiary);
  versionLabel->setObjectName(QStringLiteral("sidebar.version"));
  footer->addWidget(versionLabel);
  col->addLayout(footer);
  return bar;
}

QWidget* SettingsView::makePageColumn() {
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("pageColumn"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll bar lies over the page's right margin, so the cards keep their width and their
  // texts their lines whether it shows or not.
  new OverlayScroller(scroll_);
  // Not a stop of its own in the Tab loop, where it would hold the keyboard with nothing to
  // show for it; a control tabbed to inside it is scrolled into view all the same.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The window background of the appearance, from the palette the theme gives the window.
  scroll_->setBackgroundRole(QPalette::Window);
  scroll_->viewport()->setBackgroundRole(QPalette::Window);
  scroll_->viewport()->setAutoFillBackground(true);
  // The column scrolls under the wheel wherever the pointer is over it: the scroll area hands
  // every wheel turn on its viewport to its own scroll bar, so nothing may filter that bar.
  // The sliders and pop-ups inside the pages refuse the wheel, focused or not, and what they
  // refuse comes back here.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("pageContent"));
  content->setBackgroundRole(QPalette::Window);
  content->setAutoFillBackground(true);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(16, 32, 16, 16);
  stack->setSpacing(12);

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("sectionHeader"));
  auto* headerCol = new QVBoxLayout(header);
  headerCol->setContentsMargins(2, 0, 2, 2);
  headerCol->setSpacing(2);
  headerTitle_ = textLabel({}, Theme::font(17, Theme::bold), Tone::primary);
  headerTitle_->setObjectName(QStringLiteral("sectionHeader.title"));
  headerSubtitle_ = textLabel({}, Theme::font(11), Tone::secondary, true);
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

int SettingsView::fittingHeight() const {
  QWidget* content = scroll_->widget();
  const int columnWidth = contentWidth - sidebarWidth;
  int column = content->sizeHint().height();
  if (content->layout() && content->layout()->hasHeightForWidth()) {
    column = content->layout()->totalHeightForWidth(columnWidth);
  }
  int sidebar = 0;
  if (auto* bar = findChild<QWidget*>(QStringLiteral("sidebar"))) sidebar = bar->minimumSizeHint().height();
  return std::max(column, sidebar);
}

int SettingsView::resizeToFit() {
  resize(contentWidth, std::max(1, fittingHeight()));
  // Wrapped texts may still ask for a few more points once laid out at their real widths.
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (layout()) layout()->activate();
    if (QWidget* content = scroll_->widget(); content->layout()) content->layout()->activate();
    const int missing = scroll_->verticalScrollBar()->maximum();
    if (missing <= 0) break;
    resize(contentWidth, height() + missing);
  }
  return height();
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


void SettingsView::syncSheet(bool up) {
  if (up == !sheet_.isNull()) return;
  if (!up) {
    // Deleted from the event loop: this may run inside one of the sheet's own signals.
    QDialog* going = sheet_.data();
    sheet_.clear();
    going->hide();
    going->deleteLater();
    delete veil_.data();
    return;
  }
  if (!veil_) veil_ = new SheetVeil(this);
  veil_->show();
  auto* sheet = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
  sheet->setObjectName(QStringLiteral("calibrationSheet"));
  sheet->setWindowModality(Qt::WindowModal);
  // A window manager that draws a frame round it anyway names it as the sheet does.
  sheet->setWindowTitle(q(CalibrationView::title));
  // A window of its own: palettes do not flow into it from the view.
  Theme::apply(sheet, options_.dark ? Appearance::dark : Appearance::light);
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
