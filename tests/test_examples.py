"""Every script in examples/ runs to its end in a fresh interpreter; the scripts assert their own
numbers (closed forms, round trips, reports). Each writes its files into the folder given as its
argument (here a temporary one) and nowhere else."""

import os
from pathlib import Path

import pytest

from child_process import run_code

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"

# What each example leaves for the user to open.
WRITTEN = {
    "circuit.py": {"mzi.s2p", "mzi.gds", "mzi.svg"},
    "layout_files.py": {"chip.gds", "chip.oas", "chip.svg"},
    "main.py": {"demo.tsr", "thru.s2p", "coupler.gds", "coupler.oas", "coupler.svg"},
    "monte_carlo.py": {"sample_0.s2p", "waveguide.gds", "waveguide.svg"},
    "routing.py": {"routes.gds", "routes.oas", "routes.svg"},
    "time_domain.py": {"resonator.s2p", "resonator.gds", "resonator.svg"},
    "viewport.py": {"chip.oas", "chip.svg"},
}


def test_every_example_is_listed():
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(WRITTEN)


@pytest.mark.parametrize("name", sorted(WRITTEN))
def test_example_runs(tmp_path, name):
    output, work = tmp_path / "output", tmp_path / "work"
    work.mkdir()
    code = f"import os, runpy, sys\nos.chdir({str(work)!r})\nrunpy.run_path({str(EXAMPLES / name)!r}, run_name='__main__')"
    result = run_code(code, output, timeout=600)
    assert result.stdout.splitlines()[-1] == f"files written to {output}"
    assert WRITTEN[name] <= set(os.listdir(output))
    assert all((output / file).stat().st_size > 0 for file in WRITTEN[name])
    assert os.listdir(work) == []  # nothing beside the output folder


def test_example_makes_its_own_folder(tmp_path):
    """Without an argument, a new folder under the current directory, named on the last line."""
    result = run_code(f"import os, runpy\nos.chdir({str(tmp_path)!r})\n"
                      f"runpy.run_path({str(EXAMPLES / 'main.py')!r}, run_name='__main__')", timeout=600)
    (folder,) = os.listdir(tmp_path)
    assert folder.startswith("main-")
    assert result.stdout.splitlines()[-1] == f"files written to {tmp_path / folder}"
    assert WRITTEN["main.py"] <= set(os.listdir(tmp_path / folder))


