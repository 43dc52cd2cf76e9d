"""Every writer puts its file in place only once it is complete: a write that fails part-way (a bad
record found after bytes were written, a value whose conversion raises, an interruption, a full
disk) leaves the file that was at the path byte for byte, and nothing else beside it. A written file
keeps the permissions and links of the one it replaces; a new one gets those of a plain create."""

import errno
import functools
import os
import resource
import shutil
import signal
import stat
import tempfile
import threading

import numpy as np
import pytest

import tessarindle as tr
from child_process import in_child, run_code
from tessarindle import extension as ext

OLD = b"the file a failed write must leave as it was\n" * 40
TECHNOLOGY = tr.basic_technology()


def rectangles(name, count):
    component = tr.Component(name, technology=TECHNOLOGY)
    component.add(*[tr.Rectangle((i % 97, i // 97), (i % 97 + 0.5, i // 97 + 0.25 + 0.001 * i)) for i in range(count)])
    return component


def long_named():
    """Cells that fill the file's buffer, then one whose name no GDSII record can hold."""
    return [rectangles("A", 3000), rectangles("B" * 70000, 1)]


def placing(component, placed):
    component.add_reference(tr.Reference(placed))
    return component


def far_coordinate():
    """Cells that fill the file's buffer, then a shape beyond the 32-bit GDSII coordinates."""
    far = tr.Component("FAR", technology=TECHNOLOGY)
    far.add(tr.Rectangle((0, 0), (1e9, 1)))
    return [rectangles("A", 3000), far]


def far_repetition():
    """An OASIS file whose last cell places copies beyond the coordinate range."""
    target = rectangles("A", 3000)
    top = tr.Component("TOP", technology=TECHNOLOGY)
    top.add_reference(tr.Reference(target, columns=1000, rows=1, spacing=(1e12, 0)))
    return [target, rectangles("B", 3000), top]


class Interrupting:
    """A sequence whose length is asked while its value is written, and raises then."""

    def __init__(self, raise_it):
        self.raise_it = raise_it

    def __len__(self):
        self.raise_it()
        return 0

    def __getitem__(self, index):
        raise IndexError


def interrupt():
    raise KeyboardInterrupt


def interrupt_signal():
    # As an interrupt from the terminal arrives: its handler raises on the next Python step. The
    # handler is Python's own for the moment: a process started in the background of a shell
    # without job control inherits SIGINT ignored, and Python then leaves it ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        signal.raise_signal(signal.SIGINT)
    finally:
        signal.signal(signal.SIGINT, previous)


def unsupported():
    raise TypeError("unsupported value")


def polyhedron(count):
    vertices, triangles = [], []
    for i in range(count):
        b = len(vertices)
        vertices += [(2 * i, 0, 0), (2 * i + 1, 0, 0), (2 * i, 1, 0), (2 * i, 0, 1)]
        triangles += [(b, b + 2, b + 1), (b, b + 1, b + 3), (b, b + 3, b + 2), (b + 1, b + 2, b + 3)]
    return tr.Polyhedron(None, vertices, triangles)


def s_matrix(count):
    frequencies = np.linspace(1e14, 2e14, count)
    return tr.SMatrix(frequencies, {("a@0", "b@0"): np.full(count, 0.5 + 0.25j), ("b@0", "a@0"): np.full(count, 0.5)})


class Keys(tr.TimeStepper):
    def __init__(self, count=3):
        super().__init__(count=count)
        self.keys = tuple("K%d" % i for i in range(count))

    def step_single(self, inputs, outputs, time_index, update_state, shutdown):
        outputs[:] = inputs


def stepper(count):
    import sorvex

    component = tr.Component("c", ext.Technology("T", "1", {}, [], {}, sorvex.Medium()))
    keys = Keys(count)
    keys.setup(component, 1e-12, show_progress=False)
    return keys


def tsr_stream_write(path, *values):
    stream = tr.TsrStream(path, "w")
    stream.write(*values)
    stream.close()


@functools.lru_cache(maxsize=None)
def content(kind, size):
    """The objects a writer writes, one set per kind and size: files written of them again hold the
    same bytes (the object files and stores hold the objects' identifiers)."""
    if kind == "layout":
        return rectangles("A", 30 * size)
    if kind == "objects":
        return b"x" * 2000 * size, rectangles("A", size)
    if kind == "store":
        return ext.Properties(a="x" * 2000 * size)
    if kind == "s_matrix":
        return s_matrix(10 * size)
    if kind == "polyhedron":
        return polyhedron(20 * size)
    return stepper(20 * size)


# The size of the files the full disk of the tests takes.
LIMIT = 16 << 10

# name: (file suffix, write given the path and a size: 1 small, 100 well beyond LIMIT)
WRITERS = {
    "write_layout gds": (".gds", lambda p, n: tr.write_layout(p, content("layout", n))),
    "write_gds": (".gds", lambda p, n: content("layout", n).write_gds(p)),
    "write_layout oas": (".oas", lambda p, n: tr.write_layout(p, content("layout", n), compression_level=0)),
    "write_oas": (".oas", lambda p, n: content("layout", n).write_oas(p, compression_level=0)),
    "write_tsr": (".tsr", lambda p, n: tr.write_tsr(p, *content("objects", n))),
    "TsrStream": (".tsr", lambda p, n: tsr_stream_write(p, *content("objects", n))),
    "_export": (".json", lambda p, n: ext._export(content("store", n), filename=p)),
    "write_snp": (".s2p", lambda p, n: content("s_matrix", n).write_snp(p)),
    "write_ply": (".ply", lambda p, n: content("polyhedron", n).write_ply(p)),
    "write_verilog_a": (".va", lambda p, n: content("stepper", n).write_verilog_a(p, module_name="m")),
}
# Writers whose files are written front to back (an object file's header is written last).
SEQUENTIAL = sorted(name for name, (suffix, _) in WRITERS.items() if suffix != ".tsr")

# (writer, failure): call given the path, the error's class, a pattern of its message
FAILURES = {
    ("write_layout gds", "name too long for a record"): (
        lambda p: tr.write_layout(p, *long_named()), RuntimeError, "^GDSII record payload exceeds the 16-bit"),
    ("write_layout gds", "coordinate beyond the format"): (
        lambda p: tr.write_layout(p, *far_coordinate()), RuntimeError, "^GDSII coordinate exceeds"),
    ("write_gds", "name too long for a record"): (
        lambda p: placing(*long_named()).write_gds(p), RuntimeError, "^GDSII record payload exceeds the 16-bit"),
    ("write_layout oas", "placement beyond the format"): (
        lambda p: tr.write_layout(p, *far_repetition(), compression_level=0), RuntimeError,
        "^OASIS reference to 'A': a copy's coordinate"),
    ("write_oas", "placement beyond the format"): (
        lambda p: far_repetition()[2].write_oas(p), RuntimeError, "^OASIS reference to 'A': a copy's coordinate"),
    ("write_tsr", "value that cannot be stored"): (
        lambda p: tr.write_tsr(p, b"x" * (3 << 20), [1, 2, lambda: None]), TypeError, "^Parameter type not supported"),
    ("write_tsr", "conversion raising"): (
        lambda p: tr.write_tsr(p, b"x" * (3 << 20), Interrupting(unsupported)), TypeError, "^unsupported value$"),
    ("write_tsr", "KeyboardInterrupt in a conversion"): (
        lambda p: tr.write_tsr(p, b"x" * (3 << 20), Interrupting(interrupt)), KeyboardInterrupt, "^$"),
    ("write_tsr", "interrupt signal in a conversion"): (
        lambda p: tr.write_tsr(p, b"x" * (3 << 20), Interrupting(interrupt_signal)), KeyboardInterrupt, "^$"),
    ("_export", "value that cannot be stored"): (
        lambda p: ext._export(ext.Properties(a="x" * 100000), {1}, filename=p), TypeError,
        "^Parameter type not supported"),
    ("_export", "KeyboardInterrupt in a conversion"): (
        lambda p: ext._export(ext.Properties(a="x" * 100000), Interrupting(interrupt), filename=p),
        KeyboardInterrupt, "^$"),
}  # fmt: skip


def assert_only_old_file(folder, path):
    assert path.read_bytes() == OLD
    assert os.listdir(folder) == [path.name]


def without_gds_time(data, suffix):
    """A GDSII file's bytes with the timestamps of its library and structures blanked."""
    if suffix != ".gds":
        return data
    out, at = bytearray(), 0
    while at < len(data):
        size, kind = int.from_bytes(data[at : at + 2], "big"), data[at + 2]
        assert size >= 4
        record = data[at : at + size]
        out += record[:4] + bytes(size - 4) if kind in (0x01, 0x05) else record  # BGNLIB, BGNSTR
        at += size
    return bytes(out)


def assert_same_file(path, expected, suffix):
    """The two files are one writer's of the same objects: the same bytes but for a GDSII file's
    time and the order of an object file's table (which differs from one write to the next)."""
    data, expected_data = path.read_bytes(), expected.read_bytes()
    if suffix == ".tsr":
        assert len(data) == len(expected_data)
        assert tr.load_full_tsr(path, set_config=False) == tr.load_full_tsr(expected, set_config=False)
    else:
        assert without_gds_time(data, suffix) == without_gds_time(expected_data, suffix)


@pytest.mark.parametrize("writer, failure", sorted(FAILURES))
def test_a_write_failing_part_way_leaves_the_old_file(tmp_path, writer, failure):
    call, error, message = FAILURES[writer, failure]
    path = tmp_path / ("old" + WRITERS[writer][0])
    path.write_bytes(OLD)
    with pytest.raises(error, match=message):
        call(str(path))
    assert_only_old_file(tmp_path, path)
    # The same with no file there before: none is made.
    path.unlink()
    with pytest.raises(error, match=message):
        call(str(path))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("writer", sorted(WRITERS))
@in_child
def test_a_disk_full_part_way_leaves_the_old_file(tmp_path, writer):
    # A limit on the size of files written makes the write fail part-way, as a full disk does.
    suffix, write = WRITERS[writer]
    path = tmp_path / ("old" + suffix)
    path.write_bytes(OLD)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, hard))
    with pytest.raises((OSError, RuntimeError)):
        write(str(path), 100)
    assert_only_old_file(tmp_path, path)
    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    write(str(path), 100)
    assert os.path.getsize(path) > LIMIT and os.listdir(tmp_path) == [path.name]


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_replaced_file_holds_the_bytes_of_a_new_one(tmp_path, writer):
    suffix, write = WRITERS[writer]
    fresh, replaced = tmp_path / ("fresh" + suffix), tmp_path / ("replaced" + suffix)
    replaced.write_bytes(OLD * 100)  # longer than the new file
    for size in (1, 100):
        write(str(fresh), size)
        write(str(replaced), size)
        assert_same_file(replaced, fresh, suffix)
    assert sorted(os.listdir(tmp_path)) == sorted([fresh.name, replaced.name])


@pytest.fixture
def umask():
    """Sets the process's umask for the test; the one before is restored."""
    saved = os.umask(0o022)
    os.umask(saved)
    yield os.umask
    os.umask(saved)


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_permissions_of_new_and_replaced_files(tmp_path, umask, writer):
    suffix, write = WRITERS[writer]
    umask(0o027)
    new = tmp_path / ("new" + suffix)
    write(str(new), 1)
    assert stat.S_IMODE(new.stat().st_mode) == 0o640
    # A file replaced keeps its own bits, whatever the umask.
    for mode in (0o604, 0o755, 0o600):
        kept = tmp_path / ("kept%o%s" % (mode, suffix))
        kept.write_bytes(OLD)
        kept.chmod(mode)
        write(str(kept), 1)
        assert stat.S_IMODE(kept.stat().st_mode) == mode and kept.read_bytes() != OLD
    if os.geteuid() == 0:
        # Root gives the new file the replaced one's owner and group, also where only one of them
        # differs from what a new file gets and the bits are a new file's own.
        for owner, group in ((65534, 65534), (0, 65534), (65534, os.getegid())):
            owned = tmp_path / ("owned%d_%d%s" % (owner, group, suffix))
            owned.write_bytes(OLD)
            os.chown(owned, owner, group)
            owned.chmod(0o640)
            write(str(owned), 1)
            info = owned.stat()
            assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (owner, group, 0o640)


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_link_at_the_path_is_kept_and_its_file_replaced(tmp_path, writer):
    suffix, write = WRITERS[writer]
    expected = tmp_path / ("expected" + suffix)
    write(str(expected), 1)
    (tmp_path / "files").mkdir()
    links = tmp_path / "links"
    links.mkdir()
    target = tmp_path / "files" / ("target" + suffix)
    target.write_bytes(OLD)
    target.chmod(0o604)
    # A relative link to a relative link, each in a folder of its own.
    first, second = links / ("first" + suffix), links / ("second" + suffix)
    first.symlink_to(second.name)
    second.symlink_to(os.path.join("..", "files", target.name))
    write(str(first), 1)
    assert os.readlink(first) == second.name and os.readlink(second) == os.path.join("..", "files", target.name)
    assert_same_file(target, expected, suffix)
    assert stat.S_IMODE(target.stat().st_mode) == 0o604
    assert sorted(os.listdir(links)) == sorted([first.name, second.name])
    assert os.listdir(tmp_path / "files") == [target.name]
    # A link to no file yet makes the file it names.
    target.unlink()
    write(str(first), 1)
    assert_same_file(target, expected, suffix)
    # A loop of links is refused as the system refuses it.
    loop = links / ("loop" + suffix)
    loop.symlink_to(loop.name)
    with pytest.raises(OSError) as info:
        write(str(loop), 1)
    assert info.value.errno == errno.ELOOP
    assert sorted(os.listdir(links)) == sorted([first.name, second.name, loop.name])


@pytest.mark.parametrize("writer", SEQUENTIAL)
def test_a_pipe_at_the_path_is_written_in_place(tmp_path, writer):
    suffix, write = WRITERS[writer]
    regular = tmp_path / ("regular" + suffix)
    write(str(regular), 1)
    pipe = tmp_path / ("pipe" + suffix)
    os.mkfifo(pipe)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(pipe, "rb").read()))
    reader.start()
    try:
        write(str(pipe), 1)
    finally:
        reader.join(timeout=30)
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode)
    copy = tmp_path / "received"
    copy.write_bytes(received[0])
    assert_same_file(copy, regular, suffix)
    copy.unlink()
    assert sorted(os.listdir(tmp_path)) == sorted([regular.name, pipe.name])


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_name_of_255_bytes_is_written(tmp_path, writer):
    suffix, write = WRITERS[writer]
    path = tmp_path / ("n" * (255 - len(suffix)) + suffix)
    path.write_bytes(OLD)
    write(str(path), 1)
    assert path.read_bytes() != OLD and os.listdir(tmp_path) == [path.name]


