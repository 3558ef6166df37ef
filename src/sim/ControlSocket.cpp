// The simulated machine's control socket: the datagram socket `vesk-sim` speaks to, and the
// thread that serves it. Declared in HIDEventSystem.hpp, beside the commands it performs.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemLog.hpp"
#include "sim/HIDEventSystem.hpp"
#include "sim/SimCommands.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::platform::hid {

namespace {

// Refusals reach the log at most once a second, so a flood of bad datagrams cannot flood it.
void reportRefusal(const std::string& why) {
    static auto* refusals = new ThrottledLog("refused");  // outlives every static destructor
    refusals->log("control socket: command refused: " + why);
}

}  // namespace

void handleControlDatagram(std::string_view text, std::size_t size) {
    if (size > text.size()) {
        reportRefusal("a datagram of " + std::to_string(size) + " bytes, longer than " +
                      std::to_string(kMaxControlDatagram) + ", was cut short");
        return;
    }
    std::string error;
    if (auto command = parseSimCommand(text, &error)) {
        performSimCommand(*command);
    } else {
        reportRefusal(error);
    }
}

namespace {

// The socket file this process bound, known by its inode: a later process that took the
// socket over has unlinked ours and bound a file of its own at the same path.
struct BoundFile {
    std::filesystem::path path;
    dev_t dev = 0;
    ino_t ino = 0;
};

std::optional<BoundFile> boundFile(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return BoundFile{path, st.st_dev, st.st_ino};
}

// Removes the socket file when it is still the one we bound, so that the next `vesk-sim`
// finds no socket rather than one nobody listens on; another process's is left alone.
void removeIfStillOurs(const std::optional<BoundFile>& ours) {
    if (!ours) return;
    const auto now = boundFile(ours->path);
    if (now && now->dev == ours->dev && now->ino == ours->ino) ::unlink(ours->path.c_str());
}

struct ControlServer {
    std::mutex mutex;
    int sock = -1;
    std::filesystem::path path;
    std::optional<BoundFile> file;  // what `sock` is bound to, while that file exists
    std::vector<int> retired;  // replaced sockets, closed by the serving thread
    int wake[2] = {-1, -1};
    bool threadStarted = false;

    void serve() {
        char buf[kMaxControlDatagram];
        for (;;) {
            int fd;
            {
                std::lock_guard lock(mutex);
                for (int old : retired) ::close(old);
                retired.clear();
                fd = sock;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                systemLog(std::string("control socket: poll failed: ") + std::strerror(errno));
                return;
            }
            if (fds[1].revents & POLLIN) {
                char drainBuf[64];
                while (::read(wake[0], drainBuf, sizeof drainBuf) > 0) {
                }
                continue;
            }
            if (!(fds[0].revents & POLLIN)) continue;
            // With MSG_TRUNC the length is the datagram's own, so one cut short is known.
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) continue;
            const auto size = static_cast<std::size_t>(n);
            handleControlDatagram(std::string_view(buf, std::min(size, sizeof buf)), size);
        }
    }
};

ControlServer& controlServer() {
    static auto* s = new ControlServer;  // lives for the process, as its thread does
    return *s;
}

}  // namespace

bool ensureControlSocket() {
    auto& s = controlServer();
    const auto path = simDir() / "control.sock";
    std::lock_guard lock(s.mutex);
    if (s.sock >= 0 && s.path == path) return true;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof addr.sun_path) {
        systemLog("control socket: path too long: " + path.string());
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.string().size());
    std::string problem;
    if (!prepareSimDir(&problem)) {
        systemLog("control socket: not bound: " + problem);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        systemLog(std::string("control socket: socket failed: ") + std::strerror(errno));
        return false;
    }
    ::unlink(path.c_str());  // the newest process takes the socket over
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        systemLog("control socket: cannot bind " + path.string() + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Whoever may write to the socket may type as the user; the folder already keeps others
    // out, and the socket itself follows no umask either.
    ::chmod(path.c_str(), 0600);
    // The socket we leave for another folder is listened to no more.
    if (s.sock >= 0) removeIfStillOurs(s.file);
    s.file = boundFile(path);
    if (!s.threadStarted) {
        // A normal exit (the end of main, or exit()) takes our socket file with it; a process
        // killed by a signal leaves it, and `vesk-sim` then finds nobody listening on it.
        std::atexit(removeControlSocketFile);
        if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            systemLog(std::string("control socket: pipe failed: ") + std::strerror(errno));
            ::close(fd);
            return false;
        }
        s.threadStarted = true;
        s.sock = fd;
        s.path = path;
        std::thread([&s] {
            pthread_setname_np(pthread_self(), "vesk.sim.ctl");
            s.serve();
        }).detach();
        return true;
    }
    if (s.sock >= 0) s.retired.push_back(s.sock);
    s.sock = fd;
    s.path = path;
    const char one = 1;
    [[maybe_unused]] const ssize_t w = ::write(s.wake[1], &one, 1);
    return true;
}

void removeControlSocketFile() {
    auto& s = controlServer();
    std::lock_guard lock(s.mutex);
    removeIfStillOurs(s.file);
    s.file.reset();
}

std::optional<std::filesystem::path> boundControlSocket() {
    auto& s = controlServer();
    std::lock_guard lock(s.mutex);
    if (s.sock < 0) return std::nullopt;
    return s.path;
}

}  // namespace vesk::platform::hid
