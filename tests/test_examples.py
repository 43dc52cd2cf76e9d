"""Every script in examples/ runs to its end in a fresh interpreter; the scripts assert their own
numbers (closed forms, round trips, reports)."""

import runpy
from pathlib import Path

import pytest

from child_process import in_child

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


@pytest.mark.parametrize("name", sorted(p.name for p in EXAMPLES.glob("*.py")))
@in_child(timeout=600)
def test_example_runs(tmp_path, name):
    import os

    os.chdir(tmp_path)
    runpy.run_path(str(EXAMPLES / name), run_name="__main__")
