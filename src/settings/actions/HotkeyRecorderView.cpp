#include "settings/actions/HotkeyRecorderView.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <utility>

#include "settings/actions/RecorderKeyEvents.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The recording monitor: sees every event of the application before its receiver does.
class HotkeyRecorderView::Monitor : public QObject {
 public:
  explicit Monitor(HotkeyRecorderModel& model) : model_(model) {}

  void detach() { detached_ = true; }

  bool eventFilter(QObject*, QEvent* e) override {
    if (detached_) return false;
    switch (e->type()) {
      case QEvent::ShortcutOverride:
        // Claiming the key keeps window shortcuts (Escape closing a dialog, a menu's
        // accelerator) from firing; the key press that follows comes here.
        e->accept();
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        const auto t = translateKeyEvent(*static_cast<QKeyEvent*>(e));
        if (!t.consume) return false;
        // A consumed event never reaches the widget after its window, so each key press is
        // handled once, whichever object it was sent to first.
        if (t.event) model_.handle(*t.event);
        return true;
      }
      default: return false;
    }
  }

 private:
  HotkeyRecorderModel& model_;
  bool detached_ = false;
};

HotkeyRecorderView::HotkeyRecorderView(std::function<HotkeySpec()> read, std::function<void(const HotkeySpec&)> write,
                                       QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)) {
  setObjectName(QStringLiteral("hotkeyRecorder"));
  model_ = std::make_unique<HotkeyRecorderModel>(HotkeyRecorderModel::Hooks{
      [this] { return installMonitor(); }, [this] { removeMonitor(); },
      [this](const HotkeySpec& combo) {
        if (write_) write_(combo);
      }});
  model_->onChange = [this] { refresh(); };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  column->addLayout(row);

  button_ = new VeskButton(QString(), VeskButtonStyle{.prominent = false}, this);
  button_->setObjectName(QStringLiteral("recorderButton"));
  button_->setFont(Theme::font(13, Theme::medium, true));
  button_->setMinimumLabelWidth(96);
  button_->setToolTip(qs(buttonHelp));
  // Reached by Tab, as every button; Space then starts recording. While it records, the
  // monitor takes Space and Return like any other key, so they never press it again.
  connect(button_, &QAbstractButton::clicked, this, [this] { model_->click(); });
  row->addWidget(button_);

  cancel_ = new ThemedLabel(qs(cancelHint), Theme::font(11), Tone::tertiary, this);
  cancel_->setObjectName(QStringLiteral("recorderCancelHint"));
  row->addWidget(cancel_);
  row->addStretch(1);

  complaint_ = new ThemedLabel(QString(), Theme::font(11), Tone::orange, this);
  complaint_->setObjectName(QStringLiteral("recorderComplaint"));
  complaint_->setWordWrap(true);
  column->addWidget(complaint_);

  refresh();
}

HotkeyRecorderView::~HotkeyRecorderView() {
  // The model removes a monitor still installed; it must go before the monitor's owner does.
  model_.reset();
}

void HotkeyRecorderView::refresh() {
  const bool recording = model_->recording();
  const QString title = recording ? qs(recordingTitle) : QString::fromStdString(read_ ? read_().description() : "");
  if (button_->text() != title) {
    button_->setText(title);
    button_->setAccessibleName(title);
  }
  button_->setProminent(recording);
  fadeVisible(cancel_, recording);
  const auto& complaint = model_->complaint();
  if (complaint) complaint_->setText(QString::fromStdString(*complaint));
  fadeVisible(complaint_, complaint.has_value());
}

void HotkeyRecorderView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->disappear();
}

bool HotkeyRecorderView::installMonitor() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  monitor_ = new Monitor(*model_);
  app->installEventFilter(monitor_);
  return true;
}

void HotkeyRecorderView::removeMonitor() {
  if (!monitor_) return;
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(monitor_);
  // The monitor may be the one calling: it goes once the event in hand is done with.
  monitor_->detach();
  monitor_->deleteLater();
  monitor_ = nullptr;
}

}  // namespace vesk
