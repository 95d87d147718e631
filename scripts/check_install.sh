#!/usr/bin/env bash
# Installs the project as a user would, with pip into a fresh virtual environment, and uses it
# from outside the source tree: the command runs and the module and the package import.
#   scripts/check_install.sh           plain `pip install .` into the reference interpreter's
#                                      environment, then `pip install .[test]` into the newest
#                                      CPython's under pyenv, where the Python tests then run
#                                      against the installed package
#   scripts/check_install.sh PYTHON..  the second kind, for each interpreter given
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# check PYTHON EXTRAS: installs .EXTRAS into a new environment of PYTHON and uses it; with the
# test extra also runs the Python tests against it.
count=0
check() {
  local python="$1" extras="$2" env="$scratch/env$((count += 1))"
  echo "== pip install .$extras with $("$python" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
  "$python" -m venv "$env"
  CMAKE_BUILD_PARALLEL_LEVEL="${JOBS:-2}" "$env/bin/python" -m pip install --quiet ".$extras"
  cd "$scratch"
  "$env/bin/zelkor" --help >/dev/null
  "$env/bin/python" -c 'import _zelkor, zelkor; print("zelkor", zelkor.__version__, "from", _zelkor.__file__)'
  if [ -n "$extras" ]; then
    "$env/bin/python" -m pytest -p no:cacheprovider -q "$repo/tests/python"
  fi
  cd "$repo"
}

if [ $# -gt 0 ]; then
  for python in "$@"; do check "$python" "[test]"; done
  exit 0
fi
check "$(scripts/find_python.sh)" ""
newest="$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.*/bin/python3 2>/dev/null | sort -V | tail -n 1)"
if [ -n "$newest" ] && "$newest" -c 'import sys; sys.exit(sys.version_info < (3, 10))'; then
  check "$newest" "[test]"
fi
