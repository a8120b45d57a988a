#!/usr/bin/env python3
"""Fails when a source file includes a header of an area that its target does not link.

The graph file has one line per area: its folder, then the folders of the areas it links directly,
separated by '|'. Linking is transitive. An include is "ours" when its first path component names a
folder under one of the include roots, core/, agent/ and app/ ("Support/...", "MCPKit/...",
"Shell/..."); includes of
a file's own area are always allowed. So agent/MCPKit may include only the core areas its target
links (Support and Contracts), and no core area may include the agent library.
"""
import argparse, os, re, sys, tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def load_graph(path):
    direct = {}
    for line in open(path):
        parts = [p for p in line.strip().split("|") if p]
        if parts:
            direct[os.path.normpath(parts[0])] = [os.path.normpath(p) for p in parts[1:]]
    closure = {}
    def reach(area, seen):
        for dep in direct.get(area, []):
            if dep not in seen:
                seen.add(dep)
                reach(dep, seen)
        return seen
    for area in direct:
        closure[area] = reach(area, {area})
    return closure


def area_of(path, areas):
    """The most specific area folder that contains path, or None."""
    best = None
    for a in areas:
        if path == a or path.startswith(a + os.sep):
            if best is None or len(a) > len(best):
                best = a
    return best


INCLUDE_ROOTS = ("core", "agent", "app")


def owner_of_include(root, inc, areas):
    """The area that holds the header an include names, trying each include root; None when the
    header belongs to no area (a third-party or generated header)."""
    for include_root in INCLUDE_ROOTS:
        target = os.path.normpath(os.path.join(root, include_root, inc))
        owner = area_of(target, areas)
        if owner is not None:
            return owner
    return None


