/*
 * Turns the words of one vesk-sim call into a change of the stored machine state, a datagram to
 * the running program, or output on the terminal. runSimCli collects the arguments, run picks a
 * handler by the first word, and handlers report trouble by throwing a Failure whose status
 * becomes the exit status. State changes go through update and so happen inside updateMachine,
 * while commands meant for the running program go through send. sendSimCommand offers that same
 * sending to other code and hands back the reason as text instead of an exit status.
 */
#include "sim/SimCli.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Json.hpp"
#include "sim/SimCommands.hpp"
#include "sim/SimMachine.hpp"
#include "sim/SimOperator.hpp"
#include "sim/SimSpeech.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

// Scripts depend on these numbers, and the usage text and the header both spell them out, so the
// three places must change together.
constexpr int kOk = 0;
constexpr int kNotListening = 1;
constexpr int kBadInput = 2;

// The defaults quoted in this text are typed by hand. The haptic one, for instance, is set in
// parseSimCommand, and a change there has to be repeated here.
constexpr const char* kUsage =
    "usage: vesk-sim COMMAND [ARGUMENTS]\n"
    "Drives the simulated machine in $VESK_SIM_DIR.\n"
    "\n"
    "  status                          show every setting of the machine\n"
    "  grant input|accessibility|all   grant Input Monitoring, Accessibility or both\n"
    "  revoke input|accessibility|all  revoke them\n"
    "  secure-input on|off             turn secure keyboard entry on or off\n"
    "  sensor MODE                     normal, absent, silent, rate:HZ, refuse, noclient,\n"
    "                                  hang:S, leak or replay:DIR\n"
    "  set KEY VALUE                   inputMonitoring, accessibility, secureInput,\n"
    "                                  grantOnRequest, reduceMotion (true|false); sensor (a MODE);\n"
    "                                  audio (present|absent|slow); appearance (light|dark);\n"
    "                                  shortcutsTool, sayTool (a path)\n"
    "\n"
    "Sent to the running program:\n"
    "  tap [count=N] [gap_ms=G] [g=A] [axis=x|y|z]   knocks (defaults 2, 150, 0.08, z)\n"
    "  type [keys=N] [interval_ms=I]                 typing (defaults 20, 120)\n"
    "  haptic [g=A]                                  a haptic transient (default 0.01)\n"
    "  sleep, wake                                   the machine goes to sleep or wakes\n"
    "\n"
    "  events [--follow]               print the keyboard events posted so far (and new ones)\n"
    "  say [-r RATE] TEXT...           the speech tool: note the words in speech.jsonl, then\n"
    "                                  take as long as saying them would\n"
    "  operator [OPTIONS]              act as the person at the machine in an acceptance run:\n"
    "                                  double-tap after each beep or spoken \"tap\", type when\n"
    "                                  asked to, stop at \"Done.\" Options: --reaction-ms\n"
    "                                  MIN[-MAX] (250-450), --tap-g MIN[-MAX] (0.07-0.11),\n"
    "                                  --gap-ms MIN[-MAX] (130-170), --typing-rate KEYS_PER_S\n"
    "                                  (6), --miss SHARE (0), --seed N (random)\n"
    "  help                            show this text\n"
    "\n"
    "Exit status: 0 done, 1 no program listening, 2 bad input.\n";

// Bad input: one line on standard error.
struct Failure {
  // Passed on by report as the exit status of the process; sendSimCommand drops it and keeps only
  // the message.
  int status;
  std::string message;
};

int report(const Failure& f) {
  std::cerr << "vesk-sim: " << f.message << "\n";
  std::cerr.flush();
  return f.status;
}

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string joined(const std::vector<std::string_view>& args, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += args[i];
  }
  return out;
}

// The count includes the command word itself, so `sensor MODE` expects 2 and `set KEY VALUE`
// expects 3.
void expectArgs(const std::vector<std::string_view>& args, std::size_t count, const char* shape) {
  if (args.size() != count) throw Failure{kBadInput, std::string("usage: vesk-sim ") + shape};
}

// Reads, changes and writes the machine under its lock, so a `vesk-sim` running at the same
// time loses none of its own change and none of ours.
void update(const std::function<void(MachineState&)>& change) {
  std::string error;
  if (!updateMachine(change, &error)) throw Failure{kBadInput, error};
}

// Only the exact lower-case words pass; "True", "1" and "on" are refused. The key is needed just
// for the message.
bool parseBool(std::string_view key, std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  throw Failure{kBadInput, std::string(key) + " must be true or false, not " + inQuotes(value)};
}

