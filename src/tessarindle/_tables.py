"""Views of a technology's layers, extrusion specifications and port specifications.

Each view reads the technology's current collection on every access and
writes changes back through the technology's setter, so it always reflects
the technology it was made from.
"""

from __future__ import annotations

import html
from collections.abc import MutableMapping, MutableSequence


def _html_table(header, rows) -> str:
    head = "".join(f"<th>{html.escape(h)}</th>" for h in header)
    body = "".join(
        "<tr>" + "".join(f"<td>{html.escape(cell)}</td>" for cell in row) + "</tr>" for row in rows
    )
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


class _TechnologyDictView(MutableMapping):
    _attribute = ""
    _header = ("Name", "Specification")
    _empty = "(none)"

    __slots__ = ("technology",)

    def __init__(self, technology):
        self.technology = technology

    def _data(self) -> dict:
        return getattr(self.technology, self._attribute)

    def __getitem__(self, key):
        return self._data()[key]

    def __setitem__(self, key, value):
        data = self._data()
        data[key] = value
        setattr(self.technology, self._attribute, data)

    def __delitem__(self, key):
        data = self._data()
        del data[key]
        setattr(self.technology, self._attribute, data)

    def __iter__(self):
        return iter(self._data())

    def __len__(self):
        return len(self._data())

    def __contains__(self, key):
        return key in self._data()

    def __eq__(self, other):
        if isinstance(other, _TechnologyDictView):
            other = other._data()
        return self._data() == other

    __hash__ = None  # type: ignore[assignment]  # equal by contents, so not hashable

    def _rows(self):
        return [(str(name), str(value)) for name, value in self._data().items()]

    def __repr__(self):
        rows = self._rows()
        if not rows:
            return self._empty
        return "\n".join(f"- {name}: {value}" for name, value in rows)

    def _repr_html_(self):
        return _html_table(self._header, self._rows())


class LayerTable(_TechnologyDictView):
    """Live ``dict[str, LayerSpec]`` view of ``technology.layers``."""

    _attribute = "_layers"
    _header = ("Name", "Layer")

    __slots__ = ()


class PortSpecTable(_TechnologyDictView):
    """Live ``dict[str, PortSpec]`` view of ``technology.ports``."""

    _attribute = "_ports"
    _header = ("Name", "Port specification")

    __slots__ = ()


class ExtrusionTable(MutableSequence):
    """Live ``list[ExtrusionSpec]`` view of ``technology.extrusion_specs``."""

    __slots__ = ("technology",)

    def __init__(self, technology):
        self.technology = technology

    def _data(self) -> list:
        return self.technology._extrusion_specs

    def _store(self, data):
        self.technology._extrusion_specs = data

    def __getitem__(self, index):
        return self._data()[index]

    def __setitem__(self, index, value):
        data = self._data()
        data[index] = value
        self._store(data)

    def __delitem__(self, index):
        data = self._data()
        del data[index]
        self._store(data)

    def insert(self, index, value):
        data = self._data()
        data.insert(index, value)
        self._store(data)

    def __len__(self):
        return len(self._data())

    def __iter__(self):
        return iter(self._data())

    def __eq__(self, other):
        if isinstance(other, ExtrusionTable):
            other = other._data()
        return self._data() == other

    __hash__ = None  # type: ignore[assignment]  # equal by contents, so not hashable

    def __repr__(self):
        data = self._data()
        if not data:
            return "(none)"
        return "\n".join(f"{i}: {spec}" for i, spec in enumerate(data))

    def _repr_html_(self):
        return _html_table(("#", "Extrusion specification"), [(str(i), str(s)) for i, s in enumerate(self._data())])
