// The first-run window of the real vesk binary: its standard-error line on a requested step,
// and, on an X server of the test's own driven with real X11 input, the grant that arrives
// while the window shows, the relaunch it offers, and the new process it starts from a path
// holding a space, double quotes and dollar signs, back on the same step; then Done.
#include <gtest/gtest.h>

#include "QtTestApp.hpp"
#include "RealProcess.hpp"

#include <QAbstractButton>
#include <QApplication>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/AppSettings.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "onboarding/OnboardingView.hpp"
#include "onboarding/PermissionsStep.hpp"
#include "platform/Process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace vesk::testing;
using vesk::OnboardingModel;

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

std::optional<std::string> onPath(const std::string& tool) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + tool;
    if (vesk::platform::isExecutableFile(path)) return path;
  }
  return std::nullopt;
}

// An X server of the test's own; it tells its display number through a pipe.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const auto xvfb = onPath("Xvfb");
    if (!xvfb) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
    std::vector<std::string> args = {*xvfb, "-displayfd", "9", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, xvfb->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// xdotool on that display; its standard output.
std::string xdotool(const std::string& display, const std::vector<std::string>& args) {
  ::setenv("DISPLAY", display.c_str(), 1);
  std::string error;
  auto child = vesk::platform::ChildProcess::spawn(*onPath("xdotool"), args,
                                                   vesk::platform::ChildProcess::Capture::standardOutput, &error);
  if (!child) {
    ADD_FAILURE() << error;
    return {};
  }
  std::string out;
  if (!child->wait([&](std::string_view b) { out += b; }, std::chrono::steady_clock::now() + 20s)) {
    ADD_FAILURE() << "xdotool did not finish: " << args[0];
    child->terminate();
  }
  return out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The first window titled "Set up Vesk" and its top left corner on the screen.
struct XWindow {
  std::string id;
  int x = 0, y = 0;
};
std::optional<XWindow> findWindow(const std::string& display) {
  XWindow w;
  w.id = firstLine(xdotool(display, {"search", "--sync", "--onlyvisible", "--name", "^Set up Vesk$"}));
  if (w.id.empty()) return std::nullopt;
  const std::string shell = xdotool(display, {"getwindowgeometry", "--shell", w.id});
  auto value = [&](const std::string& key) {
    const auto at = shell.find(key + "=");
    return at == std::string::npos ? 0 : std::stoi(shell.substr(at + key.size() + 1));
  };
  w.x = value("X");
  w.y = value("Y");
  return w;
}

// Where the relaunch offer's button sits in the window, from the same view laid out here.
QPoint relaunchButtonCentre() {
  vesk::AppSettings settings("dev.vesk.onboarding-e2e-layout");
  OnboardingModel model(settings, nullptr, OnboardingModel::Step::permissions, [] { return vesk::PermissionState{true, true}; });
  model.setInputMonitoringGrantedThisSession(true);
  vesk::OnboardingView view(model);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  auto* step = view.findChild<vesk::PermissionsStep*>(QStringLiteral("permissionsStep"));
  auto* button = step->relaunchOffer()->findChild<QAbstractButton*>(QStringLiteral("relaunchVesk"));
  return button->mapTo(&view, button->rect().center());
}

// The pid of a running process whose executable is `path`, other than `except`.
std::optional<pid_t> processRunning(const fs::path& path, pid_t except) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe == path && std::stoi(name) != except) return std::stoi(name);
  }
  return std::nullopt;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kChildTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(OnboardingEndToEnd, TheRequestedStepOpensWithItsLine) {
  Sandbox box;
  ASSERT_EQ(box.sim({"revoke", "input"}), 0);
  Child vesk(box, {VESK_BINARY, "--onboarding", "--onboarding-step", "2"}, "vesk");
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForStderr("vesk: onboarding window at ")) << vesk.err();
  const std::string err = vesk.err();
  const std::string line = err.substr(err.find("vesk: onboarding window at "));
  // The stalled-grant offer makes step 2 taller than 640 pt: the window takes the height.
  std::smatch size;
  ASSERT_TRUE(std::regex_search(line, size, std::regex(" size 560x([0-9]+), step 2, permissions -/ax\n"))) << line;
  EXPECT_GE(std::stoi(size[1].str()), 640) << line;
  vesk.signal(SIGTERM);
  EXPECT_EQ(vesk.wait().value_or(-1), 0);
}

