#pragma once
// The second step of the first-run window: the Input Monitoring and Accessibility rows, and
// below them either the relaunch offer (Input Monitoring was granted while this process runs)
// or the note on how granting works, followed, while a grant is missing, by the offer to
// relaunch when a switched-on permission still reads as missing. It reads the model's
// permissions and inputMonitoringGrantedThisSession, asks the system for a grant through the
// rows' buttons, and calls the model's relaunch(). It updates whenever the model publishes:
// the pills cross over with the standard spring, and the parts below the rows fade in and out
// on it (a 0.18 s ease under Reduce Motion): a fresh Input Monitoring grant fades the note and
// the stalled-grant offer out, and then the relaunch offer fades in where they stood. Each fade is
// a child QVariantAnimation named "fade" of its part, on the part's QGraphicsOpacityEffect.
// Main thread only.
#include <QWidget>

namespace vesk {

class OnboardingModel;
class PermissionRow;
class VeskButton;

class PermissionsStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int spacing = 10;

  explicit PermissionsStep(OnboardingModel& model, QWidget* parent = nullptr);
  ~PermissionsStep() override;

  PermissionRow* inputMonitoringRow() const { return inputRow_; }
  PermissionRow* accessibilityRow() const { return axRow_; }
  QWidget* relaunchOffer() const { return relaunchOffer_; }
  QWidget* note() const { return note_; }
  QWidget* stalledOffer() const { return stalledOffer_; }

 private:
  void refresh();
  void reveal(QWidget* part, bool shown);

  OnboardingModel& model_;
  PermissionRow* inputRow_;
  PermissionRow* axRow_;
  QWidget* relaunchOffer_;
  QWidget* note_;
  QWidget* stalledOffer_;
};

}  // namespace vesk
