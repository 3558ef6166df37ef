#pragma once
// The last step of the first-run window: the feedback card whose ring lights with every knock
// Vesk hears (outer ring and disc grow and brighten with the model's pulse, the glyph turns
// into a white checkmark while a double tap was just felt), its title and status line, a
// "Relaunch Vesk" button while Vesk is not listening, and the action card that says what the
// double tap does. It reads the model's pulse, feltRecently, feltCount and isListening and the
// settings' double-tap binding, and calls the model's relaunch(). It updates whenever the
// model publishes; only the ring redraws at frame rate, following the pulse with the press
// spring (a 0.18 s ease, without scaling, under Reduce Motion). Main thread only.
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

namespace vesk {

class Card;
class OnboardingModel;
class ThemedLabel;
class VeskButton;
class VeskAction;

class TryItStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int spacing = 12;
  static constexpr int ringBoxHeight = 110;

  explicit TryItStep(OnboardingModel& model, QWidget* parent = nullptr);

  // The sentence under the ring.
  static QString statusLine(bool listening, long long feltCount);
  // The action card's two lines for the double tap's action; a key combination's first line
  // is its lead-in, the combination itself goes on key caps.
  struct ActionText {
    QString first;
    QString second;
    QString keys;  // the combination's text form, empty unless a key combination is bound
  };
  static ActionText actionText(const VeskAction& action);

  QWidget* ring() const { return ring_; }
  // The ring display's 110 pt box, in the ring widget's coordinates (the widget has room above
  // and below it for the outer ring at full pulse).
  QRect ringBox() const;
  ThemedLabel* title() const { return title_; }
  // Whether the title is still cross-fading from the text it replaced.
  bool titleFading() const;
  ThemedLabel* status() const { return status_; }
  VeskButton* relaunchButton() const { return relaunch_; }
  Card* actionCard() const { return actionCard_; }

 private:
  void refresh();
  void rebuildActionCard();
  void reserveStatusHeight();
  bool eventFilter(QObject* watched, QEvent* event) override;

  OnboardingModel& model_;
  QWidget* ring_;
  ThemedLabel* title_;
  QWidget* titleSlot_ = nullptr;
  QLabel* statusProbe_ = nullptr;
  ThemedLabel* status_;
  QWidget* statusSlot_ = nullptr;
  // What the status line's height was last reserved for.
  int reservedWidth_ = -1;
  long long reservedCount_ = -1;
  QFont reservedFont_;
  QWidget* relaunchRow_;
  VeskButton* relaunch_;
  Card* actionCard_;
  QWidget* actionBody_ = nullptr;
  QString shownAction_;
};

}  // namespace vesk
