#!/usr/bin/env bash
# Builds Qt 5 Core and Test for 64-bit Windows from Debian's own qtbase source package, with the
# mingw-w64 cross compiler, and installs them into a cache folder outside the clone. A finished
# build is reused.
#
#   KESTRIN_CACHE_DIR   where the build and the install go (default: ~/.cache/kestrin)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"

prefix="$(qt_windows_prefix)"
if [ -f "$prefix/.complete" ]; then
  echo "Qt for Windows: reusing $prefix"
  exit 0
fi

install_packages dpkg-dev make g++ python3 perl xz-utils \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

cache="$(kestrin_cache_dir)"
work="$cache/qt-build"
rm -rf "$work" "$prefix"
mkdir -p "$work"

# The source package comes from the same archive the machine installs its packages from: the
# machine's own binary entries, repeated as source entries in a private apt configuration, so
# nothing on the machine changes.
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
derive_source_entries > "$apt_dir/sources.list.d/deb-src.sources"
apt_options=(-o "Dir::Etc::SourceList=/dev/null"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists")
apt-get "${apt_options[@]}" update -q
(cd "$work" && apt-get "${apt_options[@]}" source -q "qtbase-opensource-src${QT_DEBIAN_VERSION:+=$QT_DEBIAN_VERSION}")
source_dir="$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n1)"
[ -n "$source_dir" ] || { echo "qtbase source did not unpack" >&2; exit 1; }

# Qt's mkspec calls x86_64-w64-mingw32-g++; point that name at the posix-threads variant, whose
# libstdc++ has std::mutex (QtTest needs it), without changing the machine's alternatives.
compilers="$work/compilers"
mkdir -p "$compilers"
for tool in gcc g++; do
  ln -sf "/usr/bin/x86_64-w64-mingw32-$tool-posix" "$compilers/x86_64-w64-mingw32-$tool"
done
for tool in ar ranlib strip windres objcopy nm; do
  ln -sf "/usr/bin/x86_64-w64-mingw32-$tool" "$compilers/x86_64-w64-mingw32-$tool"
done

build_dir="$work/build"
mkdir -p "$build_dir"
cd "$build_dir"
jobs="$(nproc)"
export MAKEFLAGS="-j$jobs"  # configure builds qmake with make too
"$source_dir/configure" -prefix "$prefix" \
  -xplatform win32-g++ -device-option "CROSS_COMPILE=$compilers/x86_64-w64-mingw32-" \
  -opensource -confirm-license -release -shared \
  -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-openssl \
  -nomake examples -nomake tests -nomake tools \
  > configure.log 2>&1 || { tail -40 configure.log >&2; exit 1; }

log="$build_dir/make.log"
step() { "$@" >> "$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }; }
# Only what the program and its tests link, QtCore and QtTest, and the host tools CMake uses
# with them (moc, rcc, qmake), then the mkspecs that CMake's Qt5::Core looks up.
step make sub-src-qmake_all
step make -C src sub-testlib sub-rcc
step make -C src sub-testlib-install_subtargets sub-rcc-install_subtargets
step make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs

touch "$prefix/.complete"
rm -rf "$work"
echo "Qt for Windows: installed in $prefix"
