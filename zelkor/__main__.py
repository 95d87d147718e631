"""`python -m zelkor`: the command line."""
import sys

from zelkor.cli import main

sys.exit(main())
