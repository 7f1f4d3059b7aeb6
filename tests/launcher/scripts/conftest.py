import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import probe_fixtures as fx  # noqa: E402

sys.path.insert(0, str(fx.SCRIPTS_DIR))


@pytest.fixture(scope="session")
def gcc_objects(tmp_path_factory):
    """The gcc-built libc shared object and eboot PIE, built once per session."""
    return fx.compile_objects(tmp_path_factory.mktemp("gcc"))


@pytest.fixture(scope="session")
def gcc_specs(gcc_objects):
    libc_so, eboot_elf = gcc_objects
    return fx.gcc_eboot_spec(eboot_elf), fx.gcc_libc_spec(libc_so)


@pytest.fixture
def runtime(tmp_path):
    """A runtime folder as the launcher lays it out: scripts/ and patches/ side by side."""
    return fx.make_runtime(tmp_path / "runtime")
