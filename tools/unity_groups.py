#!/usr/bin/env python3
"""Groups native sources into unity batches whose file-local names cannot collide.

Usage: unity_groups.py BATCH_SIZE SOURCE... ; prints one `group source` line per source that joins
a batch (sources left out are compiled on their own). Run by cmake/unity.cmake.

A unity build compiles several sources as one translation unit, so the names each source keeps to
itself (anonymous namespaces, `static`, constants, aliases, classes and helpers defined in the
source) meet the names of the others. Rather than asking every source for names unique across the
tree, this script reads the names each source declares at namespace scope and puts two sources in
one batch only when neither spells a name the other keeps to itself (or a macro it defines).
Batches stay inside one folder (sources of one area share their headers) and hold sources with
the same file-scope `using namespace` directives. Left out: sources with `#undef` or a macro a
header tests, and the Eigen and CGAL heavy sources (their own code is their cost; alone they
compile in parallel with the rest).

The reading is a tokenizer, not a compiler: it over-counts (any doubt makes a name), so a missed
batch costs compile time, while two declarations of a name it did not see fail the unity build
loudly (configure with -DTESSARINDLE_UNITY=ON to try one).
"""

import os
import re
import sys

_TOKEN = re.compile(
    r"""R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"   # raw string
    |"(?:\\.|[^"\\\n])*"                           # string
    |'(?:\\.|[^'\\\n])*'                           # character
    |//[^\n]*|/\*.*?\*/                            # comments
    |^[ \t]*\#(?:\\\n|[^\n])*                      # preprocessor line
    |[A-Za-z_]\w*|::|->|[{}()\[\];=<>,~]|[^\s]""",
    re.S | re.M | re.X,
)
_KEYWORDS = {
    "const", "constexpr", "static", "inline", "extern", "volatile", "mutable", "thread_local",
    "unsigned", "signed", "int", "long", "short", "char", "bool", "double", "float", "void", "auto",
    "typename", "template", "struct", "class", "union", "enum", "using", "namespace", "operator",
    "return", "noexcept", "override", "final", "explicit", "friend", "virtual", "decltype",
    "consteval", "constinit", "sizeof", "alignas", "nodiscard", "maybe_unused", "static_assert",
    "requires", "typedef", "default", "delete", "this", "true", "false", "nullptr",
}
_HEAVY = re.compile(r"#\s*include\s*<(Eigen|CGAL)/")


def tokens(text):
    for match in _TOKEN.finditer(text):
        token = match.group(0)
        if token[0] in "\"'/#" or token.startswith('R"'):
            if token.startswith("#") or token.startswith("//") or token.startswith("/*"):
                continue
            yield '""'
        else:
            yield token


def without_attributes(statement):
    """The statement without its `[[...]]` attributes."""
    out = []
    i = 0
    while i < len(statement):
        if statement[i] == "[" and i + 1 < len(statement) and statement[i + 1] == "[":
            depth = 0
            while i < len(statement):
                depth += {"[": 1, "]": -1}.get(statement[i], 0)
                i += 1
                if depth == 0:
                    break
            continue
        out.append(statement[i])
        i += 1
    return out


def without_template_head(statement):
    while statement and statement[0] == "template":
        depth = 0
        for i, token in enumerate(statement):
            if token == "<":
                depth += 1
            elif token == ">":
                depth -= 1
                if depth == 0:
                    statement = statement[i + 1 :]
                    break
        else:
            return []
    return statement


