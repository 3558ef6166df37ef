// The real vesk on an X server of the test's own, with the settings window open, loses its
// display at the moment the key-down of a combination is posted: the server is killed, ends, or
// drops vesk's connection. Every time the combination is whole, no modifier is left down, the
// process ends with its own status and one line, and takes its control socket with it.
#include <gtest/gtest.h>

#include "RealProcess.hpp"
#include "ShellTestSupport.hpp"
#include "X11Server.hpp"

#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/DisplayLoss.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace vesk::testing;

// Starting Qt on an X server and opening the settings window takes longer than a probe's start
// on a loaded machine.
constexpr auto kStartTimeout = 60s;


struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A top-level window on screen that the process `pid` made (Qt puts the process id on each).
std::optional<xcb_window_t> shownWindowOf(xcb_connection_t* c, pid_t pid) {
  const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!prop || xcb_get_property_value_length(prop.get()) != 4) continue;
    if (*static_cast<const std::uint32_t*>(xcb_get_property_value(prop.get())) == static_cast<std::uint32_t>(pid))
      return children[i];
  }
  return std::nullopt;
}

enum class Loss { serverKilled, serverEnded, connectionDropped, serverKilledUnannounced };

const char* name(Loss loss) {
  switch (loss) {
    case Loss::serverKilled: return "X server killed";
    case Loss::serverEnded: return "X server ended";
    case Loss::connectionDropped: return "connection dropped by the server";
    case Loss::serverKilledUnannounced: return "X server killed, Qt's warnings switched off";
  }
  return "";
}

// One run: vesk with its settings window on a fresh X server, knocked until a key-down is
// posted, the display taken away at once.
void loseTheDisplayAtAKeyDown(Loss loss) {
  PrivateXvfb server;
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;

  Sandbox box;
  // Setup done and both permissions granted: the settings window is the only one that opens.
  fs::create_directories(box.defaultsDir());
  std::ofstream(box.suiteFile("dev.vesk.settings")) << R"({"onboardingCompleted":{"bool":true}})";
  box.overrides["DISPLAY"] = server.display();
  box.overrides["QT_QPA_PLATFORM"] = std::nullopt;  // vesk chooses X11 itself, as for a user
  // Qt then says nothing before its exit(1).
  if (loss == Loss::serverKilledUnannounced) box.overrides["QT_LOGGING_RULES"] = "*.warning=false;default.warning=false";

  Connection x(xcb_connect(server.display().c_str(), nullptr));
  ASSERT_EQ(xcb_connection_has_error(x.get()), 0);

  Child vesk(box, {VESK_BINARY, "--settings"}, "vesk");
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForStderr("detection on\n", kStartTimeout)) << vesk.err();
  std::optional<xcb_window_t> window;
  const auto shownBy = std::chrono::steady_clock::now() + kStartTimeout;
  while (!window && std::chrono::steady_clock::now() < shownBy) {
    window = shownWindowOf(x.get(), vesk.pid());
    if (!window) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(window) << "the settings window did not come up\n" << vesk.err();

  // Knock until a key-down is there, and take the display away as soon as it is seen: the
  // key-up follows it 8 ms later.
  const fs::path eventsFile = box.simDir() / "events.jsonl";
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  bool down = false;
  while (!down && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(box.sim({"tap"}), 0);
    const auto knocked = std::chrono::steady_clock::now();
    while (!down && std::chrono::steady_clock::now() - knocked < 2s) {
      std::error_code ec;
      if (fs::file_size(eventsFile, ec) > 0 && !ec) {
        for (const auto& e : postedEvents(box)) down = down || e.value("type", "") == "key_down";
      }
      if (!down) std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_TRUE(down) << "no key-down was posted\n" << vesk.err();
  switch (loss) {
    case Loss::serverKilled:
    case Loss::serverKilledUnannounced: server.kill(SIGKILL); break;
    case Loss::serverEnded: server.kill(SIGTERM); break;
    case Loss::connectionDropped:
      xcb_kill_client(x.get(), *window);
      xcb_flush(x.get());
      break;
  }

  const auto status = vesk.wait(kStartTimeout);
  ASSERT_TRUE(status.has_value()) << "vesk went on without its display\n" << vesk.err();
  EXPECT_EQ(*status, vesk::displayLostStatus) << "128 and above: ended by a signal\n" << vesk.err();

  const std::string lostLine = vesk::displayLostLine(server.display().c_str());
  const std::string err = vesk.err();
  const auto at = err.find(lostLine);
  EXPECT_NE(at, std::string::npos) << err;
  if (at != std::string::npos) {
    EXPECT_EQ(err.find(lostLine, at + 1), std::string::npos) << "said twice\n" << err;
  }

  int downs = 0, ups = 0;
  const auto events = postedEvents(box);
  for (const auto& e : events) {
    if (e.value("type", "") == "key_down") ++downs;
    if (e.value("type", "") == "key_up") ++ups;
  }
  EXPECT_EQ(downs, ups) << "a key was left down\n" << readFile(eventsFile);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("flags", -1L) & kModifierMask, 0) << "a modifier was left down\n" << readFile(eventsFile);
  // The way out skips the exit handlers, yet takes the socket along as a normal quit does.
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.simDir() / "control.sock")));
}

TEST(DisplayLoss, TheXServerKilledAtAKeyDownLeavesNothingDown) {
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    loseTheDisplayAtAKeyDown(Loss::serverKilled);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(DisplayLoss, EveryOtherWayTheDisplayGoesAtAKeyDownLeavesNothingDown) {
  for (const Loss loss : {Loss::serverEnded, Loss::connectionDropped, Loss::serverKilledUnannounced,
                          Loss::serverEnded, Loss::connectionDropped, Loss::serverKilledUnannounced}) {
    SCOPED_TRACE(name(loss));
    loseTheDisplayAtAKeyDown(loss);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
