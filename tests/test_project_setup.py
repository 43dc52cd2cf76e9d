"""The project's scripts and files as a new user meets them: which Python the scripts in tools/ install
into and run, what tools/check.sh says when one of its tools is missing, what git ignores after the
examples ran, and that the README's lists of what the set-up installs and of the licences match
tools/setup.sh and LICENSES/."""

import importlib.metadata
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
SYSTEM_PYTHON = Path("/usr/bin/python3")
BASH = shutil.which("bash")


def externally_managed(python):
    code = "import os, sys, sysconfig; print(sys.prefix == sys.base_prefix and os.path.isfile(os.path.join(sysconfig.get_path('stdlib'), 'EXTERNALLY-MANAGED')))"
    result = subprocess.run([str(python), "-c", code], capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip() == "True"


def make_environment(folder, with_pip=False):
    """A virtual environment of the running interpreter's base; returns its bin folder."""
    options = [] if with_pip else ["--without-pip"]
    subprocess.run([sys.executable, "-m", "venv", *options, str(folder)], check=True, capture_output=True)
    return folder / "bin"


def environment_choice(tree, path):
    """What tools/python_environment.sh chooses when sourced in `tree` with `path` as PATH: whether
    the project's environment is needed, and the python3 the scripts then run."""
    script = 'source tools/python_environment.sh; echo "${needs_project_environment:-0}"; command -v python3'
    environment = {k: v for k, v in os.environ.items() if k not in ("VIRTUAL_ENV", "PYTHONPATH")}
    environment["PATH"] = path
    result = subprocess.run([BASH, "-c", script], cwd=tree, env=environment, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    needs, python = result.stdout.split()
    return needs == "1", Path(python)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A copy of the script in a tree of its own, with a project environment beside it."""
    tree = tmp_path_factory.mktemp("tree")
    (tree / "tools").mkdir()
    shutil.copy(ROOT / "tools" / "python_environment.sh", tree / "tools")
    make_environment(tree / ".venv")
    return tree


def takes_pip_installs_folder():
    """The bin folder of an interpreter that takes pip installs: the one running the tests."""
    folder = Path(sys.executable).parent
    assert (folder / "python3").exists() and not externally_managed(folder / "python3")
    return folder


# (first folder on PATH, whether the project's .venv exists, whether it is needed, the python3 then)
CHOICES = [
    ("system", False, True, "system"),
    ("system", True, True, "project"),
    ("takes pip installs", True, False, "takes pip installs"),
    ("takes pip installs", False, False, "takes pip installs"),
    ("without pip", True, True, "project"),
]


@pytest.mark.parametrize("first, has_environment, needed, chosen", CHOICES)
def test_scripts_use_the_project_environment_only_where_python3_takes_no_pip_installs(
    tree, tmp_path, first, has_environment, needed, chosen
):
    if "system" in (first, chosen) and not externally_managed(SYSTEM_PYTHON):
        pytest.skip("no externally managed /usr/bin/python3 on this machine")
    if not has_environment:
        tree = tmp_path / "bare"
        (tree / "tools").mkdir(parents=True)
        shutil.copy(ROOT / "tools" / "python_environment.sh", tree / "tools")
    folders = {
        "system": SYSTEM_PYTHON.parent,
        "takes pip installs": takes_pip_installs_folder(),
        "without pip": make_environment(tmp_path / "without-pip") if first == "without pip" else None,
        "project": tree / ".venv" / "bin",
    }
    path = os.pathsep.join([str(folders[first]), "/usr/bin", "/bin"])
    assert environment_choice(tree, path) == (needed, folders[chosen] / "python3")


@pytest.mark.parametrize("tools", [("mypy",), ("ruff",), ("ruff", "mypy")])
def test_check_names_each_missing_tool_and_the_command_that_installs_it(tmp_path, tools):
    # Modules of these names that fail to import hide the installed tools.
    for tool in tools:
        (tmp_path / f"{tool}.py").write_text(f"raise ModuleNotFoundError('No module named {tool!r}', name={tool!r})\n")
    environment = {**os.environ, "PYTHONPATH": str(tmp_path)}
    result = subprocess.run([BASH, "tools/check.sh"], cwd=ROOT, env=environment, capture_output=True, text=True)
    output = result.stdout + result.stderr
    assert result.returncode != 0, output
    for tool in tools:
        assert re.search(rf"FAIL  {tool} is not installed .*run bash tools/setup.sh", output), output
    assert "No module named" not in output and "Traceback" not in output, output
    for tool in {"ruff", "mypy"} - set(tools):
        assert f"{tool} is not installed" not in output


def example_prefixes():
    prefixes = {}
    for example in sorted((ROOT / "examples").glob("*.py")):
        found = re.findall(r'mkdtemp\(prefix="([^"]+)", dir="\."\)', example.read_text())
        if found:
            prefixes[example.name] = found[0]
    return prefixes


def ignored(path):
    return subprocess.run(["git", "check-ignore", "-q", path], cwd=ROOT).returncode == 0


def test_git_ignores_what_the_set_up_and_the_examples_leave_in_the_tree():
    prefixes = example_prefixes()
    assert "main.py" in prefixes and len(prefixes) >= 5, prefixes
    for example, prefix in prefixes.items():
        assert ignored(f"{prefix}x1y2z3/layout.gds"), example
    assert ignored(".venv/bin/python3")
    # Only those folders: a file of the same stem and the examples themselves are not ignored.
    assert not ignored("main-notes.txt")
    assert not ignored("examples/main.py")


def setup_packages():
    """The Debian and the Python packages tools/setup.sh installs."""
    script = (ROOT / "tools" / "setup.sh").read_text()
    debian = set()
    for group in re.findall(r"^\s*packages\+?=\(([^)]*)\)", script, re.M):
        debian |= set(group.split())
    python = set()
    for command in re.findall(r"python3 -m pip install ((?:[^\n]*\\\n)*[^\n]*)", script):
        words = command.replace("\\\n", " ").split()
        names = [re.match(r'"?([A-Za-z0-9_.\-]+)', w).group(1) for w in words if not w.startswith("-") and w != "."]
        python |= {n.lower() for n in names}
    return debian, python


def readme_list(title):
    """The backticked names of the README's list under `title` in its Dependencies section."""
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## Dependencies") :]
    block = section[section.index(title) :].split("\n\n")[0]
    return set(re.findall(r"`([A-Za-z0-9_.+\-]+)`", block))


def test_readme_lists_exactly_what_the_set_up_installs():
    debian, python = setup_packages()
    assert {"g++", "libcgal-dev", "python3-venv", "python3-dev"} <= debian
    assert {"numpy", "mypy", "scikit-build-core", "klayout"} <= python
    # Besides the packages, the lists name a library file, the environment and two Python names.
    assert readme_list("System packages (Debian") - {"qhull_r", ".venv"} == debian
    assert readme_list("Python packages (PyPI") - {"Interpolator", "mypy.stubtest"} == python


def test_licence_folder_lists_each_notice_and_carries_numpy_s():
    listing = (ROOT / "LICENSES" / "README.md").read_text()
    notices = {p.name for p in (ROOT / "LICENSES").iterdir()} - {"README.md"}
    assert notices == set(re.findall(r"`([A-Za-z0-9.\-]+\.txt)`", listing))
    # The extension compiles NumPy's headers in: its notice is the licence of the installed numpy.
    numpy = importlib.metadata.distribution("numpy")
    text = numpy.read_text("licenses/LICENSE.txt") or numpy.read_text("LICENSE.txt")
    body = text.split("\n\n----")[0].split("\n", 1)[1]  # after its copyright line, whose years change
    assert "NumPy Developers" in text and "Redistribution and use" in body
    assert body in (ROOT / "LICENSES" / "NumPy.txt").read_text()
