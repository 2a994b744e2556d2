#!/usr/bin/env python3
"""Fails when two objects of one target define the same file-local name.

The sanitizer and fuzz builds compile each target's sources in batches, one
translation unit per batch. Two files that both define a file-local name (in
an anonymous namespace, or `static`) then either stop compiling or, for
functions with other parameters, become overloads of each other, so a call
can silently reach the other file's function. The test build compiles file by
file with debug information; this script reads the local symbols of its
objects with `nm`, keeps the ones a source file defines itself (its debug
information names that file, not a header), and reports every name that more
than one object of the target defines.

    check_file_local_names.py <target> --project <folder> --sources <folder>
                              [--alone <listing>] <object>...

Files in the --alone listing are compiled on their own in a batched build, so
their names cannot collide there and are not reported.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys

# Local symbols the compiler makes on its own, not names from the source.
GENERATED_PREFIXES = (
    "_GLOBAL__", "__static_initialization_and_destruction", "__tcf_", "guard variable for ",
    "typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ", "construction vtable for ",
    "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ", "reference temporary ",
    "transaction clone for ", ".",
)
# Names of the libraries every file includes; their file-local names come from headers.
LIBRARY_PREFIXES = ("std::", "__gnu_cxx::", "__cxxabiv1::", "__pstl::", "testing::", "nlohmann::", "fmt::",
                    "spdlog::", "__")
ANONYMOUS = "(anonymous namespace)::"
# Functions meant to be overloaded once per type (GoogleTest's printer hook).
OVERLOADED_ON_PURPOSE = {"PrintTo"}
IDENTIFIER = re.compile(r"operator\s*(?:\(\)|\[\]|[^\s(]+)|~?[A-Za-z_][A-Za-z0-9_]*")


def top_level_find(name, needle):
    """Index of `needle` in `name` outside template arguments, parameter lists and lambdas, or -1."""
    depth = 0
    i = 0
    while i < len(name):
        if depth == 0 and name.startswith(needle, i):
            return i
        c = name[i]
        if name.startswith("operator", i):
            # operator<, operator(), operator-> ... are names, not brackets
            match = IDENTIFIER.match(name, i)
            i = match.end()
            continue
        if c in "<({[":
            depth += 1
        elif c in ">)}]" and depth > 0:
            depth -= 1
        i += 1
    return -1


def strip_template_arguments(qualified):
    out = []
    depth = 0
    i = 0
    while i < len(qualified):
        if depth == 0 and qualified.startswith("operator", i):
            match = IDENTIFIER.match(qualified, i)
            out.append(qualified[i:match.end()])
            i = match.end()
            continue
        c = qualified[i]
        if c == "<":
            depth += 1
        elif c == ">" and depth > 0:
            depth -= 1
        elif depth == 0:
            out.append(c)
        i += 1
    return "".join(out)


def anonymous_entities(name):
    """Every entity of an anonymous namespace a symbol names, also inside template arguments: a type that
    has no code of its own shows in the instantiations that use it."""
    found = []
    start = name.find(ANONYMOUS)
    while start >= 0:
        # the namespaces around it: the qualifiers just before, up to the enclosing bracket or space
        begin = start
        while begin > 0 and (name[begin - 1].isalnum() or name[begin - 1] in "_:"):
            begin -= 1
        match = IDENTIFIER.match(name, start + len(ANONYMOUS))
        if match:
            identifier = match.group(0)
            clash = identifier
            if identifier.startswith("operator") or identifier in OVERLOADED_ON_PURPOSE:
                # overloaded on purpose: only two of the same signature clash
                rest = name[match.end():]
                end = top_level_find(rest, "::") if rest.startswith("(") else 0
                clash += rest if end < 0 else rest[:end]
            found.append((clash, name[begin:start] + identifier, identifier))
        start = name.find(ANONYMOUS, start + len(ANONYMOUS))
    return found


def file_local_keys(kind, name):
    """The file-local entities a local symbol belongs to, as (name that clashes, qualified name, identifier).

    Names clash whatever namespace holds them: with a using-directive, or a
    call from an enclosing namespace, a batch can join them too."""
    if name.startswith(GENERATED_PREFIXES) or "[clone" in name:
        return []
    if ANONYMOUS in name:
        return anonymous_entities(name)
    if name.startswith(LIBRARY_PREFIXES):
        return []
    # a `static` function or constant at namespace scope
    params = top_level_find(name, "(")
    if params >= 0:
        if kind != "t" or top_level_find(name[params:], "::") >= 0:
            return []  # data or code inside a function: local to that function
        qualified = name[:params]
    else:
        qualified = name
    # a template function's name starts with its return type
    space = top_level_find(qualified, " ")
    while space >= 0:
        qualified = qualified[space + 1:]
        space = top_level_find(qualified, " ")
    if qualified.startswith(LIBRARY_PREFIXES) or "{" in qualified:
        return []
    qualified = strip_template_arguments(qualified)
    match = re.search(r"(operator.*|~?[A-Za-z_][A-Za-z0-9_]*)$", qualified)
    if not match or match.group(1).startswith("operator"):
        return []
    return [(match.group(1), qualified, match.group(1))]


def local_names(obj):
    result = subprocess.run(["nm", "-C", "--defined-only", obj], capture_output=True, text=True, check=True)
    names = {}
    for line in result.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3 or parts[1] not in ("t", "r", "d", "b"):
            continue
        for clash, qualified, identifier in file_local_keys(parts[1], parts[2]):
            names.setdefault(clash, (qualified, identifier))
    return names


def object_source(obj):
    """The source file an object of a CMake target was compiled from, relative to the project."""
    path = obj.replace(os.sep, "/")
    marker = path.rfind(".dir/")
    relative = path[marker + len(".dir/"):] if marker >= 0 else os.path.basename(path)
    relative = relative[:-2] if relative.endswith(".o") else relative
    return relative


def defined_in_own_source(obj, identifier):
    """Whether the object's debug information declares `identifier` in the object's own source file."""
    own = os.path.basename(object_source(obj))
    try:
        result = subprocess.run(["llvm-dwarfdump", f"--name={identifier}", obj],
                                capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return True  # without debug information, report rather than miss a clash
    files = re.findall(r'DW_AT_decl_file\s*\("([^"]*)"\)', result.stdout)
    return not files or any(os.path.basename(f) == own for f in files)


def main(argv):
    parser = argparse.ArgumentParser(description="Fails when two batched files of one target define the same "
                                                 "file-local name.")
    parser.add_argument("target")
    parser.add_argument("--project", required=True, help="the project's source folder")
    parser.add_argument("--sources", required=True, help="the folder the target's object names are relative to")
    parser.add_argument("--alone", help="file listing the sources (relative to the project) kept out of batches")
    parser.add_argument("objects", nargs="*")
    args = parser.parse_intermixed_args(argv[1:])
    alone = set()
    if args.alone:
        with open(args.alone, encoding="utf-8") as listing:
            alone = {line.strip() for line in listing if line.strip()}

    def project_file(obj):
        source = os.path.normpath(os.path.join(args.sources, object_source(obj).replace("__/", "../")))
        return os.path.relpath(source, args.project).replace(os.sep, "/")

    objects = [o for o in args.objects if o.endswith(".o")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        per_object = dict(zip(objects, pool.map(local_names, objects)))

    owners = collections.defaultdict(list)
    for obj, names in per_object.items():
        for clash, (qualified, identifier) in names.items():
            owners[clash].append((obj, qualified, identifier))

    clashes = []
    for clash, defined in sorted(owners.items()):
        batched = [entry for entry in defined if project_file(entry[0]) not in alone]
        if len(batched) < 2:
            continue
        own = sorted(f"{project_file(obj)} ({qualified})" for obj, qualified, identifier in batched
                     if defined_in_own_source(obj, identifier))
        if len(own) > 1:
            clashes.append((clash, own))

    for clash, files in clashes:
        print(f"{args.target}: the file-local name '{clash}' is defined in {len(files)} files: "
              f"{', '.join(files)}", file=sys.stderr)
    if clashes:
        print(f"{args.target}: a batched build compiles such files together, where the names collide or "
              f"become overloads of each other; give each its own name.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
