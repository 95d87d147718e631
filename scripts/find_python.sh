#!/usr/bin/env bash
# Prints the CPython 3.10 interpreter to build for: $PYTHON if set, else python3.10 on PATH,
# else the newest 3.10 under pyenv. Fails with a message when there is none.
set -euo pipefail
if [ -n "${PYTHON:-}" ]; then echo "$PYTHON"; exit 0; fi
for candidate in "$(command -v python3.10 2>/dev/null || true)" \
                 $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.10*/bin/python3.10 2>/dev/null | sort -rV); do
  if [ -n "$candidate" ] && "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 10)' 2>/dev/null; then
    echo "$candidate"; exit 0
  fi
done
echo "error: no CPython 3.10 found; install it or set PYTHON=/path/to/python3.10" >&2
exit 1
