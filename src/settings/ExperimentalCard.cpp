/*
 * Builds a card with two switches, fixed texts and figures, and a detail section that a
 * DisclosureButton opens. A click goes out to AppSettings or to the SettingsView; their change
 * signals come back through refresh(), which sets the checked states. The writes hang on clicked,
 * which setChecked() does not emit, so refresh() cannot cause a write. Whether the detail is open
 * is kept in the view, not in the card. The button turns its chevron on toggled instead, so it
 * follows both a click and a state set by refresh().
 */
#include "settings/ExperimentalCard.hpp"

#include <QHBoxLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/AppSettings.hpp"
#include "settings/PageParts.hpp"
#include "settings/SettingsView.hpp"
#include "ui/Readout.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/ToggleSwitch.hpp"

namespace vesk {

namespace {

const char* const resonatorText =
    "A separate, independently graded change: a 40 Hz filter before the detector. A critic ruled it should ship on "
    "\u2014 held-out lap goes 16 of 20 to 19 of 20 with desk and soft unchanged and latency up 1.2 ms. It is a switch "
    "and not the default because turning it on trades a false-trigger figure that currently passes on the recordings "
    "(0.00 per 20 min) for one that does not (4.35), and 19 of 20 is still short of the target. It does not touch your "
    "sensitivity: the threshold it needs is applied while it is on and your own setting comes back when it is off.";

const char* const lapPairingText =
    "Desk and soft read 20 of 20 either way, latency does not move, and its false triggers on a lap have never been "
    "measured \u2014 which is why it is off.";

const char* const detailIntro =
    "Read the 20 of 20 with the asterisk the scorer prints beside it: 5 of those 20 credits land more than 40 ms from "
    "where the label puts the gesture, against 2 of 16 with this off. The worst is 105 ms out. Those five are the "
    "gestures whose two taps the labels place further apart than any detector is allowed to pair, so it fires on a "
    "real pair inside the gesture rather than the labelled one.";

// makeDetail() turns each entry into one caveat() row, in this order, so a new entry needs no
// other change.
const char* const caveats[] = {
    "Its false triggers on the lap recordings are not measured, and the numbers that look like a measurement are not "
    "one. The two it adds were traced back to the raw signal and are both real taps you made: one struck 172 ms "
    "before the cue beep, one where the label pairs the first and third strikes across 434 ms and skips the one "
    "between. The shipped detector's three sit on labels of the same kind. Neither count means what it appears to.",
    "What is genuinely untested is a lone knock. A lap damps so slowly that a single contact is still ringing 100 to "
    "220 ms later at about half its strength, which is exactly where this looks for a second tap \u2014 and it takes "
    "that second tap at half the usual bar. Nobody has recorded this laptop being knocked on a lap without a "
    "deliberate tap, so the rate is unknown. Five guards have been built to close it and all five failed, because "
    "rejecting one crest just promotes the next one 15 ms away.",
    "It leans harder on the gate that stops your typing from firing Vesk. Across 11.7 minutes of typing recordings, "
    "with the gate's 180 ms window set to zero \u2014 its other 25 ms of suppression cannot be switched off and was "
    "still running \u2014 the shipped detector fires 62 times and this fires 124. Stripping the keystroke record "
    "entirely, which is the fuller test, the same pair reads 2.4x rather than 2.0x. The gate turns both into zero. "
    "Turning this on asks it to catch between twice and two and a half times as much.",
};

// fromUtf8 because these literals can hold characters outside ASCII, such as the dash.
ThemedLabel* longText(const char* text) { return PageParts::text(QString::fromUtf8(text), Theme::font(11), Tone::secondary, true); }

}  // namespace

// Being checkable, the button flips its own state on a click, before any handler of clicked runs.
// The turn runs from 0.0 (closed) to 1.0 (open).
DisclosureButton::DisclosureButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setAccessibleName(text);
  setCheckable(true);
  setFont(Theme::font(12, Theme::medium));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Each animation step asks for a repaint; qOverload picks the update() without arguments from
  // its overloads.
  connect(&turn_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::toggled, this, [this](bool open) {
    // With nobody to see it, the chevron jumps to its end position. This is the path taken when
    // the card's constructor calls refresh(), so a detail that was left open shows a turned
    // chevron from the start.
    if (!isVisible()) {
      turn_.set(open ? 1.0 : 0.0);
      return;
    }
    turn_.animateTo(open ? 1.0 : 0.0, standardSpring(), Theme::machineReduceMotion());
  });
}

