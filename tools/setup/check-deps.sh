#!/bin/sh
# Makes sure the build's tools are here: a C++20 compiler, CMake and
# GoogleTest come with the machine; ninja is used when present.  What is
# missing is installed from the distribution's packages when we may.
#
# The editor's X11 window and its tests want the X libraries (libx11-dev,
# libxtst-dev for the tests' synthetic mouse and keys) and the virtual X
# server xvfb.  They are optional: without them the editor is built headless
# only and its X tests skip, so a failure to install them is only reported.
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
# make fuzz: clang with libFuzzer and the sanitizers' runtime.
if [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    missing="$missing libclang-rt-dev"
fi
optional=""
[ -f /usr/include/X11/Xlib.h ] || optional="$optional libx11-dev"
[ -f /usr/include/X11/extensions/XTest.h ] || optional="$optional libxtst-dev"
command -v Xvfb >/dev/null 2>&1 || optional="$optional xvfb"
[ -n "$missing$optional" ] || exit 0

install() {
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" </dev/null
  elif command -v sudo >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive sudo -n apt-get install -y "$@" </dev/null
  else
    return 1
  fi
}

if [ -n "$missing" ]; then
  echo "check-deps: installing:$missing"
  if ! install $missing; then
    echo "check-deps: please install:$missing" >&2
    exit 1
  fi
fi
if [ -n "$optional" ]; then
  echo "check-deps: installing for the editor's X window:$optional"
  install $optional || echo "check-deps: not installed:$optional (the editor is built headless, its X tests skip)" >&2
fi
exit 0
