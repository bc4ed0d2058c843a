#!/usr/bin/env python3
"""Fails when a source folder includes a folder its targets do not link.

The target graph comes from `cmake --graphviz` of a configured build; each target belongs
to the folder whose CMakeLists.txt declares it. A target that build does not configure (the
fuzz targets outside the fuzz preset) takes its links from its CMakeLists.txt. A folder may
include its own headers and those of the folders its targets reach through the graph,
nothing above it; the folders' graph must have no cycle. The sources, the host, the tests,
the benchmarks and the fuzz targets are checked. Usage: check-layers.py <build dir>
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = ["src", "server", "hostapp", "tests", "bench", "fuzz"]
# A target a CMakeLists.txt declares: by CMake itself, or by the project's functions (the
# fuzz function names its target fuzz_<name>).
DECLARATION = re.compile(
    r"^\s*(add_library|add_executable|qv_add_test|qv_add_fuzzer)\(\s*([A-Za-z0-9_.-]+)", re.M)
# The links a CMakeLists.txt writes: target_link_libraries(<target> ...) and the LIBS of the
# project's functions.
LINKS = re.compile(r"^\s*target_link_libraries\(\s*([A-Za-z0-9_.-]+)([^)]*)\)", re.M)
FUNCTION_LINKS = re.compile(
    r"^\s*(qv_add_test|qv_add_fuzzer)\(\s*([A-Za-z0-9_.-]+)[^)]*?\bLIBS\b([^)]*)\)", re.M)
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "SOURCES", "LIBS"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', re.M)
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"', re.M)


def source_folders():
    """Every folder with a CMakeLists.txt under the trees, as 'src/client', 'server/db'."""
    folders = []
    for tree in TREES:
        for path, _, files in os.walk(os.path.join(ROOT, tree)):
            if "CMakeLists.txt" in files:
                folders.append(os.path.relpath(path, ROOT))
    return folders


def target_name(command, name):
    return "fuzz_" + name if command == "qv_add_fuzzer" else name


def read_cmake(folder):
    with open(os.path.join(ROOT, folder, "CMakeLists.txt"), encoding="utf-8") as f:
        return f.read()


def target_folders(folders):
    owner = {}
    for folder in folders:
        for command, name in DECLARATION.findall(read_cmake(folder)):
            owner[target_name(command, name)] = folder
    return owner


def written_edges(folders, targets):
    """The links the CMakeLists.txt files write for the given targets."""
    edges = []
    for folder in folders:
        text = read_cmake(folder)
        links = [(name, words) for name, words in LINKS.findall(text)]
        links += [(target_name(c, name), words) for c, name, words in FUNCTION_LINKS.findall(text)]
        for name, words in links:
            if name in targets:
                edges += [(name, w) for w in words.split() if w not in KEYWORDS]
    return edges


def target_edges(build_dir):
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "targets.dot")
        subprocess.run(["cmake", f"--graphviz={dot}", build_dir], check=True,
                       stdout=subprocess.DEVNULL)
        with open(dot, encoding="utf-8") as f:
            text = f.read()
    labels = dict(NODE.findall(text))
    edges = [(labels[a], labels[b]) for a, b in EDGE.findall(text) if a in labels and b in labels]
    return set(labels.values()), edges


def folder_graph(owner, edges):
    graph = {folder: set() for folder in set(owner.values())}
    for source, target in edges:
        a, b = owner.get(source), owner.get(target)
        if a and b and a != b:
            graph[a].add(b)
    return graph


def find_cycle(graph):
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return path + [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def reachable(graph, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in graph.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def folder_of_include(including_tree, name, folders):
    """The source folder an include names ('client/x.h' -> 'src/client'), or None."""
    parts = name.split("/")
    for depth in range(len(parts) - 1, 0, -1):
        prefix = "/".join(parts[:depth])
        for tree in [including_tree] + [t for t in TREES if t != including_tree]:
            candidate = f"{tree}/{prefix}"
            if candidate in folders and os.path.exists(os.path.join(ROOT, tree, name)):
                return candidate
    return None


def owning_folder(path, folders):
    folder = os.path.dirname(path)
    while folder and folder not in folders:
        folder = os.path.dirname(folder)
    return folder or None


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-layers.py <build dir>")
    folders = set(source_folders())
    owner = target_folders(folders)
    configured, edges = target_edges(sys.argv[1])
    edges += written_edges(folders, {t for t in owner if t not in configured})
    graph = folder_graph(owner, edges)
    headers = {f for tree in TREES for _, _, files in os.walk(os.path.join(ROOT, tree))
               for f in files if f.endswith(".h")}
    problems = []
    cycle = find_cycle(graph)
    if cycle:
        problems.append("folder cycle: " + " -> ".join(cycle))
    for tree in TREES:
        for path, _, files in os.walk(os.path.join(ROOT, tree)):
            for file in files:
                if not file.endswith((".h", ".cpp")):
                    continue
                relative = os.path.relpath(os.path.join(path, file), ROOT)
                folder = owning_folder(relative, folders)
                allowed = reachable(graph, folder) | {folder}
                with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
                    includes = INCLUDE.findall(f.read())
                for name in includes:
                    if "/" not in name:
                        beside = os.path.join(ROOT, os.path.dirname(relative), name)
                        if not os.path.exists(beside) and name in headers:
                            problems.append(f"{relative}: \"{name}\" of another folder "
                                            "without its folder's name")
                        continue
                    used = folder_of_include(tree, name, folders)
                    if used and used not in allowed:
                        problems.append(f"{relative}: includes \"{name}\" of {used}, which {folder} does not link")
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print(f"layers: {len(folders)} folders, includes follow the target graph")


if __name__ == "__main__":
    main()