// A replay directory is stored as an absolute path: the program that reads it runs elsewhere.
std::string checkedSensor(std::string_view text) {
  // For example, with /home/u as the working directory, "replay:runs/../a/" becomes
  // "replay:/home/u/a", provided the directory exists. Modes other than replay come back exactly
  // as typed once parseSensorMode accepts them.
  std::string error;
  auto mode = parseSensorMode(text, &error);
  if (!mode) throw Failure{kBadInput, error};
  if (mode->kind != SensorKind::replay) return std::string(text);
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(mode->replayDir), ec);
  if (ec || !fs::is_directory(dir, ec))
    throw Failure{kBadInput, "replay directory " + inQuotes(mode->replayDir) + " does not exist"};
  // Normalising removes "." and ".." but keeps a trailing slash, which the loop then strips, so
  // that one directory is stored in one spelling. The size test keeps the root directory "/" from
  // becoming an empty path.
  std::string normal = dir.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return "replay:" + normal;
}

// The settings come from readMachine alone; the file is looked at a second time only to explain,
// in the note after its path, why the values shown may be defaults.
int status() {
  const MachineState s = readMachine();
  const fs::path file = machineFile();
  std::string fileNote;
  if (auto refused = machineRefusal()) {
    // Someone else could have written it, so it is neither read here nor shown.
    fileNote = " (defaults shown: " + *refused + ")";
  } else {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      fileNote = " (missing: all defaults)";
    } else {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      bool ok = false;
      // A file that could not be opened leaves the stream failed, so ok stays false and the note
      // says so. Beyond that the test is only whether the text is a JSON object; single settings
      // are not checked here.
      if (in) {
        try {
          ok = json::parse(text.str()).is_object();
        } catch (const json::ReadError&) {
        }
      }
      if (!ok) fileNote = " (unreadable or corrupt: defaults shown)";
    }
  }
  auto granted = [](bool b) { return b ? "granted" : "not granted"; };
  auto onOff = [](bool b) { return b ? "on" : "off"; };
  std::cout << "Input Monitoring: " << granted(s.inputMonitoring) << "\n"
            << "Accessibility: " << granted(s.accessibility) << "\n"
            << "Secure input: " << onOff(s.secureInput) << "\n"
            << "Grant on request: " << onOff(s.grantOnRequest) << "\n"
            << "Sensor: " << s.sensor << "\n"
            << "Audio: " << s.audio << "\n"
            << "Shortcuts tool: " << s.shortcutsTool << "\n"
            << "Say tool: " << s.sayTool << "\n"
            << "Appearance: " << s.appearance << "\n"
            << "Reduce motion: " << onOff(s.reduceMotion) << "\n"
            << "Permission requests: input " << permissionRequestCount("input") << ", accessibility "
            << permissionRequestCount("accessibility") << "\n"
            << "Machine file: " << file.string() << fileNote << "\n";
  std::cout.flush();
  return kOk;
}

int grantOrRevoke(const std::vector<std::string_view>& args) {
  // Both commands share this handler: the command word becomes the value to store, true for grant
  // and false for revoke.
  const bool grant = args[0] == "grant";
  expectArgs(args, 2, grant ? "grant input|accessibility|all" : "revoke input|accessibility|all");
  const std::string_view what = args[1];
  update([&](MachineState& s) {
    if (what == "input") {
      s.inputMonitoring = grant;
    } else if (what == "accessibility") {
      s.accessibility = grant;
    } else if (what == "all") {
      s.inputMonitoring = grant;
      s.accessibility = grant;
    } else {
      throw Failure{kBadInput, "unknown permission " + inQuotes(what) + " (input, accessibility or all)"};
    }
  });
  return kOk;
}

int secureInput(const std::vector<std::string_view>& args) {
  expectArgs(args, 2, "secure-input on|off");
  update([&](MachineState& s) {
    if (args[1] == "on") {
      s.secureInput = true;
    } else if (args[1] == "off") {
      s.secureInput = false;
    } else {
      throw Failure{kBadInput, "secure-input takes on or off, not " + inQuotes(args[1])};
    }
  });
  return kOk;
}

int sensor(const std::vector<std::string_view>& args) {
  expectArgs(args, 2, "sensor MODE");
  // Checked before update is called, so the relative path is resolved and the directory looked up
  // outside the locked change, and the lambda only assigns.
  const std::string mode = checkedSensor(args[1]);
  update([&](MachineState& s) { s.sensor = mode; });
  return kOk;
}

