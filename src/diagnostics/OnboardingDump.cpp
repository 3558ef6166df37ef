/*
 * Renders the first-run window in nine prepared situations, light and dark, from settings kept in
 * a throwaway suite. For each row run() adjusts the shared settings, builds a new model, and has a
 * new view laid out, captured and written. The settings carry over from row to row, so the order
 * of the table matters, while model state such as a felt tap does not.
 */
#include "diagnostics/OnboardingDump.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

#include <QWidget>

#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/DumpFiles.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "diagnostics/ThrowawaySuites.hpp"
#include "emit/VeskAction.hpp"
#include "engine/AppSettings.hpp"
#include "engine/PermissionState.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "onboarding/OnboardingView.hpp"
#include "ui/Theme.hpp"

namespace vesk::OnboardingDump {

namespace {

using Step = OnboardingModel::Step;

// The preparation a row needs besides its step and grants: waiting and unbound change the shared
// settings, relaunch and felt change only that row's model.
enum class Setup { none, relaunch, waiting, felt, unbound };

struct Row {
  const char* word;
  Step step;
  std::optional<PermissionState> grants;  // none: the model's own, the live system state
  Setup setup;
};

constexpr PermissionState kNone{false, false};
constexpr PermissionState kAccessibility{true, false};
constexpr PermissionState kInput{false, true};
constexpr PermissionState kBoth{true, true};

// The felt row makes no binding of its own and relies on the one set by the waiting row before it,
// so these two must keep their order.
const Row kRows[] = {
    {"1-what", Step::whatItDoes, std::nullopt, Setup::none},
    {"2-permissions-none", Step::permissions, kNone, Setup::none},
    {"2-permissions-accessibility-only", Step::permissions, kAccessibility, Setup::none},
    {"2-permissions-input-only", Step::permissions, kInput, Setup::none},
    {"2-permissions-both", Step::permissions, kBoth, Setup::none},
    {"2-permissions-relaunch", Step::permissions, kBoth, Setup::relaunch},
    {"3-try-waiting", Step::tryIt, kBoth, Setup::waiting},
    {"3-try-felt", Step::tryIt, kBoth, Setup::felt},
    {"3-try-unbound", Step::tryIt, kBoth, Setup::unbound},
};

// Edits a copy of the bindings and hands it back whole, so entries other than 2 keep their values.
void bindDoubleTap(AppSettings& settings, bool bound) {
  ActionBindings bindings = settings.bindings();
  bindings.set(2, bound ? VeskAction::hotkey(settings.hotkeyDraft(2)) : VeskAction::none());
  settings.setBindings(bindings);
}

}  // namespace

std::optional<QByteArray> render(QWidget& view, bool dark) {
  Theme::apply(&view, dark ? Appearance::dark : Appearance::light);
  // Must be set before show(), so that the view is laid out as a shown widget without appearing on
  // the screen.
  view.setAttribute(Qt::WA_DontShowOnScreen);
  // The view takes its own height for the state (see OnboardingView) once it is laid out.
  view.show();
  DumpFiles::settle(std::chrono::milliseconds(150));
  const QImage image = DumpFiles::capture(view);
  view.hide();
  return DumpFiles::png(image);
}

void run(const std::string& directory) {
  namespace fs = std::filesystem;
  const fs::path dir = DumpFiles::prepare(directory);
  const std::string suite = Diagnostics::throwawaySuiteName(suitePrefix);
  // The suite is held before the settings open it and released only after the inner block has
  // destroyed them.
  ThrowawaySuites::hold(suite);
  {
    AppSettings settings(suite);
    auto write = [&](const char* word, OnboardingModel& model, bool dark) {
      const std::string name = DumpFiles::fileName(std::string("onboarding-") + word, dark);
      OnboardingView view(model);
      const auto bytes = render(view, dark);
      // A failed image is reported by name and only that file is missing; the remaining rows still
      // run.
      if (!bytes) {
        DumpFiles::couldNotRender(name);
        return;
      }
      DumpFiles::write(dir / name, *bytes);
    };
    for (bool dark : {false, true}) {
      for (const Row& row : kRows) {
        if (row.setup == Setup::waiting) bindDoubleTap(settings, true);
        if (row.setup == Setup::unbound) bindDoubleTap(settings, false);
        OnboardingModel::PermissionSource source;
        // The grants are copied into the function, so the model can ask for them whenever it likes
        // without referring back to the table.
        if (row.grants) source = [grants = *row.grants] { return grants; };
        OnboardingModel model(settings, nullptr, row.step, source);
        if (row.setup == Setup::relaunch) model.setInputMonitoringGrantedThisSession(true);
        if (row.setup == Setup::felt) model.forceFelt(2);
        write(row.word, model, dark);
        // Restores the binding so that the dark pass does not start from the unbound state left by
        // the light one.
        if (row.setup == Setup::unbound) bindDoubleTap(settings, true);
      }
    }
  }
  ThrowawaySuites::release(suite);
}

}  // namespace vesk::OnboardingDump
