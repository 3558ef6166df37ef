#include "format/SessionError.hpp"

#include "core/Types.hpp"

namespace vesk {

FormatError FormatError::truncatedAccel(std::string path, std::int64_t size) {
  FormatError e(Kind::truncatedAccel, "accel.bin at " + path + " is " + std::to_string(size) +
                                          " bytes, not a multiple of " +
                                          std::to_string(AccelSample::byteWidth));
  e.path_ = std::move(path);
  e.number_ = size;
  return e;
}

FormatError FormatError::missingFile(std::string path) {
  FormatError e(Kind::missingFile, "missing required file: " + path);
  e.path_ = std::move(path);
  return e;
}

FormatError FormatError::splitMismatch(std::string sessionId, Split declared, Split directory) {
  FormatError e(Kind::splitMismatch, "session " + sessionId + " declares split=" +
                                         std::string(rawValue(declared)) + " but sits in a " +
                                         std::string(rawValue(directory)) + " directory");
  e.sessionId_ = std::move(sessionId);
  e.declared_ = declared;
  e.directory_ = directory;
  return e;
}

FormatError FormatError::nonMonotonic(std::string path, std::int64_t atIndex) {
  FormatError e(Kind::nonMonotonic,
                path + ": timestamps go backwards at record " + std::to_string(atIndex));
  e.path_ = std::move(path);
  e.number_ = atIndex;
  return e;
}

}  // namespace vesk