int set(const std::vector<std::string_view>& args) {
  expectArgs(args, 3, "set KEY VALUE");
  const std::string_view key = args[1];
  const std::string_view value = args[2];
  // Validation sits inside the change itself, and each branch checks its value before assigning
  // the field. A new key needs a branch here and a mention in both the message below and the usage
  // text.
  update([&](MachineState& s) {
    if (key == "inputMonitoring") {
      s.inputMonitoring = parseBool(key, value);
    } else if (key == "accessibility") {
      s.accessibility = parseBool(key, value);
    } else if (key == "secureInput") {
      s.secureInput = parseBool(key, value);
    } else if (key == "grantOnRequest") {
      s.grantOnRequest = parseBool(key, value);
    } else if (key == "sensor") {
      s.sensor = checkedSensor(value);
    } else if (key == "audio") {
      if (value != "present" && value != "absent" && value != "slow")
        throw Failure{kBadInput, "audio must be present, absent or slow, not " + inQuotes(value)};
      s.audio = std::string(value);
    } else if (key == "reduceMotion") {
      s.reduceMotion = parseBool(key, value);
    } else if (key == "appearance") {
      if (value != "light" && value != "dark")
        throw Failure{kBadInput, "appearance must be light or dark, not " + inQuotes(value)};
      s.appearance = std::string(value);
    } else if (key == "shortcutsTool" || key == "sayTool") {
      // Only an empty value is refused; whether the path names an existing program is not looked
      // at.
      if (value.empty()) throw Failure{kBadInput, std::string(key) + " needs a path"};
      (key == "shortcutsTool" ? s.shortcutsTool : s.sayTool) = std::string(value);
    } else {
      throw Failure{kBadInput, "unknown key " + inQuotes(key) +
                                   " (inputMonitoring, accessibility, secureInput, grantOnRequest, "
                                   "sensor, audio, shortcutsTool, sayTool, appearance, reduceMotion)"};
    }
  });
  return kOk;
}

