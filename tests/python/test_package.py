"""The package's face: every public name has its stub and its docstring."""

import ast
import dataclasses
import inspect
import pathlib

import glintraven
from glintraven import _glintraven


def stub_tree():
    return ast.parse(pathlib.Path(glintraven.__file__).with_name("__init__.pyi").read_text())


def stub_names():
    tree = stub_tree()
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return names


# Public, but kept out of __all__ so that a star import leaves the built-ins alone.
NOT_STARRED = {"open", "TimeoutError"}


def public_names():
    return set(glintraven.__all__) | NOT_STARRED


def test_every_public_name_has_a_stub_and_nothing_else_does():
    exported = {name for name, value in vars(glintraven).items()
                if not name.startswith("_") and not inspect.ismodule(value)}
    assert public_names() == exported | {"__version__"}
    assert stub_names() - {"_Path", "_Frame"} == public_names()


def test_a_star_import_leaves_the_builtins_alone():
    names = {}
    exec("from glintraven import *", names)
    assert NOT_STARRED.isdisjoint(names)
    assert set(glintraven.__all__) <= set(names)


def test_every_public_function_class_and_method_has_a_docstring():
    missing = []
    for name in sorted(public_names()):
        item = getattr(glintraven, name)
        if not (inspect.isclass(item) or inspect.isfunction(item)):
            continue
        if not inspect.getdoc(item):
            missing.append(name)
        if inspect.isclass(item) and not issubclass(item, Exception):
            for member, value in vars(item).items():
                if not member.startswith("_") and callable(getattr(value, "fget", value)) \
                        and not inspect.getdoc(value):
                    missing.append(f"{name}.{member}")
    assert missing == []


def test_the_records_and_their_stubs_have_the_bindings_fields_in_order():
    classes = {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}
    for record, fields in ((glintraven.DeviceInfo, _glintraven._device_info_fields),
                           (glintraven.Status, _glintraven._status_fields)):
        expected = [tuple(field) for field in fields]
        assert expected, record
        assert [field.name for field in dataclasses.fields(record)] == [n for n, _ in expected]
        stub = [(node.target.id, ast.unparse(node.annotation))
                for node in classes[record.__name__].body if isinstance(node, ast.AnnAssign)]
        assert stub == expected, record.__name__
