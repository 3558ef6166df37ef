# Precompiled headers: the standard library, nlohmann/json, Qt Widgets and GoogleTest are
# parsed once per kind of target instead of once per source. Without them, parsing these
# headers is most of every unit's compile time: a test's own code is a few hundred lines
# under tens of thousands of header lines.
#
# There are four kinds, because a precompiled header is only valid for units compiled with the
# same options and definitions: the libraries without Qt, the Qt libraries, the tests without
# Qt and the tests with Qt. The first target of a kind compiles its header and every later one
# reuses it. g++ refuses a header compiled under other options; CMake adds -Winvalid-pch, so
# with warnings as errors a refused header fails the build instead of silently costing time.
#
# VESK_PCH=OFF builds without them, which is how to check that every file includes what it
# uses.
option(VESK_PCH "Precompile the heavy shared headers" ON)

set(_vesk_pch_std
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <exception> <filesystem> <fstream> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <system_error> <thread>
  <utility> <vector>
  <fcntl.h> <signal.h> <sys/stat.h> <sys/types.h> <unistd.h>)
set(_vesk_pch_qt
  <QApplication> <QColor> <QCoreApplication> <QEvent> <QFont> <QFontMetrics> <QHBoxLayout>
  <QImage> <QObject> <QPainter> <QPainterPath> <QPointer> <QString> <QTimer> <QVBoxLayout>
  <QWidget>)

set(_vesk_pch_lib ${_vesk_pch_std} <nlohmann/json.hpp>)
set(_vesk_pch_qtlib ${_vesk_pch_std} ${_vesk_pch_qt})
set(_vesk_pch_test ${_vesk_pch_std} <gtest/gtest.h>)
set(_vesk_pch_qttest ${_vesk_pch_std} ${_vesk_pch_qt} <QTest> <gtest/gtest.h>)

# vesk_precompile(TARGET KIND): KIND is lib, qtlib, test or qttest.
function(vesk_precompile target kind)
  if(NOT VESK_PCH)
    return()
  endif()
  get_property(_holder GLOBAL PROPERTY VESK_PCH_HOLDER_${kind})
  if(_holder)
    target_precompile_headers(${target} REUSE_FROM ${_holder})
  else()
    target_precompile_headers(${target} PRIVATE ${_vesk_pch_${kind}})
    set_property(GLOBAL PROPERTY VESK_PCH_HOLDER_${kind} ${target})
  endif()
endfunction()
