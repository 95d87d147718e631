#!/usr/bin/env bash
# Installs what the build needs and a fresh machine lacks: Debian packages (root or sudo), then
# the project's virtual environment $VENV (default .venv), made from $PYTHON (default: the one
# scripts/find_python.sh finds), with the build and test requirements of pyproject.toml.
# Quick when nothing changed: a stamp in the environment names the interpreter and the
# pyproject.toml it was made from.
#   scripts/setup.sh        everything the build and the tests need
#   scripts/setup.sh fuzz   only what the fuzzer build needs (clang and its fuzzer runtime)
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
if [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
else
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  PYTHON="${PYTHON:-$(scripts/find_python.sh)}"
  version="$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
  # Debian's own interpreters come without venv and headers; pyenv's and python.org's have both.
  "$PYTHON" -c 'import ensurepip, venv' 2>/dev/null || need+=("python$version-venv")
  "$PYTHON" -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' ||
    need+=("python$version-dev")
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
[ "${1:-}" = fuzz ] && exit 0

VENV="${VENV:-.venv}"
stamp="$VENV/.zelkor-setup"
interpreter="$("$PYTHON" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
wanted="$interpreter $(sha256sum pyproject.toml | cut -d' ' -f1)"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && exit 0

# A new interpreter needs a new environment; a changed pyproject.toml only another install.
if [ ! -x "$VENV/bin/python" ] || [ "$(cut -d' ' -f1,2 "$stamp" 2>/dev/null)" != "$interpreter" ]; then
  echo "creating $VENV from $interpreter"
  # The newest pip, which installs a dependency group without the project itself.
  "$PYTHON" -m venv --clear --upgrade-deps "$VENV"
fi
echo "installing the build and test requirements into $VENV"
"$VENV/bin/python" -m pip install --quiet --group dev
echo "$wanted" > "$stamp"
