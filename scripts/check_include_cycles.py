#!/usr/bin/env python3
"""Fails when a file of the project reaches itself through its includes.

A header and its source are one unit (`core/os/folder_walk.h` and
`core/os/folder_walk.cpp` are the unit `core/os/folder_walk`): the unit
depends on every project header either of them includes. The compiler stops
a header from including itself, but not two units whose sources include each
other's headers; such a pair can only be read, built and tested together,
which is what the layout of folders and libraries is meant to prevent. This
script reports every group of units that reach each other (a cycle), with one
path around it, and exits with 1 when there is any.

    check_include_cycles.py --project <folder> [--stamp <file>]

Only includes in double quotes that name a file below the project folder
count; hidden folders, the top-level "build" and "artifacts" folders and any
build tree (a folder holding CMakeCache.txt) are skipped. With --stamp the file is
touched on success, so the build runs the check again only when a source
changes.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
EXTENSIONS = (".h", ".cpp")
SKIPPED_TOP_FOLDERS = {"build", "artifacts"}


def skipped(folder, name, top):
    return (name.startswith(".") or (top and name in SKIPPED_TOP_FOLDERS)
            or os.path.exists(os.path.join(folder, name, "CMakeCache.txt")))


def project_files(project):
    """Every header and source below the project folder, as paths relative to it."""
    for folder, subfolders, names in os.walk(project):
        top = os.path.samefile(folder, project)
        subfolders[:] = sorted(name for name in subfolders if not skipped(folder, name, top))
        for name in sorted(names):
            if name.endswith(EXTENSIONS):
                yield os.path.relpath(os.path.join(folder, name), project).replace(os.sep, "/")


def unit_of(path):
    return os.path.splitext(path)[0]


def include_graph(project):
    """Unit -> the units its files include (itself left out)."""
    files = set(project_files(project))
    graph = {}
    for path in sorted(files):
        unit = unit_of(path)
        edges = graph.setdefault(unit, set())
        with open(os.path.join(project, path), encoding="utf-8", errors="replace") as source:
            for included in INCLUDE.findall(source.read()):
                if included in files and unit_of(included) != unit:
                    edges.add(unit_of(included))
    return graph


def strongly_connected(graph):
    """Tarjan's components of more than one unit, each sorted; iterative, so depth is no limit."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    components = []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, edges = work[-1]
            advanced = False
            for target in edges:
                if target not in index:
                    index[target] = low[target] = counter
                    counter += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(graph.get(target, ())))))
                    advanced = True
                    break
                if target in on_stack:
                    low[unit] = min(low[unit], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[unit])
            if low[unit] == index[unit]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == unit:
                        break
                if len(component) > 1:
                    components.append(sorted(component))
    return sorted(components)


def cycle_through(graph, component):
    """One path from the component's first unit back to it, inside the component."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = [start]
    while queue:
        unit = queue.pop(0)
        for target in sorted(graph[unit]):
            if target == start:
                path = [unit]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if target in members and target not in previous:
                previous[target] = unit
                queue.append(target)
    return component


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--project", required=True)
    parser.add_argument("--stamp")
    args = parser.parse_args()
    graph = include_graph(args.project)
    cycles = strongly_connected(graph)
    for component in cycles:
        cycle = cycle_through(graph, component)
        print("include cycle: " + " -> ".join(cycle), file=sys.stderr)
        if len(component) > len(cycle) - 1:
            print("  (units that reach each other: " + ", ".join(component) + ")", file=sys.stderr)
    if cycles:
        print("Move what both sides need (a layout, a shared record) into a unit that each includes.",
              file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
