"""`python -m velkin2_core`: the `velkin` command line."""

import sys

from ._cli import main

if __name__ == "__main__":
    sys.exit(main())
