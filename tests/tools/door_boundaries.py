"""The rooms of kestavel/ keep to their doors: the core includes no door's
header, and no door includes another door's. Each library's files are the
ones kestavel/CMakeLists.txt lists for it; a header belongs to the library
of the source file with its name, and to the core when there is none.
Usage: /usr/bin/python3 door_boundaries.py SOURCE_DIR
"""
import os
import re
import sys

root = os.path.join(sys.argv[1], 'kestavel')
cmake = open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8').read()


def listed(library):
    block = re.search(r'add_library\(' + library + r' STATIC(.*?)\)', cmake, re.S)
    return [f for f in block.group(1).split() if f.endswith('.cpp')]


rooms = {name: listed(name) for name in ('kestavel_core', 'kestavel_door_xml', 'kestavel_door_fias')}
stem_room = {os.path.splitext(f)[0]: room for room, files in rooms.items() for f in files}
doors = ('kestavel_door_xml', 'kestavel_door_fias')


def room_of(path):
    return stem_room.get(os.path.splitext(path)[0], 'kestavel_core')


faults = []
for room, files in rooms.items():
    for cpp in files:
        for source in (cpp, os.path.splitext(cpp)[0] + '.h'):
            full = os.path.join(root, source)
            if not os.path.exists(full):
                continue
            for n, line in enumerate(open(full, encoding='utf-8'), 1):
                included = re.match(r'#include "((?:door|fias|shell|driver|dialogs)/[^"]+)"', line)
                if not included:
                    continue
                other = room_of(included.group(1))
                if other in doors and other != room:
                    faults.append(f'{source}:{n} ({room}) includes {included.group(1)} ({other})')
for fault in faults:
    print(fault)
print(f'door boundaries: {len(faults)} faults' if faults else 'door boundaries: kept')
sys.exit(1 if faults else 0)
