"""Running a test body in a fresh interpreter.

Opening a layout with caching on takes the default technology, which the suite's own interpreter
must leave unset; a child process also turns a crash or a hang into a plain test failure."""

import functools
import os
import subprocess
import sys
import textwrap

TESTS = os.path.dirname(os.path.abspath(__file__))


def run_code(code, *args, env=None, timeout=None, text=True, check=True):
    """Runs Python `code` (dedented) with the command-line arguments `args` in a fresh interpreter and
    returns the completed process; with `check`, a non-zero exit status fails the test with its
    output."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                            text=text, env=env, timeout=timeout)
    if check:
        assert result.returncode == 0, result.stdout + result.stderr if text else result.stderr.decode()
    return result


def in_child(body=None, *, timeout=None):
    """Decorates a test `body(tmp_path, **params)` to run in a child interpreter, optionally within
    `timeout` seconds; use as `@in_child` or `@in_child(timeout=...)`."""
    if body is None:
        return functools.partial(in_child, timeout=timeout)

    @functools.wraps(body)
    def test(tmp_path, **params):
        # The package first, as in the suite's own interpreter: it provides the simulation stand-in
        # under the name sorvex when no such package is installed.
        code = (f"import pathlib, sys\nsys.path.insert(0, {TESTS!r})\nimport faulthandler\nfaulthandler.enable()\n"
                f"import tessarindle\nimport {body.__module__} as t\n"
                f"t.{body.__name__}.__wrapped__(pathlib.Path({str(tmp_path)!r}), **{params!r})\n")
        run_code(code, timeout=timeout)

    return test
