#!/usr/bin/env bash
# Builds QtCore, QtXml and QtTest (with moc, rcc, qmake and the mkspecs that
# CMake asks for) with ThreadSanitizer, from Debian's own source of the
# installed Qt, into a folder outside any build tree. A ThreadSanitizer build
# of caretakerd (-DZEL_SANITIZE=thread) links them: only an instrumented Qt
# shows its locks and atomics to the sanitizer, so that a QString or QList
# that two of our threads share without a lock is reported instead of being
# taken for noise.
#
# Usage: bash scripts/build-tsan-qt.sh [PREFIX]
#   PREFIX defaults to ~/.cache/caretakerd/qt5-tsan, as for the CMake build
#   (cmake/TsanQt.cmake runs this script). The build happens once: a later run finds the finished
#   install (built from the same Debian version as the installed Qt) and only
#   prints its folder. The output goes to PREFIX.log.
#
# Needs root (or sudo) the first time only: it installs the build's packages
# and, where apt knows no source of the installed Qt, adds deb-src entries
# for the archives apt already uses. About two and a half minutes on 8
# cores with the download; 290 MB installed.
# JOBS sets the build's parallel jobs (default: all cores).
set -euo pipefail

prefix=${1:-${HOME}/.cache/caretakerd/qt5-tsan}
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
jobs=${JOBS:-$(nproc)}
source_package=qtbase-opensource-src
version=$(dpkg-query -W -f='${Version}' libqt5core5a 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "build-tsan-qt: Qt 5 is not installed; run scripts/setup.sh first" >&2
  exit 1
fi
built_from="$source_package $version"
stamp="$prefix/.built-from"

# The thread tests' suppressions name a frame inside the C library
# (cmake/tsan-suppressions.txt) that only its debugging symbols name: the
# thread build needs them whether or not its Qt is built yet.
if [ "$(dpkg-query -W -f='${Status}' libc6-dbg 2>/dev/null)" != "install ok installed" ]; then
  echo "build-tsan-qt: installing libc6-dbg" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libc6-dbg >&2 &&
    ! { $sudo apt-get update -qq >&2 &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libc6-dbg >&2; }; then
    echo "build-tsan-qt: cannot install libc6-dbg" >&2
    exit 1
  fi
fi

if [ "$(cat "$stamp" 2>/dev/null)" = "$built_from" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$(dirname "$prefix")"
# Two builds at once would share one folder: the second waits.
exec 9>"$prefix.lock"
flock 9
if [ "$(cat "$stamp" 2>/dev/null)" = "$built_from" ]; then
  echo "$prefix"
  exit 0
fi

log="$prefix.log"
: >"$log"
work=$(mktemp -d "$prefix.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
step() { echo "build-tsan-qt: $*" >&2; }
fail() {
  if [ -s "$log" ]; then
    step "failed: $*; the last lines of $log:"
    tail -n 30 "$log" >&2
  else
    step "failed: $*"
  fi
  exit 1
}
run() { "$@" >>"$log" 2>&1; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Source entries for every archive apt installs from, in the form each file
# uses; only when apt knows no source of this version yet.
source_known() {
  local versions
  versions=$(apt-cache showsrc "$source_package" 2>/dev/null || true)
  grep -qx "Version: $version" <<<"$versions"
}
add_source_entries() {
  local listed=/etc/apt/sources.list.d/caretakerd-deb-src.list
  local stanzas=/etc/apt/sources.list.d/caretakerd-deb-src.sources
  local f lines=""
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != "$listed" ] || continue
    lines+=$(sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f")$'\n'
  done
  if [ -n "${lines//[[:space:]]/}" ]; then
    printf '%s' "$lines" | $SUDO tee "$listed" >/dev/null
  fi
  local stanza_text=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$stanzas" ] || continue
    # Each stanza whose types name deb, again as deb-src alone.
    stanza_text+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      { n = split($0, line, "\n"); text = ""; hit = 0
        for (i = 1; i <= n; i++) {
          if (line[i] ~ /^Types:/) {
            types = " " substr(line[i], 7) " "
            if (types ~ /[ \t]deb[ \t]/) { line[i] = "Types: deb-src"; hit = 1 }
          }
          text = text (i > 1 ? "\n" : "") line[i]
        }
        if (hit) print text }' "$f")$'\n\n'
  done
  if [ -n "${stanza_text//[[:space:]]/}" ]; then
    printf '%s' "$stanza_text" | $SUDO tee "$stanzas" >/dev/null
  fi
}

started=$(date +%s)
step "building Qt $version with ThreadSanitizer into $prefix (once; output in $log)"

packages=(build-essential dpkg-dev perl libpcre2-dev zlib1g-dev xz-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! source_known; then
  step "adding source entries for the archives apt uses"
  add_source_entries
  run $SUDO apt-get update || fail "apt-get update"
  source_known || fail "no archive apt uses offers the source of $source_package $version"
elif [ ${#missing[@]} -gt 0 ]; then
  run $SUDO apt-get update || fail "apt-get update"
fi
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive run $SUDO apt-get install -y --no-install-recommends "${missing[@]}" ||
    fail "installing ${missing[*]}"
fi

step "fetching the source of $source_package $version"
# The sandbox user may not enter a folder of root's own.
(cd "$work" && run apt-get source -o APT::Sandbox::User=root --download-only "$source_package=$version") ||
  fail "apt-get source"
(cd "$work" && run dpkg-source -x ./*.dsc source) || fail "unpacking the source"
rm -f "$work"/*.tar.* "$work"/*.dsc

step "configuring"
# Only a folder this script made (or an empty one) is cleared for the new
# build: PREFIX may name a folder of the caller's.
if [ -e "$prefix" ] && [ -n "$(ls -A "$prefix")" ] && [ ! -e "$prefix/.build-tsan-qt" ]; then
  fail "$prefix holds files this script did not put there; name another PREFIX"
fi
rm -rf "$prefix"
mkdir -p "$prefix" "$work/build"
: >"$prefix/.build-tsan-qt"
# MAKEFLAGS: configure builds qmake first.
(cd "$work/build" && MAKEFLAGS="-j$jobs" run ../source/configure -prefix "$prefix" \
  -opensource -confirm-license -release -force-debug-info -sanitize thread \
  -no-gui -no-widgets -no-dbus -no-opengl -no-glib -no-icu \
  -no-feature-network -no-feature-sql -no-feature-concurrent \
  -system-zlib -system-pcre -qt-doubleconversion -no-zstd \
  -nomake examples -nomake tests -nomake tools) || fail "configure"

modules=(sub-corelib sub-xml sub-testlib sub-rcc sub-moc)
step "building ${modules[*]} with $jobs jobs"
run make -C "$work/build" sub-src-qmake_all || fail "making the Makefiles"
run make -C "$work/build/src" -j "$jobs" "${modules[@]}" || fail "make"

step "installing"
run make -C "$work/build/src" "${modules[@]/%/-install_subtargets}" || fail "installing the modules"
# qmake and the mkspecs: CMake's Qt packages refuse a Qt without them.
run make -C "$work/build" sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs ||
  fail "installing qmake and the mkspecs"
[ -f "$prefix/lib/cmake/Qt5Core/Qt5CoreConfig.cmake" ] || fail "no Qt5CoreConfig.cmake was installed"

echo "$built_from" >"$stamp"
step "done in $(($(date +%s) - started)) s, $(du -sh "$prefix" | cut -f1) installed"
echo "$prefix"