// The 18 is the left offset at which paintEvent() draws the title, so the two must change
// together. The height is at least 24: a font height of 15 gives 21 and is raised to 24, while 20
// gives 26.
QSize DisclosureButton::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + 18, std::max(24, fontMetrics().height() + 6)};
}

void DisclosureButton::paintEvent(QPaintEvent*) {
  const Appearance a = Theme::appearanceOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A chevron pointing right, turned a quarter down while open.
  p.save();
  // Moves the origin to the chevron's centre, so that the rotation turns it in place. The matching
  // restore() undoes both before the title is drawn in widget coordinates.
  p.translate(5, height() / 2.0);
  // Positive angles turn clockwise on screen: 0.5 gives 45 degrees, and at 1.0 the tip at (2, 0)
  // lands at (0, 2), pointing down.
  p.rotate(90.0 * turn_.value());
  QPen pen(Theme::color(Tone::secondary, a), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  QPainterPath chevron;
  chevron.moveTo(-2, -4);
  chevron.lineTo(2, 0);
  chevron.lineTo(-2, 4);
  p.drawPath(chevron);
  p.restore();
  p.setPen(Theme::color(Tone::primary, a));
  p.setFont(font());
  p.drawText(QRectF(18, 0, width() - 18, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  // The ring hugs the chevron and the title, not the whole width the row gives the button.
  if (hasFocus()) {
    p.setPen(QPen(Theme::withOpacity(Theme::veskAmber(), 0.6), 2));
    p.setBrush(Qt::NoBrush);
    // Two less than the button's width at most, so that the 2-wide pen, starting at 1, stays
    // inside the widget. A title 100 wide gives 124 in a button of 300, but 108 in one of 110.
    const double w = std::min(double(width()) - 2, fontMetrics().horizontalAdvance(text()) + 24.0);
    p.drawPath(Theme::continuousRect(QRectF(1, 1, w, height() - 2.0), 6));
  }
}

// Returns a row without a parent; the layout it is added to gives it one. The text has the
// stretch, so it takes the width the dot leaves.
QWidget* ExperimentalCard::caveat(const QString& text) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("caveat"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* dotColumn = new QVBoxLayout;
  // The top margin sets the dot beside the first line of text, and the stretch below keeps it
  // there however many lines the text wraps to.
  dotColumn->setContentsMargins(0, 5, 0, 0);
  dotColumn->addWidget(new StatusDot(4, Tone::orange));
  dotColumn->addStretch(1);
  h->addLayout(dotColumn);
  h->addWidget(PageParts::text(text, Theme::font(11), Tone::orange, true), 1);
  return row;
}

ExperimentalCard::ExperimentalCard(SettingsView& view)
    : Card(QStringLiteral("Lap detection (experimental)"),
           QStringLiteral("Two independent switches, both off, both aimed at the one surface that misses taps. They "
                          "were graded separately and can be used separately. Neither reaches the detection target, "
                          "and each states what it costs.")),
      view_(view) {
  setObjectName(QStringLiteral("advanced.lapPairingCard"));
  AppSettings& settings = view_.settings();

  resonator_ = new ToggleSwitch(QStringLiteral("Use the resonator front end"), Theme::font(12));
  resonator_->setObjectName(QStringLiteral("advanced.resonator"));
  resonator_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // clicked carries the state after the click, which goes straight into the setter as its
  // argument. With the settings object as receiver, the connection ends when either side is
  // destroyed.
  connect(resonator_, &QAbstractButton::clicked, &settings, &AppSettings::setExperimentalResonator);
  addContent(resonator_);
  addContent(longText(resonatorText));
  addContent(new CardDivider(0.5));

  lapPairing_ = new ToggleSwitch(QStringLiteral("Use experimental lap pairing"), Theme::font(12));
  lapPairing_->setObjectName(QStringLiteral("advanced.lapPairing"));
  lapPairing_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(lapPairing_, &QAbstractButton::clicked, &settings, &AppSettings::setExperimentalLapPairing);
  addContent(lapPairing_);

  auto* readouts = new QHBoxLayout;
  readouts->setContentsMargins(0, 0, 0, 0);
  readouts->setSpacing(18);
  readouts->addWidget(new Readout(QStringLiteral("lap, pairing off"), QStringLiteral("16/20"), Tone::secondary), 1);
  readouts->addWidget(new Readout(QStringLiteral("lap, pairing on"), QStringLiteral("20/20"), Tone::primary), 1);
  readouts->addWidget(new Readout(QStringLiteral("lap p95, pairing on"), QStringLiteral("203.9 ms"), Tone::secondary), 1);
  auto* readoutHolder = new QWidget;
  readoutHolder->setLayout(readouts);
  addContent(readoutHolder);
  addContent(longText(lapPairingText));

  disclosure_ = new DisclosureButton(QStringLiteral("What is measured, and what is not"));
  disclosure_->setObjectName(QStringLiteral("advanced.disclosure"));
  // Records the open state and leaves the detail alone; it opens or closes when the view's signal
  // reaches refresh().
  connect(disclosure_, &QAbstractButton::clicked, this, [this](bool open) { view_.setShowLapPairingDetail(open); });
  // The disclosure's edge cuts the detail as it moves, and the lines keep their places. The
  // card's 10 pt spacing above the detail (standing for its 8 pt top margin) is the box's own,
  // so it opens and closes with the detail.
  auto* disclosure = new QWidget;
  auto* disclosureColumn = new QVBoxLayout(disclosure);
  disclosureColumn->setContentsMargins(0, 0, 0, 0);
  disclosureColumn->setSpacing(0);
  disclosureColumn->addWidget(disclosure_);
  // The member points to the clipping box, not to the text in it, since the box is what
  // expandVisible() has to open and close.
  detail_ = new ClipBox(makeDetail(), QMargins(0, Card::spacing, 0, 0));
  detail_->setObjectName(QStringLiteral("advanced.lapPairingDetail"));
  disclosureColumn->addWidget(detail_);
  addContent(disclosure);

  connect(&settings, &AppSettings::changed, this, &ExperimentalCard::refresh);
  connect(&view_, &SettingsView::showLapPairingDetailChanged, this, &ExperimentalCard::refresh);
  // Shows the stored switches and the view's open state at once, as the signals above tell of
  // later changes only.
  refresh();
}

// The whole content is built up front, even while the detail is closed, so opening it creates no
// widgets.
QWidget* ExperimentalCard::makeDetail() {
  auto* detail = new QWidget;
  detail->setObjectName(QStringLiteral("advanced.lapPairingDetail.content"));
  auto* col = new QVBoxLayout(detail);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  col->addWidget(longText(detailIntro));
  auto* list = new QVBoxLayout;
  list->setSpacing(6);
  for (const char* c : caveats) list->addWidget(caveat(QString::fromUtf8(c)));
  col->addLayout(list);
  return detail;
}

void ExperimentalCard::refresh() {
  AppSettings& settings = view_.settings();
  resonator_->setChecked(settings.experimentalResonator());
  lapPairing_->setChecked(settings.experimentalLapPairing());
  // After a user's click the button already has this state, and setChecked() with an unchanged
  // state emits nothing, so the running turn is not started again.
  disclosure_->setChecked(view_.showLapPairingDetail());
  expandVisible(detail_, view_.showLapPairingDetail());
}

}  // namespace vesk
