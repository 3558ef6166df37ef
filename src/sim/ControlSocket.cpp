// The simulated machine's control socket: the datagram socket `vesk-sim` speaks to, and the
// thread that serves it. Declared in HIDEventSystem.hpp, beside the commands it performs.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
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
#include <system_error>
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

// The socket file this process bound, known by its inode and the time it was made: a later
// process that took the socket over has unlinked ours and bound a file of its own at the same
// path, and that file may well get the inode number ours had.
struct BoundFile {
    std::filesystem::path path;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec changed{};
};

std::optional<BoundFile> boundFile(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return BoundFile{path, st.st_dev, st.st_ino, st.st_ctim};
}

bool sameFile(const std::optional<BoundFile>& a, const std::optional<BoundFile>& b) {
    return a && b && a->dev == b->dev && a->ino == b->ino && a->changed.tv_sec == b->changed.tv_sec &&
           a->changed.tv_nsec == b->changed.tv_nsec;
}

// Removes the socket file when it is still the one we bound, so that the next `vesk-sim`
// finds no socket rather than one nobody listens on; another process's is left alone.
void removeIfStillOurs(const std::optional<BoundFile>& ours) {
    if (!ours) return;
    if (sameFile(boundFile(ours->path), ours)) ::unlink(ours->path.c_str());
}

// Whether some process has a socket bound at `path` (a datagram socket connects only to a
// bound one; a file left by a process that was killed refuses the connection).
bool someoneListensAt(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: leave the file to whoever it may be
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                           errno != ECONNREFUSED;
    ::close(fd);
    return listening;
}

// Held while a process looks at the socket path and replaces what is there, so that a copy
// taking its socket back and a copy starting never act on what the other is changing: the
// one that starts cannot lose its fresh socket to a copy that judged the path a moment before.
// The lock is on the machine folder itself, so it adds no file of its own.
class FolderLock {
 public:
    explicit FolderLock(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

 private:
    int fd_;
};

bool socketAddress(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.string().size());
    return true;
}

// A fresh socket bound at `addr`, or -1 with errno set.
int bindSocket(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // Whoever may write to the socket may type as the user; the folder already keeps others
    // out, and the socket itself follows no umask either.
    ::chmod(addr.sun_path, 0600);
    return fd;
}

// How often the serving thread looks whether its socket file is still there: a copy that
// ended took the socket with it, and the commands must reach this one again within a second.
constexpr int kReclaimCheckMs = 400;

struct ControlServer {
    std::mutex mutex;
    int sock = -1;
    std::filesystem::path path;
    std::optional<BoundFile> file;  // what `sock` is bound to, while that file exists
    std::vector<int> retired;  // replaced sockets, closed by the serving thread
    int wake[2] = {-1, -1};
    bool threadStarted = false;
    bool released = false;  // on the way out: the socket is given up for good

    // Binds the socket anew when the path no longer names ours and nobody else listens there:
    // the copy that took it over has ended. A live copy's socket is never taken.
    void reclaimIfLost() {
        std::lock_guard lock(mutex);
        if (released || sock < 0 || !file) return;
        if (sameFile(boundFile(path), file)) return;
        sockaddr_un addr{};
        if (!socketAddress(path, addr)) return;
        FolderLock folder(path.parent_path());
        const auto now = boundFile(path);
        if (sameFile(now, file)) return;
        struct stat st {};
        const bool absent = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
        // Something that is no socket was put there on purpose; a live socket is another
        // copy's. Either stays.
        if (!absent && (!now || someoneListensAt(addr))) return;
        if (!absent) ::unlink(path.c_str());
        const int fd = bindSocket(addr);
        if (fd < 0) return;  // the folder went away, or no descriptor is left: try again later
        retired.push_back(sock);
        sock = fd;
        file = boundFile(path);
        systemLog("control socket: took " + path.string() + " back; the copy that had it has ended");
    }

    void serve() {
        char buf[kMaxControlDatagram];
        auto nextCheck = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReclaimCheckMs);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextCheck) {
                reclaimIfLost();
                nextCheck = now + std::chrono::milliseconds(kReclaimCheckMs);
            }
            int fd;
            {
                std::lock_guard lock(mutex);
                for (int old : retired) ::close(old);
                retired.clear();
                fd = sock;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - now).count();
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(std::max<long long>(wait, 1))) < 0) {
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
    std::unique_lock lock(s.mutex);
    if (s.sock >= 0 && s.path == path) return true;

    sockaddr_un addr{};
    if (!socketAddress(path, addr)) {
        systemLog("control socket: path too long: " + path.string());
        return false;
    }
    std::string problem;
    if (!prepareSimDir(&problem)) {
        systemLog("control socket: not bound: " + problem);
        return false;
    }
    int fd = -1;
    {
        FolderLock folder(path.parent_path());
        ::unlink(path.c_str());  // the newest process takes the socket over
        fd = bindSocket(addr);
    }
    if (fd < 0) {
        systemLog("control socket: cannot bind " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    // The socket we leave for another folder is listened to no more.
    if (s.sock >= 0) removeIfStillOurs(s.file);
    s.file = boundFile(path);
    s.released = false;
    if (!s.threadStarted) {
        // A normal exit (the end of main, or exit()) takes our socket file with it; a process
        // killed by a signal leaves it, and `vesk-sim` then finds nobody listening on it.
        std::atexit(removeControlSocketFile);
        if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            systemLog(std::string("control socket: pipe failed: ") + std::strerror(errno));
            ::close(fd);
            return false;
        }
        try {
            std::thread([&s] {
                pthread_setname_np(pthread_self(), "vesk.sim.ctl");
                s.serve();
            }).detach();
        } catch (const std::system_error& e) {
            // Nobody would serve the socket: it goes, and the lock is let go before the throw,
            // so that whoever ends the process can still take the file away.
            removeIfStillOurs(s.file);
            s.file.reset();
            ::close(fd);
            ::close(s.wake[0]);
            ::close(s.wake[1]);
            s.wake[0] = s.wake[1] = -1;
            lock.unlock();
            throw ThreadUnavailable("a thread for the control socket (" + e.code().message() + ")");
        }
        s.threadStarted = true;
        s.sock = fd;
        s.path = path;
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
    s.released = true;
    if (s.file) {
        FolderLock folder(s.file->path.parent_path());
        removeIfStillOurs(s.file);
    }
    s.file.reset();
}

std::optional<std::filesystem::path> boundControlSocket() {
    auto& s = controlServer();
    std::lock_guard lock(s.mutex);
    if (s.sock < 0) return std::nullopt;
    return s.path;
}

}  // namespace vesk::platform::hid
