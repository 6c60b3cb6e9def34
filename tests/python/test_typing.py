"""The type information shipped with the module matches the module.

stubtest checks that the stub and the module declare the same names, but it
cannot read the signatures of compiled methods. So the signatures are checked
here against the signature lines that the module writes into its docstrings,
mypy --strict checks a typed example (which also runs), and a table of misuses
must be refused by both mypy and the module.
"""

import ast
import os
import re
import site
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

import velkin2_core as vk

REPO = Path(__file__).resolve().parents[2]
SOURCES = REPO / "python"
STUB = SOURCES / "velkin2_core" / "__init__.pyi"
TYPING_DIR = REPO / "tests" / "typing"
PACKAGE_DIR = Path(vk.__file__).resolve().parent


def module_is_installed():
    dirs = {sysconfig.get_paths()["platlib"], sysconfig.get_paths()["purelib"]}
    dirs.update(site.getsitepackages())
    return PACKAGE_DIR.parent in {Path(d).resolve() for d in dirs}


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy-cache")


def run_module(args, cwd):
    """Runs `python -m <args>` the way a user would: from a directory that does
    not contain the repository, so that mypy finds the installed package and
    its stub. A package imported from a build directory is not installed; then
    the repository's package (its stub beside its sources) is given through
    MYPYPATH."""
    env = dict(os.environ)
    env.pop("MYPYPATH", None)
    if not module_is_installed():
        env["MYPYPATH"] = str(SOURCES)
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=900)


# ---------------------------------------------------------------- installation

def test_stubs_are_installed_beside_the_module():
    if not module_is_installed():
        pytest.skip(f"velkin2_core is imported from {PACKAGE_DIR}, not from an installed wheel")
    assert (PACKAGE_DIR / "__init__.pyi").read_text() == STUB.read_text()
    assert (PACKAGE_DIR / "py.typed").exists()


def test_the_build_folder_holds_the_package_as_it_installs():
    """PYTHONPATH=<build folder> and an installed wheel import the same layout:
    the package's sources, its type information and the extension _core."""
    for name in ("__init__.py", "__init__.pyi", "py.typed", "__main__.py", "_cli.py", "_ranges.py"):
        assert (PACKAGE_DIR / name).read_bytes() == (SOURCES / "velkin2_core" / name).read_bytes(), name
    assert Path(vk._core.__file__).resolve().parent == PACKAGE_DIR
    assert vk._core.__name__ == "velkin2_core._core"


# ---------------------------------------------------------------- stub vs module

def stub_tree():
    return ast.parse(STUB.read_text())


def test_stub_declares_every_public_name_of_the_module():
    declared = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            declared.add(node.target.id)
    public_declared = {n for n in declared if not n.startswith("_")}
    public_runtime = {n for n in dir(vk) if not n.startswith("_")}
    assert public_declared == public_runtime


def split_top_level(text):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def normalise(type_text):
    for prefix in ("velkin2_core.", "collections.abc.", "typing."):
        type_text = type_text.replace(prefix, "")
    return type_text


def docstring_signatures(doc, name):
    """[(params after self as (name, type)), return type] for each overload,
    from pybind11's signature lines `name(self: X, arg0: str) -> bool`."""
    pattern = re.compile(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> (.+)$")
    signatures = []
    for line in doc.splitlines():
        m = pattern.match(line.strip())
        if not m or m.group(1) == "*args, **kwargs":
            continue
        params = [tuple(normalise(x).strip() for x in p.split(":", 1))
                  for p in split_top_level(m.group(1))]
        if params and params[0][0] == "self":
            params = params[1:]
        signatures.append((params, normalise(m.group(2))))
    return signatures


# What a stub annotation may say for each type pybind11 names in a docstring.
# pybind11 calls every std::string parameter `str`, but it also takes bytes
# and bytearray; file paths are documented as str, bytes or os.PathLike. pybind11 2.x
# calls an int parameter `int`, 3.x `SupportsInt | SupportsIndex`.
ALLOWED_STUB_TYPES = {
    "str": {"_Text", "str | bytes | os.PathLike[str] | os.PathLike[bytes]"},
    "int": {"int", "SupportsIndex"},
    "SupportsInt | SupportsIndex": {"int", "SupportsIndex"},
    "SupportsFloat | SupportsIndex": {"float"},
    # from_python takes any object; iter_json_lines a path or a binary file object.
    "object": {"object", "_LinesSource"},
}


def stub_signature(func):
    args = func.args
    assert not args.kwonlyargs and args.vararg is None and args.kwarg is None, (
        f"{func.name}: the module declares no keyword or variadic arguments")
    positional = args.posonlyargs + args.args
    params = positional[1:] if positional and positional[0].arg == "self" else positional
    if params:
        assert not args.args or args.args[0].arg == "self" and len(args.args) == 1, (
            f"{func.name}: arguments must be positional-only (end them with /)")
    return ([(p.arg, ast.unparse(p.annotation)) for p in params], ast.unparse(func.returns))


def assert_same_signatures(where, stub_funcs, doc_sigs):
    assert len(stub_funcs) == len(doc_sigs), f"{where}: overload count differs"
    for func, (doc_params, doc_return) in zip(stub_funcs, doc_sigs):
        params, returns = stub_signature(func)
        assert returns == doc_return, f"{where}: returns {returns}, module says {doc_return}"
        assert [p[0] for p in params] == [p[0] for p in doc_params], f"{where}: argument names"
        for (name, stub_type), (_, doc_type) in zip(params, doc_params):
            allowed = ALLOWED_STUB_TYPES.get(doc_type, {doc_type})
            assert stub_type in allowed, f"{where}({name}): {stub_type}, module says {doc_type}"


def stub_classes():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}