LOCKED = """
    import os, sys
    sys.path.insert(0, {tests!r})
    import tempfile
    import test_replacing_writes as t
    # Each writer once while still root: what it imports on first use lies where the ordinary user
    # may not read (an installation under /root).
    scratch = tempfile.mkdtemp()
    for suffix, write in t.WRITERS.values():
        write(os.path.join(scratch, "first" + suffix), 1)
    os.setgid(65534)
    os.setuid(65534)
    for writer, (suffix, write) in sorted(t.WRITERS.items()):
        for folder, name in (({locked!r}, "writable"), ({open!r}, "read-only"), ({open!r}, "own read-only")):
            path = os.path.join(folder, name + suffix)
            try:
                write(path, 1)
                print(writer, name, "written")
            except OSError as error:
                print(writer, name, isinstance(error, PermissionError), error.errno, error.filename == path)
"""


def test_files_the_process_may_not_replace_are_refused(tmp_path):
    # A writable file in a folder where no file may be made, and read-only files (another's, and
    # the user's own) in a folder open to all; run as an ordinary user (root's writes pass every
    # permission).
    if os.geteuid() != 0:
        pytest.skip("runs as root, which drops to an ordinary user for the writes")
    root = tempfile.mkdtemp(prefix="replacing-")
    try:
        os.chmod(root, 0o755)
        locked, open_ = os.path.join(root, "locked"), os.path.join(root, "open")
        os.mkdir(locked, 0o755)
        os.mkdir(open_, 0o777)
        os.chmod(open_, 0o777)
        for suffix, _ in set(WRITERS.values()):
            for path, mode, owner in ((os.path.join(locked, "writable" + suffix), 0o666, 0),
                                      (os.path.join(open_, "read-only" + suffix), 0o444, 0),
                                      (os.path.join(open_, "own read-only" + suffix), 0o444, 65534)):
                with open(path, "wb") as file:
                    file.write(OLD)
                os.chown(path, owner, owner)
                os.chmod(path, mode)
        before = {folder: sorted(os.listdir(folder)) for folder in (locked, open_)}
        tests = os.path.dirname(os.path.abspath(__file__))
        lines = run_code(LOCKED.format(tests=tests, locked=locked, open=open_)).stdout.splitlines()
        expected = [f"{writer} {name} True {errno.EACCES} True"
                    for writer in sorted(WRITERS) for name in ("writable", "read-only", "own read-only")]
        assert lines == expected
        for folder in (locked, open_):
            assert sorted(os.listdir(folder)) == before[folder]
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as file:
                    assert file.read() == OLD
    finally:
        shutil.rmtree(root)


