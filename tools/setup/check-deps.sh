#!/bin/sh
# Makes sure the build's tools are here: a C++20 compiler, CMake and
# GoogleTest come with the machine; ninja is used when present.  What is
# missing is installed from the distribution's packages when we may.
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
[ -n "$missing" ] || exit 0
echo "check-deps: installing:$missing"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing </dev/null
elif command -v sudo >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive sudo -n apt-get install -y $missing </dev/null
else
  echo "check-deps: please install:$missing" >&2
  exit 1
fi