def stub_methods(cls_node):
    methods = {}
    for node in cls_node.body:
        if isinstance(node, ast.FunctionDef):
            methods.setdefault(node.name, []).append(node)
    return methods


def runtime_members():
    """(class name, member name) of every method and property the module binds."""
    for cls_name in sorted(n for n in dir(vk) if n.startswith("Json") and n != "JsonReadError"):
        for name, attr in vars(getattr(vk, cls_name)).items():
            if name.startswith("_") and not (name.startswith("__") and name.endswith("__")):
                continue
            if isinstance(attr, property) or (getattr(attr, "__doc__", None) or "").find(
                    f"{name}(self: velkin2_core.") >= 0:
                yield cls_name, name


@pytest.mark.parametrize("cls_name,name", list(runtime_members()))
def test_stub_signature_matches_the_module(cls_name, name):
    attr = vars(getattr(vk, cls_name))[name]
    methods = stub_methods(stub_classes()[cls_name])
    assert name in methods, f"{cls_name}.{name} missing from the stub"
    where = f"{cls_name}.{name}"
    if isinstance(attr, property):
        getter = [f for f in methods[name] if any(
            ast.unparse(d) == "property" for d in f.decorator_list)]
        setter = [f for f in methods[name] if any(
            ast.unparse(d) == f"{name}.setter" for d in f.decorator_list)]
        assert_same_signatures(where + " getter", getter,
                               docstring_signatures(name + attr.fget.__doc__, name))
        assert_same_signatures(where + " setter", setter,
                               docstring_signatures(name + attr.fset.__doc__, name))
    else:
        assert_same_signatures(where, methods[name], docstring_signatures(attr.__doc__, name))


def test_get_descriptor_overloads_match_the_module():
    funcs = [n for n in stub_tree().body
             if isinstance(n, ast.FunctionDef) and n.name == "get_descriptor"]
    sigs = docstring_signatures(vk.get_descriptor.__doc__, "get_descriptor")
    assert [s[1] for s in sigs] == ["JsonBoolDescriptor", "JsonIntDescriptor",
                                    "JsonFloatDescriptor", "JsonStringDescriptor"]
    assert_same_signatures("get_descriptor", funcs, sigs)


@pytest.mark.parametrize("cls_name", ["JsonDescriptor", "JsonObjectMembers"])
def test_classes_without_constructor_cannot_be_built_in_the_stub(cls_name):
    with pytest.raises(TypeError, match="No constructor defined!"):
        getattr(vk, cls_name)()
    (init,) = stub_methods(stub_classes()[cls_name])["__init__"]
    params, _ = stub_signature(init)
    assert [t for _, t in params] == ["Never"]


def test_read_error_attributes_have_the_declared_types():
    (node,) = [n for n in stub_tree().body if isinstance(n, ast.ClassDef) and n.name == "JsonReadError"]
    declared = {n.target.id: ast.unparse(n.annotation) for n in node.body
                if isinstance(n, ast.AnnAssign)}
    assert declared == {"offset": "int", "line": "int", "column": "int", "path": "str",
                        "filename": "str | bytes | None"}
    assert [ast.unparse(b) for b in node.bases] == ["RuntimeError"]
    with pytest.raises(vk.JsonReadError) as caught:
        vk.JsonIntDescriptor().from_json("x")
    for attribute, annotation in declared.items():
        names = ["NoneType" if t == "None" else t for t in annotation.split(" | ")]
        assert type(getattr(caught.value, attribute)).__name__ in names


# ---------------------------------------------------------------- tools

