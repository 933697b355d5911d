#!/usr/bin/env python3
"""Checks that the code keeps the order of its layers.

The README's section "How the code is laid out" lists the folders of src/,
bottom to top. This script fails when:
  - a folder of src/ is missing from that map, or the map names one that is
    not there;
  - a file includes a project header of a higher layer, or one that does not
    exist;
  - files include each other in a circle (a .cpp and its .h count as one);
  - a layer's CMakeLists.txt does not make it the library tarnwick_<folder>
    linked with exactly the layer below it.
Usage: check_layers.py [project root]
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
src = os.path.join(root, "src")
problems = []


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


# The map: the first table of the README section, one `src/<folder>/` a row.
readme = read(os.path.join(root, "README.md"))
m = re.search(r"^## How the code is laid out\n(.*?)(?=^## )", readme, re.S | re.M)
if not m:
    sys.exit("README.md has no section 'How the code is laid out'")
layers = re.findall(r"^\|\s*\d+\s*\|\s*`src/([a-z_]+)/`", m.group(1), re.M)
if not layers:
    sys.exit("the README's map lists no layer")
rank = {name: i for i, name in enumerate(layers)}

folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
for d in folders:
    if d not in rank:
        problems.append(f"src/{d}/ is not in the README's map")
for d in layers:
    if d not in folders:
        problems.append(f"the README's map names src/{d}/, which does not exist")

# Includes.
include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
units = {}  # unit (folder/stem) -> included units
for d in folders:
    for f in sorted(os.listdir(os.path.join(src, d))):
        if not f.endswith((".h", ".cpp")):
            continue
        rel = f"{d}/{f}"
        unit = f"{d}/{os.path.splitext(f)[0]}"
        deps = units.setdefault(unit, set())
        for inc in include_re.findall(read(os.path.join(src, rel))):
            if not os.path.isfile(os.path.join(src, inc)):
                problems.append(f"{rel} includes \"{inc}\", which is not a header of src/")
                continue
            layer = inc.split("/")[0]
            if d in rank and layer in rank and rank[layer] > rank[d]:
                problems.append(f"{rel} ({d}) includes \"{inc}\" from the higher layer {layer}")
            target = os.path.splitext(inc)[0]
            if target != unit:
                deps.add(target)


def cycle_from(start):
    stack, seen = [(start, [start])], set()
    while stack:
        node, path = stack.pop()
        for nxt in units.get(node, ()):
            if nxt == start:
                return path + [start]
            if nxt not in seen:
                seen.add(nxt)
                stack.append((nxt, path + [nxt]))
    return None


reported = set()
for u in sorted(units):
    c = cycle_from(u)
    if c and frozenset(c) not in reported:
        reported.add(frozenset(c))
        problems.append("include circle: " + " -> ".join(c))

# Libraries.
for i, d in enumerate(layers):
    cm = os.path.join(src, d, "CMakeLists.txt")
    if not os.path.isfile(cm):
        problems.append(f"src/{d}/ has no CMakeLists.txt")
        continue
    text = read(cm)
    call = re.search(r"tarnwick_layer\(\s*(\S+)(.*?)\)", text, re.S)
    if not call or call.group(1) != f"tarnwick_{d}":
        problems.append(f"src/{d}/CMakeLists.txt does not build the library tarnwick_{d}")
        continue
    below = re.search(r"BELOW\s+(\S+)", call.group(2))
    want = f"tarnwick_{layers[i - 1]}" if i > 0 else None
    got = below.group(1) if below else None
    if got != want:
        problems.append(f"tarnwick_{d} links {got or 'nothing'} below it, the map says {want or 'nothing'}")
    for lib in re.findall(r"\btarnwick_([a-z_]+)\b", text):
        if lib in rank and rank[lib] > i:
            problems.append(f"src/{d}/CMakeLists.txt names the higher layer tarnwick_{lib}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{len(layers)} layers in order: " + ", ".join(layers))
