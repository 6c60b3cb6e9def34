"""Shared fixtures of the velkin2_core tests."""
import contextlib
import subprocess
import sys
import textwrap

import pytest
from hypothesis import settings

from support import child_env

# The machines running the suite are small and shared: no per-example
# deadline; and no example database left behind in the working tree.
settings.register_profile("velkin", deadline=None, database=None)
settings.load_profile("velkin")


@pytest.fixture
def raises():
    """`with raises(Type, "message"):` expects exactly that type (not a
    subclass) with exactly that message, and yields pytest's ExceptionInfo."""

    @contextlib.contextmanager
    def check(exc_type, message):
        with pytest.raises(exc_type) as info:
            yield info
        assert type(info.value) is exc_type, f"{type(info.value).__name__}: {info.value}"
        assert str(info.value) == message

    return check


@pytest.fixture
def run_python(tmp_path):
    """Runs a piece of Python in a fresh interpreter (same environment, so the
    same velkin2_core) with `tmp_path` as working directory. A crash of the
    child shows as its return code instead of ending the test run."""

    def run(code, *args, timeout=600):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
            cwd=tmp_path,
            env=child_env(),
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    return run
