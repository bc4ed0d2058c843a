#!/usr/bin/env python3
"""Fails naming the identifiers declared in the headers of src/process and src/framework
that docs/glossary.md does not mention.

An identifier counts as mentioned when it stands in the glossary as a whole word (in
backticks or not). Declared names are those of classes, structs, enumerations and their
values, functions, members, variables and Qt properties at namespace or class scope;
parameters, bodies and forward declarations are not read. Usage: check-glossary.py
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["src/process", "src/framework"]
GLOSSARY = os.path.join(ROOT, "docs", "glossary.md")
WORD = re.compile(r"[A-Za-z_]\w*")
ACCESS = re.compile(r"^\s*(?:public|protected|private|signals|public slots|private slots)\s*:", re.M)
MACROS = {"Q_OBJECT", "Q_GADGET", "Q_INVOKABLE", "Q_ENUM"}
NOT_NAMES = {"const", "override", "final", "noexcept", "default", "delete", "operator", "explicit",
             "virtual", "static", "inline", "constexpr", "friend", "typename", "template"}


def strip(text):
    """The header without comments, string literals and preprocessor lines."""
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
    text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
    return ACCESS.sub(" ", text)


def declared_name(statement):
    """The name a statement at namespace or class scope declares, or None."""
    words = [w for w in WORD.findall(statement) if w not in MACROS]
    if not words:
        return None
    head = statement.split("(")[0] if "(" in statement else statement.split("=")[0]
    names = [w for w in WORD.findall(head) if w not in MACROS and w not in NOT_NAMES]
    if "~" in head or not names:
        return None
    return names[-1]


def identifiers(text):
    """Walks the header's scopes; yields the names declared in namespaces and classes."""
    text = strip(text)
    scopes = ["namespace"]  # the kind of each open brace
    statement, i = "", 0
    while i < len(text):
        c = text[i]
        if c == "(" and scopes[-1] in ("namespace", "class"):
            depth, j = 0, i  # a parameter list (or a macro's arguments) is read whole
            while j < len(text):
                depth += {"(": 1, ")": -1}.get(text[j], 0)
                j += 1
                if depth == 0:
                    break
            args = text[i:j]
            if statement.strip().endswith("Q_PROPERTY"):
                yield WORD.findall(args)[1]  # Q_PROPERTY(type name READ ...)
                statement = ""
            else:
                statement += "(" + " " * (len(args) - 2) + ")"
            i = j
            continue
        if scopes[-1] not in ("namespace", "class", "enum"):
            scopes = scopes[:-1] if c == "}" else scopes + ["body"] if c == "{" else scopes
            i += 1
            continue
        if c == "{":
            s = statement.strip()
            kind = re.match(r"(?:(namespace)|(enum)(?:\s+class)?|(class|struct|union))\b", s)
            if kind and kind.group(1):
                scopes.append("namespace")
            elif kind and kind.group(2):
                yield WORD.findall(s.split(":")[0])[-1]
                scopes.append("enum")
            elif kind and kind.group(3):
                yield re.match(r"(?:class|struct|union)\s+(?:\w+\s+)?(\w+)",
                               re.sub(r"\bfinal\b", "", s)).group(1)
                scopes.append("class")
            else:
                name = declared_name(s)
                if name:
                    yield name
                scopes.append("body")  # a function's body or a member's braced value
            statement = ""
        elif c == "}":
            if scopes[-1] == "enum":
                yield from (e.split("=")[0].strip() for e in statement.split(",") if e.strip())
            scopes.pop()
            statement = ""
        elif c == ";" or (c == "," and scopes[-1] == "enum"):
            s = statement.strip()
            if scopes[-1] == "enum":
                statement += c
                i += 1
                continue
            if s and not re.match(r"(?:class|struct|enum|union|using namespace)\b[^=({]*$", s):
                name = declared_name(s)
                if name:
                    yield name
            statement = ""
        else:
            statement += c
        i += 1


def main():
    with open(GLOSSARY, encoding="utf-8") as f:
        known = set(WORD.findall(f.read()))
    missing = {}
    for folder in FOLDERS:
        for file in sorted(os.listdir(os.path.join(ROOT, folder))):
            if file.endswith(".h"):
                with open(os.path.join(ROOT, folder, file), encoding="utf-8") as f:
                    for name in identifiers(f.read()):
                        if name not in known:
                            missing.setdefault(name, f"{folder}/{file}")
    if "--list" in sys.argv:
        for name, where in sorted(missing.items(), key=lambda x: (x[1], x[0])):
            print(f"{where}: {name}")
        return
    for name, where in sorted(missing.items(), key=lambda x: (x[1], x[0])):
        print(f"glossary: {name} ({where}) is not in docs/glossary.md")
    if missing:
        sys.exit(1)
    print("glossary: every name declared in the headers of " + " and ".join(FOLDERS) + " is in it")


if __name__ == "__main__":
    main()
