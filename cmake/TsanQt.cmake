# A ThreadSanitizer build links a Qt that is itself built with
# ThreadSanitizer (scripts/build-tsan-qt.sh, from Debian's source of the
# installed Qt): its locks, atomics and reference counts are then seen, so a
# Qt object that two of our threads share without a lock is reported instead
# of hiding behind suppressions for Qt's own, unseen, synchronisation.
# The script builds that Qt once (a few minutes, packages installed as root)
# and afterwards only names its folder, so configuring runs it every time.
set(ZEL_TSAN_QT "$ENV{HOME}/.cache/caretakerd/qt5-tsan" CACHE PATH
    "Where scripts/build-tsan-qt.sh builds (or has built) the ThreadSanitizer Qt")
execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-tsan-qt.sh" "${ZEL_TSAN_QT}"
                RESULT_VARIABLE tsan_qt_result OUTPUT_VARIABLE tsan_qt_output)
if(tsan_qt_result)
  message(FATAL_ERROR "No ThreadSanitizer Qt in ${ZEL_TSAN_QT}: scripts/build-tsan-qt.sh failed "
                      "(its messages are above)")
endif()
list(PREPEND CMAKE_PREFIX_PATH "${ZEL_TSAN_QT}")

# After find_package(Qt5): refuses a Qt found elsewhere (a build folder first
# configured without ThreadSanitizer keeps the installed Qt's folders).
function(zel_check_tsan_qt)
  foreach(module Core Xml Test)
    string(FIND "${Qt5${module}_DIR}" "${ZEL_TSAN_QT}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "Qt5${module} was found in ${Qt5${module}_DIR}, not in the ThreadSanitizer "
                          "Qt ${ZEL_TSAN_QT}: configure a fresh build folder")
    endif()
  endforeach()
endfunction()
