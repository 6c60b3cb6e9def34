"""Where the shared test data lives: the benchmark documents and the JSON
conformance suite, kept beside the repository rather than in it.

VELKIN_DATA_DIR names the folder; without it, ../shared/data beside the
repository is used."""

import os
from pathlib import Path

DATA = Path(os.environ.get("VELKIN_DATA_DIR") or Path(__file__).resolve().parents[3] / "shared" / "data")
BENCH = sorted((DATA / "bench").glob("*.json"))