def check(root, graph_path):
    closure = load_graph(graph_path)
    areas = list(closure)
    problems = []
    for area in areas:
        for dirpath, _, files in os.walk(area):
            for name in files:
                if not name.endswith((".h", ".hpp", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                if area_of(path, areas) != area:
                    continue  # belongs to a nested area, checked there
                text = open(path, encoding="utf-8", errors="replace").read()
                for inc in INCLUDE.findall(text):
                    owner = owner_of_include(root, inc, areas)
                    if owner is None or owner in closure[area]:
                        continue
                    problems.append(f"{os.path.relpath(path, root)}: includes \"{inc}\" of "
                                    f"{os.path.relpath(owner, root)}, which its target does not link")
    return problems


def parse_room(text):
    """`app/Shell=Kit,Bridge` -> ("app/Shell", {"Shell", "Kit", "Bridge"})."""
    folder, _, allowed = text.partition("=")
    folder = os.path.normpath(folder)
    return folder, {os.path.basename(folder)} | {a for a in allowed.split(",") if a}


def check_room(root, folder, allowed):
    """The includes of the folder's files that name a header of a sibling room not allowed."""
    parent = os.path.dirname(os.path.join(root, folder))
    problems = []
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            text = open(path, encoding="utf-8", errors="replace").read()
            for inc in INCLUDE.findall(text):
                room = inc.split("/", 1)[0]
                if "/" not in inc or room in allowed:
                    continue
                if os.path.isfile(os.path.join(parent, inc)):
                    problems.append(f"{os.path.relpath(path, root)}: includes \"{inc}\" of "
                                    f"{os.path.relpath(os.path.join(parent, room), root)}, a room "
                                    f"{folder} may not use")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        core = os.path.join(tmp, "core")
        for d in ("Support", "Contracts", "Storage"):
            os.makedirs(os.path.join(core, d))
        open(os.path.join(core, "Support", "A.h"), "w").write("#pragma once\n")
        open(os.path.join(core, "Storage", "S.h"), "w").write("#pragma once\n")
        open(os.path.join(core, "Contracts", "C.h"), "w").write(
            '#include "Support/A.h"\n#include "Storage/S.h"\n')
        graph = os.path.join(tmp, "graph.txt")
        open(graph, "w").write(
            f"{core}/Support\n{core}/Contracts|{core}/Support\n{core}/Storage|{core}/Contracts\n")
        problems = check(tmp, graph)
        if len(problems) != 1 or "Storage/S.h" not in problems[0]:
            print("self-test: expected exactly the upward include to be reported, got", problems)
            return 1
        open(os.path.join(core, "Contracts", "C.h"), "w").write('#include "Support/A.h"\n')
        if check(tmp, graph):
            print("self-test: a permitted include was reported")
            return 1
        # The agent library: its own headers and the core areas it links pass; a core area it
        # does not link, and a core area that reaches up into the agent library, are reported.
        agent = os.path.join(tmp, "agent", "MCPKit")
        os.makedirs(agent)
        open(os.path.join(agent, "K.h"), "w").write(
            '#include "MCPKit/L.h"\n#include "Contracts/C.h"\n#include "Support/A.h"\n')
        open(os.path.join(agent, "L.h"), "w").write("#pragma once\n")
        with open(graph, "a") as g:
            g.write(f"{tmp}/agent/MCPKit|{core}/Contracts\n")
        problems = check(tmp, graph)
        if problems:
            print("self-test: a permitted include of the agent library was reported:", problems)
            return 1
        open(os.path.join(agent, "K.h"), "a").write('#include "Storage/S.h"\n')
        open(os.path.join(core, "Contracts", "C.h"), "a").write('#include "MCPKit/L.h"\n')
        problems = check(tmp, graph)
        if (len(problems) != 2 or not any("Storage/S.h" in p for p in problems)
                or not any("MCPKit/L.h" in p for p in problems)):
            print("self-test: expected the agent library's upward include and the core area's "
                  "include of the agent library, got", problems)
            return 1
        # The app may include core and agent headers; a core area that includes an app header is
        # reported.
        app = os.path.join(tmp, "app", "Shell")
        os.makedirs(app)
        open(os.path.join(app, "S.h"), "w").write('#include "Contracts/C.h"\n#include "MCPKit/L.h"\n')
        open(os.path.join(core, "Contracts", "C.h"), "w").write('#include "Shell/S.h"\n')
        open(os.path.join(agent, "K.h"), "w").write('#include "MCPKit/L.h"\n')
        with open(graph, "a") as g:
            g.write(f"{tmp}/app|{tmp}/agent/MCPKit|{core}/Contracts\n")
        problems = check(tmp, graph)
        if len(problems) != 1 or "Shell/S.h" not in problems[0]:
            print("self-test: expected only the core area's include of the app, got", problems)
            return 1
        # A room held to the rooms below it: the shell may use the kit, not a screen.
        for room in ("Kit", "Reader"):
            os.makedirs(os.path.join(tmp, "app", room))
            open(os.path.join(tmp, "app", room, "R.h"), "w").write("#pragma once\n")
        open(os.path.join(app, "T.cpp"), "w").write(
            '#include "Shell/S.h"\n#include "Kit/R.h"\n#include "Contracts/C.h"\n#include <vector>\n')
        folder, allowed = parse_room("app/Shell=Kit")
        if check_room(tmp, folder, allowed):
            print("self-test: the shell's own, the kit's and a core include were reported")
            return 1
        open(os.path.join(app, "T.cpp"), "a").write('#include "Reader/R.h"\n')
        problems = check_room(tmp, folder, allowed)
        if len(problems) != 1 or "Reader/R.h" not in problems[0]:
            print("self-test: expected the shell's include of a screen, got", problems)
            return 1
    print("self-test passed")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root")
    ap.add_argument("--graph")
    ap.add_argument("--room", action="append", default=[])
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    root = os.path.abspath(args.root)
    problems = check(root, args.graph)
    for room in args.room:
        problems += check_room(root, *parse_room(room))
    for p in problems:
        print(p)
    print(f"include direction: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
