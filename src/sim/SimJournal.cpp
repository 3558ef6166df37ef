/*
 * Appends one line to a named file in the simulation directory and closes it again within the same
 * call, so no descriptor or lock is kept between calls. Each failure is both logged and returned
 * as false.
 */
#include "sim/SimJournal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/SystemLog.hpp"
#include "platform/WriteAll.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::platform {

bool appendSimJournalLine(const std::string& fileName, const std::string& line) {
  namespace fs = std::filesystem;
  const fs::path dir = simDir();
  std::string problem;
  if (!prepareSimDir(&problem)) {
    systemLog("simulated machine: " + fileName + " not written: " + problem);
    return false;
  }
  const fs::path file = dir / fileName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    systemLog("simulated machine: cannot open " + file.string() + ": " + std::strerror(errno));
    return false;
  }
  // Joined beforehand so that text and line feed reach writeAll as one buffer; O_APPEND places
  // written bytes at the current end.
  const std::string text = line + "\n";
  const int err = writeAll(fd, text.data(), text.size());
  if (err != 0) systemLog("simulated machine: cannot write " + file.string() + ": " + std::strerror(err));
  ::close(fd);
  return err == 0;
}

}  // namespace vesk::platform
