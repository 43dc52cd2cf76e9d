"""Verilog-A export of time steppers.

``TimeStepper.write_verilog_a`` imports this module on every call and calls
:func:`write_verilog_a` with the stepper and its own arguments. The stepper must
have been set up first (``TimeStepper.setup`` or a component's
``setup_time_stepper``): the set-up records the component, the time step and the
carrier frequency on the stepper, and the module written here declares them.

The module written is one Verilog-A module with a port (or, for the packed
convention, a pair of ports) per key of the stepper, terminated in the reference
impedance: a frame into which the stepper's response can be compiled.
"""

import math
import os
import re

__all__ = ["write_verilog_a"]

BACKENDS = ("openvaf", "spectre")
PORT_CONVENTIONS = ("travelling_wave", "gf_45spclo_npe")

_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
# Words that Verilog-A reserves and that a module or port cannot be named.
_RESERVED = frozenset(
    """always analog and assign begin branch buf case default disable discipline else end endcase
    endmodule endfunction for function if initial inout input integer module nature output parameter
    real reg supply0 supply1 tri wire while electrical ground""".split()
)
_SET_UP_ATTRIBUTES = ("_verilog_a_component", "_verilog_a_time_step", "_verilog_a_carrier_frequency")


def _identifier(text, used):
    """A Verilog-A identifier made from any text: other characters become '_', a leading digit
    gets a prefix, and a repeated name a numeric suffix."""
    name = re.sub(r"[^A-Za-z0-9_]", "_", text) or "_"
    if not re.match(r"[A-Za-z_]", name):
        name = "p_" + name
    if name in _RESERVED:
        name += "_"
    base, count = name, 1
    while name in used:
        count += 1
        name = f"{base}_{count}"
    used.add(name)
    return name


def _positive_number(value, name, allow_none=False):
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"'{name}' must be a number.")
    value = float(value)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"'{name}' must be a positive number.")
    return value


def _comment(value):
    """Text safe inside a one-line comment."""
    return repr(value).replace("\n", " ").replace("\r", " ")


def write_verilog_a(stepper, path, *, backend="openvaf", port_convention="travelling_wave", module_name=None,
                    z0=50.0, field_impedance=None):
    """Write a configured time stepper as one Verilog-A module.

    Args:
        stepper: TimeStepper that has been set up.
        path: Destination file.
        backend: "openvaf" or "spectre": the compiler the source is written for.
        port_convention: "travelling_wave" (one port per key) or "gf_45spclo_npe" (packed ports:
          a real and an imaginary port per key; requires the "spectre" backend).
        module_name: Name of the module; derived from the file name when None.
        z0: Reference impedance of the travelling-wave ports (Ω).
        field_impedance: Electric-field scaling of the packed ports (Ω); z0 when None.

    Returns:
        The absolute path of the file written.
    """
    from . import extension

    if not isinstance(stepper, extension.TimeStepper):
        raise TypeError("Argument 'stepper' must be a TimeStepper instance.")
    if backend not in BACKENDS:
        raise ValueError("Argument 'backend' must be one of 'openvaf' or 'spectre'.")
    if port_convention not in PORT_CONVENTIONS:
        raise ValueError("Argument 'port_convention' must be one of 'travelling_wave' or 'gf_45spclo_npe'.")
    if port_convention == "gf_45spclo_npe" and backend != "spectre":
        raise ValueError("Port convention 'gf_45spclo_npe' requires the 'spectre' backend.")
    z0 = _positive_number(z0, "z0")
    field_impedance = _positive_number(field_impedance, "field_impedance", allow_none=True)
    destination = os.path.abspath(os.fspath(path))
    if module_name is None:
        stem = os.path.splitext(os.path.basename(destination))[0]
        module_name = _identifier(stem, set())
    elif not isinstance(module_name, str) or not _IDENTIFIER.match(module_name) or module_name in _RESERVED:
        raise ValueError("Argument 'module_name' must be a Verilog-A identifier.")

    missing = [name for name in _SET_UP_ATTRIBUTES if not hasattr(stepper, name)]
    if missing:
        raise RuntimeError(
            "Time stepper has not been set up: call 'setup' or a component's 'setup_time_stepper' "
            "before writing it as Verilog-A."
        )
    component = stepper._verilog_a_component
    time_step = float(stepper._verilog_a_time_step)
    carrier_frequency = float(stepper._verilog_a_carrier_frequency)

    keys = stepper.keys
    if not isinstance(keys, tuple) or not all(isinstance(key, str) for key in keys):
        raise TypeError("'keys' must return a tuple of strings.")

    used = {module_name}
    ports = []  # (key, port names)
    for key in keys:
        if port_convention == "travelling_wave":
            ports.append((key, [_identifier(key, used)]))
        else:
            base = re.sub(r"[^A-Za-z0-9_]", "_", key)
            ports.append((key, [_identifier(base + "_re", used), _identifier(base + "_im", used)]))
    names = [name for _, group in ports for name in group]
    impedance = z0 if port_convention == "travelling_wave" or field_impedance is None else field_impedance

    lines = [
        f"// {module_name}: written by tessarindle from the time stepper {_comment(type(stepper).__name__)}.",
        f"// Component: {_comment(getattr(component, 'name', None))}",
        f"// Time step: {time_step!r} s; carrier frequency: {carrier_frequency!r} Hz",
        f"// Backend: {backend}; port convention: {port_convention}",
        "",
        '`include "disciplines.vams"',
        '`include "constants.vams"',
        "",
        f"module {module_name}({', '.join(names)});",
    ]
    for key, group in ports:
        lines.append(f"    inout {', '.join(group)};  // key {_comment(key)}")
    for name in names:
        lines.append(f"    electrical {name};")
    lines += [
        f"    parameter real time_step = {time_step!r};",
        f"    parameter real carrier_frequency = {carrier_frequency!r};",
        f"    parameter real z0 = {impedance!r};",
        "",
        "    analog begin",
    ]
    for name in names:
        lines.append(f"        I({name}) <+ V({name}) / z0;")
    lines += ["    end", "", "endmodule", ""]

    # Replaces the file at the path only once written completely, as the module's writers do.
    extension._write_file(destination, "\n".join(lines).encode("utf-8"))
    return destination