TEST(OnboardingEndToEnd, AGrantWhileTheWindowShowsOffersARelaunchBackOnTheSameStep) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh)";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const QPoint button = relaunchButtonCentre();

  Sandbox box;
  box.overrides["DISPLAY"] = display.name();
  box.overrides["QT_QPA_PLATFORM"] = "xcb";
  // The copy's path would break a script that held it as text.
  const fs::path dir = box.root() / "Vesk \"copy\" $HOME $(touch injected)";
  fs::create_directories(dir);
  const fs::path exe = dir / "ve$k \"app\"";
  fs::copy_file(VESK_BINARY, exe);
  fs::permissions(exe, fs::perms::owner_all);

  ASSERT_EQ(box.sim({"revoke", "input"}), 0);
  Child vesk(box, {exe.string(), "--onboarding", "--onboarding-step", "2"}, "vesk");
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForStderr(", step 2, permissions -/ax\n")) << vesk.err();
  const auto window = findWindow(display.name());
  ASSERT_TRUE(window) << vesk.err();
  xdotool(display.name(), {"windowfocus", "--sync", window->id});
  // Continue is disabled: Return does nothing (a relaunch from another step would say so).
  xdotool(display.name(), {"key", "Return"});
  std::this_thread::sleep_for(300ms);

  ASSERT_EQ(box.sim({"grant", "input"}), 0);
  const auto granted = std::chrono::steady_clock::now();
  // The offer appears with the next poll; until then the spot holds the note's text.
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() - granted < 60s) {
    std::this_thread::sleep_for(250ms);
    // (Without --sync: it would wait for ever for a pointer that is already there.)
    xdotool(display.name(), {"mousemove", std::to_string(window->x + button.x()),
                             std::to_string(window->y + button.y()), "click", "1"});
    status = vesk.wait(200ms);
  }
  ASSERT_TRUE(status) << "Relaunch Vesk did not end the process\n" << vesk.err();
  EXPECT_EQ(*status, 0) << vesk.err();
  const auto took = std::chrono::steady_clock::now() - granted;
  RecordProperty("grant_to_relaunch_exit_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // The bound is what a user would wait for; a sanitizer build also checks every leak before
  // the old process may end, which alone can take seconds on a loaded machine.
  EXPECT_LT(took, kSanitized ? 40000ms : 8000ms);

  // The new instance: the same executable, on the same step, now with both grants.
  std::optional<pid_t> relaunched;
  struct Reaper {
    std::optional<pid_t>& pid;
    ~Reaper() {
      if (pid) ::kill(*pid, SIGKILL);
    }
  } reaper{relaunched};
  ASSERT_TRUE(waitFor([&] {
    const std::string err = vesk.err();
    return err.find(", step 2, permissions input/ax\n") != std::string::npos;
  })) << vesk.err();
  relaunched = processRunning(exe, vesk.pid());
  ASSERT_TRUE(relaunched) << "no process runs " << exe;
  EXPECT_FALSE(fs::exists(box.root() / "injected"));
  EXPECT_FALSE(fs::exists(dir / "injected"));

  // On to Try it and Done, with the keyboard: the completed first run is stored.
  const auto again = findWindow(display.name());
  ASSERT_TRUE(again);
  xdotool(display.name(), {"windowfocus", "--sync", again->id});
  xdotool(display.name(), {"key", "Return"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(box.sim({"tap"}), 0);
  xdotool(display.name(), {"key", "Return"});
  const fs::path suite = box.root() / "config" / "vesk" / "defaults" / "dev.vesk.settings.json";
  EXPECT_TRUE(waitFor([&] {
    const auto j = nlohmann::json::parse(readFile(suite), nullptr, false);
    return !j.is_discarded() && j.contains("onboardingCompleted") && j["onboardingCompleted"].value("bool", false);
  })) << readFile(suite);
  // Done closed the window; the application goes on in its status item.
  EXPECT_TRUE(waitFor([&] {
    return firstLine(xdotool(display.name(), {"search", "--onlyvisible", "--name", "^Set up Vesk$"})).empty();
  }));

  ::kill(*relaunched, SIGTERM);
  // Gone, or ended and waiting for whoever adopted it to reap it.
  EXPECT_TRUE(waitFor([&] {
    const std::string stat = readFile("/proc/" + std::to_string(*relaunched) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
  }));
  relaunched.reset();
}

}  // namespace
