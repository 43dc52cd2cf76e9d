"""Tree view of a component hierarchy (``Component.tree_view``)."""

from __future__ import annotations

import html
from typing import Any

# Upper bound on the nodes of one view; deeper or wider parts are elided.
MAX_NODES = 10000


class _TreeNode:
    __slots__ = ("component", "label", "count", "children", "note")

    def __init__(self, component: Any, label: str, count: int = 1, note: str = "") -> None:
        self.component = component
        self.label = label
        self.count = count
        self.children: list[_TreeNode] = []
        self.note = note

    def text(self) -> str:
        parts = [self.label]
        if self.count > 1:
            parts.append(f"(x{self.count})")
        if self.note:
            parts.append(f"[{self.note}]")
        return " ".join(parts)


def _name(component: Any) -> str:
    name = getattr(component, "name", None)
    return str(name) if name is not None else repr(component)


class _Tree:
    """Hierarchy of a component and the components it references.

    By default each child component appears once under its parent, with the
    number of references to it.  With ``by_reference=True`` every reference
    is its own node.  ``interactive=True`` makes the HTML form collapsible.
    A component that references one of its own ancestors is marked as a
    cycle and not expanded again.
    """

    def __init__(self, component: Any, by_reference: bool = False, interactive: bool = False) -> None:
        self.component = component
        self.by_reference = bool(by_reference)
        self.interactive = bool(interactive)
        self.truncated = False
        self.root = self._build(component)

    def _children(self, component: Any) -> list[tuple[Any, int]]:
        references = getattr(component, "references", None) or ()
        if self.by_reference:
            return [(getattr(ref, "component", None), 1) for ref in references]
        grouped: dict[int, tuple[Any, int]] = {}
        for ref in references:
            child = getattr(ref, "component", None)
            key = id(child)
            grouped[key] = (child, grouped[key][1] + 1) if key in grouped else (child, 1)
        return list(grouped.values())

    def _build(self, component: Any) -> _TreeNode:
        root = _TreeNode(component, _name(component))
        nodes = 1
        # Depth-first with an explicit stack, so deep hierarchies need no recursion.
        stack: list[tuple[_TreeNode, tuple[int, ...]]] = [(root, (id(component),))]
        while stack:
            node, ancestors = stack.pop()
            pending: list[tuple[_TreeNode, tuple[int, ...]]] = []
            for child, count in self._children(node.component):
                if nodes >= MAX_NODES:
                    self.truncated = True
                    node.children.append(_TreeNode(None, "...", note="truncated"))
                    break
                nodes += 1
                if id(child) in ancestors:
                    node.children.append(_TreeNode(child, _name(child), count, "cycle"))
                    continue
                child_node = _TreeNode(child, _name(child), count)
                node.children.append(child_node)
                pending.append((child_node, ancestors + (id(child),)))
            stack.extend(reversed(pending))
        return root

    def _lines(self) -> list[str]:
        lines = [self.root.text()]
        stack = [(child, "", i == len(self.root.children) - 1) for i, child in reversed(list(enumerate(self.root.children)))]
        while stack:
            node, prefix, last = stack.pop()
            lines.append(prefix + ("└── " if last else "├── ") + node.text())
            inner = prefix + ("    " if last else "│   ")
            count = len(node.children)
            stack.extend((child, inner, i == count - 1) for i, child in reversed(list(enumerate(node.children))))
        return lines

    def __str__(self) -> str:
        return "\n".join(self._lines())

    def __repr__(self) -> str:
        return str(self)

    def _repr_html_(self) -> str:
        if not self.interactive:
            return "<pre>" + html.escape(str(self)) + "</pre>"

        parts = ["<ul>"]
        stack: list[_TreeNode | str] = [self.root]
        while stack:
            item = stack.pop()
            if isinstance(item, str):
                parts.append(item)
                continue
            label = html.escape(item.text())
            if not item.children:
                parts.append(f"<li>{label}</li>")
                continue
            parts.append(f"<li><details open><summary>{label}</summary><ul>")
            stack.append("</ul></details></li>")
            stack.extend(reversed(item.children))
        parts.append("</ul>")
        return "".join(parts)