def statement_name(statement):
    """The names a namespace-scope declaration introduces."""
    statement = without_template_head(without_attributes(statement))
    if not statement:
        return []
    if "operator" in statement and not any(t in statement[:3] for t in ("struct", "class", "union")):
        i = statement.index("operator")
        if i > 0 and statement[i - 1] == "::":
            return []  # a member operator
        return ["operator"]  # every free operator defined here counts as one name
    if statement[0] in ("static_assert", "extern"):
        return []
    if statement[0] == "using":
        if len(statement) > 2 and statement[1] == "namespace":
            return ["using namespace " + "".join(statement[2:])]
        if len(statement) > 2 and statement[2] == "=":
            return [statement[1]]
        return [t for t in statement[1:] if re.match(r"[A-Za-z_]\w*$", t)][-1:]
    names = []
    for kind in ("struct", "class", "union", "enum"):
        if kind in statement[:3]:
            i = statement.index(kind) + 1
            while i < len(statement) and statement[i] in ("class", "struct", "alignas"):
                i += 1
            if i < len(statement) and re.match(r"[A-Za-z_]\w*$", statement[i]):
                names.append(statement[i])
            if kind == "enum" and "class" not in statement[:3] and "{" in statement:
                # Unscoped enumerators live in the enclosing namespace.
                body = statement[statement.index("{") + 1 :]
                expect = True
                depth = 0
                for token in body:
                    if token in "({[":
                        depth += 1
                    elif token in ")}]":
                        depth -= 1
                    elif token == "," and depth == 0:
                        expect = True
                    elif expect and depth == 0 and re.match(r"[A-Za-z_]\w*$", token):
                        names.append(token)
                        expect = False
            return names
    depth = 0
    for i, token in enumerate(statement):
        if token == "<":
            depth += 1
        elif token == ">":
            depth = max(0, depth - 1)
        elif depth == 0 and token in ("(", "=", "{", "[", ";", ","):
            j = i - 1
            if j >= 0 and re.match(r"[A-Za-z_]\w*$", statement[j]) and statement[j] not in _KEYWORDS:
                if j >= 1 and statement[j - 1] == "::":
                    return []  # a member or a qualified name defined here: declared elsewhere
                names.append(statement[j])
                if token != "(":
                    names += _more_declarators(statement[i:])
                return names
            return []
    return []


def _more_declarators(rest):
    """The names after the first in `T a = 1, b = 2;`."""
    names = []
    depth = 0
    after_comma = False
    previous = None
    for token in rest:
        if token in "([{":
            if depth == 0 and after_comma and previous:
                names.append(previous)
                after_comma = False
            depth += 1
        elif token in ")]}":
            depth -= 1
        elif depth == 0 and token == ",":
            after_comma = True
        elif depth == 0 and after_comma and token in ("=", ";", ","):
            if previous:
                names.append(previous)
            after_comma = token == ","
        previous = token if re.match(r"[A-Za-z_]\w*$", token) else None
    return names


def file_local_names(text, header_names):
    """Names declared at namespace scope of a source that another source in its batch would see."""
    names = set()
    stack = []  # per open brace: "anon", "named" or "block"
    statement = []
    pending_namespace = None
    for token in tokens(text):
        at_namespace_scope = all(kind != "block" for kind in stack)
        if token == "namespace" and at_namespace_scope and not statement:
            pending_namespace = []
            continue
        if pending_namespace is not None:
            if token == "{":
                stack.append("anon" if not pending_namespace else "named")
                pending_namespace = None
            elif token == "=" or token == ";":
                pending_namespace = None  # namespace alias
                statement = []
            else:
                pending_namespace.append(token)
            continue
        if token == "{":
            statement.append(token)
            stack.append("block")
            continue
        if token == "}":
            kind = stack.pop() if stack else "named"
            if kind != "block":
                statement = []
                continue
            statement.append(token)
            if all(k != "block" for k in stack):
                # A function, class or initializer body at namespace scope ended.
                if not _continues(statement):
                    _add(names, statement, stack, header_names)
                    statement = []
            continue
        if not at_namespace_scope:
            continue
        if token == ";":
            _add(names, statement + [";"], stack, header_names)
            statement = []
            continue
        statement.append(token)
    return names


def _continues(statement):
    """A class or enum body, or a braced initializer, ends at its `;` rather than at its `}`."""
    statement = without_template_head(statement)
    head = []
    depth = 0
    for token in statement[: statement.index("{")] if "{" in statement else statement:
        if token in "([":
            depth += 1
        elif token in ")]":
            depth -= 1
            if depth == 0:
                head.append(token)  # a parameter list or subscript, kept as its closing token
        elif depth == 0:
            head.append(token)
    if any(t in ("struct", "class", "union", "enum") for t in head):
        return True
    if "operator" in head or ("->" in head and "=" not in head):
        return False  # an operator, or a function with a trailing return type
    return any(t in ("struct", "class", "union", "enum", "=") for t in head) or (
        head and head[-1] not in (")", "const", "noexcept", "override", "final")
        and not (len(head) > 1 and head[-2] == ")")
    )