def test_open_streams_on_one_path_replace_it_in_turn(tmp_path):
    path = tmp_path / "shared.tsr"
    path.write_bytes(OLD)
    first, second = tr.TsrStream(path, "w"), tr.TsrStream(path, "w")
    first.write("first")
    second.write("second")
    # Until a stream closes, the file is the one that was there, also after a write that failed.
    with pytest.raises(KeyboardInterrupt):
        first.write(Interrupting(interrupt))
    assert path.read_bytes() == OLD
    second.close()
    assert tr.load_full_tsr(path) == ("second",)
    first.close()
    assert tr.load_full_tsr(path) == ("first",)
    # A stream dropped unclosed still completes its file.
    third = tr.TsrStream(path, "w")
    third.write("third")
    del third
    assert tr.load_full_tsr(path) == ("third",)
    assert os.listdir(tmp_path) == [path.name]


@in_child
def test_a_forked_child_names_its_new_files_after_itself(tmp_path):
    # The parent has named a new file before the fork; the child's, open while its stream writes,
    # carries the child's own process id.
    path = tmp_path / "forked.tsr"
    tr.write_tsr(path, "parent", 0)
    reading, writing = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            stream = tr.TsrStream(path, "w")
            os.write(writing, " ".join(sorted(os.listdir(tmp_path))).encode())
            stream.close()
        finally:
            os._exit(0)
    os.close(writing)
    names = os.read(reading, 4096).decode().split()
    os.close(reading)
    assert os.waitpid(child, 0)[1] == 0
    assert len(names) == 2 and names[0] == path.name
    assert names[1].startswith(f"{path.name}.tmp.{child}.")
    assert os.listdir(tmp_path) == [path.name]


WRITE_IN_TURN = """
    import sys
    import tessarindle as tr
    path, mark = sys.argv[1], sys.argv[2]
    for k in range(30):
        tr.write_tsr(path, mark * 200000, k)
"""


def test_processes_writing_one_path_each_leave_a_whole_file(tmp_path):
    import subprocess
    import sys
    import textwrap

    path = tmp_path / "shared.tsr"
    tr.write_tsr(path, "0" * 200000, 0)
    writers = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(WRITE_IN_TURN), str(path), mark])
               for mark in "abc"]
    # Every read while they write finds one whole file.
    while any(writer.poll() is None for writer in writers):
        text, _ = tr.load_full_tsr(path)
        assert len(text) == 200000 and text == text[0] * 200000
    assert [writer.wait() for writer in writers] == [0, 0, 0]
    text, k = tr.load_full_tsr(path)
    assert text[0] in "abc" and k == 29
    assert os.listdir(tmp_path) == [path.name]
