#pragma once
// One permission of the permissions step on the first-run card look: its name and what it is
// for, the status pill, and "Open System Settings", which runs the row's open action. It reads
// the name, reason and grant it is given, writes nothing itself, and redraws its pill when the
// grant changes. For accessibility the row is one element named "<name>, granted" or
// "<name>, not granted". Main thread only.
#include <QString>
#include <QWidget>

#include "ui/Card.hpp"

#include <functional>

namespace vesk {

class StatusPill;
class ThemedLabel;
class VeskButton;

class PermissionRow : public Card {
  Q_OBJECT

 public:
  static constexpr int minimumRowHeight = 64;

  PermissionRow(const QString& name, const QString& why, bool granted, std::function<void()> open,
                QWidget* parent = nullptr);

  void setGranted(bool granted);
  bool granted() const { return granted_; }
  StatusPill* pill() const { return pill_; }
  VeskButton* openButton() const { return open_; }
  ThemedLabel* nameLabel() const { return name_; }
  ThemedLabel* whyLabel() const { return why_; }

 private:
  void refreshAccessibility();

  QString nameText_;
  bool granted_;
  ThemedLabel* name_;
  ThemedLabel* why_;
  StatusPill* pill_;
  VeskButton* open_;
};

}  // namespace vesk
