#!/usr/bin/env bash
# Prints the interpreter to build and test with: $PYTHON if set, else CPython 3.10 (the reference
# the benchmarks are measured with: python3.10 on PATH, else the newest 3.10 under pyenv), else
# python3 when it is 3.10 or newer (a stock Debian 12 or 13). Fails with a message when there is
# none.
set -euo pipefail
if [ -n "${PYTHON:-}" ]; then echo "$PYTHON"; exit 0; fi
for candidate in "$(command -v python3.10 2>/dev/null || true)" \
                 $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.10*/bin/python3.10 2>/dev/null | sort -rV); do
  if [ -n "$candidate" ] && "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 10)' 2>/dev/null; then
    echo "$candidate"; exit 0
  fi
done
candidate="$(command -v python3 2>/dev/null || true)"
if [ -n "$candidate" ] && "$candidate" -c 'import sys; assert sys.version_info >= (3, 10)' 2>/dev/null; then
  echo "$candidate"; exit 0
fi
echo "error: no CPython 3.10 or newer found; install it or set PYTHON=/path/to/python3" >&2
exit 1
