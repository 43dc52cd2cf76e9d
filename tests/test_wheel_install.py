"""The portable wheel of tools/build_wheel.sh installed into fresh virtual environments: the shared
libraries it carries, a smoke run of the installed package, and its place next to a separately
installed simulation package `sorvex`.

The wheel is built once per run into a temporary folder, from the build tree kept in build/portable:
after the first build only changed sources are compiled again. The environments hold nothing but the wheel's declared
dependencies, linked from the running interpreter's installation, so no network is needed."""

import base64
import hashlib
import importlib.metadata
import json
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
STAND_IN = ROOT / "src" / "tessarindle" / "_sorvex"
# Shared libraries the extension links that the manylinux base does not provide (zlib is part of it).
CARRIED = ("libpolyclipping", "libqhull_r", "libgmp")

# One worker builds the wheel once for the module (the module fixture) in a parallel run.
pytestmark = [pytest.mark.wheel, pytest.mark.xdist_group("wheel")]

SMOKE = r"""
import json, subprocess, sys
import numpy as np
import tessarindle as tr
import sorvex

technology = tr.basic_technology()
tr.config.default_technology = technology
chip = tr.Component("CHIP", technology)
chip.add("WG_CORE", tr.Path((0, 0), 0.5).segment((20, 0)).s_bend((40, 5)))
chip.add("METAL", *tr.offset(tr.Rectangle((0, 10), (10, 20)), 1))  # Clipper
chip.add("SLAB", *tr.boolean(tr.Circle(5, (30, 20)), tr.Rectangle((30, 10), (40, 30)), "-"))
chip.add_port(tr.Port((0, 0), 0, technology.ports["Strip"]), "P0")
hull = tr.envelope(tr.Polygon([(0, 0), (4, 0), (4, 1), (1, 1), (1, 4), (0, 4)]))  # Qhull
square_with_hole = [(0, 0), (4, 0), (4, 4), (0, 4), (1, 1), (1, 2), (2, 2), (2, 1)]
triangles = tr.extension._triangulate(square_with_hole, [4, 8])  # CGAL with GMP
loaded = {}
for suffix in ("gds", "oas"):  # OASIS reading links zlib
    name = "chip." + suffix
    tr.write_layout(name, chip)
    loaded[suffix] = sorted(tr.load_layout(name))
solids = chip.extrude()
structure = solids[0].to_sorvex()  # instantiates the simulation package's classes
s = tr.SMatrix([1e14, 2e14], {("a@0", "b@0"): [0.5, 0.5j]})
fit, error = tr.pole_residue_fit(s, silence_warnings=True)
print(json.dumps({
    "tessarindle": tr.__file__,
    "extension": tr.extension.__file__,
    "sorvex": sorvex.__file__,
    "separate": getattr(sorvex, "SEPARATE_DISTRIBUTION", False),
    "structure_module": sys.modules[type(structure).__module__].__file__,
    "hull_area": hull.area(),
    "triangles": len(triangles),
    "loaded": loaded,
    "solids": len(solids),
    "ldd": subprocess.run(["ldd", tr.extension.__file__], capture_output=True, text=True).stdout,
}))
"""


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    # The wheel goes to a folder of this run's own: the script empties its output folder first, so
    # a run that shared build/portable/dist lost its wheel to another run building at the same time.
    dist = tmp_path_factory.mktemp("dist")
    result = subprocess.run(["bash", str(ROOT / "tools" / "build_wheel.sh"), str(dist)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    path = Path(result.stdout.split()[-1])
    assert path.is_file(), result.stdout
    return path


def clean_environment():
    """This process's environment without what points Python at the development tree."""
    return {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP")}


def link_distribution(name, site, linked):
    """Links the top-level files of an installed distribution and of what it requires into `site`."""
    key = name.lower().replace("_", "-")
    if key in linked:
        return
    linked.add(key)
    distribution = importlib.metadata.distribution(name)
    for top in {file.parts[0] for file in distribution.files if file.parts[0] != ".."}:
        target = site / top
        if not target.exists():
            target.symlink_to(Path(distribution.locate_file(top)).resolve())
    for requirement in distribution.requires or []:
        if "extra ==" not in requirement:
            link_distribution(re.match(r"[A-Za-z0-9_.\-]+", requirement).group(0), site, linked)


def fresh_environment(folder):
    """A virtual environment with numpy, scipy and trimesh only; returns its interpreter."""
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(folder)], check=True, env=clean_environment())
    python = folder / "bin" / "python"
    site = Path(run(python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])").strip())
    linked = set()
    for name in ("numpy", "scipy", "trimesh"):
        link_distribution(name, site, linked)
    return python


def run(python, *args, cwd=None):
    result = subprocess.run([str(python), *args], capture_output=True, text=True, cwd=cwd, env=clean_environment())
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    return result.stdout


def pip(python, *args):
    return run(sys.executable, "-m", "pip", "--python", str(python), "--disable-pip-version-check", *args)


def installed_files(python, distribution):
    """Paths of a distribution's installed files, relative to site-packages."""
    code = f"import importlib.metadata as m; print('\\n'.join(str(f) for f in m.distribution({distribution!r}).files))"
    return run(python, "-c", code).split()


def smoke(python, folder):
    return json.loads(run(python, "-c", SMOKE, cwd=folder).splitlines()[-1])


def digest(data):
    return base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def separate_sorvex_wheel(folder):
    """A separately distributed `sorvex` 99.0: the stand-in's modules under the top-level name,
    with a marker."""
    files = {"sorvex/" + p.relative_to(STAND_IN).as_posix(): p.read_bytes() for p in sorted(STAND_IN.rglob("*.py"))}
    files["sorvex/__init__.py"] += b"\nSEPARATE_DISTRIBUTION = True\n"
    info = "sorvex-99.0.dist-info"
    files[f"{info}/METADATA"] = b"Metadata-Version: 2.1\nName: sorvex\nVersion: 99.0\n"
    files[f"{info}/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = "".join(f"{name},sha256={digest(data)},{len(data)}\n" for name, data in files.items())
    files[f"{info}/RECORD"] = (record + f"{info}/RECORD,,\n").encode()
    path = folder / "sorvex-99.0-py3-none-any.whl"
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return path


def check_smoke(result, site):
    assert result["tessarindle"] == str(site / "tessarindle" / "__init__.py")
    assert result["loaded"] == {"gds": ["CHIP"], "oas": ["CHIP"]}
    assert result["hull_area"] == pytest.approx(11.5, abs=1e-9)  # 4 x 4 less the corner beyond (4, 1)-(1, 4)
    assert result["triangles"] == 8 and result["solids"] > 0
    # Every library the wheel carries is loaded from the wheel, none from the system.
    libraries = dict(re.findall(r"^\s*(\S+) => (\S+)", result["ldd"], re.M))
    for stem in CARRIED:
        (path,) = [p for name, p in libraries.items() if name.startswith(stem + "-") or name.startswith(stem + ".")]
        assert Path(path).resolve().parent == (site / "tessarindle.libs").resolve(), result["ldd"]
    assert "not found" not in result["ldd"]


def site_packages(python):
    return Path(run(python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])").strip())


def test_wheel_is_manylinux_and_carries_its_libraries(wheel):
    assert re.search(r"-manylinux_\d+_\d+_x86_64", wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    carried = [Path(n).name for n in names if n.startswith("tessarindle.libs/")]
    for stem in CARRIED:
        assert [n for n in carried if n.startswith(stem)], (stem, carried)
    # The simulation stand-in lives inside the package; nothing is installed as `sorvex`.
    assert "tessarindle/_sorvex/__init__.py" in names
    assert not [n for n in names if n.split("/")[0] == "sorvex"]


def test_wheel_carries_the_licences(wheel):
    """The project's licence and the notices of every library it carries or compiles in."""
    root = Path(__file__).resolve().parents[1]
    expected = {"LICENSE"} | {f"LICENSES/{p.name}" for p in (root / "LICENSES").iterdir()}
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        (metadata,) = [n for n in names if n.endswith(".dist-info/METADATA")]
        fields = archive.read(metadata).decode().split("\n\n")[0].splitlines()
    folder = metadata.rsplit("/", 1)[0] + "/licenses/"
    assert {n[len(folder):] for n in names if n.startswith(folder) and not n.endswith("/")} == expected
    assert "License-Expression: GPL-3.0-or-later" in fields
    assert {f"License-File: {name}" for name in expected} <= set(fields)
    # Each library the wheel carries has its notice.
    for stem, notice in (("libgmp", "GMP.txt"), ("libpolyclipping", "Clipper.txt"), ("libqhull_r", "Qhull.txt")):
        assert [n for n in names if n.startswith("tessarindle.libs/" + stem)] and f"LICENSES/{notice}" in expected


def test_wheel_classifiers_name_the_python_versions_system_and_topic(wheel):
    with zipfile.ZipFile(wheel) as archive:
        (metadata,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
        fields = archive.read(metadata).decode().split("\n\n")[0].splitlines()
    classifiers = [f.split(": ", 1)[1] for f in fields if f.startswith("Classifier: ")]
    (requires,) = [f.split(": ", 1)[1] for f in fields if f.startswith("Requires-Python: ")]
    lowest = int(re.fullmatch(r">=3\.(\d+)", requires).group(1))
    versions = [c for c in classifiers if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)]
    minors = sorted(int(c.rsplit(".", 1)[1]) for c in versions)
    # Every minor version from the lowest that Requires-Python admits, the building one among them.
    assert minors and minors == list(range(lowest, minors[-1] + 1)), (requires, versions)
    assert sys.version_info.minor in minors
    assert "Operating System :: POSIX :: Linux" in classifiers
    assert [c for c in classifiers if c.startswith("Topic :: Scientific/Engineering :: ")]
    # The licence is the License-Expression field, beside which no licence classifier may stand.
    assert "License-Expression: GPL-3.0-or-later" in fields
    assert not [c for c in classifiers if c.startswith("License ::")]


def test_fresh_environment_uses_the_stand_in(wheel, tmp_path):
    python = fresh_environment(tmp_path / "env")
    pip(python, "install", "--no-index", str(wheel))
    site = site_packages(python)
    result = smoke(python, tmp_path)
    check_smoke(result, site)
    assert result["sorvex"] == str(site / "tessarindle" / "_sorvex" / "__init__.py")
    assert Path(result["structure_module"]).parent == site / "tessarindle" / "_sorvex" / "components"
    assert not (site / "sorvex").exists()


def test_fresh_environment_uses_a_separate_sorvex(wheel, tmp_path):
    python = fresh_environment(tmp_path / "env")
    site = site_packages(python)
    pip(python, "install", "--no-index", str(separate_sorvex_wheel(tmp_path)))
    theirs = installed_files(python, "sorvex")
    before = {name: (site / name).read_bytes() for name in theirs}
    pip(python, "install", "--no-index", str(wheel))
    # Ours writes nothing under sorvex/ and leaves the other distribution's files as they were.
    assert not [name for name in installed_files(python, "tessarindle") if name.split("/")[0] == "sorvex"]
    assert {name: (site / name).read_bytes() for name in theirs} == before
    result = smoke(python, tmp_path)
    check_smoke(result, site)
    assert result["sorvex"] == str(site / "sorvex" / "__init__.py") and result["separate"]
    assert Path(result["structure_module"]).parent == site / "sorvex" / "components"
    # Removing ours keeps theirs.
    pip(python, "uninstall", "--yes", "tessarindle")
    assert {name: (site / name).read_bytes() for name in theirs} == before