def _add(names, statement, stack, header_names):
    anonymous = "anon" in stack
    for name in statement_name(statement):
        if name == statement[0] and re.fullmatch(r"[A-Z][A-Z0-9_]*", name):
            continue  # a macro's use (TEST, TEST_F), not a declaration
        if name.startswith("using namespace"):
            names.add(name)
        elif anonymous or statement[0] in ("static", "using", "constexpr", "const", "inline", "template",
                                           "struct", "class", "union", "enum", "typedef"):
            names.add(name)
        elif name not in header_names:
            names.add(name)


def _included(text, directory, root):
    """The project headers a file includes (quoted includes found in src/native or its folder)."""
    found = []
    for name in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M):
        for base in (os.path.join(root, "src/native"), directory):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.exists(path):
                found.append(path)
                break
    return found


class Source:
    def __init__(self, path, names, macros, spelled, headers):
        self.path = path
        self.names = names  # declared for itself (file-local), macros included
        self.macros = macros
        self.spelled = spelled  # identifiers of its own text
        self.headers = headers  # project headers it includes, directly or not


def _sees(a, b, header_ids):
    """Whether source `b` in a batch with `a` would meet a name `a` keeps to itself: `b` spells it,
    or a header that `b` includes and `a` does not declares it, or `a` defines a macro that `b` or
    its headers spell."""
    if a.names & b.spelled:
        return True
    extra = b.headers - a.headers
    if any(name in header_ids[h] for h in extra for name in a.names):
        return True
    return bool(a.macros) and any(name in header_ids[h] for h in b.headers for name in a.macros)


def _collide(x, y, header_ids):
    """Two batches (lists of sources) collide when a pair of their sources would."""
    return any(_sees(a, b, header_ids) or _sees(b, a, header_ids) for a in x for b in y)


def main():
    batch_size = int(sys.argv[1])
    sources = sys.argv[2:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    header_names = set()
    headers = {}  # path -> (identifiers, project headers it includes)
    for folder in ("src/native", "tests/native"):
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith(".h"):
                    path = os.path.join(directory, name)
                    with open(path, encoding="utf-8") as handle:
                        text = handle.read()
                    headers[path] = (set(re.findall(r"[A-Za-z_]\w*", text)), _included(text, directory, root))
                    header_names.update(headers[path][0])
    header_ids = {path: ids for path, (ids, _) in headers.items()}
    groups = {}  # (folder, using-directives) -> sources
    for path in sorted(sources):
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        macros = set(re.findall(r"^\s*#\s*define\s+(\w+)", text, re.M))
        if _HEAVY.search(text) or re.search(r"^\s*#\s*undef\b", text, re.M) or macros & header_names:
            continue  # a macro a header tests would change the headers included after this source
        names = file_local_names(text, header_names) | macros
        directives = frozenset(n for n in names if n.startswith("using namespace"))
        names -= directives
        pending = _included(text, os.path.dirname(path), root)
        included = set()
        while pending:
            header = pending.pop()
            if header not in included and header in headers:
                included.add(header)
                pending.extend(headers[header][1])
        source = Source(path, names, macros, set(re.findall(r"[A-Za-z_]\w*", text)), included)
        groups.setdefault((os.path.dirname(path), directives), []).append(source)
    batches = {}
    for key, members in groups.items():
        # First fit in sorted order, then the smallest batches merge into others they do not
        # collide with (a source that shares a name with the first batches starts one of its own).
        found = []
        for source in members:
            target = next((b for b in found if len(b) < batch_size and not _collide(b, [source], header_ids)),
                          None)
            if target is not None:
                target.append(source)
            else:
                found.append([source])
        merged = True
        while merged:
            merged = False
            for small in sorted(found, key=len):
                fits = [b for b in found if b is not small and len(b) + len(small) <= batch_size
                        and not _collide(b, small, header_ids)]
                if fits:
                    min(fits, key=len).extend(small)
                    found.remove(small)
                    merged = True
                    break
        batches[key] = [sorted(source.path for source in b) for b in found]
    count = 0
    for key in sorted(batches, key=lambda k: (k[0], sorted(k[1]))):
        for members in batches[key]:
            count += 1
            if len(members) < 2:
                continue
            for source in members:
                print(f"unity_{count:03d} {source}")


if __name__ == "__main__":
    main()