int send(const std::vector<std::string_view>& args) {
  const std::string text = joined(args, 0);
  std::string error;
  // The command is parsed here only to check it, so a typing mistake ends as bad input before a
  // socket is opened. What goes out is the joined text as typed, not the canonical form of
  // formatSimCommand.
  if (!parseSimCommand(text, &error)) throw Failure{kBadInput, error};

  const fs::path path = simDir() / "control.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison is >= because one byte must stay free for the terminating zero, which addr
  // already holds from its initialisation. With the 108 bytes Linux gives sun_path, the longest
  // path that fits has 107.
  if (path.string().size() >= sizeof addr.sun_path)
    throw Failure{kBadInput, "socket path too long: " + path.string()};
  std::memcpy(addr.sun_path, path.c_str(), path.string().size());

  // A datagram socket keeps one command in one message and needs no connection. No reply is read,
  // so a successful send means that the command was queued, not that it was carried out.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure{kNotListening, std::string("cannot create a socket: ") + std::strerror(errno)};
  // A receiver that stopped reading fills its queue; give it a moment, never hang on it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int err = 0;
  for (;;) {
    // MSG_DONTWAIT makes a full queue come back as an error at once instead of blocking, which is
    // what lets the deadline be looked at. The socket is never bound, so the receiver gets no
    // address to answer to.
    const ssize_t n = ::sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (n >= 0) break;
    err = errno;
    if (err == EINTR) continue;
    if ((err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    break;
  }
  ::close(fd);
  if (err == 0) return kOk;
  // ENOENT means there is no socket file, ECONNREFUSED typically a file left behind with no
  // process bound to it, and EPROTOTYPE a socket of another type. To the user they all mean that
  // nobody is there to take the command.
  if (err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK || err == EPROTOTYPE)
    throw Failure{kNotListening, "no Vesk process is listening on " + path.string()};
  if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS)
    throw Failure{kNotListening, "the Vesk process listening on " + path.string() + " does not take commands"};
  throw Failure{kNotListening, "cannot send to " + path.string() + ": " + std::strerror(err)};
}

// Flushes after each write, because stdout into a pipe is fully buffered and a program following
// the events would otherwise see them late. False means that stdout no longer takes data; callers
// then stop quietly.
bool writeOut(const char* data, std::size_t size) {
  if (size == 0) return true;
  if (std::fwrite(data, 1, size, stdout) != size) return false;
  return std::fflush(stdout) == 0;
}

int events(const std::vector<std::string_view>& args) {
  bool follow = false;
  if (args.size() == 2 && args[1] == "--follow") {
    follow = true;
  } else if (args.size() != 1) {
    throw Failure{kBadInput, "usage: vesk-sim events [--follow]"};
  }
  // Without --follow the file is copied byte for byte up to its present end, so an unfinished last
  // line is printed too. A file that does not exist counts as no events and gives status 0.
  const fs::path path = simDir() / "events.jsonl";
  if (!follow) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return kOk;  // nothing posted yet
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw Failure{kBadInput, "cannot read " + path.string() + ": " + std::strerror(errno)};
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      if (!writeOut(buf, n)) break;
    }
    std::fclose(f);
    return kOk;
  }

  // Follows the file by name: a file that is replaced or cut short is read again from its
  // start. Only whole lines are printed, so a line being appended never shows half-written.
  std::FILE* f = nullptr;
  // Device and inode of the file that is open, to be compared with what the name points to now.
  // offset counts the bytes read from it, and pending holds the start of a line whose newline has
  // not arrived.
  struct stat openStat {};
  long offset = 0;
  std::string pending;
  for (;;) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // Drops the handle when the name is gone, points to another file, or the file is shorter than
    // what was already read, say 200 bytes after 500 were read. The block below then opens the
    // name again, in this round if it exists.
    if (f != nullptr && (!exists || st.st_ino != openStat.st_ino || st.st_dev != openStat.st_dev ||
                         st.st_size < offset)) {
      std::fclose(f);
      f = nullptr;
    }
    if (f == nullptr && exists) {
      f = std::fopen(path.c_str(), "rb");
      // The identity is taken from the opened handle and not from the stat above, since the file
      // may be replaced between the two calls. Comparing against the older result could then make
      // the next round reopen and print everything again.
      if (f != nullptr && ::fstat(::fileno(f), &openStat) == 0) {
        offset = 0;
        // Half a line from the previous file must not be joined to the first line of this one.
        pending.clear();
      } else if (f != nullptr) {
        std::fclose(f);
        f = nullptr;
      }
    }
    bool grew = false;
    if (f != nullptr) {
      // Reaching the end leaves the stream's end-of-file flag set, and fread may then keep
      // returning 0 even after the file has grown. Clearing it lets each round pick up appended
      // bytes.
      std::clearerr(f);
      char buf[65536];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        offset += static_cast<long>(n);
        pending.append(buf, n);
        grew = true;
      }
      // With "a\nb\nhal" in pending, the last newline is at index 3, so 4 bytes are printed and
      // "hal" waits for its rest.
      const auto lastNewline = pending.rfind('\n');
      if (lastNewline != std::string::npos) {
        if (!writeOut(pending.data(), lastNewline + 1)) {
          std::fclose(f);
          return kOk;  // the reader went away
        }
        pending.erase(0, lastNewline + 1);
      }
    }
    // Pauses only after a round that read nothing, so a backlog is worked off without delay. The
    // loop has no end of its own: it runs until a write fails or the process is stopped.
    if (!grew) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int run(const std::vector<std::string_view>& args) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    if (args.size() > 1) throw Failure{kBadInput, "usage: vesk-sim help"};
    std::cout << kUsage;
    std::cout.flush();
    return kOk;
  }
  const std::string_view cmd = args[0];
  if (cmd == "status") {
    expectArgs(args, 1, "status");
    return status();
  }
  if (cmd == "grant" || cmd == "revoke") return grantOrRevoke(args);
  if (cmd == "secure-input") return secureInput(args);
  if (cmd == "sensor") return sensor(args);
  if (cmd == "set") return set(args);
  if (cmd == "tap" || cmd == "type" || cmd == "haptic" || cmd == "sleep" || cmd == "wake") return send(args);
  if (cmd == "events") return events(args);
  // These two get the words after the command, parse their own options, and their return value is
  // the exit status.
  if (cmd == "say") return runSimSay({args.begin() + 1, args.end()});
  if (cmd == "operator") return runSimOperator({args.begin() + 1, args.end()});
  throw Failure{kBadInput, "unknown command " + inQuotes(cmd) + " (see vesk-sim help)"};
}

}  // namespace

bool sendSimCommand(const std::string& text, std::string* error) {
  // The views point into text, which outlives the call to send. Runs of blanks and tabs vanish:
  // "tap   count=3" becomes two words, and send joins them again with one space.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    // At the last word find_first_of returns npos, the largest value, so min turns it into the
    // length of the text.
    const auto end = std::min(text.find_first_of(" \t", start), text.size());
    words.emplace_back(text.data() + start, end - start);
    at = end;
  }
  try {
    if (words.empty()) throw Failure{kBadInput, "empty command"};
    send(words);
    return true;
  } catch (const Failure& f) {
    if (error) *error = f.message;
    return false;
  }
}

int runSimCli(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  try {
    return run(args);
  } catch (const Failure& f) {
    // Failure does not derive from std::exception and needs its own handler. Other exceptions,
    // such as those the filesystem library throws, end as bad input with their own text.
    return report(f);
  } catch (const std::exception& e) {
    return report({kBadInput, e.what()});
  }
}

}  // namespace vesk::platform
