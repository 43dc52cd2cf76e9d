"""Views of a technology's layers, extrusion specifications and port specifications.

Each view reads the technology's current collection on every access and
writes changes back through the technology's setter, so it always reflects
the technology it was made from.
"""

from __future__ import annotations

import html
from collections.abc import Iterable, Iterator, MutableMapping, MutableSequence
from typing import TYPE_CHECKING, Any, ClassVar, Generic, TypeVar, Union, cast, overload

if TYPE_CHECKING:
    # LayerSpec and PortSpec are named as strings in the bases below, which run before the module exists.
    from .extension import ExtrusionSpec, LayerSpec, PortSpec, Technology  # noqa: F401

_Spec = TypeVar("_Spec")


def _html_table(header: Iterable[str], rows: Iterable[Iterable[str]]) -> str:
    head = "".join(f"<th>{html.escape(h)}</th>" for h in header)
    body = "".join(
        "<tr>" + "".join(f"<td>{html.escape(cell)}</td>" for cell in row) + "</tr>" for row in rows
    )
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


class _TechnologyDictView(MutableMapping[str, _Spec], Generic[_Spec]):
    _attribute: ClassVar[str] = ""
    _header: ClassVar[tuple[str, str]] = ("Name", "Specification")
    _empty: ClassVar[str] = "(none)"

    __slots__ = ("technology",)

    def __init__(self, technology: Technology) -> None:
        self.technology = technology

    def _data(self) -> dict[str, _Spec]:
        return cast("dict[str, _Spec]", getattr(self.technology, self._attribute))

    def __getitem__(self, key: str) -> _Spec:
        return self._data()[key]

    def __setitem__(self, key: str, value: _Spec) -> None:
        data = self._data()
        data[key] = value
        setattr(self.technology, self._attribute, data)

    def __delitem__(self, key: str) -> None:
        data = self._data()
        del data[key]
        setattr(self.technology, self._attribute, data)

    def __iter__(self) -> Iterator[str]:
        return iter(self._data())

    def __len__(self) -> int:
        return len(self._data())

    def __contains__(self, key: object) -> bool:
        return key in self._data()

    def __eq__(self, other: object) -> bool:
        if isinstance(other, _TechnologyDictView):
            other = other._data()
        return self._data() == other

    __hash__ = None  # type: ignore[assignment]  # equal by contents, so not hashable

    def _rows(self) -> list[tuple[str, str]]:
        return [(str(name), str(value)) for name, value in self._data().items()]

    def __repr__(self) -> str:
        rows = self._rows()
        if not rows:
            return self._empty
        return "\n".join(f"- {name}: {value}" for name, value in rows)

    def _repr_html_(self) -> str:
        return _html_table(self._header, self._rows())


class LayerTable(_TechnologyDictView["LayerSpec"]):
    """Live ``dict[str, LayerSpec]`` view of ``technology.layers``."""

    _attribute = "_layers"
    _header = ("Name", "Layer")

    __slots__ = ()


class PortSpecTable(_TechnologyDictView["PortSpec"]):
    """Live ``dict[str, PortSpec]`` view of ``technology.ports``."""

    _attribute = "_ports"
    _header = ("Name", "Port specification")

    __slots__ = ()


class ExtrusionTable(MutableSequence["ExtrusionSpec"]):
    """Live ``list[ExtrusionSpec]`` view of ``technology.extrusion_specs``."""

    __slots__ = ("technology",)

    def __init__(self, technology: Technology) -> None:
        self.technology = technology

    def _data(self) -> list[ExtrusionSpec]:
        return cast("list[ExtrusionSpec]", self.technology._extrusion_specs)

    def _store(self, data: list[ExtrusionSpec]) -> None:
        self.technology._extrusion_specs = data

    @overload
    def __getitem__(self, index: int) -> ExtrusionSpec: ...
    @overload
    def __getitem__(self, index: slice) -> list[ExtrusionSpec]: ...
    def __getitem__(self, index: Union[int, slice]) -> Union[ExtrusionSpec, list[ExtrusionSpec]]:
        return self._data()[index]

    @overload
    def __setitem__(self, index: int, value: ExtrusionSpec) -> None: ...
    @overload
    def __setitem__(self, index: slice, value: Iterable[ExtrusionSpec]) -> None: ...
    def __setitem__(self, index: Union[int, slice], value: Any) -> None:
        data = self._data()
        data[index] = value
        self._store(data)

    def __delitem__(self, index: Union[int, slice]) -> None:
        data = self._data()
        del data[index]
        self._store(data)

    def insert(self, index: int, value: ExtrusionSpec) -> None:
        data = self._data()
        data.insert(index, value)
        self._store(data)

    def __len__(self) -> int:
        return len(self._data())

    def __iter__(self) -> Iterator[ExtrusionSpec]:
        return iter(self._data())

    def __eq__(self, other: object) -> bool:
        if isinstance(other, ExtrusionTable):
            other = other._data()
        return self._data() == other

    __hash__ = None  # type: ignore[assignment]  # equal by contents, so not hashable

    def __repr__(self) -> str:
        data = self._data()
        if not data:
            return "(none)"
        return "\n".join(f"{i}: {spec}" for i, spec in enumerate(data))

    def _repr_html_(self) -> str:
        return _html_table(("#", "Extrusion specification"), [(str(i), str(s)) for i, s in enumerate(self._data())])
