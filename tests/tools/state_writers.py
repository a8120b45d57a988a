#!/usr/bin/env python3
"""Fails when app code outside app/Shell's controllers can write the app state (AppState).

The state has one writer: the controllers' named actions, which open a StateEdit through the
store's private edit(). The compiler keeps everyone else out as long as three things hold, and
this check holds them:

1. The store grants edit() only to controllers: every `friend class X;` of AppStore names a class
   declared in app/Shell/X.h whose name ends in "Controller" (or StateEdit itself), and the one
   `friend struct` is AppStateTestAccess, which only tests/ may define or use.
2. No app code outside the controllers (and the store, the edit and the state's own header) holds
   the state by a non-const reference or pointer, or casts constness away from it.
3. No app code outside them names StateEdit (which opening an edit takes), and nothing brings
   back a `mutableState` accessor.
"""
import argparse, os, re, sys, tempfile

FRIEND = re.compile(r'^\s*friend\s+(class|struct)\s+(\w+)\s*;', re.M)
# A non-const AppState reference or pointer: `AppState&`, `AppState *`, not preceded by const.
MUTABLE_REF = re.compile(r'(?<![\w:])(?<!const )(?:brisvane::)?AppState\s*[&*]')
CONST_CAST = re.compile(r'const_cast\s*<\s*(?:brisvane::)?AppState\b')
# Naming the edit type is what opening one takes (AppStore::edit() returns it).
OPENS_EDIT = re.compile(r'\bStateEdit\b')
TEST_FRIEND = re.compile(r'^\s*friend\s+struct\s+AppStateTestAccess\s*;', re.M)
MUTABLE_STATE = re.compile(r'\bmutableState\b')

STORE_FILES = {"Shell/AppStore.h", "Shell/AppStore.cpp", "Shell/StateEdit.h", "Shell/StateEdit.cpp",
               "Shell/AppState.h"}


def is_controller(rel):
    name = os.path.splitext(os.path.basename(rel))[0]
    return rel.startswith("Shell/") and name.endswith("Controller") and rel.count("/") == 1


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def check(root):
    app = os.path.join(root, "app")
    problems = []
    store_header = os.path.join(app, "Shell", "AppStore.h")
    text = strip_comments(open(store_header, encoding="utf-8").read())
    for kind, name in FRIEND.findall(text):
        if kind == "struct" and name == "AppStateTestAccess":
            continue
        if kind == "class" and name == "StateEdit":
            continue
        declared = os.path.join(app, "Shell", name + ".h")
        if not (name.endswith("Controller") and os.path.exists(declared)):
            problems.append(f"app/Shell/AppStore.h: friend {kind} {name} is not a controller of app/Shell, "
                            "so it could write the state")
    for dirpath, _, files in os.walk(app):
        for file in files:
            if not file.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, file)
            rel = os.path.relpath(path, app)
            body = strip_comments(open(path, encoding="utf-8", errors="replace").read())
            if MUTABLE_STATE.search(body):
                problems.append(f"app/{rel}: mutableState is gone; call a controller's action")
            if "AppStateTestAccess" in TEST_FRIEND.sub("", body):
                problems.append(f"app/{rel}: AppStateTestAccess is for tests only")
            if rel in STORE_FILES or is_controller(rel):
                continue
            for pattern, what in ((MUTABLE_REF, "holds AppState by a non-const reference or pointer"),
                                  (CONST_CAST, "casts constness away from AppState"),
                                  (OPENS_EDIT, "opens a StateEdit")):
                match = pattern.search(body)
                if match:
                    line = body[:match.start()].count("\n") + 1
                    problems.append(f"app/{rel}:{line}: {what}; only app/Shell's controllers write the state")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        shell = os.path.join(tmp, "app", "Shell")
        views = os.path.join(tmp, "app", "MainWindow")
        os.makedirs(shell)
        os.makedirs(views)
        def write(path, text):
            with open(path, "w") as f:
                f.write(text)
        write(os.path.join(shell, "AppStore.h"),
              "class AppStore {\n  friend class ListController;\n  friend struct AppStateTestAccess;\n};\n")
        write(os.path.join(shell, "ListController.h"), "class ListController {};\n")
        write(os.path.join(shell, "ListController.cpp"),
              "void f(AppStore& s) { StateEdit e = s.edit(); AppState& w = x; }\n")
        write(os.path.join(views, "View.cpp"),
              "// AppState& in a comment is fine\nvoid g(const AppState& s) { const AppState* p = &s; }\n")
        if check(tmp):
            print("self-test: a clean tree was reported:", check(tmp))
            return 1
        write(os.path.join(views, "View.cpp"), "void g(AppState& s) { s.box = \"x\"; }\n")
        write(os.path.join(views, "Other.cpp"), "void h(AppStore& s) { StateEdit e = s.edit(); }\n")
        write(os.path.join(views, "Third.cpp"), "void k(AppStore& s) { s.mutableState(); }\n")
        write(os.path.join(shell, "AppStore.h"),
              "class AppStore {\n  friend class ListController;\n  friend class SidebarView;\n};\n")
        problems = check(tmp)
        expected = ["View.cpp:1: holds AppState", "Other.cpp:1: opens a StateEdit", "Third.cpp: mutableState",
                    "friend class SidebarView"]
        missing = [e for e in expected if not any(e in p for p in problems)]
        if missing or len(problems) != len(expected):
            print("self-test: expected exactly", expected, "got", problems)
            return 1
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check(args.root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