def test_stubtest_finds_no_difference(tmp_path):
    result = run_module(["mypy.stubtest", "velkin2_core",
                         "--allowlist", str(TYPING_DIR / "stubtest_allowlist.txt")], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_example_passes_mypy_strict_and_runs(tmp_path, mypy_cache):
    example = TYPING_DIR / "example.py"
    result = run_module(["mypy", "--strict", "--cache-dir", str(mypy_cache), str(example)], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    ran = subprocess.run([sys.executable, str(example)], cwd=tmp_path,
                         capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr


# Code that the module refuses at run time, the mypy error code that must
# flag it, and the exception the module raises.
MISUSES = [
    ("vk.JsonDescriptor()", "call-arg", TypeError),
    ("vk.JsonObjectMembers()", "call-arg", TypeError),
    ("vk.JsonIntDescriptor(5)", "call-arg", TypeError),
    ('vk.JsonNullDescriptor().load(arg0="doc.json")', "call-arg", TypeError),
    ('vk.JsonNullDescriptor().from_json(None)', "arg-type", TypeError),
    ("vk.JsonNullDescriptor().save(3)", "arg-type", TypeError),
    ("vk.JsonVariantDescriptor().get_value().to_json()", "attr-defined", AttributeError),
    ("vk.JsonIntDescriptor().value = 1.5", "assignment", TypeError),
    ('vk.JsonIntDescriptor().value = "3"', "assignment", TypeError),
    ('vk.JsonBoolDescriptor().value = "yes"', "assignment", TypeError),
    ("vk.JsonStringDescriptor().value = 3", "assignment", TypeError),
    ("vk.get_descriptor([1])", "call-overload", TypeError),
    ('vk.JsonObjectDescriptor().add_member("a", None)', "call-overload", TypeError),
    ('vk.JsonObjectDescriptor().add_member("a", vk.JsonIntDescriptor(), True, 1)', "call-overload", TypeError),
    ("vk.JsonObjectDescriptor().set_members(None)", "arg-type", TypeError),
    ("vk.JsonListDescriptor().set_item_descriptor(3)", "arg-type", TypeError),
    ("vk.JsonListDescriptor()[0.5]", "index", TypeError),
    ("vk.JsonListDescriptor()[0:1]", "index", TypeError),
    ('vk.JsonListDescriptor()[0] = "x"', "assignment", TypeError),
    ("vk.JsonObjectDescriptor().get_members()[0]", "index", TypeError),
    ("vk.JsonLinesReader()", "call-arg", TypeError),
    ("vk.JsonIntDescriptor().iter_json_lines(3)", "arg-type", TypeError),
    ('vk.JsonIntDescriptor().iter_json_lines(io.StringIO("1"))', "arg-type", TypeError),
    ("vk.from_json_schema([{}])", "arg-type", TypeError),
    ('vk.from_json_schema("{}", True)', "call-arg", TypeError),
    ('vk.from_json_schema(schema="{}")', "call-arg", TypeError),
]


def test_misuse_is_refused_by_mypy(tmp_path, mypy_cache):
    lines = ["import io", "import pathlib", "import velkin2_core as vk", ""]
    line_of = {}
    for i, (code, _, _) in enumerate(MISUSES):
        lines.append(f"def case_{i}() -> None:")
        line_of[len(lines) + 1] = i
        lines.append(f"    {code}")
    (tmp_path / "misuse.py").write_text("\n".join(lines) + "\n")
    result = run_module(["mypy", "--strict", "--cache-dir", str(mypy_cache), "misuse.py"], tmp_path)
    found = {}
    for m in re.finditer(r"^misuse\.py:(\d+): error: .*\[([a-z-]+)\]$", result.stdout, re.M):
        found.setdefault(line_of.get(int(m.group(1))), set()).add(m.group(2))
    assert None not in found, result.stdout
    for i, (code, expected, _) in enumerate(MISUSES):
        assert expected in found.get(i, set()), f"{code}: {found.get(i)}\n{result.stdout}"


@pytest.mark.parametrize("code,_,error", MISUSES, ids=[m[0] for m in MISUSES])
def test_misuse_is_refused_by_the_module(code, _, error):
    import io
    import pathlib
    with pytest.raises(error):
        exec(textwrap.dedent(code), {"vk": vk, "pathlib": pathlib, "io": io})


def test_typed_readme_example_passes_mypy_strict(tmp_path, mypy_cache):
    readme = (REPO / "README.md").read_text()
    section = readme[readme.index("\n## Type checking\n"):]
    section = section[:section.index("\n## ", 1)]
    code = re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)
    assert len(code) == 1
    (tmp_path / "readme_typed.py").write_text(code[0])
    result = run_module(["mypy", "--strict", "--cache-dir", str(mypy_cache), "readme_typed.py"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
